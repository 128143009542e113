#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace tamrik {
namespace {

using namespace std::chrono_literals;

TEST(Context, DeadlineEndsTheContextAndItsChildren) {
    Context parent = Context::background().withTimeout(300ms);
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

// A stop and a time-out are told apart by kind; a cancellation wins over a deadline that has
// passed as well, since the stop came from someone.
TEST(Context, HowItEndedIsAKind) {
    Context running = Context::background().withTimeout(1h);
    EXPECT_EQ(running.ended(), ContextEnd::Running);
    Context late = Context::background().withTimeout(1ms);
    EXPECT_FALSE(late.sleepFor(1h));
    EXPECT_EQ(late.ended(), ContextEnd::DeadlineExceeded);
    Error timedOut = late.failure("GET /");
    EXPECT_EQ(timedOut.kind, ErrorKind::TimedOut);
    EXPECT_EQ(timedOut.message, "GET /: context deadline exceeded");
    Context lateChild = late.withCancel();
    lateChild.cancel();
    EXPECT_EQ(lateChild.ended(), ContextEnd::Cancelled);
    EXPECT_EQ(lateChild.failure().kind, ErrorKind::Cancelled);
    EXPECT_EQ(lateChild.failure().message, "context canceled");
}

}  // namespace
}  // namespace tamrik

namespace tamrik {
namespace {

using namespace std::chrono_literals;

TEST(Context, OnDoneRunsOnceOnCancellationOnly) {
    struct Case {
        const char* name;
        std::function<void(Context& parent, Context& context, Context::Subscription& subscription)> act;
        int calls;
    };
    const std::vector<Case> cases = {
        {"cancelled twice", [](Context&, Context& context, auto&) {
             context.cancel();
             context.cancel();
         }, 1},
        {"parent cancelled", [](Context& parent, Context&, auto&) { parent.cancel(); }, 1},
        {"unsubscribed first", [](Context&, Context& context, auto& subscription) {
             subscription = {};
             context.cancel();
         }, 0},
        {"deadline passed", [](Context&, Context& context, auto&) { EXPECT_FALSE(context.sleepFor(1h)); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context parent = Context::background().withCancel();
        // Long enough that no case reaches the deadline by accident on a loaded machine.
        Context context = parent.withTimeout(300ms);
        int calls = 0;
        Context::Subscription subscription = context.onDone([&] { ++calls; });
        c.act(parent, context, subscription);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(Context, OnDoneOfAnEndedContextRunsAtOnce) {
    Context context = Context::background().withCancel();
    context.cancel();
    bool called = false;
    Context::Subscription subscription = context.onDone([&] { called = true; });
    EXPECT_TRUE(called);
}

TEST(Context, UnsubscribingWaitsForARunningCallback) {
    Context context = Context::background().withCancel();
    // A promise, not std::atomic::wait: libstdc++ 12's fallback wait for Windows can miss a notify.
    std::promise<void> started;
    std::atomic<bool> finished = false;
    auto subscription = std::make_unique<Context::Subscription>(context.onDone([&] {
        started.set_value();
        std::this_thread::sleep_for(100ms);
        finished = true;
    }));
    std::thread canceller([&] { context.cancel(); });
    started.get_future().wait();
    subscription.reset();
    EXPECT_TRUE(finished);
    canceller.join();
}

}  // namespace
}  // namespace tamrik
