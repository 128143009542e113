#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/launch_file.h"

namespace tamrik::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LaunchFile, SendsTheBrowserOnFromAFreshFolderOnlyThisAccountReads) {
    const std::string address = "https://pay.example/recharge?key=sk-a%2Bb&x=\"<y>\"";
    auto first = writeLaunchFile(address);
    auto second = writeLaunchFile(address);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(first->parent_path(), second->parent_path());

    std::string page = contentOf(*first);
    const std::string escaped = "https://pay.example/recharge?key=sk-a%2Bb&amp;x=&quot;&lt;y&gt;&quot;";
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"" + escaped + "\">"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script"), std::string::npos);
#ifndef _WIN32
    // Windows: the end-to-end test finds it in the user's temporary folder.
    EXPECT_TRUE(fs::equivalent(first->parent_path().parent_path(), fs::temp_directory_path()));
    EXPECT_EQ(fs::status(first->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    removeLaunchFile(*first);
    removeLaunchFile(*first);  // already gone
    EXPECT_FALSE(fs::exists(first->parent_path()));
    removeLaunchFile(*second);
    EXPECT_FALSE(fs::exists(second->parent_path()));
}

TEST(LaunchFiles, AFileGoesWhenItHasServedWhenItsTimeIsUpAndAtStop) {
    LaunchFiles files(1h);
    auto served = files.write("http://127.0.0.1:1/#a");
    auto kept = files.write("http://127.0.0.1:1/#b");
    ASSERT_TRUE(served && kept);
    files.remove(served->id);
    files.remove(served->id);
    EXPECT_FALSE(fs::exists(served->file.parent_path()));
    EXPECT_TRUE(fs::exists(kept->file));
    EXPECT_FALSE(files.waitUntilEmpty(std::chrono::steady_clock::now() + 10ms));
    files.stop();
    EXPECT_FALSE(fs::exists(kept->file.parent_path()));
    EXPECT_FALSE(files.write("http://127.0.0.1:1/#c"));

    LaunchFiles brief(20ms);
    auto expiring = brief.write("http://127.0.0.1:1/#d");
    ASSERT_TRUE(expiring);
    EXPECT_TRUE(brief.waitUntilEmpty(std::chrono::steady_clock::now() + 30s));
    EXPECT_FALSE(fs::exists(expiring->file.parent_path()));
}

}  // namespace
}  // namespace tamrik::platform
