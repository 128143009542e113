#include "localai/resource_verify.h"

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

TEST(VerifyResource, EveryOutcome) {
    testing::TempDrive drive;
    const std::string bytes(3 * (1 << 20) + 5, 'm');  // more than one read block
    const std::string digest = platform::sha256Hex(bytes);
    drive.write("models/m.gguf", bytes);
    drive.write("app/runtime/win/engine.dll", "engine");
    drive.write("runtime/both/file", "in runtime");
    drive.write("app/runtime/both/file", "in app/runtime");
    std::filesystem::create_directories(drive / "models/folder.gguf");
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::string relative;
        std::string expected;
        std::string error;            // empty: verifies
        std::string verifiedAt = {};  // relative to the root
    };
    std::vector<Case> cases = {
        {"models/m.gguf", digest, "", "models/m.gguf"},
        {"runtime/win/engine.dll", platform::sha256Hex("engine"), "", "app/runtime/win/engine.dll"},
        {"runtime/both/file", platform::sha256Hex("in runtime"), "", "runtime/both/file"},
        {"models/m.gguf", upper, "本地资源校验不通过：models/m.gguf"},
        {"models/m.gguf", "", "本地资源校验不通过：models/m.gguf"},
        {"runtime/both/file", platform::sha256Hex("in app/runtime"), "本地资源校验不通过：runtime/both/file"},
        {"models/absent.gguf", digest, "缺少本地资源：models/absent.gguf"},
        {"app/runtime/win/engine.dll", digest, "本地资源校验不通过：app/runtime/win/engine.dll"},
        {"models/folder.gguf", digest, "本地资源不是普通文件"},
        {"models/m.gguf/inner", digest, "便携数据目录被文件占用"},
        {"models/../models/m.gguf", digest, "无效的便携路径"},
        {"", digest, "无效的便携路径"},
    };
#ifndef _WIN32  // making a link needs privileges on Windows
    std::filesystem::create_symlink(drive / "models/m.gguf", drive / "models/link.gguf");
    cases.push_back({"models/link.gguf", digest, "便携数据路径不能通过链接写入其他目录"});
#endif
    for (const Case& c : cases) {
        auto path = verifyResource(drive.root(), c.relative, c.expected);
        if (c.error.empty()) {
            ASSERT_TRUE(path) << c.relative << ": " << path.error().message;
            EXPECT_TRUE(path->is_absolute()) << c.relative;
            EXPECT_EQ(*path, drive / c.verifiedAt) << c.relative;
        } else {
            ASSERT_FALSE(path) << c.relative;
            EXPECT_EQ(path.error().message, c.error) << c.relative;
        }
    }
}

}  // namespace
}  // namespace tamrik
