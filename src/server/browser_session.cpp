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

}  // namespace

BrowserSession::BrowserSession(std::string token, std::string launchSecret)
    : token_(std::move(token)), launchSecret_(std::move(launchSecret)) {}

BrowserSession::BrowserSession(BrowserSession&& other) noexcept
    : token_(std::move(other.token_)), launchSecret_(std::move(other.launchSecret_)), traded_(other.traded_.load()) {}

Expected<BrowserSession> BrowserSession::create() {
    auto token = randomHex();
    if (!token) return std::unexpected(token.error());
    auto secret = randomHex();
    if (!secret) return std::unexpected(secret.error());
    return BrowserSession(std::move(*token), std::move(*secret));
}

std::optional<std::string> BrowserSession::trade(const std::string& secret) {
    if (!constantTimeEquals(secret, launchSecret_) || traded_.exchange(true)) return std::nullopt;
    return token_;
}

bool BrowserSession::admits(const HttpRequest& request) const {
    return constantTimeEquals(request.header("X-Tamrik-Token"), token_);
}

}  // namespace tamrik
