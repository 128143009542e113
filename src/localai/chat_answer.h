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
    bool cutAtLimit = false;  // it ended with finish_reason "length": the text stops mid-way
};

// How a local model's answer fails, in words for the user. The libraries' own texts (a JSON
// parser's, the HTTP client's) name internals and addresses and never reach them.
inline constexpr Message kLocalMalformed{ErrorKind::OutsideService, "error.local.malformed", "本地模型响应格式异常"};
inline constexpr Message kLocalTimedOut{ErrorKind::TimedOut, "error.local.timed_out", "本地模型没有及时回答"};
inline constexpr Message kLocalBrokenOff{ErrorKind::OutsideService, "error.local.broken_off",
                                         "本地模型响应失败：连接失败或回答中途断开"};
inline constexpr Message kLocalStopped{ErrorKind::Cancelled, "error.local.stopped", "本地模型的回答已停止"};
// The server's own reason, sent as an error event in place of the rest of the answer; without the
// full stop it may end in, since the texts that quote it put their own after it.
inline constexpr Message kLocalServerError{ErrorKind::OutsideService, "error.local.server_error",
                                           "本地模型报告错误：{message}"};
// The server refused the request before answering because the prompt does not fit its context.
inline constexpr Message kLocalContextFull{ErrorKind::Refused, "error.local.context_full",
                                           "这段对话对本地模型来说太长，超出了它的上下文大小；请新建对话再问"};

// Whether the body of a refused request says that the prompt exceeds the model's context size:
// llama-server's "exceed_context_size_error", or a message that names the context size or length,
// as older servers and other OpenAI-style services word it.
bool exceedsContext(std::string_view body);

// Reads a local model's chat-completions answer while it arrives. A streamed answer is server-sent
// events whose `data:` lines each carry a chunk (choices[0].delta.content, the finish reason in the
// chunk that ends the choice, usage in the last one) until "data: [DONE]"; an event that carries
// `error`, or an `error:` line as older llama-servers send (with "[DONE]" after it), ends the answer
// with the server's reason. A body that begins with "{" is one plain JSON answer, read at the end.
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
