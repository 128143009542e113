#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tamrik::platform {

// The user ids of the listening sockets in the text of /proc/net/tcp or /proc/net/tcp6 that take
// connections to 127.0.0.1:`port`, in table order.
std::vector<unsigned> loopbackListenerUids(std::string_view table, std::uint16_t port);

}  // namespace tamrik::platform
