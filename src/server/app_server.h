#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "http/http_server.h"

namespace tamrik {

// The browser interface's routes: the page files, the action API guarded by a per-start token,
// and the quit route, which only tells whoever waits in `waitForQuit`. `handle`, `quit` and
// `waitForQuit` may be called from any number of threads at once.
class AppServer {
public:
    // `baseAddress` is "http://127.0.0.1:<port>", the only origin the server answers.
    static Expected<std::unique_ptr<AppServer>> create(const std::filesystem::path& root, std::string baseAddress);

    HttpResponse handle(const HttpRequest& request);

    // Blocks until /api/quit or `quit` has been asked for.
    void waitForQuit();
    // Ends the wait in `waitForQuit`, as /api/quit does.
    void quit();

private:
    AppServer(std::filesystem::path root, std::string baseAddress, std::string token);

    HttpResponse route(const HttpRequest& request);
    HttpResponse handleRun(const HttpRequest& request);
    HttpResponse handleQuit(const HttpRequest& request);
    HttpResponse handleActions(const HttpRequest& request);
    HttpResponse handleSkills(const HttpRequest& request);
    HttpResponse handleStatic(const HttpRequest& request);
    bool tokenMatches(const HttpRequest& request) const;

    std::filesystem::path root_;
    std::string baseAddress_;
    std::string hostAndPort_;
    std::string sessionToken_;

    std::mutex quitMutex_;
    std::condition_variable quitAsked_;
    bool quitting_ = false;
};

// An envelope or other value as the reply: compact JSON and a newline, always status 200.
HttpResponse writeJSON(const Json& value);

}  // namespace tamrik
