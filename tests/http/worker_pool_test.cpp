/*
 * Checks that WorkerPool keeps tasks its threads cannot take yet, and that a task stuck behind a
 * slow one still gets to run. Promises hold tasks at chosen points, so the expected order does not
 * depend on timing.
 */
#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "support/patience.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

using testing::kPatience;

TEST(WorkerPool, QueuesWhatItsThreadsCannotTakeAndRunsItInTurn) {
    std::promise<void> firstStarted, secondStarted, releaseFirst, releaseSecond, thirdDone;
    std::mutex mutex;
    std::vector<int> order;
    WorkerPool pool(2, 2, 1ms, 10s);
    auto record = [&](int task) {
        std::lock_guard lock(mutex);
        order.push_back(task);
    };
    auto first = releaseFirst.get_future();
    auto second = releaseSecond.get_future();
    ASSERT_TRUE(pool.submit([&] {
        firstStarted.set_value();
        first.wait();
        record(1);
    }));
    ASSERT_TRUE(pool.submit([&] {
        secondStarted.set_value();
        second.wait();
        record(2);
    }));
    // Both threads must be busy before the third task is submitted, or it could start at once.
    firstStarted.get_future().wait();
    secondStarted.get_future().wait();
    ASSERT_TRUE(pool.submit([&] {
        record(3);
        thirdDone.set_value();
    }));
    releaseFirst.set_value();
    ASSERT_EQ(thirdDone.get_future().wait_for(kPatience), std::future_status::ready);
    // Released after the third task is done, so that task must have run on the thread the first
    // one freed. This fixes the order as 1, 3, 2.
    releaseSecond.set_value();
    pool.stop();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    // A stopped pool refuses new tasks.
    EXPECT_FALSE(pool.submit([] {}));
}

TEST(WorkerPool, ATaskWaitingBehindASlowOneGetsAThreadOfItsOwn) {
    std::promise<void> slowStarted, releaseSlow, fastDone;
    WorkerPool pool(8, 1, 1ms, 10s);
    auto release = releaseSlow.get_future();
    ASSERT_TRUE(pool.submit([&] {
        slowStarted.set_value();
        release.wait();
    }));
    slowStarted.get_future().wait();
    ASSERT_TRUE(pool.submit([&] { fastDone.set_value(); }));
    // The slow task is still held here, so the fast one needs a second thread.
    EXPECT_EQ(fastDone.get_future().wait_for(kPatience), std::future_status::ready);
    releaseSlow.set_value();
}

}  // namespace
}  // namespace tamrik
