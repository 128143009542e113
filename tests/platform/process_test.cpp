#include "platform/process.h"
#include "platform/process_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#ifdef _WIN32
#include <io.h>
#endif

#include "support/child_report.h"
#include "support/temp_drive.h"

namespace tamrik::platform {
namespace {

TEST(Process, MissingProgramFailsToStart) {
    auto child = startProcess({.program = testing::fixturePath("no_such_program")});
    EXPECT_FALSE(child);
}

TEST(Process, ArgumentsArriveIntactAndOutputIsCaptured) {
    const std::vector<std::string> arguments = {"say \"hi\"", "", "C:\\dir with space\\", "a\\\\\"b", "盘 & <x>"};
    auto child = startProcess({.program = testing::fixturePath("describe_self"),
                               .arguments = arguments,
                               .environment = std::vector<std::string>{"ONLY=this"},
                               .captureOutput = true});
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_EQ((*child)->wait(Context::background().withTimeout(std::chrono::seconds(20))), 0);
    testing::ChildReport report = testing::parseChildReport((*child)->standardOutput());
    EXPECT_EQ(report.arguments, arguments);
    EXPECT_NE(std::find(report.environment.begin(), report.environment.end(), "ONLY=this"), report.environment.end());
}

TEST(Process, ExitStatusIsReported) {
    auto child = startProcess({.program = testing::fixturePath("replace_loop"), .arguments = {"only one"}});
    ASSERT_TRUE(child);
    EXPECT_EQ((*child)->wait(Context::background().withTimeout(std::chrono::seconds(20))), 2);
}

TEST(Process, WaitGivesUpWhenTheContextEnds) {
    testing::TempDrive drive;
    auto child = startProcess({.program = testing::fixturePath("replace_loop"),
                               .arguments = {pathToUtf8(drive.root()), "1"}});
    ASSERT_TRUE(child);
    EXPECT_FALSE((*child)->wait(Context::background().withTimeout(std::chrono::milliseconds(50))));
    (*child)->kill();
    EXPECT_TRUE((*child)->wait(Context::background().withTimeout(std::chrono::seconds(10))));
}

}  // namespace
}  // namespace tamrik::platform

namespace tamrik::platform {
namespace {

using namespace std::chrono_literals;

TEST(Process, OutputLargerThanThePipesIsCapturedWhole) {
    auto child = startProcess({.program = testing::fixturePath("scripted_child"),
                               .arguments = {"out", "300000", "err", "200000", "out", "1", "exit", "7"},
                               .captureOutput = true});
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ((*child)->wait(Context::background().withTimeout(60s)), 7);
    EXPECT_EQ((*child)->standardOutput(), std::string(300001, 'o'));
    EXPECT_EQ((*child)->standardError(), std::string(200000, 'e'));
}

// Each case ends the context of a wait on a child that sleeps for 30 s; the wait must return
// long before the child would end, and the child can then still be killed and reaped.
TEST(Process, WaitReturnsWhenItsContextEnds) {
    struct Case {
        const char* name;
        std::function<Context(Context&)> context;  // gets the parent, returns the waited-on context
        std::function<void(Context&, Context&)> end;  // ends it meanwhile, given parent and context
    };
    const std::vector<Case> cases = {
        {"cancelled", [](Context& parent) { return parent.withCancel(); },
         [](Context&, Context& context) { context.cancel(); }},
        {"parent cancelled", [](Context& parent) { return parent.withTimeout(1h); },
         [](Context& parent, Context&) { parent.cancel(); }},
        {"deadline", [](Context& parent) { return parent.withTimeout(300ms); }, nullptr},
        {"cancelled before the wait",
         [](Context& parent) {
             Context context = parent.withCancel();
             context.cancel();
             return context;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = startProcess({.program = testing::fixturePath("scripted_child"),
                                   .arguments = {"sleep", "30"},
                                   .captureOutput = true});
        ASSERT_TRUE(child) << child.error().message;
        Context parent = Context::background().withCancel();
        Context context = c.context(parent);
        std::thread ender;
        if (c.end) ender = std::thread([&] {
            std::this_thread::sleep_for(200ms);
            c.end(parent, context);
        });
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE((*child)->wait(context));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_TRUE(context.done());
        if (ender.joinable()) ender.join();
        ASSERT_TRUE((*child)->kill());
        EXPECT_TRUE((*child)->wait(Context::background().withTimeout(20s)));
        EXPECT_TRUE((*child)->kill()) << "killing an ended child is no failure";
    }
}

TEST(Process, KillFromAnotherThreadEndsAWaitInProgress) {
    auto child = startProcess({.program = testing::fixturePath("scripted_child"), .arguments = {"sleep", "30"}});
    ASSERT_TRUE(child) << child.error().message;
    std::thread killer([&] {
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE((*child)->kill());
    });
    auto status = (*child)->wait(Context::background().withTimeout(20s));
    killer.join();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
}

// A file this process has open, inheritable and without close-on-exec, must not reach a child.
TEST(Process, ChildGetsOnlyItsStandardHandles) {
    testing::TempDrive drive;
    const std::string name = "held-by-parent-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    drive.write(name, "x");
#ifdef _WIN32
    std::FILE* file = _wfopen((drive / name).c_str(), L"rb");
    ASSERT_TRUE(file);
    std::string handle = std::to_string(static_cast<std::uintptr_t>(_get_osfhandle(_fileno(file))));
#else
    std::FILE* file = std::fopen((drive / name).c_str(), "rb");
    ASSERT_TRUE(file);
    std::string handle = std::to_string(fileno(file));
#endif
    for (bool capture : {false, true}) {
        SCOPED_TRACE(capture ? "output captured" : "output discarded");
        auto child = startProcess({.program = testing::fixturePath("scripted_child"),
                                   .arguments = {"holds", handle, name},
                                   .captureOutput = capture});
        ASSERT_TRUE(child) << child.error().message;
        EXPECT_EQ((*child)->wait(Context::background().withTimeout(20s)), 0);
    }
    std::fclose(file);
}

// Reads the ids a scripted child prints, once it has printed `count` of them.
std::vector<int> printedIds(const testing::TempDrive& drive, const std::string& file, std::size_t count) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        std::vector<int> ids;
        std::istringstream lines(drive.read(file));
        for (int id; lines >> id;) ids.push_back(id);
        if (ids.size() >= count) return ids;
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

bool endsWithin(int id, std::chrono::seconds limit) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        if (!runningProcess(id)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return !runningProcess(id);
}

// However the parent ends, killed here, the system ends the children it started with startProcess,
// and leaves the programs it started with startDetached running.
TEST(Process, ChildrenEndWithTheirParentButDetachedOnesOutliveIt) {
    testing::TempDrive drive;
    auto output = OutputFile::create(drive / "ids.txt");
    ASSERT_TRUE(output) << output.error().message;
    auto parent = startProcess({.program = testing::fixturePath("scripted_child"),
                                .arguments = {"spawn-tied", "60", "spawn-outliving", "60", "sleep", "60"},
                                .outputFile = &*output});
    ASSERT_TRUE(parent) << parent.error().message;
    std::vector<int> ids = printedIds(drive, "ids.txt", 2);
    ASSERT_EQ(ids.size(), 2u);
    const int tied = ids[0], outliving = ids[1];
    ASSERT_GT(tied, 0);
    ASSERT_GT(outliving, 0);
    EXPECT_TRUE(runningProcess(tied));

    ASSERT_TRUE((*parent)->kill());
    ASSERT_TRUE((*parent)->wait(Context::background().withTimeout(20s)));
    EXPECT_TRUE(endsWithin(tied, 10s)) << "the child started with startProcess outlived its parent";
    auto outlived = runningProcess(outliving);
    ASSERT_TRUE(outlived) << "the program started with startDetached ended with its parent";
    EXPECT_TRUE(endProcess(*outlived));
    EXPECT_TRUE(endsWithin(outliving, 10s));
}

}  // namespace
}  // namespace tamrik::platform
