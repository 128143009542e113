#include "platform/beneath_directory.h"

#include <windows.h>

#include "core/utf8.h"
#include "platform/new_file_windows.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

// Opened without delete sharing, so that the folder cannot be renamed, removed or replaced while
// the handle is held; a reparse point is opened as itself, not followed.
HANDLE openFolder(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::expected<BeneathDirectory, BeneathDirectory::OpenFailure> BeneathDirectory::open(
    const std::filesystem::path& root, const std::vector<std::string>& elements, const FileFault* fault) {
    HANDLE handle = openFolder(root);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(OpenFailure{Refusal::None, systemError("open", root)});
    BeneathDirectory directory(root, {reinterpret_cast<std::intptr_t>(handle)}, fault);
    for (const std::string& element : elements) {
        directory.path_ /= utf8ToPath(element);
        if (!CreateDirectoryW(directory.path_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return std::unexpected(OpenFailure{Refusal::None, systemError("mkdir", directory.path_)});
        handle = openFolder(directory.path_);
        if (handle == INVALID_HANDLE_VALUE)
            return std::unexpected(OpenFailure{Refusal::None, systemError("open", directory.path_)});
        directory.handles_.push_back(reinterpret_cast<std::intptr_t>(handle));
        // Checked through the handle, so the answer belongs to the folder that stays open.
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle, &info))
            return std::unexpected(OpenFailure{Refusal::None, systemError("lookup", directory.path_)});
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return std::unexpected(OpenFailure{Refusal::Link, systemError("open", directory.path_, ERROR_CANT_ACCESS_FILE)});
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::unexpected(OpenFailure{Refusal::NotDirectory, systemError("open", directory.path_, ERROR_DIRECTORY)});
    }
    return directory;
}

BeneathDirectory::BeneathDirectory(BeneathDirectory&& other) noexcept
    : path_(std::move(other.path_)), handles_(std::move(other.handles_)), fault_(other.fault_) {
    other.handles_.clear();
}

BeneathDirectory::~BeneathDirectory() {
    for (std::intptr_t handle : handles_) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

Expected<EntryKind> BeneathDirectory::lookup(const std::string& name) const {
    return lookupNoFollow(path_ / utf8ToPath(name));
}

std::expected<Created, CreateFailure> BeneathDirectory::createFile(const std::string& name,
                                                                   std::string_view bytes) const {
    return createNewFile(path_ / utf8ToPath(name), bytes, fault_);
}

Expected<void> BeneathDirectory::replace(const std::string& from, const std::string& to) const {
    const std::filesystem::path target = path_ / utf8ToPath(to);
    if (DWORD code = static_cast<DWORD>(injectedFault(fault_, FileStep::Rename, target)))
        return failSystem("rename", target, code);
    if (!MoveFileExW((path_ / utf8ToPath(from)).c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failSystem("rename", target);
    return {};
}

Expected<Created> BeneathDirectory::renameNoReplace(const std::string& from, const std::string& to) const {
    const std::filesystem::path target = path_ / utf8ToPath(to);
    if (DWORD code = static_cast<DWORD>(injectedFault(fault_, FileStep::Rename, target)))
        return failSystem("rename", target, code);
    if (MoveFileExW((path_ / utf8ToPath(from)).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return Created::New;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Created::AlreadyThere;
    return failSystem("rename", target, code);
}

Expected<bool> BeneathDirectory::linkInto(const std::string& name, const BeneathDirectory& other,
                                          const std::string& newName) const {
    const std::filesystem::path link = other.path_ / utf8ToPath(newName);
    DWORD code = static_cast<DWORD>(injectedFault(fault_, FileStep::Create, link));
    if (code == 0 && !CreateHardLinkW(link.c_str(), (path_ / utf8ToPath(name)).c_str(), nullptr)) code = GetLastError();
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_NOT_SAME_DEVICE ||
        code == ERROR_TOO_MANY_LINKS)
        return false;
    if (code != 0) return failSystem("link", link, code);
    return true;
}

void BeneathDirectory::removeFile(const std::string& name) const { DeleteFileW((path_ / utf8ToPath(name)).c_str()); }

}  // namespace tamrik::platform
