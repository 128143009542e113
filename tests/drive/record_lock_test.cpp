#include "drive/record_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/temp_drive.h"

namespace tamrik {
namespace {

using testing::TempDrive;

const PathElements kWallet = {"data", "wallet", "device.json"};
const PathElements kSettings = {"data", "settings", "model.json"};

// Each open of a lock file is its own holder, as another process's would be.
bool heldElsewhere(const TempDrive& drive, const PathElements& record) {
    auto taken = tryLockRecord(drive.root(), record);
    EXPECT_TRUE(taken) << (taken ? "" : taken.error().message);
    return taken && !*taken;
}

TEST(RecordLock, OneHolderPerRecordUntilItLetsGo) {
    TempDrive drive;
    {
        auto held = lockRecord(drive.root(), kWallet);
        ASSERT_TRUE(held) << held.error().message;
        EXPECT_TRUE(heldElsewhere(drive, kWallet));
        EXPECT_FALSE(heldElsewhere(drive, kSettings));  // another record is free
        EXPECT_TRUE(std::filesystem::is_regular_file(drive / "data/locks/wallet.device.json.lock"));
        EXPECT_FALSE(std::filesystem::exists(drive / "data/wallet/device.json"));  // the record is not touched
    }
    EXPECT_FALSE(heldElsewhere(drive, kWallet));
}

TEST(RecordLock, AWaiterGetsTheRecordOnceTheHolderLetsGo) {
    TempDrive drive;
    std::optional<RecordLock> held;
    held.emplace(*lockRecord(drive.root(), kWallet));
    std::atomic<bool> released = false, acquiredAfterRelease = false;
    std::thread waiter([&] {
        auto taken = lockRecord(drive.root(), kWallet);
        acquiredAfterRelease = taken && released;
    });
    // Give the waiter time to block; it must not get the lock before this thread lets go.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    held.reset();
    waiter.join();
    EXPECT_TRUE(acquiredAfterRelease);
}

TEST(RecordLock, BadRecordsAndLockFilesThatAreNoFilesAreRefused) {
    TempDrive drive;
    EXPECT_FALSE(lockRecord(drive.root(), {"data", "..", "x"}));
    EXPECT_FALSE(tryLockRecord(drive.root(), {}));
    std::filesystem::create_directories(drive / "data/locks/wallet.device.json.lock");
    EXPECT_FALSE(lockRecord(drive.root(), kWallet));
    TempDrive other;
    other.write("data/locks", "a file where the folder belongs");
    EXPECT_FALSE(tryLockRecord(other.root(), kSettings));
}

}  // namespace
}  // namespace tamrik
