#include "platform/readable_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

namespace tamrik::platform {

Expected<ReadableFile> ReadableFile::open(const std::filesystem::path& path, Links links) {
    // Without O_NONBLOCK a FIFO put where a file belongs blocks here until a writer comes; opened
    // so, it is told apart by metadata() at once. Regular files read the same either way.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Open ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        return failSystem("open", path);
    }
    return ReadableFile(fd);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadableFile::~ReadableFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Expected<ReadableFile::Metadata> ReadableFile::metadata() const {
    struct stat info;
    if (::fstat(static_cast<int>(handle_), &info) != 0) return failSystem("fstat");
    return Metadata{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

Expected<std::size_t> ReadableFile::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failSystem("read");
    }
}

}  // namespace tamrik::platform
