/*
 * Starts and stops the model server that belongs to a drive. A start verifies the model and engine
 * files, launches the engine on a free loopback port with a fresh random key, records the process,
 * publishes its address and then polls until the model is listed. Both directions hold the
 * server's lock from beginning to end, so a stop waits for a start in progress. The watcher thread
 * withdraws the address and removes the record when the server ends, which is why the record and
 * the address must exist before watching begins.
 */
#include "localai/model_runtime.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/message_json.h"
#include "core/utf8.h"
#include "drive/portable_env.h"
#include "drive/portable_path.h"
#include "drive/unique_id.h"
#include "localai/bundled_server.h"
#include "localai/local_models.h"
#include "localai/model_server_records.h"
#include "localai/resource_verify.h"
#include "platform/file_system.h"
#include "platform/held_files.h"
#include "platform/process.h"
#include "platform/processors.h"
#include "platform/random.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

constexpr Message kStartFailed{ErrorKind::OutsideService, "error.model.start_failed", "本地模型启动失败：{detail}"};
constexpr Message kExitedEarly{ErrorKind::OutsideService, "error.model.exited",
                               "推理程序启动后退出，请查看本盘 data/logs 中的模型日志"};

// The pause between two readiness checks; a check itself may add up to the 3 seconds
// queryLocalModels allows.
constexpr auto kReadinessInterval = std::chrono::milliseconds(400);
constexpr auto kStopWait = std::chrono::seconds(3);

// A port the system had free on 127.0.0.1 a moment ago.
Expected<int> freeLoopbackPort() {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code error;
    // Port 0 lets the system choose; local_endpoint below tells which port it chose. The acceptor
    // closes on return, which frees the port for the server to bind.
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    asio::ip::tcp::endpoint bound;
    if (!error) bound = acceptor.local_endpoint(error);
    if (error) return failOperation("listen tcp", error.message());
    return bound.port();
}

std::string hexText(const std::string& bytes) {
    std::string text;
    // Read as unsigned, because a negative char would be widened to more than two digits. The byte
    // 0x0a gives "0a", so 32 bytes always make 64 characters.
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// A new log file under data/logs, which is made owner-only when it is created.
Expected<platform::OutputFile> newLogFile(const Drive& drive) {
    auto directory = writablePath(drive.root(), {"data", "logs"});
    if (!directory) return passOn(directory);
    if (auto made = platform::makeDirectories(*directory); !made) return passOn(made);
    // A unique id in the name gives each start its own log, so an earlier one is not written over.
    auto id = uniqueID(drive.clock());
    if (!id) return passOn(id);
    auto path = writablePath(drive.root(), {"data", "logs", "model-" + *id + ".log"});
    if (!path) return passOn(path);
    return platform::OutputFile::create(*path);
}

// The alias is the name the server lists its model under, so it must equal the manifest's
// modelName or the readiness check would never succeed. The 4096-token context is shared by the
// prompt and the answer.
std::vector<std::string> serverArguments(const fs::path& model, const AIManifest& manifest, int port) {
    return {"-m",
            pathToUtf8(model),
            "--alias",
            manifest.modelName,
            "--host",
            "127.0.0.1",
            "--port",
            std::to_string(port),
            "-c",
            "4096",
            "-t",
            std::to_string(modelThreads(platform::availableProcessors())),
            "-ngl",
            std::to_string(manifest.gpuLayers),
            "--jinja",
            "--reasoning-budget",
            "0",
            "--cors-origins",
            "localhost"};
}

bool listsModel(const Expected<std::vector<LocalService>>& services, const std::string& model) {
    // A failed query counts as "not listed yet", since a server that is still loading may refuse
    // or answer with an error.
    return services && std::any_of(services->begin(), services->end(),
                                   [&](const LocalService& service) { return service.model == model; });
}

}  // namespace

// Half the processors, within 1 to 8: 1 gives 0 and is raised to 1, 12 gives 6, and 32 gives 16
// and is lowered to 8.
int modelThreads(int processors) { return std::clamp(processors / 2, 1, 8); }

Expected<Json> startModel(const Context& context, Drive& drive, const Json& input) {
    auto confirmed = input.find("confirmed");
    // Only the JSON value true confirms; a missing member, the string "true" or the number 1 is
    // refused.
    if (confirmed == input.end() || !confirmed->is_boolean() || !confirmed->get<bool>())
        return fail(ErrorKind::Refused, "error.model.confirm_start", "请确认启动本盘模型；将使用电脑的 CPU 和内存");
    return startModelWith(context, drive, aiManifest());
}

Expected<Json> startModelWith(const Context& context, Drive& drive, const Expected<AIManifest>& manifest) {
    if (!manifest) return passOn(manifest);
    if (!manifest->ready || !forThisPlatform(*manifest)) return fail(ErrorKind::NotFound, "error.model.no_runtime", "当前构建没有匹配此系统的本地推理资源");

    BundledServer& server = bundledServer(drive);
    // Held until this function returns, the readiness wait included, so two starts cannot each
    // launch a server for the same drive.
    MutexLock lock(server.lock);
    if (server.process) {
        if (!server.process->done())
            return Json{{"ready", true}, {"model", manifest->modelName}, {"already_running", true}};
        // The earlier server has ended; destroying its entry joins the watcher before a new one
        // takes its place.
        server.process.reset();
    }

    auto port = freeLoopbackPort();
    if (!port) return passOn(port);

    // Held from verification until the server has started, so that what starts is what was verified.
    platform::HeldFiles verified;
    auto model = verifyResource(drive.root(), manifest->modelPath, manifest->modelSHA, &verified);
    if (!model) return passOn(model);
    for (const EngineFile& file : manifest->engineFiles)
        if (auto engineFile = verifyResource(drive.root(), file.path, file.sha256, &verified); !engineFile)
            return passOn(engineFile);
    auto engine = runtimeResourcePath(drive.root(), manifest->enginePath);
    if (!engine) return passOn(engine);

    // The log, key and environment are prepared before the launch, so a failure in any of them
    // leaves no process to clean up.
    auto log = newLogFile(drive);
    if (!log) return passOn(log);
    auto random = platform::randomBytes(32);
    if (!random) return passOn(random);
    const std::string key = hexText(*random);
    auto environment = portableEnv(drive.root());
    if (!environment) return passOn(environment);
    // The key travels in the environment because arguments are visible in process listings.
    // localRequest sends the same key as the bearer token.
    environment->push_back("LLAMA_API_KEY=" + key);

    auto child = platform::startProcess({.program = *engine,
                                         .arguments = serverArguments(*model, *manifest, *port),
                                         .workingDirectory = engine->parent_path(),
                                         .environment = *environment,
                                         .outputFile = &*log,
                                         .hidden = true});
    if (!child) return fail(kStartFailed, detailOf(child.error()));
    verified.release();
    const int pid = (*child)->id();
    // Recorded before anything waits for its end, so that the end always finds the record to remove.
    if (auto recorded = recordModelServer(drive, pid); !recorded) {
        (*child)->kill();  // a server no later start could tell from the user's own
        // The reaper takes the child over, so it is collected even though no watcher was created
        // for it.
        platform::BackgroundChildren::instance().adopt(std::move(*child));
        return fail(kStartFailed, detailOf(recorded.error()));
    }

    const BundledAddress address{"http://127.0.0.1:" + std::to_string(*port), key};
    // Published before the watcher exists: a server that exits at once would otherwise have its
    // address withdrawn first and published afterwards, leaving a dead address behind. The
    // readiness check below needs the address too.
    server.publish(address);
    // The drive outlives its server: closing the drive stops the server first.
    auto process = ModelProcess::watch(std::move(*child), std::move(*log), [&drive, &server, address, pid](bool ended) {
        // This runs on the watcher thread and must not wait for server.lock, which stopModel holds
        // while it waits for this callback to finish.
        server.withdraw(address);
        if (ended) forgetModelServer(drive, pid);  // one still running stays recorded
    });
    if (!process) {
        // The callback never ran, so its two steps are done here by hand.
        server.withdraw(address);
        forgetModelServer(drive, pid);  // ended by the failed watch
        return fail(kStartFailed, detailOf(process.error()));
    }
    // The reference stays valid after the move, because only the owning pointer changes hands, not
    // the object.
    ModelProcess& started = **process;
    server.process = std::move(*process);

    // Each round looks for an early exit, then for the model, then pauses. No count limits the
    // rounds; the caller's context does.
    for (;;) {
        if (started.done()) return fail(kExitedEarly);
        if (listsModel(queryLocalModels(context, drive, kBundledKind), manifest->modelName))
            return Json{{"ready", true},
                        {"model", manifest->modelName},
                        {"pid", pid},
                        {"port", *port},
                        {"backend", kBundledKind},
                        {"mode", manifest->gpuLayers > 0 ? "Metal GPU" : "CPU-only"},
                        {"cloud_requests", 0}};
        if (!context.sleepFor(kReadinessInterval)) {
            // Checked again because the server may have exited during the pause, and then the log
            // is the better hint than a timeout.
            if (started.done()) return fail(kExitedEarly);
            started.kill();  // a failure leaves it to a later stop
            return fail(ErrorKind::OutsideService, "error.model.start_timeout", "启动超时，本次启动的模型进程已停止");
        }
    }
}

Expected<Json> stopModel(Drive& drive) {
    BundledServer& server = bundledServer(drive);
    MutexLock lock(server.lock);
    // Only a server started through this drive object is known here, so one started by other means
    // is reported and left alone.
    if (!server.process) {
        Json answer = {{"stopped", false}};
        putWording(answer, "note", wordingOf("text.model.not_ours", "本程序没有在此目录启动模型，不会停止其他本地服务"));
        return answer;
    }
    if (!server.process->done())
        if (auto killed = server.process->kill(); !killed) return passOn(killed);
    // Done also means that the callback has run. If 3 seconds are not enough, the process entry is
    // kept, so a later stop can try again.
    if (!server.process->waitDone(kStopWait)) return fail(ErrorKind::Conflict, "error.model.stopping", "模型正在退出，请稍后重试");
    // The watcher has finished its work by now, so the join inside the destructor is short.
    server.process.reset();
    return Json{{"stopped", true}};
}

}  // namespace tamrik
