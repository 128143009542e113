#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrik {

// What went wrong, for code that must decide: callers compare kinds, never texts.
enum class ErrorKind {
    NotFound,
    Damaged,
    Conflict,
    InvalidInput,
    IO,
    DriveFull,
    Refused,
    OutsideService,
    Cancelled,  // stopped on purpose: the user's Stop, a client that left, the program's end
    TimedOut,   // a deadline or a time limit passed first
};

// The named values of a message, filled into its `{name}` places in every language.
using MessageArgs = std::vector<std::pair<std::string, std::string>>;

// A text the program writes for a person: its stable id (the key of the page's dictionary), the
// values of its places, and the Chinese pattern.
struct Message {
    ErrorKind kind;
    std::string_view id;
    std::string_view pattern;
};

// `pattern` with each `{name}` replaced by its value; a place without a value stays as written.
std::string fillMessage(std::string_view pattern, const MessageArgs& args);

// A text the program wrote for a person, with the id and values a page shows it by in another
// language. A value `<name>` whose own id is known comes with a value `<name>_id`.
struct Wording {
    std::string text;
    std::string id;
    MessageArgs args;
};

inline Wording wordingOf(std::string_view id, std::string_view pattern, MessageArgs args = {}) {
    std::string text = fillMessage(pattern, args);
    return Wording{std::move(text), std::string(id), std::move(args)};
}

// Every dispatcher's answer to an id it does not know.
inline constexpr Message kUnsupportedAction{ErrorKind::InvalidInput, "error.action.unsupported", "不支持的动作：{action}"};

// A failure meant for the user: `message` is shown unchanged in the action envelope. A failure of
// the operating system carries its own text and no id.
struct Error {
    std::string message;
    int systemCode = 0;  // the operating system's error number, when the failure is its own
    ErrorKind kind = ErrorKind::IO;
    std::string id;
    MessageArgs args;
};

template <class T = void>
using Expected = std::expected<T, Error>;

// A failure shown as a note instead of an error.
inline Wording wordingOf(const Error& error) { return Wording{error.message, error.id, error.args}; }

inline Error errorOf(const Message& message, MessageArgs args = {}) {
    return Error{fillMessage(message.pattern, args), 0, message.kind, std::string(message.id), std::move(args)};
}

// The values for a message that quotes another text as `{<place>}`: its text, and its id and
// values for a page that shows it in another language.
inline MessageArgs quoting(const std::string& place, const std::string& text, const std::string& id,
                           const MessageArgs& values) {
    MessageArgs args{{place, text}};
    if (!id.empty()) args.emplace_back(place + "_id", id);
    for (const auto& [name, value] : values) args.emplace_back(place + "." + name, value);
    return args;
}

inline MessageArgs quoting(const std::string& place, const Wording& quoted) {
    return quoting(place, quoted.text, quoted.id, quoted.args);
}

// The values for a message that quotes another failure as `{detail}`.
inline MessageArgs detailOf(const Error& cause) { return quoting("detail", cause.message, cause.id, cause.args); }

inline std::unexpected<Error> fail(const Message& message, MessageArgs args = {}) {
    return std::unexpected(errorOf(message, std::move(args)));
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string_view id, std::string_view pattern, MessageArgs args = {}) {
    return fail(Message{kind, id, pattern}, std::move(args));
}

// A failure in words from elsewhere (the system, a library, an outside program): what was being
// done, and what went wrong in the other side's own words.
inline constexpr Message kOperationFailed{ErrorKind::IO, "error.operation.failed", "{operation}: {detail}"};

inline Error operationError(std::string operation, std::string detail, ErrorKind kind = ErrorKind::IO) {
    Error error = errorOf(kOperationFailed, {{"operation", std::move(operation)}, {"detail", std::move(detail)}});
    error.kind = kind;
    return error;
}

inline std::unexpected<Error> failOperation(std::string operation, std::string detail, ErrorKind kind = ErrorKind::IO) {
    return std::unexpected(operationError(std::move(operation), std::move(detail), kind));
}

// Hands a failure on unchanged: `if (!file) return passOn(file);`.
template <class T, class E>
std::unexpected<E> passOn(const std::expected<T, E>& failed) {
    return std::unexpected(failed.error());
}

}  // namespace tamrik
