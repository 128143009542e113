#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace tamrik::platform {

// A file opened for reading, whose type and size are read through the open handle, so that they
// belong to the very file that is then read. Directories open too, so that their type can be told,
// and opening never waits (a FIFO opens at once and shows as not regular). On Windows the file
// cannot be written, replaced or deleted while it is open.
class ReadableFile {
public:
    // Whether a link as the path's last element is followed, or opened as the link itself. On
    // Windows the link is then a reparse point whose own data cannot be read as a file.
    enum class Links { Open, Follow };
    static Expected<ReadableFile> open(const std::filesystem::path& path, Links links = Links::Open);
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&&) = delete;
    ~ReadableFile();

    struct Metadata {
        bool regular = false;
        std::uint64_t size = 0;
    };
    Expected<Metadata> metadata() const;

    // Up to `size` bytes; 0 at the end of the file.
    Expected<std::size_t> read(char* buffer, std::size_t size);

private:
    explicit ReadableFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace tamrik::platform
