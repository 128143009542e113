#include "maker/catalog_maker.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

#include "embedded/embedded_files.h"
#include "drive/portable_path.h"
#include "core/json.h"
#include "core/utf8.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"
#include "platform/file_digest.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

Expected<std::string> digestOf(const fs::path& path) {
    auto file = platform::ReadableFile::open(path);
    if (!file) return passOn(file);
    auto metadata = file->metadata();
    if (!metadata || !metadata->regular) return failOperation(pathToUtf8(path), "not a regular file");
    return platform::sha256OfFile(*file);
}

// Every regular file below `folder`, as "/"-separated relative paths; a link is an error.
Expected<void> collectFiles(const fs::path& folder, const std::string& prefix, std::vector<std::string>& files) {
    auto entries = platform::sortedEntries(folder);
    if (!entries) return passOn(entries);
    for (const platform::DirectoryEntry& entry : *entries) {
        std::string relative = prefix + entry.name;
        auto kind = platform::lookupNoFollow(entry.path);
        if (!kind) return passOn(kind);
        if (*kind == platform::EntryKind::Link) return failOperation(pathToUtf8(entry.path), "a link has no place in a tool folder");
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
        if (!embedded) return failOperation("catalog/" + name, "not in this build");
        text = *embedded;
    } else {
        auto read = platform::readFileFollowingLinks(base / utf8ToPath(name));
        if (!read) return failOperation(pathToUtf8(base / utf8ToPath(name)), "cannot be read");
        text = std::move(*read);
    }
    auto catalog = readJson(text, text.size());
    if (!catalog) return failOperation(name, "not valid JSON");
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

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+' || c == '/';
}

// The file names (with an extension) that the entry's arguments and portable note mention: the
// files the tool is told to keep beside itself (its settings, its database), which it writes once
// it runs.
std::vector<std::string> mentionedNames(const Json& tool) {
    std::string text = tool.value("portable_note", "");
    if (tool.contains("args") && tool["args"].is_array())
        for (const Json& arg : tool["args"])
            if (arg.is_string()) text += " " + arg.get<std::string>();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size() && isNameCharacter(text[end])) ++end;
        std::string name = text.substr(i, end - i);
        while (name.ends_with('.')) name.pop_back();  // a full stop after a name in a sentence
        // File names in prose are told from words by their extension.
        if (name.find('.', 1) != std::string::npos) names.push_back(name);
        i = end + 1;
    }
    return names;
}

std::map<std::string, std::string> stringMap(const Json& tool, const char* key) {
    std::map<std::string, std::string> map;
    if (tool.contains(key) && tool[key].is_object())
        for (const auto& [name, value] : tool[key].items()) map[name] = value.is_string() ? value.get<std::string>() : "";
    return map;
}

// What the base entry expects in the tool's folder. An entry with digests was made from a drive
// before: it expects exactly the files it lists, so anything new there (the tool's database, a log
// of a trial run) is news. An entry without digests, as the committed catalogs are, names no
// package yet: it expects every file but those its arguments or portable note say the tool keeps
// beside itself (names compared without case, as Windows does).
class Expectation {
public:
    explicit Expectation(const Json& tool)
        : listed_(stringMap(tool, "files")), executable_(tool.value("executable", "")), written_(mentionedNames(tool)) {
        made_ = std::any_of(listed_.begin(), listed_.end(), [](const auto& file) { return !file.second.empty(); });
    }

    bool expects(const std::string& relative) const {
        if (relative == executable_ || listed_.contains(relative)) return true;
        if (made_) return false;
        std::string name = relative.substr(relative.rfind('/') + 1);
        return std::none_of(written_.begin(), written_.end(), [&](const std::string& mentioned) {
            return equalsIgnoreAsciiCase(mentioned, relative) || equalsIgnoreAsciiCase(mentioned, name);
        });
    }

    // Listed files that the folder lacks.
    std::vector<std::string> missing(const std::vector<std::string>& files) const {
        std::vector<std::string> absent;
        for (const auto& [relative, digest] : listed_)
            if (std::find(files.begin(), files.end(), relative) == files.end()) absent.push_back(relative);
        return absent;
    }

private:
    std::map<std::string, std::string> listed_;
    std::string executable_;
    std::vector<std::string> written_;
    bool made_ = false;
};

// Hashes each tool folder of the drive into its entry. The files a launch writes (`init_files`)
// are left out: the tool rewrites them, and a digest of them would fail every later launch.
// Files the base entry does not expect are collected in `extra`, and hashed only when accepted.
Expected<void> fillPortableTools(const fs::path& drive, Json& catalog, const MakerOptions& options,
                                 std::vector<std::string>& extra, std::ostream& log) {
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
        Expectation expectation(tool);
        for (const std::string& relative : expectation.missing(files))
            log << directory << ": listed in the base catalog, missing on the drive: " << relative << "\n";
        std::map<std::string, std::string> initFiles = stringMap(tool, "init_files");
        Json digests = Json::object();
        std::int64_t bytes = 0;
        for (const std::string& relative : files) {
            if (initFiles.contains(relative)) {
                log << directory << ": left out, written at launch and then the tool's own: " << relative << "\n";
                continue;
            }
            if (!expectation.expects(relative)) {
                extra.push_back(directory + "/" + relative);
                if (!options.acceptExtra) continue;
                log << directory << ": not expected by the base catalog, accepted: " << relative << "\n";
            }
            fs::path path = *folder / utf8ToPath(relative);
            auto digest = digestOf(path);
            if (!digest) return passOn(digest);
            digests[relative] = *digest;
            bytes += static_cast<std::int64_t>(fs::file_size(path, error));
        }
        tool["files"] = digests;
        tool["bytes"] = bytes;
        log << directory << ": " << digests.size() << " files\n";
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
    if (!digest) return passOn(digest);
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

Expected<void> makeCatalogs(const fs::path& drive, const fs::path& base, const fs::path& output, std::ostream& log,
                            const MakerOptions& options) {
    // Every catalog is made before any is written, so that a refusal leaves no half-made set.
    std::vector<std::pair<std::string, Json>> made;
    std::vector<std::string> extra;
    for (const std::string& name : catalogNames(base)) {
        auto catalog = readCatalog(base, name);
        if (!catalog) return passOn(catalog);
        Expected<void> filled;
        if (name == "portable-tools.json") filled = fillPortableTools(drive, *catalog, options, extra, log);
        else if (name.starts_with("local-ai.")) filled = fillLocalAI(drive, *catalog, log);
        else if (name.starts_with("picoclaw.")) filled = fillDigest(drive, *catalog, "path", "sha256", log);
        if (!filled) return filled;
        made.emplace_back(name, std::move(*catalog));
    }
    if (!extra.empty() && !options.acceptExtra) {
        std::string message =
            "they hold files the base catalog does not expect (a tool's own database or log?); "
            "remove them, or check them and pass --accept-extra to list them too:";
        for (const std::string& path : extra) message += "\n  " + path;
        return failOperation("tool folders", message);
    }

    std::error_code error;
    fs::create_directories(output, error);
    if (error) return failOperation(pathToUtf8(output), error.message());
    for (const auto& [name, catalog] : made) {
        std::ofstream file(output / utf8ToPath(name), std::ios::binary | std::ios::trunc);
        file << storedJson(catalog) << "\n";
        if (!file) return failOperation(pathToUtf8(output / utf8ToPath(name)), "cannot be written");
    }
    return {};
}

}  // namespace tamrik
