#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "http/http_server.h"

namespace tamrik {

// Who may use the API. Loopback is shared by every account and session on the computer, so the
// port alone proves nothing: the program opens the browser on an address whose fragment holds a
// one-time launch secret, and the page trades that secret once for the per-run session token,
// which it sends in the `X-Tamrik-Token` header. Nothing else admits: a cookie would reach every
// port of 127.0.0.1, and any of them could set one.
// Every member may be called from any number of threads at once.
class BrowserSession {
public:
    static Expected<BrowserSession> create();
    BrowserSession(BrowserSession&& other) noexcept;

    // The launch secret, for the address the program opens and prints.
    const std::string& launchSecret() const { return launchSecret_; }

    // One more one-time launch secret, for a browser that a later start on the same drive asks for.
    Expected<std::string> addLaunch();

    // The session token, when `secret` is the launch secret or an added one and has not been
    // traded before; nullopt otherwise.
    std::optional<std::string> trade(const std::string& secret);

    // Whether the request carries the token header.
    bool admits(const HttpRequest& request) const;

private:
    BrowserSession(std::string token, std::string launchSecret);

    std::string token_;
    std::string launchSecret_;
    std::atomic<bool> traded_ = false;
    struct AddedLaunches;
    std::shared_ptr<AddedLaunches> added_;  // shared only so that the session stays movable
};

}  // namespace tamrik
