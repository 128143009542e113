#include "app/server_mode.h"

#include <atomic>
#include <thread>

#include "agent/pico_runner.h"
#include "core/option_parser.h"
#include "drive/drive.h"
#include "drive/portable_root.h"
#include "localai/leftover_models.h"
#include "localai/bundled_server.h"
#include "platform/browser.h"
#include "platform/end_request.h"
#include "server/app_server.h"
#include "server/running_server.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

const OptionSet& serverOptions() {
    static const OptionSet options("tamrik", {
        {"root", OptionKind::Text, "", "便携目录，默认程序所在目录"},
        {"port", OptionKind::Integer, "0", "本机端口，0为自动选择"},
        {"no-open", OptionKind::Switch, "false", "不自动打开浏览器"},
    });
    return options;
}

int fatal(std::ostream& err, const std::string& message) {
    err << message << "\n" << std::flush;
    return 1;
}

// The drive is served already: its server opens the user's browser on itself, so that there is one
// writer of the drive's files and the page the user gets works.
int joinRunningServer(const std::filesystem::path& root, bool open, std::ostream& err) {
    auto running = runningServer(root);
    if (!running) return fatal(err, running.error().message);
    if (open) {
        if (auto asked = askForLaunch(*running, 10s); !asked) return fatal(err, asked.error().message);
    }
    err << "Tamrik已在本盘运行：http://127.0.0.1:" << running->port << (open ? " · 已在浏览器中打开" : "") << "\n"
        << std::flush;
    return 0;
}

}  // namespace

int serverMode(const std::vector<std::string>& words, std::ostream& err) {
    auto options = serverOptions().parse(words);
    if (!options) {
        if (!options.error().helpRequested) err << options.error().message << "\n";
        err << serverOptions().usage() << std::flush;
        return options.error().helpRequested ? 0 : 2;
    }
    auto root = resolveRoot(options->text("root"));
    if (!root) return fatal(err, root.error().message);

    Drive drive(*root);
    // What an earlier Tamrik, killed before it could clean up, left on the drive.
    stopLeftoverModels(drive);
    removeAbandonedRuns(*root);

    // Held for the whole run; the system lets go of it however this process ends. A drive where
    // the lock cannot even be made (read-only) has no files to guard: it is served all the same.
    auto claim = claimDriveServer(*root);
    if (claim && !*claim) return joinRunningServer(*root, !options->enabled("no-open"), err);

    std::int64_t port = options->integer("port");
    if (port < 0 || port > 65535) return fatal(err, "listen tcp 127.0.0.1:" + std::to_string(port) + ": invalid port");
    auto http = HttpServer::listen("127.0.0.1", static_cast<std::uint16_t>(port));
    if (!http) return fatal(err, http.error().message);
    std::string baseAddress = "http://127.0.0.1:" + std::to_string((*http)->port());
    auto server = AppServer::create(drive, baseAddress);
    if (!server) return fatal(err, server.error().message);

    AppServer& app = **server;
    // The printed address lets a user whose browser did not open get in by hand.
    err << "Tamrik已启动：" << app.launchAddress() << " · 关闭此进程可停止服务\n" << std::flush;
    if (!options->enabled("no-open")) app.openBrowser();
    // The launch file of a later start is left to its time limit and to this program's exit.
    app.onRelaunch([](const std::string& launchAddress) { (void)platform::openBrowser(launchAddress); });

    auto started = (*http)->start([&app](const HttpRequest& request) { return app.handle(request); },
                                  [&app](const HttpRequest& request) { return app.handleAtOnce(request); });
    if (!started) return fatal(err, started.error().message);
    // Without the record a later start cannot reach this server, but this one still serves.
    if (claim) {
        if (auto recorded = recordRunningServer(*root, {(*http)->port(), app.relaunchKey()}); !recorded)
            err << recorded.error().message << "\n" << std::flush;
    }
    // Asked to end by the system or the terminal (a plain kill, a closed terminal, a log-out), it
    // leaves as on quit, but without a grace period: nobody waits for the replies any more.
    Context leaving = Context::background().withCancel();
    std::atomic<bool> endRequested = false;
    std::thread endRequests([&app, &leaving, &endRequested, &err] {
        auto requested = platform::waitForEndRequest(leaving);
        if (!requested) {
            err << requested.error().message << "\n" << std::flush;
        } else if (*requested) {
            endRequested = true;
            app.quit();
        }
    });
    // The order of leaving: the quit request, then the server, whose shutdown cancels the requests
    // still in progress and returns only once every one has ended and every thread is joined, then
    // the models. An answer in progress so ends as stopped, not as a model that went away.
    app.waitForQuit();
    leaving.cancel();
    endRequests.join();
    (*http)->shutdown(endRequested ? 0s : 3s);
    bundledServer(drive).stop();
    if (claim) forgetRunningServer(*root);
    return 0;
}

}  // namespace tamrik
