#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"

namespace tamrik::platform {
namespace {

std::unexpected<Error> systemError(const char* operation, const std::filesystem::path& path, int code = errno) {
    return std::unexpected(Error{std::string(operation) + " " + pathToUtf8(path) + ": " + std::strerror(code), code});
}

Expected<void> syncDirectory(const std::filesystem::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return systemError("open", directory);
    int result = ::fsync(fd);
    int code = errno;
    ::close(fd);
    if (result != 0) return systemError("sync", directory, code);
    return {};
}

}  // namespace

bool isDriveFull(int systemCode) { return systemCode == ENOSPC || systemCode == EDQUOT; }

Expected<EntryKind> lookupNoFollow(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return EntryKind::Missing;
        return systemError("lstat", path);
    }
    if (S_ISLNK(info.st_mode)) return EntryKind::Link;
    if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

Expected<void> makeDirectory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    int code = errno;
    struct stat info;
    if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return systemError("mkdir", path, code);
}

std::expected<Created, CreateFailure> createFileExclusively(const std::filesystem::path& path,
                                                          std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) return Created::AlreadyThere;
    if (fd < 0) return std::unexpected(CreateFailure{false, systemError("open", path).error()});
    Expected<void> outcome;
    for (std::size_t written = 0; outcome && written < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) outcome = systemError("write", path);
        else written += static_cast<std::size_t>(n);
    }
    if (outcome && ::fsync(fd) != 0) outcome = systemError("sync", path);
    if (::close(fd) != 0 && outcome) outcome = systemError("close", path);
    if (!outcome) return std::unexpected(CreateFailure{true, outcome.error()});
    return Created::New;
}

Expected<Created> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    int renamed = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // A file system without the flag still offers a hard link, which never replaces either.
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        renamed = ::link(from.c_str(), to.c_str());
        if (renamed == 0) ::unlink(from.c_str());
    }
    if (renamed != 0 && errno == EEXIST) return Created::AlreadyThere;
    if (renamed != 0) return systemError("rename", to);
    if (auto synced = syncDirectory(to.parent_path()); !synced) return std::unexpected(synced.error());
    return Created::New;
}

Expected<void> replaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return systemError("rename", to);
    return syncDirectory(to.parent_path());
}

}  // namespace tamrik::platform
