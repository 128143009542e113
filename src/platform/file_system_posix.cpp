#include "platform/file_system.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "platform/new_file_posix.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {


}  // namespace

Expected<EntryKind> lookupNoFollow(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return EntryKind::Missing;
        return failSystem("lstat", path);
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
    return failSystem("mkdir", path, code);
}

std::expected<Created, CreateFailure> finishNewFile(int fd, const std::filesystem::path& path, std::string_view bytes,
                                                    const FileFault* fault) {
    if (fd < 0 && errno == EEXIST) return Created::AlreadyThere;
    if (fd < 0) return std::unexpected(CreateFailure{false, failSystem("open", path).error()});
    Expected<void> outcome;
    if (int code = injectedFault(fault, FileStep::Write, path)) outcome = failSystem("write", path, code);
    for (std::size_t written = 0; outcome && written < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) outcome = failSystem("write", path);
        else written += static_cast<std::size_t>(n);
    }
    if (int code = outcome ? injectedFault(fault, FileStep::Sync, path) : 0) outcome = failSystem("sync", path, code);
    if (outcome && ::fsync(fd) != 0) outcome = failSystem("sync", path);
    if (::close(fd) != 0 && outcome) outcome = failSystem("close", path);
    if (!outcome) return std::unexpected(CreateFailure{true, outcome.error()});
    return Created::New;
}

std::expected<Created, CreateFailure> createFileExclusively(const std::filesystem::path& path,
                                                          std::string_view bytes) {
    return finishNewFile(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), path, bytes, nullptr);
}

}  // namespace tamrik::platform
