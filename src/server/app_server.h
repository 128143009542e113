#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/mutex.h"
#include "drive/drive.h"
#include "http/http_server.h"
#include "server/browser_session.h"

namespace tamrik {

// The browser interface's routes: the page files, the session route that lets the browser in, the
// API that only a holder of its token may use, and the quit route, which only
// tells whoever waits in `waitForQuit`. `handle`, `quit` and `waitForQuit` may be called from any
// number of threads at once.
class AppServer {
public:
    // `baseAddress` is "http://127.0.0.1:<port>", the only origin the server answers.
    static Expected<std::unique_ptr<AppServer>> create(Drive& drive, std::string baseAddress);

    // The address to open in the browser: the base address with the one-time launch secret.
    std::string launchAddress() const;
    // Opens the launch address in the user's browser; its launch file goes once the secret is traded.
    // Called before the server starts serving.
    void openBrowser();

    HttpResponse handle(const HttpRequest& request);
    // `handle` for the requests that run nothing (the page's files, the lists, refusals), so that the
    // HTTP server answers them on its I/O thread; nullopt for those that do work.
    std::optional<HttpResponse> handleAtOnce(const HttpRequest& request);

    // The key that asks this server for a new launch (POST /api/launch with it in the
    // X-Tamrik-Relaunch-Key header): a later start on the same drive reads it from the drive's
    // owner-only record of the running server. The server then calls `open` with the new launch's
    // address; without `open` it answers 404.
    const std::string& relaunchKey() const { return relaunchKey_; }
    void onRelaunch(std::function<void(const std::string& launchAddress)> open) { relaunch_ = std::move(open); }

    // Blocks until /api/quit or `quit` has been asked for.
    void waitForQuit();
    // Ends the wait in `waitForQuit`, as /api/quit does.
    void quit();

private:
    AppServer(Drive& drive, std::string baseAddress, BrowserSession session, std::string relaunchKey);

    // An API route: its handler, and whether it does work (trades a secret, runs an action, ends the
    // server) that waits for a worker rather than being answered on the connection's thread.
    struct Route {
        std::string_view path;
        HttpResponse (AppServer::*handler)(const HttpRequest&);
        bool works;
    };
    static const Route* routeOf(std::string_view path);
    HttpResponse route(const HttpRequest& request);
    HttpResponse handleSession(const HttpRequest& request);
    HttpResponse handleRun(const HttpRequest& request);
    HttpResponse handleQuit(const HttpRequest& request);
    HttpResponse handleLaunch(const HttpRequest& request);
    HttpResponse handleActions(const HttpRequest& request);
    HttpResponse handleSkills(const HttpRequest& request);
    HttpResponse handleStatic(const HttpRequest& request);

    Drive& drive_;
    std::string baseAddress_;
    std::string hostAndPort_;
    BrowserSession session_;
    std::string relaunchKey_;
    std::function<void(const std::string&)> relaunch_;  // set before the server starts
    std::atomic<std::uint64_t> launchFile_ = 0;

    Mutex quitMutex_;
    std::condition_variable_any quitAsked_;
    bool quitting_ GUARDED_BY(quitMutex_) = false;
};

// An envelope or other value as the reply: compact JSON and a newline, always status 200.
HttpResponse writeJSON(const Json& value);

}  // namespace tamrik
