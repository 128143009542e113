#include "app/server_mode.h"

#include <atomic>
#include <thread>

#include "agent/pico_runner.h"
#include "core/option_parser.h"
#include "drive/portable_root.h"
#include "localai/leftover_models.h"
#include "localai/model_processes.h"
#include "platform/end_request.h"
#include "server/app_server.h"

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

    // What an earlier Tamrik, killed before it could clean up, left on the drive.
    stopLeftoverModels(*root);
    removeAbandonedRuns(*root);

    std::int64_t port = options->integer("port");
    if (port < 0 || port > 65535) return fatal(err, "listen tcp 127.0.0.1:" + std::to_string(port) + ": invalid port");
    auto http = HttpServer::listen("127.0.0.1", static_cast<std::uint16_t>(port));
    if (!http) return fatal(err, http.error().message);
    std::string baseAddress = "http://127.0.0.1:" + std::to_string((*http)->port());
    auto server = AppServer::create(*root, baseAddress);
    if (!server) return fatal(err, server.error().message);

    AppServer& app = **server;
    // The printed address lets a user whose browser did not open get in by hand.
    err << "Tamrik已启动：" << app.launchAddress() << " · 关闭此进程可停止服务\n" << std::flush;
    if (!options->enabled("no-open")) app.openBrowser();

    auto started = (*http)->start([&app](const HttpRequest& request) { return app.handle(request); });
    if (!started) {
        stopAllModels();
        return fatal(err, started.error().message);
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
    // The order of leaving: the quit request, the models, then the server, whose shutdown returns
    // only once every request has ended and every thread is joined.
    app.waitForQuit();
    leaving.cancel();
    endRequests.join();
    stopAllModels();
    (*http)->shutdown(endRequested ? 0s : 3s);
    return 0;
}

}  // namespace tamrik
