#include "platform/file_system.h"

#include <windows.h>

#include "core/utf8.h"
#include "platform/new_file_windows.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {


}  // namespace

Expected<EntryKind> lookupNoFollow(const std::filesystem::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
        return failSystem("lookup", path, code);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
    return EntryKind::File;
}

Expected<void> makeDirectory(const std::filesystem::path& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    DWORD code = GetLastError();
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return failSystem("mkdir", path, code);
}

std::expected<Created, CreateFailure> createNewFile(const std::filesystem::path& path, std::string_view bytes,
                                                    const FileFault* fault) {
    DWORD injected = static_cast<DWORD>(injectedFault(fault, FileStep::Create, path));
    HANDLE file = injected ? INVALID_HANDLE_VALUE
                           : CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = injected ? injected : GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Created::AlreadyThere;
        return std::unexpected(CreateFailure{false, failSystem("open", path, code).error()});
    }
    Expected<void> outcome;
    if (DWORD code = static_cast<DWORD>(injectedFault(fault, FileStep::Write, path))) outcome = failSystem("write", path, code);
    for (std::size_t written = 0; outcome && written < bytes.size();) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr)) outcome = failSystem("write", path);
        written += n;
    }
    if (DWORD code = outcome ? static_cast<DWORD>(injectedFault(fault, FileStep::Sync, path)) : 0)
        outcome = failSystem("sync", path, code);
    if (outcome && !FlushFileBuffers(file)) outcome = failSystem("sync", path);
    if (!CloseHandle(file) && outcome) outcome = failSystem("close", path);
    if (!outcome) return std::unexpected(CreateFailure{true, outcome.error()});
    return Created::New;
}

std::expected<Created, CreateFailure> createFileExclusively(const std::filesystem::path& path,
                                                          std::string_view bytes) {
    return createNewFile(path, bytes, nullptr);
}

}  // namespace tamrik::platform
