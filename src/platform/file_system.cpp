#include "platform/file_system.h"

#include <algorithm>

#include "core/utf8.h"
#include "platform/readable_file.h"

namespace tamrik::platform {

Expected<void> makeDirectories(const std::filesystem::path& path) {
    auto kind = lookupNoFollow(path);
    if (!kind) return passOn(kind);
    if (*kind == EntryKind::Directory) return {};
    if (*kind == EntryKind::Missing && path.has_relative_path() && path.parent_path() != path) {
        auto parent = makeDirectories(path.parent_path());
        if (!parent) return parent;
    }
    return makeDirectory(path);
}

namespace {

Expected<std::string> readRegularFile(const std::filesystem::path& path, ReadableFile::Links links, std::size_t maxBytes) {
    auto file = ReadableFile::open(path, links);
    if (!file) return passOn(file);
    auto metadata = file->metadata();
    if (!metadata) return passOn(metadata);
    if (!metadata->regular) return failOperation("read " + pathToUtf8(path), "not a regular file");
    // Read straight into a string of the file's size, one more byte to see a file that grew; a
    // conversation of megabytes is read at every message. Files of /proc report no size.
    std::string bytes;
    std::size_t filled = 0;
    while (filled < maxBytes) {
        if (bytes.size() == filled) {
            const std::uint64_t wanted = std::max<std::uint64_t>({metadata->size + 1, 2 * filled, 4096});
            bytes.resize(std::min<std::uint64_t>(maxBytes, wanted));
        }
        auto n = file->read(bytes.data() + filled, bytes.size() - filled);
        if (!n) return failOperation("read " + pathToUtf8(path), n.error().message);
        if (*n == 0) break;
        filled += *n;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

Expected<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes) {
    auto kind = lookupNoFollow(path);
    if (!kind) return passOn(kind);
    if (*kind == EntryKind::Missing) return std::nullopt;
    return readRegularFile(path, ReadableFile::Links::Open, maxBytes);
}

Expected<std::string> readFileFollowingLinks(const std::filesystem::path& path, std::size_t maxBytes) {
    return readRegularFile(path, ReadableFile::Links::Follow, maxBytes);
}

}  // namespace tamrik::platform
