#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "drive/unique_id.h"
#include "core/utf8.h"
#include "platform/executable_path.h"

namespace tamrik::testing {

// A fresh drive folder for one test, removed afterwards. Its name has Chinese characters so that
// every path the code builds crosses the UTF-8 boundary.
class TempDrive {
public:
    TempDrive() {
        root_ = std::filesystem::temp_directory_path() / std::filesystem::path(u8"tamrik-盘-" + toU8(*uniqueID()));
        std::filesystem::create_directories(root_);
        root_ = std::filesystem::canonical(root_);
    }
    ~TempDrive() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::string& relative) const {
        return (root_ / utf8ToPath(relative)).make_preferred();
    }

    void write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories((*this / relative).parent_path());
        std::ofstream(*this / relative, std::ios::binary) << bytes;
    }
    std::string read(const std::string& relative) const {
        std::ifstream file(*this / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    static std::u8string toU8(const std::string& text) { return std::u8string(text.begin(), text.end()); }
    std::filesystem::path root_;
};

// A fixture program built beside the test binary.
inline std::filesystem::path fixturePath(const std::string& name) {
#ifdef _WIN32
    const std::string suffix = ".exe";
#else
    const std::string suffix;
#endif
    return platform::executablePath()->parent_path() / "fixtures" / (name + suffix);
}

}  // namespace tamrik::testing
