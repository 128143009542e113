#include "platform/beneath_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/new_file_posix.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::expected<BeneathDirectory, BeneathDirectory::OpenFailure> BeneathDirectory::open(
    const std::filesystem::path& root, const std::vector<std::string>& elements, const FileFault* fault) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // the root itself is resolved already
    if (fd < 0) return std::unexpected(OpenFailure{Refusal::None, systemError("open", root)});
    BeneathDirectory directory(root, {fd}, fault);
    for (const std::string& element : elements) {
        const int parent = static_cast<int>(directory.handles_.back());
        directory.path_ /= utf8ToPath(element);
        if (::mkdirat(parent, element.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(OpenFailure{Refusal::None, systemError("mkdir", directory.path_)});
        int next = ::openat(parent, element.c_str(), kDirectoryFlags);
        if (next < 0) {
            int code = errno;
            struct stat info;
            Refusal refusal = Refusal::None;
            if (::fstatat(parent, element.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                refusal = S_ISLNK(info.st_mode) ? Refusal::Link : S_ISDIR(info.st_mode) ? Refusal::None : Refusal::NotDirectory;
            return std::unexpected(OpenFailure{refusal, systemError("open", directory.path_, code)});
        }
        directory.handles_.push_back(next);
    }
    return directory;
}

BeneathDirectory::BeneathDirectory(BeneathDirectory&& other) noexcept
    : path_(std::move(other.path_)), handles_(std::move(other.handles_)), fault_(other.fault_) {
    other.handles_.clear();
}

BeneathDirectory::~BeneathDirectory() {
    for (std::intptr_t handle : handles_) ::close(static_cast<int>(handle));
}

Expected<EntryKind> BeneathDirectory::lookup(const std::string& name) const {
    struct stat info;
    if (::fstatat(static_cast<int>(handles_.back()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return EntryKind::Missing;
        return failSystem("lstat", path_ / utf8ToPath(name));
    }
    if (S_ISLNK(info.st_mode)) return EntryKind::Link;
    if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

std::expected<Created, CreateFailure> BeneathDirectory::createFile(const std::string& name,
                                                                   std::string_view bytes) const {
    const std::filesystem::path path = path_ / utf8ToPath(name);
    if (int code = injectedFault(fault_, FileStep::Create, path)) {
        errno = code;
        return finishNewFile(-1, path, bytes, fault_);
    }
    int fd = ::openat(static_cast<int>(handles_.back()), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return finishNewFile(fd, path, bytes, fault_);
}

Expected<void> BeneathDirectory::replace(const std::string& from, const std::string& to) const {
    const int folder = static_cast<int>(handles_.back());
    if (int code = injectedFault(fault_, FileStep::Rename, path_ / utf8ToPath(to)))
        return failSystem("rename", path_ / utf8ToPath(to), code);
    if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0)
        return failSystem("rename", path_ / utf8ToPath(to));
    if (::fsync(folder) != 0) return failSystem("sync", path_);
    return {};
}

Expected<Created> BeneathDirectory::renameNoReplace(const std::string& from, const std::string& to) const {
    const int folder = static_cast<int>(handles_.back());
    if (int code = injectedFault(fault_, FileStep::Rename, path_ / utf8ToPath(to)))
        return failSystem("rename", path_ / utf8ToPath(to), code);
    int renamed = ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
    // A file system without the flag still offers a hard link, which never replaces either.
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        renamed = ::linkat(folder, from.c_str(), folder, to.c_str(), 0);
        if (renamed == 0) ::unlinkat(folder, from.c_str(), 0);
    }
    if (renamed != 0 && errno == EEXIST) return Created::AlreadyThere;
    if (renamed != 0) return failSystem("rename", path_ / utf8ToPath(to));
    if (::fsync(folder) != 0) return failSystem("sync", path_);
    return Created::New;
}

Expected<bool> BeneathDirectory::linkInto(const std::string& name, const BeneathDirectory& other,
                                          const std::string& newName) const {
    const int target = static_cast<int>(other.handles_.back());
    int code = injectedFault(fault_, FileStep::Create, other.path_ / utf8ToPath(newName));
    if (code == 0 && ::linkat(static_cast<int>(handles_.back()), name.c_str(), target, newName.c_str(), 0) != 0)
        code = errno;
    if (code == EPERM || code == EOPNOTSUPP || code == EXDEV || code == EMLINK) return false;
    if (code != 0) return failSystem("link", other.path_ / utf8ToPath(newName), code);
    if (::fsync(target) != 0) return failSystem("sync", other.path_);
    return true;
}

void BeneathDirectory::removeFile(const std::string& name) const {
    ::unlinkat(static_cast<int>(handles_.back()), name.c_str(), 0);
}

}  // namespace tamrik::platform
