#include "localai/local_backends.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "localai/bundled_server.h"
#include "platform/environment.h"
#include "platform/listener_owner.h"

namespace tamrik {
namespace {

std::string loopbackURL(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Tests give the two services ports of their own, so that none depends on what runs on 11434 or
// 18080: TAMRIK_TEST_LOCAL_BACKENDS=ollama=<port>,llamacpp=<port> (either may be left out).
// Read here and nowhere else.
constexpr std::string_view kTestOverride = "TAMRIK_TEST_LOCAL_BACKENDS=";

void applyTestPorts(std::string_view list, std::map<std::string, std::string>& backends) {
    while (!list.empty()) {
        std::string_view item = list.substr(0, list.find(','));
        list.remove_prefix(std::min(list.size(), item.size() + 1));
        std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        auto backend = backends.find(std::string(item.substr(0, equals)));
        std::string_view digits = item.substr(equals + 1);
        int port = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (backend == backends.end() || error != std::errc() || end != digits.data() + digits.size() || port < 1 ||
            port > 65535)
            continue;
        backend->second = loopbackURL(port);
    }
}

// The port of a base address "http://127.0.0.1:<port>".
std::optional<std::uint16_t> portOf(std::string_view url) {
    std::string_view digits = url.substr(url.rfind(':') + 1);
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
    return port;
}

// Loopback is shared by every account of the computer: a service another account listens with on
// a backend's port would read the user's questions and write the answers, so it gets no request.
Expected<void> listensForThisUser(const std::string& url) {
    auto port = portOf(url);
    if (!port) return failOperation("local service address " + url, "no port", ErrorKind::InvalidInput);
    switch (platform::loopbackListenerOwner(*port)) {
        case platform::ListenerOwner::ThisAccount:
            return {};
        case platform::ListenerOwner::Nobody:
            return fail(kLocalNotListening, {{"port", std::to_string(*port)}});
        case platform::ListenerOwner::Other:
            break;
    }
    return fail(kLocalOtherAccount, {{"port", std::to_string(*port)}});
}

}  // namespace

std::map<std::string, std::string> localBackends() {
    std::map<std::string, std::string> backends = {{"llamacpp", loopbackURL(18080)}, {"ollama", loopbackURL(11434)}};
    for (const std::string& entry : platform::environmentEntries())
        if (entry.starts_with(kTestOverride))
            applyTestPorts(std::string_view(entry).substr(kTestOverride.size()), backends);
    return backends;
}

std::optional<std::string> backendURL(Drive& drive, const std::string& kind) {
    if (kind == kBundledKind) {
        auto address = bundledServer(drive).address();
        if (!address) return std::nullopt;
        return address->url;
    }
    auto backends = localBackends();
    auto found = backends.find(kind);
    if (found == backends.end()) return std::nullopt;
    return found->second;
}

Expected<platform::HttpClientRequest> localRequest(Drive& drive, const std::string& kind, std::string method,
                                                   const std::string& path, std::string body) {
    // One read of the drive's server, so that the key is the one of the address asked.
    std::optional<BundledAddress> bundled;
    if (kind == kBundledKind) bundled = bundledServer(drive).address();
    auto base = bundled ? std::optional(bundled->url) : backendURL(drive, kind);
    if (!base) return fail(ErrorKind::NotFound, "error.local.not_started", "本盘模型尚未启动");
    if (auto ours = listensForThisUser(*base); !ours) return passOn(ours);
    platform::HttpClientRequest request{.method = std::move(method), .url = *base + path, .body = std::move(body)};
    if (bundled) request.headers.emplace_back("Authorization", "Bearer " + bundled->key);
    return request;
}

Expected<platform::HttpClientResponse> localHTTP(const Context& context, platform::HttpClientRequest request,
                                                 std::chrono::milliseconds timeout) {
    request.keepAlive = false;
    request.timeout = timeout;
    request.maxResponseBytes = kLocalAnswerBytes;
    return platform::sendHttpRequest(context, request);  // never follows a redirect
}

}  // namespace tamrik
