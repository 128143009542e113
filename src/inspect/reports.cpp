#include "inspect/reports.h"

#include <chrono>
#include <ctime>
#include <optional>

#include "drive/atomic_files.h"
#include "drive/unique_id.h"
#include "inspect/resource_scan.h"
#include "inspect/system_info.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"
#include "platform/local_time.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

const PathElements kReportsFolder = {"data", "reports"};
constexpr std::size_t kMaxListed = 50;
constexpr std::size_t kMaxReportBytes = 2 * 1024 * 1024;

// The stored object, or nothing for an entry that is not a readable report.
std::optional<Json> readReport(const platform::DirectoryEntry& entry) {
    if (!entry.name.ends_with(".json")) return std::nullopt;
    auto kind = platform::lookupNoFollow(entry.path);
    if (!kind || *kind != platform::EntryKind::File) return std::nullopt;
    std::error_code error;
    std::uintmax_t size = fs::file_size(entry.path, error);
    if (error || size > kMaxReportBytes) return std::nullopt;
    auto bytes = platform::readFileIfExists(entry.path, kMaxReportBytes);
    if (!bytes || !*bytes) return std::nullopt;
    auto report = readJson(**bytes, kMaxReportBytes);
    if (!report || !report->is_object()) return std::nullopt;
    return *report;
}

}  // namespace

Expected<Json> createReport(const Drive& drive) {
    SystemInfo system = inspectSystem(drive.root());
    ResourceScan resources = scanResources(drive.root());
    auto id = uniqueID(drive.clock());
    if (!id) return passOn(id);
    std::time_t now = std::chrono::system_clock::to_time_t(drive.clock().now());
    Json report = {{"id", *id},
                   {"created_at", platform::rfc3339LocalTime(now)},
                   {"system", toJson(system)},
                   {"resources", toJson(resources)},
                   {"scope", "本机只读检测；未执行修复、格式化、重装或云端模型调用。"}};
    PathElements file = kReportsFolder;
    file.push_back(*id + ".json");
    auto written = newFileAtomic(drive, file, storedJson(report));
    if (!written) return passOn(written);
    return Json{{"id", *id}, {"path", "data/reports/" + file.back()}, {"report", std::move(report)}};
}

Expected<Json> listReports(const fs::path& root) {
    auto folder = writablePath(root, kReportsFolder);
    if (!folder) return passOn(folder);
    Json reports = Json::array();
    auto kind = platform::lookupNoFollow(*folder);
    if (!kind) return passOn(kind);
    if (*kind == platform::EntryKind::Missing) return reports;
    auto entries = platform::sortedEntries(*folder);
    if (!entries) return passOn(entries);
    // Ids begin with the local date and time, so the greatest names are the newest reports.
    for (auto entry = entries->rbegin(); entry != entries->rend() && reports.size() < kMaxListed; ++entry)
        if (auto report = readReport(*entry)) reports.push_back(std::move(*report));
    return reports;
}

}  // namespace tamrik
