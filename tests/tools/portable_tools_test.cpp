#include "tools/portable_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/build_platform.h"
#include "platform/sha256.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

using testing::TempDrive;

// A two-file tool on a drive, listed with the right digests.
struct ToolOnDrive {
    TempDrive drive;
    PortableTool tool;

    ToolOnDrive() {
        drive.write("app/tools/t/tool.exe", "program bytes");
        drive.write("app/tools/t/lib/data.bin", "data bytes");
        tool.id = "t";
        tool.name = "Tool";
        tool.platform = buildPlatform();
        tool.directory = "app/tools/t";
        tool.executable = "tool.exe";
        tool.files = {{"tool.exe", platform::sha256Hex("program bytes")},
                      {"lib/data.bin", platform::sha256Hex("data bytes")}};
    }

    Expected<std::filesystem::path> verify() { return verifyPortableTool(Context::background(), drive.root(), tool); }
};

TEST(PortableTools, VerifiesEveryListedFileAndIgnoresUnlistedOnes) {
    ToolOnDrive fixture;
    fixture.drive.write("app/tools/t/notes.txt", "not listed");
    auto program = fixture.verify();
    ASSERT_TRUE(program) << program.error().message;
    EXPECT_EQ(*program, fixture.drive / "app/tools/t/tool.exe");
}

TEST(PortableTools, Refusals) {
    struct Case {
        const char* name;
        std::function<void(ToolOnDrive&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"other platform", [](ToolOnDrive& f) { f.tool.platform = "darwin/arm64"; }, "此工具未提供当前系统的便携版本"},
        {"program unlisted", [](ToolOnDrive& f) { f.tool.files.erase("tool.exe"); }, "工具入口未列入固定校验清单"},
        {"program digest empty", [](ToolOnDrive& f) { f.tool.files["tool.exe"] = ""; }, "工具入口未列入固定校验清单"},
        {"upper-case digest", [](ToolOnDrive& f) {
             for (char& c : f.tool.files["lib/data.bin"]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }, "Tool 文件校验不符；请重新准备官方工具包"},
        {"changed byte", [](ToolOnDrive& f) { f.drive.write("app/tools/t/lib/data.bin", "data byteS"); },
         "Tool 文件校验不符；请重新准备官方工具包"},
        {"missing file", [](ToolOnDrive& f) { std::filesystem::remove(f.drive / "app/tools/t/lib/data.bin"); },
         "此工具未随盘准备完整"},
        {"folder instead of file", [](ToolOnDrive& f) {
             std::filesystem::remove(f.drive / "app/tools/t/lib/data.bin");
             std::filesystem::create_directories(f.drive / "app/tools/t/lib/data.bin");
         }, "工具文件类型或大小异常"},
        {"over 128 MiB", [](ToolOnDrive& f) {
             std::filesystem::resize_file(f.drive / "app/tools/t/lib/data.bin", (128u << 20) + 1);
         }, "工具文件类型或大小异常"},
        {"doubled slash", [](ToolOnDrive& f) { f.tool.directory = "app//tools/t"; }, "无效的便携路径"},
        {"parent folder", [](ToolOnDrive& f) { f.tool.files["../escape"] = "x"; }, "无效的便携路径"},
        {"backslash", [](ToolOnDrive& f) { f.tool.files["lib\\data.bin"] = "x"; }, "无效的便携路径"},
    };
    for (const Case& c : cases) {
        ToolOnDrive fixture;
        c.change(fixture);
        auto verified = fixture.verify();
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error().message, c.error) << c.name;
    }
}

TEST(PortableTools, ACancelledRequestStopsVerification) {
    ToolOnDrive fixture;
    Context cancelled = Context::background().withCancel();
    cancelled.cancel();
    EXPECT_EQ(verifyPortableTool(cancelled, fixture.drive.root(), fixture.tool).error().message, "context canceled");
}

TEST(PortableTools, CatalogDecoding) {
    auto tools = decodePortableTools(R"([{"id":"a","files":{"x":"1"},"init_files":{"i":"c"},"args":["-x"],"bytes":5}])");
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].files.at("x"), "1");
    EXPECT_EQ(tools[0].initFiles.at("i"), "c");
    EXPECT_EQ(tools[0].args, std::vector<std::string>{"-x"});
    EXPECT_EQ(tools[0].bytes, 5);
    EXPECT_TRUE(decodePortableTools(R"([{"id":"a","files":["not","a","map"]}])").empty());
    EXPECT_TRUE(decodePortableTools("{").empty());
    EXPECT_EQ(portableTools().size(), 6u);  // the committed catalog
}

TEST(PortableTools, VerifiedFilesStayHeldUntilReleased) {
    namespace fs = std::filesystem;
    ToolOnDrive fixture;
    platform::HeldFiles held;
    auto program = verifyPortableTool(Context::background(), fixture.drive.root(), fixture.tool, &held);
    ASSERT_TRUE(program) << program.error().message;
    const fs::path data = fixture.drive / "app/tools/t/lib/data.bin";
    EXPECT_TRUE(held.holds(*program));
    EXPECT_TRUE(held.holds(data));
    fixture.drive.write("swap.bin", "swapped");

    // Each way to swap a verified file, and whether it worked.
    const std::pair<const char*, std::function<bool()>> swaps[] = {
        {"write", [&] { return std::ofstream(data, std::ios::binary | std::ios::app).is_open(); }},
        {"rename over", [&] {
             std::error_code error;
             fs::copy_file(fixture.drive / "swap.bin", fixture.drive / "swap-copy.bin", fs::copy_options::overwrite_existing,
                          error);
             fs::rename(fixture.drive / "swap-copy.bin", *program, error);
             return !error;
         }},
        {"rename away", [&] {
             std::error_code error;
             fs::rename(data, fixture.drive / "moved.bin", error);
             if (!error) fs::rename(fixture.drive / "moved.bin", data, error);
             return !error;
         }},
        {"delete", [&] {
             std::error_code error;
             return fs::remove(data, error) && !error;
         }},
    };
    // Only Windows can refuse them: Linux has no share modes (see HeldFiles).
    if (std::string_view(kBuildOS) == "windows") {
        for (const auto& [name, swap] : swaps) EXPECT_FALSE(swap()) << name << " while held";
        EXPECT_EQ(fixture.drive.read("app/tools/t/tool.exe"), "program bytes");
        EXPECT_EQ(fixture.drive.read("app/tools/t/lib/data.bin"), "data bytes");
    }
    held.release();
    for (const auto& [name, swap] : swaps) EXPECT_TRUE(swap()) << name << " once released";
}

}  // namespace
}  // namespace tamrik
