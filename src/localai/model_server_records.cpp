/*
 * Keeps one small JSON file per model server in a folder on the drive, with the server's process
 * id in the file name. Writing first removes whatever held that name, removal is best effort, and
 * listing goes from the directory entries through the file name to the decoded content. The id in
 * the name and the one inside the file are read separately and not compared here, so a caller
 * receives both.
 */
#include "localai/model_server_records.h"

#include <charconv>
#include <string_view>

#include "core/json.h"
#include "core/record_reader.h"
#include "core/utf8.h"
#include "drive/atomic_files.h"
#include "drive/portable_path.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

const PathElements kLocksFolder = {"data", "locks"};
constexpr std::string_view kPrefix = "model-server-", kSuffix = ".json";
constexpr std::size_t kRecordLimit = 4096;

std::string fileName(int serverId) {
    return std::string(kPrefix) + std::to_string(serverId) + std::string(kSuffix);
}

// The server id in a record's file name; nullopt for any other file of the folder.
std::optional<int> serverIdOf(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    // The prefix ends in "-" and the suffix starts with ".", so the two cannot overlap and the
    // subtraction stays at zero or above. For "model-server-412.json", 21 - 13 - 5 leaves the 3
    // characters "412".
    std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    int id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars stops at the first character that is no digit, so the end check is what rejects
    // "12x". An empty or too large number comes back as an error, and a minus sign, which
    // from_chars accepts, falls to the last test.
    if (error != std::errc() || end != digits.data() + digits.size() || id <= 0) return std::nullopt;
    return id;
}

std::optional<ModelServerRecord> decode(std::string_view bytes) {
    ModelServerRecord record;
    bool read = readStoredRecord(bytes, kRecordLimit, [&record](RecordReader& fields) {
        fields.integer("pid", record.server.id);
        fields.text("started", record.server.started);
        fields.integer("tamrik_pid", record.starter.id);
        fields.text("tamrik_started", record.starter.started);
        fields.text("root", record.root);
    });
    // An id without its start time cannot tell a process from a later one with the same id, so
    // both pairs must be complete. The root is not checked, as it identifies no process.
    if (!read || record.server.id <= 0 || record.server.started.empty() || record.starter.id <= 0 ||
        record.starter.started.empty())
        return std::nullopt;
    return record;
}

}  // namespace

Expected<void> recordModelServer(const Drive& drive, int serverId) {
    auto server = platform::runningProcess(serverId);
    auto starter = platform::thisProcess();
    // When either identity cannot be had, this succeeds without writing, so success does not prove
    // that a record exists.
    if (!server || !starter) return {};
    Json record = {{"pid", server->id},
                   {"started", server->started},
                   {"tamrik_pid", starter->id},
                   {"tamrik_started", starter->started},
                   {"root", pathToUtf8(drive.root())}};
    // A file of this name can only be left from an earlier process that had the id: this one has it now.
    forgetModelServer(drive, serverId);
    PathElements path = kLocksFolder;
    path.push_back(fileName(serverId));
    auto created = newFileAtomic(drive, path, storedJson(record));
    if (!created) return passOn(created);
    return {};
}

void forgetModelServer(const Drive& drive, int serverId) {
    if (auto folder = writableFolder(drive.root(), kLocksFolder, drive.fileFault())) folder->removeFile(fileName(serverId));
}

std::vector<StoredModelServer> modelServerRecords(const Drive& drive) {
    std::vector<StoredModelServer> records;
    auto folder = writablePath(drive.root(), kLocksFolder);
    if (!folder) return records;
    auto entries = platform::sortedEntries(*folder);
    // A folder that cannot be listed gives the same empty result as one without records.
    if (!entries) return records;
    for (const platform::DirectoryEntry& entry : *entries) {
        auto serverId = serverIdOf(entry.name);
        if (!serverId) continue;
        auto bytes = platform::readFileIfExists(entry.path, kRecordLimit);
        if (!bytes || !*bytes) continue;  // gone meanwhile, or not readable now
        // A file that was read but does not decode stays in the list under the id from its name,
        // so the caller still learns of it.
        records.push_back({*serverId, decode(**bytes)});
    }
    return records;
}

}  // namespace tamrik
