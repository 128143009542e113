#include "platform/file_system.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/utf8.h"

namespace tamrik::platform {

Expected<void> makeDirectories(const std::filesystem::path& path) {
    auto kind = lookupNoFollow(path);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == EntryKind::Directory) return {};
    if (*kind == EntryKind::Missing && path.has_relative_path() && path.parent_path() != path) {
        auto parent = makeDirectories(path.parent_path());
        if (!parent) return parent;
    }
    return makeDirectory(path);
}

Expected<void> writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
    auto created = createFileExclusively(path, bytes);
    if (!created) return std::unexpected(created.error().error);
    if (*created == Created::AlreadyThere) return fail("open " + pathToUtf8(path) + ": file exists");
    return {};
}

Expected<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes) {
    auto kind = lookupNoFollow(path);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == EntryKind::Missing) return std::nullopt;
    if (*kind == EntryKind::Directory) return fail("read " + pathToUtf8(path) + ": is a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("open " + pathToUtf8(path) + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < maxBytes) {
        file.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, maxBytes - bytes.size())));
        if (file.gcount() <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) return fail("read " + pathToUtf8(path) + ": " + std::strerror(errno));
    return bytes;
}

}  // namespace tamrik::platform
