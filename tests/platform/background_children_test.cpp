#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/process.h"
#include "support/temp_drive.h"

#ifndef _WIN32
#include <fstream>
#include <sstream>
#include <unistd.h>
#endif

namespace tamrik::platform {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments) {
    auto child = startProcess({.program = testing::fixturePath("scripted_child"), .arguments = std::move(arguments)});
    EXPECT_TRUE(child) << child.error().message;
    return child ? std::move(*child) : nullptr;
}

#ifndef _WIN32
// Whether `pid` is a zombie child of this process: ended, and nobody has reaped it.
bool isOurZombie(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), {});
    if (stat.empty()) return false;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    int parent = 0;
    fields >> state >> parent;
    return state == 'Z' && parent == ::getpid();
}
#endif

// More children than one Windows wait covers, so that some of them queue.
TEST(BackgroundChildren, ReapsEveryChildThatEnds) {
    BackgroundChildren reaper;
    std::vector<int> ids;
    for (int i = 0; i < 70; ++i) {
        auto child = start({"exit", std::to_string(i % 3)});
        ASSERT_TRUE(child);
        ids.push_back(child->id());
        reaper.adopt(std::move(child));
    }
    EXPECT_TRUE(reaper.waitUntilEmpty(Context::background().withTimeout(120s)));
#ifndef _WIN32
    for (int id : ids) EXPECT_FALSE(isOurZombie(id)) << id;
#endif
    EXPECT_TRUE(reaper.stop().empty());
}

TEST(BackgroundChildren, StopLeavesRunningChildrenRunning) {
    BackgroundChildren reaper;
    reaper.adopt(start({"sleep", "30"}));
    EXPECT_FALSE(reaper.waitUntilEmpty(Context::background().withTimeout(200ms)));

    auto running = reaper.stop();  // returns without waiting for the sleeper
    ASSERT_EQ(running.size(), 1u);
    EXPECT_FALSE(running[0]->wait(Context::background().withTimeout(10ms)));
    ASSERT_TRUE(running[0]->kill());
    EXPECT_TRUE(running[0]->wait(Context::background().withTimeout(20s)));

    reaper.adopt(start({"exit", "0"}));  // after stop: not taken over
    EXPECT_TRUE(reaper.stop().empty());
}

}  // namespace
}  // namespace tamrik::platform
