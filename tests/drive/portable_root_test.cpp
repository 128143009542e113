/*
 * Covers how the portable root is derived from the program's location and how a given root path is
 * checked. The first two tests use made-up paths that need not exist on disk. The fixture tests
 * resolve real paths below the system's temporary folder.
 */
#include "drive/portable_root.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/utf8.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

TEST(PortableRoot, BundleRule) {
    struct Case {
        const char* directory;
        const char* root;
        bool bundle;
    };
    // The .app ending matches in any case, while Contents and MacOS must match exactly. A match
    // drops three levels, so /Volumes/U/X.app/Contents/MacOS gives /Volumes/U; otherwise the
    // directory comes back unchanged.
    const Case cases[] = {
        {"/Volumes/U/X.app/Contents/MacOS", "/Volumes/U", true},
        {"/Volumes/U/X.APP/Contents/MacOS", "/Volumes/U", true},
        {"/Volumes/U/X.app/contents/MacOS", "/Volumes/U/X.app/contents/MacOS", false},
        {"/Volumes/U/X.app/Contents/macos", "/Volumes/U/X.app/Contents/macos", false},
        {"/Volumes/U/app/Contents/MacOS", "/Volumes/U/app/Contents/MacOS", false},
        {"/Volumes/U/tools", "/Volumes/U/tools", false},
    };
    for (const Case& c : cases) {
        auto [root, bundle] = bundleRoot(c.directory);
        EXPECT_EQ(root, fs::path(c.root)) << c.directory;
        EXPECT_EQ(bundle, c.bundle) << c.directory;
    }
}

TEST(PortableRoot, TranslocatedProgramIsRefused) {
    auto root = defaultRootCandidate("/private/var/folders/x/AppTranslocation/ABC/d/Tamrik.app/Contents/MacOS/tamrik");
    ASSERT_FALSE(root);
    EXPECT_TRUE(root.error().message.starts_with("macOS 正在隔离运行Tamrik（App Translocation）"));
    // The argument is the program file, so outside a bundle its parent directory is the root.
    EXPECT_EQ(*defaultRootCandidate("/media/u/tamrik"), fs::path("/media/u"));
}

class PortableRootOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / fs::path(u8"tamrik-root-测试");
        // A run that was cut short never reached TearDown, so its leftovers are cleared first.
        fs::remove_all(base_);
        fs::create_directories(base_ / "drive");
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

TEST_F(PortableRootOnDisk, ResolvesToAnAbsoluteDirectory) {
    auto root = resolveRoot(pathToUtf8(base_ / "drive" / ".." / "drive"));
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_TRUE(root->is_absolute());
    // The expected side is canonical too, because the temporary folder may itself lie behind a
    // link, as on macOS.
    EXPECT_EQ(*root, fs::canonical(base_ / "drive"));
}

TEST_F(PortableRootOnDisk, FileAndMissingPathsAreRefused) {
    // The unnamed stream closes at the end of this statement, so the file is complete before it is
    // resolved.
    std::ofstream(base_ / "file.txt") << "x";
    auto file = resolveRoot(pathToUtf8(base_ / "file.txt"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "便携根路径必须是目录");
    auto missing = resolveRoot(pathToUtf8(base_ / "missing"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace tamrik
