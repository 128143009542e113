#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tamrik {

// What a chat-completions answer said: the first choice's text and the token counts.
struct ChatAnswer {
    std::string text;
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
};

// Reads a local model's chat-completions answer while it arrives. A streamed answer is server-sent
// events whose `data:` lines each carry a chunk (choices[0].delta.content, usage in the last one)
// until "data: [DONE]"; a body that begins with "{" is one plain JSON answer, read at the end.
class ChatAnswerReader {
public:
    // `onText` gets the streamed text so far each time it grows.
    explicit ChatAnswerReader(std::function<void(const std::string& soFar)> onText = {});

    // The next piece of the body. False once it cannot be read; finish then says why.
    bool add(std::string_view piece);
    // The answer once the whole `body` (every piece added) has arrived.
    Expected<ChatAnswer> finish(std::string_view body);
    // Why a streamed answer could not be read, as soon as it is known.
    const std::optional<Error>& error() const { return error_; }

private:
    enum class Shape { Unknown, Plain, Events };

    bool addLine(std::string_view line);
    bool dispatch();

    std::function<void(const std::string&)> onText_;
    Shape shape_ = Shape::Unknown;
    std::string line_;   // a line not yet ended
    std::string data_;   // the data lines of the event not yet ended
    bool hasData_ = false;
    bool done_ = false;  // "[DONE]" arrived
    bool hasUsage_ = false;
    std::int64_t chunks_ = 0;  // chunks that carried text: the stream's own token count
    ChatAnswer answer_;
    std::optional<Error> error_;
};

}  // namespace tamrik
