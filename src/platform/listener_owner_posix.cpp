#include "platform/listener_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "platform/listener_owner_posix.h"
#include "platform/unique_fd.h"

namespace tamrik::platform {
namespace {

constexpr std::string_view kListening = "0A";  // TCP_LISTEN as the kernel writes the state

std::optional<std::uint32_t> hexWord(std::string_view digits) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The kernel writes an address as the 32-bit words it holds in memory, each in hexadecimal: read
// back into memory the same way they are the address's bytes again.
std::optional<std::array<unsigned char, 16>> addressBytes(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
        auto value = hexWord(hex.substr(word * 8, 8));
        if (!value) return std::nullopt;
        std::memcpy(bytes.data() + word * 4, &*value, 4);
    }
    return bytes;
}

// 127.0.0.1 and every address, in IPv4 and as IPv6 sees them (:: and ::ffff:127.0.0.1).
bool takesLoopbackConnections(std::string_view hex) {
    auto bytes = addressBytes(hex);
    if (!bytes) return false;
    const std::array<unsigned char, 16> any{};
    const std::array<unsigned char, 16> loopback4{127, 0, 0, 1};
    const std::array<unsigned char, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    if (hex.size() == 8) return *bytes == any || *bytes == loopback4;
    return *bytes == any || *bytes == mapped;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    while (!line.empty()) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        std::size_t end = std::min(line.find_first_of(" \t"), line.size());
        parts.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return parts;
}

// The whole text of a /proc file (whose size reads as 0); none when it cannot be read, and an
// empty one when it does not exist (tcp6 on a system without IPv6).
std::optional<std::string> procText(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    std::string text;
    char chunk[16384];
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::vector<unsigned> loopbackListenerUids(std::string_view table, std::uint16_t port) {
    std::vector<unsigned> uids;
    while (!table.empty()) {
        std::size_t end = std::min(table.find('\n'), table.size());
        std::vector<std::string_view> row = fields(table.substr(0, end));
        table.remove_prefix(std::min(end + 1, table.size()));
        // sl, local address:port, remote address:port, state, tx:rx queues, timer, retransmits, uid
        if (row.size() < 8 || row[3] != kListening) continue;
        std::size_t colon = row[1].find(':');
        if (colon == std::string_view::npos) continue;
        auto localPort = hexWord(row[1].substr(colon + 1));
        if (!localPort || *localPort != port || !takesLoopbackConnections(row[1].substr(0, colon))) continue;
        unsigned uid = 0;
        auto [uidEnd, error] = std::from_chars(row[7].data(), row[7].data() + row[7].size(), uid);
        if (error == std::errc() && uidEnd == row[7].data() + row[7].size()) uids.push_back(uid);
    }
    return uids;
}

ListenerOwner loopbackListenerOwner(std::uint16_t port) {
    std::vector<unsigned> uids;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto table = procText(path);
        if (!table) return ListenerOwner::Other;
        std::vector<unsigned> some = loopbackListenerUids(*table, port);
        uids.insert(uids.end(), some.begin(), some.end());
    }
    if (uids.empty()) return ListenerOwner::Nobody;
    const unsigned self = ::geteuid();
    return std::ranges::all_of(uids, [self](unsigned uid) { return uid == self; }) ? ListenerOwner::ThisAccount
                                                                                   : ListenerOwner::Other;
}

}  // namespace tamrik::platform
