#include "cloud/service_address.h"

#include <algorithm>
#include <cctype>

namespace tamrik {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool validEscapes(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
    return true;
}

bool validScheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<ParsedAddress> parseAddress(const std::string& text) {
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return std::nullopt;
    if (!validEscapes(text)) return std::nullopt;
    ParsedAddress parsed;
    std::string rest = text;
    if (auto hash = rest.find('#'); hash != std::string::npos) {
        parsed.hasFragment = true;
        rest.resize(hash);
    }
    if (auto question = rest.find('?'); question != std::string::npos) {
        parsed.hasQuery = true;
        rest.resize(question);
    }
    auto colon = rest.find(':');
    if (colon != std::string::npos && validScheme(rest.substr(0, colon))) {
        parsed.scheme = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    } else if (colon != std::string::npos && rest.find('/') > colon) {
        return std::nullopt;  // a first segment with a colon and no valid scheme before it
    }
    if (!rest.starts_with("//")) return parsed;
    std::string authority = rest.substr(2, rest.find('/', 2) == std::string::npos ? std::string::npos
                                                                                   : rest.find('/', 2) - 2);
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        parsed.hasUserInfo = true;
        authority = authority.substr(at + 1);
    }
    std::string port;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        parsed.host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return std::nullopt;
        if (!after.empty()) port = after.substr(1);
    } else if (auto portColon = authority.rfind(':'); portColon != std::string::npos) {
        parsed.host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    } else {
        parsed.host = authority;
    }
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
    if (!authority.starts_with("[") && parsed.host.find_first_of("[]:") != std::string::npos) return std::nullopt;
    return parsed;
}

}  // namespace tamrik
