#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "chat/chat_session.h"

namespace tamrik {

// Shows a model's answer in the conversation's progress snapshot while it is being written, at
// most once every 250 ms, so that the page can show it growing. The conversation's messages are
// not changed; it keeps the words so far as its unfinished answer, which a stop saves.
class PartialAnswer {
public:
    explicit PartialAnswer(ChatSession& session) : session_(session) {}

    // The answer so far; published unless the last one went out less than 250 ms ago.
    void update(const std::string& soFar);

    static constexpr std::chrono::milliseconds kInterval{250};

private:
    ChatSession& session_;
    std::optional<std::chrono::steady_clock::time_point> published_;
};

}  // namespace tamrik
