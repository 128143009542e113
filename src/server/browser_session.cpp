#include "server/browser_session.h"

#include "core/constant_time.h"
#include "core/hex.h"
#include "platform/random.h"

namespace tamrik {
namespace {

constexpr std::size_t kSecretBytes = 32;

Expected<std::string> randomHex() {
    auto bytes = platform::randomBytes(kSecretBytes);
    if (!bytes) return std::unexpected(bytes.error());
    return toHex(*bytes);
}

// The value of the cookie `name` in a `Cookie` header ("a=1; b=2"); empty when it is not there.
std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    }
    return {};
}

}  // namespace

BrowserSession::BrowserSession(std::string cookieName, std::string token, std::string launchSecret)
    : cookieName_(std::move(cookieName)), token_(std::move(token)), launchSecret_(std::move(launchSecret)) {}

BrowserSession::BrowserSession(BrowserSession&& other) noexcept
    : cookieName_(std::move(other.cookieName_)),
      token_(std::move(other.token_)),
      launchSecret_(std::move(other.launchSecret_)),
      traded_(other.traded_.load()) {}

Expected<BrowserSession> BrowserSession::create(std::uint16_t port) {
    auto token = randomHex();
    if (!token) return std::unexpected(token.error());
    auto secret = randomHex();
    if (!secret) return std::unexpected(secret.error());
    return BrowserSession("tamrik-" + std::to_string(port), std::move(*token), std::move(*secret));
}

std::optional<std::string> BrowserSession::trade(const std::string& secret) {
    if (!constantTimeEquals(secret, launchSecret_) || traded_.exchange(true)) return std::nullopt;
    // No Max-Age: the session ends with the browser, as the token ends with this run.
    return cookieName_ + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/";
}

bool BrowserSession::admits(const HttpRequest& request) const {
    return constantTimeEquals(request.header("X-Tamrik-Token"), token_) ||
           constantTimeEquals(cookieValue(request.header("Cookie"), cookieName_), token_);
}

}  // namespace tamrik
