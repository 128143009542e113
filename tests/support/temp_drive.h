#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "drive/drive.h"
#include "drive/unique_id.h"
#include "core/utf8.h"
#include "platform/executable_path.h"

namespace tamrik::testing {

// A drive on a fresh folder for one test, removed afterwards. Its name has Chinese characters so
// that every path the code builds crosses the UTF-8 boundary.
class TempDrive : public Drive {
public:
    explicit TempDrive(std::unique_ptr<Clock> clock = std::make_unique<SystemClock>(), platform::FileFault fault = {})
        : Drive(freshFolder(), std::move(clock), std::move(fault)) {}
    // A drive whose writes ask `fault` before each step.
    explicit TempDrive(platform::FileFault fault) : TempDrive(std::make_unique<SystemClock>(), std::move(fault)) {}
    ~TempDrive() {
        std::error_code ignored;
        std::filesystem::remove_all(root(), ignored);
    }

    std::filesystem::path operator/(const std::string& relative) const {
        return (root() / utf8ToPath(relative)).make_preferred();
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
    static std::filesystem::path freshFolder() {
        const std::string name = "tamrik-盘-" + *uniqueID(SystemClock());
        auto folder = std::filesystem::temp_directory_path() / utf8ToPath(name);
        std::filesystem::create_directories(folder);
        return std::filesystem::canonical(folder);
    }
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
