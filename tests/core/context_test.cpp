#include "core/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace tamrik {
namespace {

using namespace std::chrono_literals;

TEST(Context, DeadlineEndsTheContextAndItsChildren) {
    Context parent = Context::background().withTimeout(20ms);
    Context child = parent.withTimeout(1h);
    EXPECT_FALSE(child.done());
    EXPECT_EQ(child.deadline(), parent.deadline());
    EXPECT_FALSE(child.sleepFor(1h));  // wakes at the inherited deadline
    EXPECT_EQ(parent.reason(), "context deadline exceeded");
}

TEST(Context, CancellingWakesChildrenButNotTheParent) {
    Context parent = Context::background().withCancel();
    Context child = parent.withCancel();
    Context grandchild = child.withCancel();
    std::thread canceller([&] {
        std::this_thread::sleep_for(10ms);
        child.cancel();
    });
    EXPECT_FALSE(grandchild.sleepFor(1h));
    canceller.join();
    EXPECT_EQ(grandchild.reason(), "context canceled");
    EXPECT_FALSE(parent.done());
    parent.cancel();
    EXPECT_TRUE(parent.withCancel().done());  // derived from an ended context
}

}  // namespace
}  // namespace tamrik
