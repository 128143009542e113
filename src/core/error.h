#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tamrik {

// A failure meant for the user: `message` is shown unchanged in the action envelope.
struct Error {
    std::string message;
    int systemCode = 0;  // the operating system's error number, when the failure is its own
};

template <class T = void>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace tamrik
