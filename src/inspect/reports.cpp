#include "inspect/reports.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// RFC 3339 local time to the second. The offset is what the local calendar fields gain over
// UTC, so no time-zone API is needed; a zero offset is written Z.
std::string localTimestamp(std::time_t now) {
    using namespace std::chrono;
    std::tm local = platform::localTime(now);
    sys_seconds fieldsAsUtc = sys_days{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday} +
                              hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
    long offset = duration_cast<minutes>(fieldsAsUtc - sys_seconds{seconds{now}}).count();
    char stamp[40];
    std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    if (offset == 0) return std::string(stamp, length) + "Z";
    std::snprintf(stamp + length, sizeof stamp - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return stamp;
}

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
    Json report = Json::parse(**bytes, nullptr, false);
    if (!report.is_object()) return std::nullopt;
    return report;
}

}  // namespace

Expected<Json> createReport(const fs::path& root) {
    SystemInfo system = inspectSystem(root);
    ResourceScan resources = scanResources(root);
    auto id = uniqueID();
    if (!id) return std::unexpected(id.error());
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    Json report = {{"id", *id},
                   {"created_at", localTimestamp(now)},
                   {"system", toJson(system)},
                   {"resources", toJson(resources)},
                   {"scope", "本机只读检测；未执行修复、格式化、重装或云端模型调用。"}};
    PathElements file = kReportsFolder;
    file.push_back(*id + ".json");
    auto written = newFileAtomic(root, file, storedJson(report));
    if (!written) return std::unexpected(written.error());
    return Json{{"id", *id}, {"path", "data/reports/" + file.back()}, {"report", std::move(report)}};
}

Expected<Json> listReports(const fs::path& root) {
    auto folder = writablePath(root, kReportsFolder);
    if (!folder) return std::unexpected(folder.error());
    Json reports = Json::array();
    auto kind = platform::lookupNoFollow(*folder);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == platform::EntryKind::Missing) return reports;
    auto entries = platform::sortedEntries(*folder);
    if (!entries) return std::unexpected(entries.error());
    // Ids begin with the local date and time, so the greatest names are the newest reports.
    for (auto entry = entries->rbegin(); entry != entries->rend() && reports.size() < kMaxListed; ++entry)
        if (auto report = readReport(*entry)) reports.push_back(std::move(*report));
    return reports;
}

}  // namespace tamrik
