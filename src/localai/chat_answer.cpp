#include "localai/chat_answer.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "localai/local_backends.h"

namespace tamrik {
namespace {

// Enough of a server's reason to recognise it; the rest would only crowd the conversation.
constexpr std::size_t kServerReasonCharacters = 300;
// The marks a reason's sentence may end in, which the texts that quote it would double.
constexpr std::string_view kClosingMarks[] = {".", "。", "!", "！", "?", "？", ";", "；"};

std::int64_t integerOr0(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto value = object.find(key);
    return value != object.end() && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

// The first choice's value under `key` ("message" in a plain answer, "delta" in a chunk, and
// "finish_reason" in both).
Json firstChoice(const Json& answer, const char* key) {
    auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return Json();
    return choices->front().value(key, Json());
}

bool endsAtLimit(const Json& answer) { return firstChoice(answer, "finish_reason") == Json("length"); }

// `reason` without the spaces and the sentence's closing marks at its end.
std::string withoutClosingMarks(std::string reason) {
    for (;;) {
        reason = trimSpace(reason);
        auto mark = std::ranges::find_if(kClosingMarks, [&](std::string_view m) { return reason.ends_with(m); });
        if (mark == std::end(kClosingMarks)) return reason;
        reason.resize(reason.size() - mark->size());
    }
}

// The failure that an `error` value reports: its message (or the text it is), else its code.
Error serverError(const Json& error) {
    std::string reason = error.is_string() ? error.get<std::string>() : inputText(error, "message");
    if (reason.empty() && error.is_object() && error.contains("code") && error["code"].is_number_integer())
        reason = std::to_string(error["code"].get<std::int64_t>());
    reason = withoutClosingMarks(std::move(reason));
    if (reason.empty()) reason = "-";
    return errorOf(kLocalServerError, {{"message", leadingCharacters(reason, kServerReasonCharacters)}});
}

// The failure that an answer's `error` member reports, when it has one.
std::optional<Error> reportedError(const Json& answer) {
    auto found = answer.find("error");
    if (found == answer.end() || found->is_null()) return std::nullopt;
    return serverError(*found);
}

void takeUsage(const Json& answer, ChatAnswer& into) {
    const Json usage = answer.value("usage", Json());
    into.promptTokens = integerOr0(usage, "prompt_tokens");
    into.completionTokens = integerOr0(usage, "completion_tokens");
}

Expected<ChatAnswer> plainAnswer(std::string_view body) {
    auto answer = readFirstJsonValue(body, kLocalAnswerBytes);
    if (!answer || !answer->is_object()) return fail(kLocalMalformed);
    if (auto reported = reportedError(*answer)) return std::unexpected(*reported);
    ChatAnswer read;
    read.text = inputText(firstChoice(*answer, "message"), "content");
    read.cutAtLimit = endsAtLimit(*answer);
    takeUsage(*answer, read);
    return read;
}

}  // namespace

bool exceedsContext(std::string_view body) {
    auto refusal = readFirstJsonValue(body, kLocalAnswerBytes);
    if (!refusal || !refusal->is_object()) return false;
    const Json error = refusal->value("error", Json());
    if (inputText(error, "type") == "exceed_context_size_error") return true;
    const std::string reason = lowerAscii(error.is_string() ? error.get<std::string>() : inputText(error, "message"));
    return reason.find("context size") != std::string::npos || reason.find("context length") != std::string::npos;
}

ChatAnswerReader::ChatAnswerReader(std::function<void(const std::string&)> onText) : onText_(std::move(onText)) {}

bool ChatAnswerReader::add(std::string_view piece) {
    if (error_) return false;
    if (shape_ == Shape::Unknown) {
        std::size_t start = piece.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) return true;
        shape_ = piece[start] == '{' ? Shape::Plain : Shape::Events;
    }
    if (shape_ == Shape::Plain || done_) return true;  // a plain answer is read whole at the end
    for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(end + 1)) {
        line_.append(piece.substr(0, end));
        bool ok = addLine(line_);
        line_.clear();
        if (!ok || done_) return ok;
    }
    line_.append(piece);
    return true;
}

bool ChatAnswerReader::addLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return dispatch();  // a blank line ends an event
    if (line.front() == ':') return true;  // a comment, sent to keep the connection alive
    std::string_view field = line.substr(0, line.find(':'));
    std::string_view value = line.substr(std::min(line.size(), field.size() + 1));
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "error") {
        // The error itself, or a text; no event of the answer comes after it.
        auto reported = readJson(value, kLocalAnswerBytes);
        error_ = serverError(reported ? *reported : Json(std::string(value)));
        return false;
    }
    if (field != "data") return true;  // "event", "id", "retry" mean nothing here
    if (hasData_) data_ += '\n';
    data_.append(value);
    hasData_ = true;
    return true;
}

bool ChatAnswerReader::dispatch() {
    if (!hasData_) return true;
    std::string data = std::move(data_);
    data_.clear();
    hasData_ = false;
    if (data == "[DONE]") {
        done_ = true;
        return true;
    }
    auto chunk = readJson(data, kLocalAnswerBytes);
    if (!chunk || !chunk->is_object()) {
        error_ = errorOf(kLocalMalformed);
        return false;
    }
    if ((error_ = reportedError(*chunk))) return false;
    if (endsAtLimit(*chunk)) answer_.cutAtLimit = true;
    if (chunk->contains("usage") && (*chunk)["usage"].is_object()) {
        takeUsage(*chunk, answer_);
        hasUsage_ = true;
    }
    std::string text = inputText(firstChoice(*chunk, "delta"), "content");
    if (text.empty()) return true;
    answer_.text += text;
    ++chunks_;
    if (onText_) onText_(answer_.text);
    return true;
}

Expected<ChatAnswer> ChatAnswerReader::finish(std::string_view body) {
    if (error_) return std::unexpected(*error_);
    if (shape_ != Shape::Events) return plainAnswer(body);
    // The last event may end with the body rather than with a blank line.
    if (!done_ && !line_.empty()) {
        std::string last = std::move(line_);
        line_.clear();
        if (!addLine(last)) return std::unexpected(*error_);
    }
    if (!done_ && !dispatch()) return std::unexpected(*error_);
    // Without "[DONE]" the answer may stop anywhere (WinHTTP reports no error for a cut chunked body).
    if (!done_) return fail(kLocalBrokenOff);
    ChatAnswer answer = answer_;
    if (!hasUsage_) answer.completionTokens = chunks_;
    return answer;
}

}  // namespace tamrik
