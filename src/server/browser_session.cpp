#include "server/browser_session.h"

#include <deque>

#include "core/constant_time.h"
#include "core/hex.h"
#include "core/mutex.h"
#include "platform/random.h"

namespace tamrik {
namespace {

constexpr std::size_t kSecretBytes = 32;

Expected<std::string> randomHex() {
    auto bytes = platform::randomBytes(kSecretBytes);
    if (!bytes) return passOn(bytes);
    return toHex(*bytes);
}

// Few, since each one is asked for by a start of the program and the user's browser spends it soon.
constexpr std::size_t kAddedLaunches = 8;

}  // namespace

struct BrowserSession::AddedLaunches {
    Mutex mutex;
    std::deque<std::string> secrets GUARDED_BY(mutex);  // not yet traded, the oldest first

    // Whether `secret` is one of them; it is spent then.
    bool spend(const std::string& secret) {
        MutexLock lock(mutex);
        for (auto it = secrets.begin(); it != secrets.end(); ++it)
            if (constantTimeEquals(secret, *it)) {
                secrets.erase(it);
                return true;
            }
        return false;
    }
};

BrowserSession::BrowserSession(std::string token, std::string launchSecret)
    : token_(std::move(token)),
      launchSecret_(std::move(launchSecret)),
      added_(std::make_shared<AddedLaunches>()) {}

BrowserSession::BrowserSession(BrowserSession&& other) noexcept
    : token_(std::move(other.token_)),
      launchSecret_(std::move(other.launchSecret_)),
      traded_(other.traded_.load()),
      added_(std::move(other.added_)) {}

Expected<BrowserSession> BrowserSession::create() {
    auto token = randomHex();
    if (!token) return passOn(token);
    auto secret = randomHex();
    if (!secret) return passOn(secret);
    return BrowserSession(std::move(*token), std::move(*secret));
}

Expected<std::string> BrowserSession::addLaunch() {
    auto secret = randomHex();
    if (!secret) return secret;
    MutexLock lock(added_->mutex);
    if (added_->secrets.size() == kAddedLaunches) added_->secrets.pop_front();
    added_->secrets.push_back(*secret);
    return secret;
}

std::optional<std::string> BrowserSession::trade(const std::string& secret) {
    const bool first = constantTimeEquals(secret, launchSecret_) && !traded_.exchange(true);
    if (!first && !added_->spend(secret)) return std::nullopt;
    return token_;
}

bool BrowserSession::admits(const HttpRequest& request) const {
    return constantTimeEquals(request.header("X-Tamrik-Token"), token_);
}

}  // namespace tamrik
