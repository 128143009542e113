#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tamrik {

// A failure meant for the user: `message` is shown unchanged in the action envelope.
struct Error {
    std::string message;
};

template <class T = void>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace tamrik
