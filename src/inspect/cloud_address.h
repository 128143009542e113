#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace tamrik {

// The parts of an absolute address that the cloud address rule looks at.
struct ParsedAddress {
    std::string scheme;
    std::string host;  // without port or IPv6 brackets
    bool hasUserInfo = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

// nullopt for text that is no address at all (blanks or control characters, a broken percent
// escape, a port that is not a number, an unclosed IPv6 bracket). An address without "//" has no host.
std::optional<ParsedAddress> parseAddress(const std::string& text);

// The cloud service's API base address: the embedded cloud catalog's, or ORVAN_API_BASE_URL when
// that is set and non-empty, without its trailing slashes. Read afresh on every call.
std::string cloudApiBase();

// The base address (trailing slashes removed) followed by `path`, when the base is HTTPS or plain
// HTTP to this computer by the names 127.0.0.1 or localhost.
Expected<std::string> cloudServiceAddress(const std::string& base, const std::string& path);

}  // namespace tamrik
