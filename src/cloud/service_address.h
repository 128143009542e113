#pragma once

#include <optional>
#include <string>

namespace tamrik {

// The parts of an absolute address that the cloud address rule and the name check look at.
struct ParsedAddress {
    std::string scheme;
    std::string host;  // without port or IPv6 brackets
    bool hasUserInfo = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

// nullopt for text that is no address at all (blanks or control characters, a broken percent
// escape, a port that is not a number, an IPv6 address without its brackets or with one missing).
// An address without "//" has no host.
std::optional<ParsedAddress> parseAddress(const std::string& text);

}  // namespace tamrik
