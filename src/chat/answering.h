#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "drive/drive.h"

namespace tamrik {

// The conversations this process is answering now: a send, retry or edit claims its conversation
// before it reads it and lets go once the answer is saved. The answer's save moves the version on,
// so another change of that conversation is refused at once instead of waiting minutes for the
// version conflict; a read shows the answer's progress instead of waiting for it.
class AnswerClaim {
public:
    // The claim on answering `sessionID`; nullopt while another answer of it runs here.
    static std::optional<AnswerClaim> take(Drive& drive, const std::string& sessionID);

    AnswerClaim(AnswerClaim&& other) noexcept;
    AnswerClaim& operator=(AnswerClaim&&) = delete;
    ~AnswerClaim();

private:
    AnswerClaim(Drive& drive, std::string sessionID) : drive_(&drive), sessionID_(std::move(sessionID)) {}

    Drive* drive_;  // null once moved from
    std::string sessionID_;
};

// Whether this process is answering the conversation now.
bool answering(Drive& drive, const std::string& sessionID);

inline constexpr Message kStillAnswering{ErrorKind::Conflict, "error.chat.answering", "上一条回答还在生成，请稍候或先停止"};

}  // namespace tamrik
