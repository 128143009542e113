#include "drive/portable_root.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// The Windows build's link test is end to end (a host link under Wine): its toolchain's
// std::filesystem cannot make links.
TEST(PortableRootLinks, ARootThroughALinkResolvesToItsTarget) {
    testing::TempDrive base;
    fs::create_directories(base / "real/inner");
    fs::create_directory_symlink(base / "real", base / "link");
    auto linked = resolveRoot(pathToUtf8(base / "link/inner"));
    ASSERT_TRUE(linked) << linked.error().message;
    EXPECT_EQ(*linked, base / "real/inner");
}

}  // namespace
}  // namespace tamrik
