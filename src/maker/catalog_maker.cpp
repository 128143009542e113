#include "maker/catalog_maker.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "embedded/embedded_files.h"
#include "drive/portable_path.h"
#include "core/json.h"
#include "core/utf8.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"
#include "tools/file_digest.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

Expected<std::string> digestOf(const fs::path& path) {
    auto file = platform::ReadableFile::open(path);
    if (!file) return std::unexpected(file.error());
    auto metadata = file->metadata();
    if (!metadata || !metadata->regular) return fail(pathToUtf8(path) + ": not a regular file");
    return sha256OfFile(*file);
}

// Every regular file below `folder`, as "/"-separated relative paths; a link is an error.
Expected<void> collectFiles(const fs::path& folder, const std::string& prefix, std::vector<std::string>& files) {
    auto entries = platform::sortedEntries(folder);
    if (!entries) return std::unexpected(entries.error());
    for (const platform::DirectoryEntry& entry : *entries) {
        std::string relative = prefix + entry.name;
        auto kind = platform::lookupNoFollow(entry.path);
        if (!kind) return std::unexpected(kind.error());
        if (*kind == platform::EntryKind::Link) return fail(pathToUtf8(entry.path) + ": a link has no place in a tool folder");
        if (*kind == platform::EntryKind::Directory) {
            auto inner = collectFiles(entry.path, relative + "/", files);
            if (!inner) return inner;
        } else if (*kind == platform::EntryKind::File) {
            files.push_back(relative);
        }
    }
    return {};
}

Expected<Json> readCatalog(const fs::path& base, const std::string& name) {
    std::string text;
    if (base.empty()) {
        auto embedded = embeddedFile("catalog/" + name);
        if (!embedded) return fail("catalog/" + name + ": not in this build");
        text = *embedded;
    } else {
        std::ifstream file(base / utf8ToPath(name), std::ios::binary);
        if (!file) return fail(pathToUtf8(base / utf8ToPath(name)) + ": cannot be read");
        text.assign(std::istreambuf_iterator<char>(file), {});
    }
    Json catalog = Json::parse(text, nullptr, false);
    if (catalog.is_discarded()) return fail(name + ": not valid JSON");
    return catalog;
}

std::vector<std::string> catalogNames(const fs::path& base) {
    std::vector<std::string> names;
    if (base.empty()) {
        for (const std::string& path : embeddedPaths("catalog/")) names.push_back(path.substr(8));
        return names;
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error))
        if (entry.path().extension() == ".json") names.push_back(pathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

Expected<void> fillPortableTools(const fs::path& drive, Json& catalog, std::ostream& log) {
    for (Json& tool : catalog) {
        std::string directory = tool.value("directory", "");
        auto folder = writablePath(drive, splitPortablePath(directory));
        std::error_code error;
        if (!folder || !fs::is_directory(*folder, error)) {
            log << "missing tool folder, left unchanged: " << directory << "\n";
            continue;
        }
        std::vector<std::string> files;
        auto collected = collectFiles(*folder, "", files);
        if (!collected) return collected;
        Json digests = Json::object();
        std::int64_t bytes = 0;
        for (const std::string& relative : files) {
            fs::path path = *folder / utf8ToPath(relative);
            auto digest = digestOf(path);
            if (!digest) return std::unexpected(digest.error());
            digests[relative] = *digest;
            bytes += static_cast<std::int64_t>(fs::file_size(path, error));
        }
        tool["files"] = digests;
        tool["bytes"] = bytes;
        log << directory << ": " << files.size() << " files\n";
    }
    return {};
}

// Sets `digestKey` of `entry` to the digest of the drive file named by `pathKey`, when present.
Expected<void> fillDigest(const fs::path& drive, Json& entry, const char* pathKey, const char* digestKey,
                          std::ostream& log) {
    std::string relative = entry.value(pathKey, "");
    auto path = runtimeResourcePath(drive, relative);
    std::error_code error;
    if (!path || !fs::is_regular_file(*path, error)) {
        log << "missing on the drive, digest left unchanged: " << relative << "\n";
        return {};
    }
    auto digest = digestOf(*path);
    if (!digest) return std::unexpected(digest.error());
    entry[digestKey] = *digest;
    return {};
}

Expected<void> fillLocalAI(const fs::path& drive, Json& catalog, std::ostream& log) {
    auto model = fillDigest(drive, catalog, "model_path", "model_sha256", log);
    if (!model) return model;
    for (Json& file : catalog["engine_files"]) {
        auto engine = fillDigest(drive, file, "path", "sha256", log);
        if (!engine) return engine;
    }
    return {};
}

}  // namespace

Expected<void> makeCatalogs(const fs::path& drive, const fs::path& base, const fs::path& output, std::ostream& log) {
    std::error_code error;
    fs::create_directories(output, error);
    if (error) return fail(pathToUtf8(output) + ": " + error.message());
    for (const std::string& name : catalogNames(base)) {
        auto catalog = readCatalog(base, name);
        if (!catalog) return std::unexpected(catalog.error());
        Expected<void> filled;
        if (name == "portable-tools.json") filled = fillPortableTools(drive, *catalog, log);
        else if (name.starts_with("local-ai.")) filled = fillLocalAI(drive, *catalog, log);
        else if (name.starts_with("picoclaw.")) filled = fillDigest(drive, *catalog, "path", "sha256", log);
        if (!filled) return filled;
        std::ofstream file(output / utf8ToPath(name), std::ios::binary | std::ios::trunc);
        file << storedJson(*catalog) << "\n";
        if (!file) return fail(pathToUtf8(output / utf8ToPath(name)) + ": cannot be written");
    }
    return {};
}

}  // namespace tamrik
