// Links on Linux; the Windows build meets links (reparse points) in the end-to-end tests under Wine.
#include "inspect/resource_scan.h"

#include <gtest/gtest.h>

#include "support/temp_drive.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using testing::TempDrive;

TEST(ScanResources, LinksAreNeitherFollowedNorListed) {
    const struct {
        const char* link;
        const char* target;  // in another folder
        std::vector<std::string> warnings;
    } cases[] = {
        {"models", "inner", {"models 路径不是普通目录，未扫描"}},
        {"runtime", "inner", {"运行时路径不可用"}},  // the runtime path refuses links
        {"app/runtime", "inner", {"运行时路径不可用"}},
        {"packages/linked-folder", "inner", {}},
        {"packages/linked.zip", "outside.zip", {}},
    };
    for (const auto& c : cases) {
        TempDrive drive;
        TempDrive elsewhere;
        elsewhere.write("outside.zip", "x");
        elsewhere.write("inner/m.gguf", "x");
        drive.write("packages/p.zip", "x");
        fs::create_directories((drive / c.link).parent_path());
        fs::create_symlink(elsewhere / c.target, drive / c.link);
        auto scan = scanResources(drive.root());
        ASSERT_EQ(scan.files.size(), 1u) << c.link;
        EXPECT_EQ(scan.files[0].path, "packages/p.zip") << c.link;
        EXPECT_EQ(toJson(scan)["warnings"], Json(c.warnings)) << c.link;
    }
}

}  // namespace
}  // namespace tamrik
