// The app server's whole request path, AppServer::handle, with a request built from the input. The
// first byte says which parts are the server's own (Host, Origin, token) so that inputs get past the
// guard; method, path, query, headers and body come from the rest.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/app_server.h"

using namespace tamrik;

namespace {

constexpr const char* kHost = "127.0.0.1:8765";
constexpr const char* kBase = "http://127.0.0.1:8765";

struct Served {
    std::unique_ptr<AppServer> server;
    std::string token;
};

// The session token, got the way the page gets it: the launch secret traded for it.
std::string tokenOf(AppServer& server) {
    std::string address = server.launchAddress();
    HttpRequest trade{.method = "POST", .target = "/api/session", .path = "/api/session", .host = kHost,
                      .origin = kBase, .body = address.substr(address.find('#') + 1), .context = Context::background()};
    HttpResponse reply = server.handle(trade);
    auto answer = readFirstJsonValue(reply.body, 4096);
    if (reply.status != 200 || !answer || !answer->is_object() || !(*answer)["token"].is_string()) std::abort();
    return (*answer)["token"].get<std::string>();
}

Served& served() {
    static Served instance = [] {
        fuzzing::keepTrafficLocal();
        auto server = AppServer::create(fuzzing::fuzzDrive(), kBase);
        if (!server) std::abort();
        std::string token = tokenOf(**server);
        return Served{std::move(*server), std::move(token)};
    }();
    return instance;
}

// Whether the body names an action the fuzz targets never run (see fuzz_support.h).
bool runsSkippedAction(const std::string& body) {
    auto value = readFirstJsonValue(body, 65536);
    return value && value->is_object() && value->contains("action") && (*value)["action"].is_string() &&
           fuzzing::skippedAction((*value)["action"].get<std::string>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Served& app = served();
    FuzzedDataProvider input(data, size);
    const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();

    HttpRequest request{.context = Context::background()};
    static const char* const kMethods[] = {"GET", "POST", "PUT", "HEAD", "OPTIONS", "DELETE"};
    request.method = (flags & 0x01) ? input.ConsumeRandomLengthString(16) : input.PickValueInArray(kMethods);
    static const char* const kPaths[] = {"/api/run", "/api/quit", "/api/actions", "/api/skills", "/api/session",
                                         "/", "/app.js", "/index.html", "/launch.html", "/style.css"};
    request.path = (flags & 0x02) ? input.ConsumeRandomLengthString(64) : input.PickValueInArray(kPaths);
    request.target = request.path;
    if (flags & 0x04) request.target += "?" + input.ConsumeRandomLengthString(32);
    request.host = (flags & 0x08) ? input.ConsumeRandomLengthString(32) : kHost;
    switch ((flags >> 4) & 0x03) {
        case 0: break;  // no Origin, as a same-origin GET
        case 1: request.origin = kBase; break;
        case 2: request.origin = input.ConsumeRandomLengthString(32); break;
        default: request.origin = "null"; break;
    }
    if (!(flags & 0x40)) request.headers.emplace_back("X-Tamrik-Token", app.token);
    for (int count = input.ConsumeIntegralInRange(0, 3); count > 0; --count) {
        std::string name = input.ConsumeRandomLengthString(24);
        request.headers.emplace_back(std::move(name), input.ConsumeRandomLengthString(64));
    }
    request.bodyTooLarge = flags & 0x80;
    request.body = input.ConsumeRemainingBytesAsString();
    if (runsSkippedAction(request.body)) return 0;

    std::error_code ignored;
    std::filesystem::remove_all(fuzzing::fuzzDrive().root() / "data", ignored);
    HttpResponse response = app.server->handle(request);
    if (response.status < 100 || response.status > 599) std::abort();
    return 0;
}
