#pragma once

#include <cstdint>

namespace tamrik::platform {

// Whose program would take a connection to 127.0.0.1 on a TCP port: every listener on that port
// that accepts one (on 127.0.0.1 or on every address, IPv4 or IPv6) counts.
enum class ListenerOwner {
    Nobody,       // nothing listens there
    ThisAccount,  // every such listener is a program of the account this one runs as
    Other,        // one belongs to another account, or whose it is cannot be told
};

ListenerOwner loopbackListenerOwner(std::uint16_t port);

}  // namespace tamrik::platform
