#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/readable_file.h"

namespace tamrik::platform {

// Files that were verified for a program, kept open until that program has started, so that
// what starts is what was verified. Windows holds them as ReadableFile opens them, sharing
// reading only: while they are held nobody can write, replace, rename or delete them. Linux has no share modes: a held file can still be renamed over, removed
// or written through another descriptor; there the hold keeps only the verified file itself
// alive, not the path to it, and a swap after verification goes unnoticed.
class HeldFiles {
public:
    void hold(std::filesystem::path path, ReadableFile file) { files_.emplace_back(std::move(path), std::move(file)); }

    bool holds(const std::filesystem::path& path) const {
        for (const auto& held : files_)
            if (held.first == path) return true;
        return false;
    }

    // Once the program has started.
    void release() { files_.clear(); }

private:
    std::vector<std::pair<std::filesystem::path, ReadableFile>> files_;
};

}  // namespace tamrik::platform
