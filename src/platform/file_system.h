#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/system_error.h"

namespace tamrik::platform {

// What is at a path, looked up without following links. On Windows every reparse point
// (symbolic link or junction) counts as a link.
enum class EntryKind { Missing, File, Directory, Link, Other };
Expected<EntryKind> lookupNoFollow(const std::filesystem::path& path);

// Creates one directory readable by its owner only; an existing directory is not an error.
Expected<void> makeDirectory(const std::filesystem::path& path);

// Creates `path` only if nothing is there, readable and writable by its owner only, writes
// `bytes`, flushes them to stable storage and closes it. The outcome tells an existing file apart
// from a failure to create and a failure to write.
enum class Created { New, AlreadyThere };
struct CreateFailure {
    bool whileWriting = false;  // the file was created, writing, flushing or closing it failed
    Error error;
};
std::expected<Created, CreateFailure> createFileExclusively(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tamrik::platform

namespace tamrik::platform {

// Creates the directory and every missing ancestor, each readable by its owner only.
Expected<void> makeDirectories(const std::filesystem::path& path);

// The file's bytes, at most `maxBytes` of them; nullopt when nothing is at the path. Anything but a
// regular file (a folder, a FIFO, a device) is an error, found without waiting. No limit is assumed:
// a file on the drive can have grown to any size.
Expected<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes);

// The same for a file that the system or the user names (a /proc entry, /etc/os-release, an input
// file): links are followed. Opened close-on-exec like every descriptor of this program.
Expected<std::string> readFileFollowingLinks(const std::filesystem::path& path, std::size_t maxBytes = SIZE_MAX);

}  // namespace tamrik::platform
