#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "server/http_server.h"

namespace tamrik {

// The browser interface's server: the page files, the action API guarded by a per-start token,
// and the quit route.
class AppServer {
public:
    // `baseAddress` is "http://127.0.0.1:<port>", the only origin the server answers.
    static Expected<std::unique_ptr<AppServer>> create(const std::filesystem::path& root, std::string baseAddress,
                                                       HttpServer& http);

    HttpResponse handle(const HttpRequest& request);

    // Blocks until a shutdown started by /api/quit has finished.
    void waitUntilShutDown();

private:
    AppServer(std::filesystem::path root, std::string baseAddress, std::string token, HttpServer& http);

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
    HttpServer& http_;

    // Shared with the quit task, which may still be leaving when the server object goes away.
    struct QuitState {
        std::mutex mutex;
        std::condition_variable finished;
        bool quitting = false;
        bool shutDownFinished = false;
    };
    std::shared_ptr<QuitState> quit_ = std::make_shared<QuitState>();
};

// An envelope or other value as the reply: compact JSON and a newline, always status 200.
HttpResponse writeJSON(const Json& value);

}  // namespace tamrik
