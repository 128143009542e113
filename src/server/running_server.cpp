/*
 * Lets a process find the one that already serves the same drive. The process that gets the lock
 * from claimDriveServer writes its port and key with recordRunningServer; one that finds the lock
 * held reads them back with runningServer and hands them to askForLaunch, which posts to that
 * port. Claiming and recording are separate steps, so the lock can be held while there is no
 * usable record yet; that gap is reported as kNoRecord, which asks the user to try again later.
 */
#include "server/running_server.h"

#include "core/json.h"
#include "core/utf8.h"
#include "drive/portable_path.h"
#include "http/loopback_client.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

const PathElements kServerLock = {"data", "server"};
const PathElements kLocksFolder = {"data", "locks"};
constexpr const char* kRecordName = "server.json";
constexpr std::size_t kRecordLimit = 4096;

constexpr Message kNoRecord{ErrorKind::NotFound, "error.server.starting",
                            "本盘的 Tamrik 正在启动或无法联系，请稍后再试"};

}  // namespace

Expected<std::optional<RecordLock>> claimDriveServer(const fs::path& root) { return tryLockRecord(root, kServerLock); }

Expected<void> recordRunningServer(const fs::path& root, const RunningServer& server) {
    auto folder = writableFolder(root, kLocksFolder);
    if (!folder) return passOn(folder);
    // Only the claim's holder writes it, so a plain new file will do; created owner-only.
    folder->removeFile(kRecordName);
    auto created = folder->createFile(kRecordName,
                                      compactJson(Json{{"port", server.port}, {"relaunch_key", server.relaunchKey}}));
    if (!created) return std::unexpected(created.error().error);
    return {};
}

void forgetRunningServer(const fs::path& root) {
    // Nothing is returned, so a folder that cannot be opened just leaves the record where it is.
    if (auto folder = writableFolder(root, kLocksFolder)) folder->removeFile(kRecordName);
}

Expected<RunningServer> runningServer(const fs::path& root) {
    PathElements record = kLocksFolder;
    record.push_back(kRecordName);
    auto path = writablePath(root, record);
    if (!path) return passOn(path);
    auto bytes = platform::readFileIfExists(*path, kRecordLimit);
    if (!bytes || !*bytes) return fail(kNoRecord);
    auto json = readJson(**bytes, kRecordLimit);
    if (!json || !json->is_object()) return fail(kNoRecord);
    RunningServer server;
    auto port = inputNumber(*json, "port");
    server.relaunchKey = inputText(*json, "relaunch_key");
    // The range is checked before the cast below, where 65536 would turn into port 0.
    if (!port || *port < 1 || *port > 65535 || server.relaunchKey.empty()) return fail(kNoRecord);
    server.port = static_cast<std::uint16_t>(*port);
    return server;
}

Expected<void> askForLaunch(const RunningServer& server, std::chrono::milliseconds timeout) {
    auto status = postToLoopback(server.port, "/api/launch", {{"X-Tamrik-Relaunch-Key", server.relaunchKey}}, timeout);
    if (!status) return passOn(status);
    // Only 204 counts as accepted; a 200 from whatever else now listens on a recorded port is a
    // failure.
    if (*status != 204) return fail(kNoRecord);
    return {};
}

}  // namespace tamrik
