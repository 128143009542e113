#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file_faults.h"
#include "platform/file_system.h"

namespace tamrik::platform {

// A folder below a root, reached element by element from an open handle of the root without
// passing a link, created on the way where missing (owner only), and held open while files are
// written into it. A link swapped in after the walk cannot move those writes elsewhere: on Linux
// every call names its file relative to the folder's descriptor; on Windows the folder and each
// one above it stay open without delete sharing, so none of them can be renamed or replaced.
// The writes through it ask `fault` before each step (file_faults.h); it must outlive the folder.
class FileLock;

class BeneathDirectory {
public:
    // Why the walk stopped at an element, when the element itself is the reason.
    enum class Refusal { None, Link, NotDirectory };
    struct OpenFailure {
        Refusal refusal = Refusal::None;
        Error error;
    };
    static std::expected<BeneathDirectory, OpenFailure> open(const std::filesystem::path& root,
                                                             const std::vector<std::string>& elements,
                                                             const FileFault* fault = nullptr);
    BeneathDirectory(BeneathDirectory&& other) noexcept;
    BeneathDirectory& operator=(BeneathDirectory&&) = delete;
    ~BeneathDirectory();

    // The entry `name` in the folder, looked up without following a link.
    Expected<EntryKind> lookup(const std::string& name) const;
    // createFileExclusively, for a file of this folder.
    std::expected<Created, CreateFailure> createFile(const std::string& name, std::string_view bytes) const;
    // Renames `from` over `to` in one step; durable when it returns.
    Expected<void> replace(const std::string& from, const std::string& to) const;
    // Renames `from` to `to` only if nothing is at `to`, in one step; a new name is durable.
    Expected<Created> renameNoReplace(const std::string& from, const std::string& to) const;
    // Gives the file `name` of this folder the new name `newName` in `other` as well, without copying
    // it; never replaces, and the new name is durable. False where the file system has no such
    // names (FAT), for the caller to copy instead.
    Expected<bool> linkInto(const std::string& name, const BeneathDirectory& other, const std::string& newName) const;
    // Removes a file of the folder; a failure is left alone, as for any clean-up.
    void removeFile(const std::string& name) const;

private:
    friend class FileLock;  // locks a file of the folder through the folder's handle
    BeneathDirectory(std::filesystem::path path, std::vector<std::intptr_t> handles, const FileFault* fault)
        : path_(std::move(path)), handles_(std::move(handles)), fault_(fault) {}
    std::filesystem::path path_;           // for messages, and the calls Windows takes by path
    std::vector<std::intptr_t> handles_;   // root first, this folder last
    const FileFault* fault_;
};

}  // namespace tamrik::platform
