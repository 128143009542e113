#include "drive/atomic_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "platform/process.h"
#include "support/fake_clock.h"
#include "support/file_faults.h"
#include "support/stored_file.h"
#include "support/temp_drive.h"
#include "support/versions.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using testing::TempDrive;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(pathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NewFileAtomic, CreatesOnceAndNeverOverwrites) {
    TempDrive drive;
    auto path = newFileAtomic(drive, {"data", "reports", "r.json"}, "first");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, drive / "data/reports/r.json");
    EXPECT_EQ(drive.read("data/reports/r.json"), "first");

    auto again = newFileAtomic(drive, {"data", "reports", "r.json"}, "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "目标文件已存在，不覆盖原文件");
    EXPECT_EQ(drive.read("data/reports/r.json"), "first");
    EXPECT_EQ(namesIn(drive / "data/reports"), std::vector<std::string>{"r.json"});  // no temporary file left

    fs::create_directories(drive / "data/dir");
    EXPECT_EQ(newFileAtomic(drive, {"data", "dir"}, "x").error().message, "目标文件已存在，不覆盖原文件");

    // A root not made yet is made, as every missing ancestor of the file is.
    ASSERT_TRUE(newFileAtomic(Drive(drive / "new/root"), {"data", "r.json"}, "in a new root"));
    EXPECT_EQ(drive.read("new/root/data/r.json"), "in a new root");
}

TEST(ReplaceLocalFile, KeepsEachPreviousVersionAsABackup) {
    TempDrive drive;
    const PathElements file = {"data", "settings", "model.json"};
    ASSERT_TRUE(replaceLocalFile(drive, file, "one", testing::kPlainFile));  // created, nothing to back up
    EXPECT_TRUE(namesIn(drive / "data/backups").empty());

    ASSERT_TRUE(replaceLocalFile(drive, file, "one", testing::kPlainFile));  // identical: nothing happens
    EXPECT_TRUE(namesIn(drive / "data/backups").empty());

    for (const char* bytes : {"two", "three", "four"})
        ASSERT_TRUE(replaceLocalFile(drive, file, bytes, testing::kPlainFile));
    EXPECT_EQ(drive.read("data/settings/model.json"), "four");
    std::vector<std::string> backups = namesIn(drive / "data/backups");
    ASSERT_EQ(backups.size(), 3u);
    std::multiset<std::string> contents;
    for (const std::string& name : backups) {
        EXPECT_EQ(name.size(), 28 + std::string("-model.json").size()) << name;
        EXPECT_TRUE(name.ends_with("-model.json")) << name;
        contents.insert(drive.read("data/backups/" + name));
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"one", "two", "three"}));
    EXPECT_EQ(namesIn(drive / "data/settings"), std::vector<std::string>{"model.json"});
}

// A backup is named by the drive's clock at its replacement, so that the names sort by the drive's
// time, whatever the computer's clock says.
TEST(ReplaceLocalFile, NamesEachBackupByTheDrivesClock) {
    auto owned = std::make_unique<testing::FakeClock>(testing::localMoment(2031, 2, 3, 4, 5, 6));
    testing::FakeClock& clock = *owned;
    TempDrive drive(std::move(owned));
    const PathElements file = {"data", "settings", "model.json"};
    ASSERT_TRUE(replaceLocalFile(drive, file, "one", testing::kPlainFile));
    clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(replaceLocalFile(drive, file, "two", testing::kPlainFile));
    clock.advance(std::chrono::hours(25));
    ASSERT_TRUE(replaceLocalFile(drive, file, "three", testing::kPlainFile));
    auto removed = removeLocalFile(drive, file, testing::kPlainFile);
    ASSERT_TRUE(removed);

    std::multiset<std::pair<std::string, std::string>> stamped;  // the name's time, the backup's bytes
    for (const std::string& name : namesIn(drive / "data/backups"))
        stamped.emplace(name.substr(0, 16), drive.read("data/backups/" + name));
    EXPECT_EQ(stamped, (std::multiset<std::pair<std::string, std::string>>{
                           {"20310204-040506-", "one"}, {"20310205-050506-", "two"}, {"20310205-050506-", "three"}}));
    EXPECT_TRUE(removed->starts_with("20310205-050506-")) << *removed;
}

TEST(RemoveLocalFile, KeepsTheRemovedFileAsABackup) {
    TempDrive drive;
    const PathElements file = {"data", "chat", "a.json"};
    ASSERT_TRUE(replaceLocalFile(drive, file, "kept", testing::kPlainFile));
    auto backup = removeLocalFile(drive, file, testing::kPlainFile);
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_TRUE(namesIn(drive / "data/chat").empty());
    EXPECT_EQ(namesIn(drive / "data/backups"), std::vector<std::string>{*backup});
    EXPECT_TRUE(backup->ends_with("-a.json"));
    EXPECT_EQ(drive.read("data/backups/" + *backup), "kept");

    auto again = removeLocalFile(drive, file, testing::kPlainFile);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(namesIn(drive / "data/backups").size(), 1u);
}

// A backup is the replaced file itself under a second name, so that a long conversation is not
// copied at every save; where the file system has no such names (FAT) it is a copy.
TEST(ReplaceLocalFile, ABackupIsTheReplacedFileOrWithoutLinksACopy) {
    for (bool linksRefused : {false, true}) {
        SCOPED_TRACE(linksRefused);
        // The first save has nothing to back up, so only the second meets the fault.
        TempDrive drive([&](platform::FileStep step, const fs::path& path) {
            bool backup = path.parent_path().filename() == "backups" && path.filename().string().ends_with("-c.json");
            return linksRefused && step == platform::FileStep::Create && backup ? testing::kNoLinksCode : 0;
        });
        const PathElements file = {"data", "chat", "c.json"};
        ASSERT_TRUE(replaceLocalFile(drive, file, "one", testing::kPlainFile));
        fs::create_hard_link(drive / "data/chat/c.json", drive / "one.json");  // what "one" was
        ASSERT_TRUE(replaceLocalFile(drive, file, "two", testing::kPlainFile));
        std::vector<std::string> backups = namesIn(drive / "data/backups");
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(drive.read("data/backups/" + backups[0]), "one");
        EXPECT_EQ(fs::equivalent(drive / ("data/backups/" + backups[0]), drive / "one.json"), !linksRefused);
        EXPECT_EQ(drive.read("data/chat/c.json"), "two");
    }
}

// A file grown far past its kind's limit (damage, a full disk's garbage) is never read: it is kept
// as a backup under a second name, or, where the file system has none, the replacement is refused
// with the kind's own error and nothing changes. Sparse, so the test stays quick.
TEST(ReplaceLocalFile, AnOversizedFileIsKeptUnreadOrRefused) {
    constexpr std::uintmax_t kHuge = std::uintmax_t{2} << 30;
    for (bool linksRefused : {false, true}) {
        SCOPED_TRACE(linksRefused);
        TempDrive drive([&](platform::FileStep step, const fs::path& path) {
            bool backup = path.parent_path().filename() == "backups";
            return linksRefused && step == platform::FileStep::Create && backup ? testing::kNoLinksCode : 0;
        });
        drive.write("data/wallet/device.json", "");
        fs::resize_file(drive / "data/wallet/device.json", kHuge);
        auto replaced = replaceLocalFile(drive, {"data", "wallet", "device.json"}, "{}", testing::kPlainFile);
        std::vector<std::string> backups = namesIn(drive / "data/backups");
        if (linksRefused) {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().id, testing::kPlainFileOversize.id);
            EXPECT_EQ(fs::file_size(drive / "data/wallet/device.json"), kHuge);
            EXPECT_TRUE(backups.empty());
        } else {
            ASSERT_TRUE(replaced) << replaced.error().message;
            EXPECT_EQ(drive.read("data/wallet/device.json"), "{}");
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_EQ(fs::file_size(drive / ("data/backups/" + backups[0])), kHuge);
        }
        EXPECT_EQ(namesIn(drive / "data/wallet"), std::vector<std::string>{"device.json"});
    }
}

// Each file keeps its newest ten backups; other files' backups and other names are left alone.
TEST(ReplaceLocalFile, KeepsTheNewestTenBackupsOfEachFile) {
    TempDrive drive;
    const std::vector<std::string> others = {"20240101-000000-000000000001-ui.json",
                                             "20240101-000000-000000000002-x-model.json", "notes-model.json"};
    for (const std::string& name : others) drive.write("data/backups/" + name, "other");
    // Older than anything written now, so they are the first to go.
    for (int i = 0; i < 3; ++i) drive.write("data/backups/20240101-000000-00000000000" + std::to_string(i) + "-model.json", "old");
    const PathElements file = {"data", "settings", "model.json"};
    for (int i = 0; i <= 12; ++i)
        ASSERT_TRUE(replaceLocalFile(drive, file, "v" + std::to_string(i), testing::kPlainFile));

    std::vector<std::string> backups;
    for (const std::string& name : namesIn(drive / "data/backups"))
        if (std::ranges::find(others, name) == others.end()) backups.push_back(drive.read("data/backups/" + name));
    ASSERT_EQ(backups.size(), kKeptBackups);
    EXPECT_EQ(std::set<std::string>(backups.begin(), backups.end()).count("v11"), 1u);  // the previous version
    EXPECT_EQ(std::ranges::count(backups, "old"), 0);
    for (const std::string& name : others) EXPECT_EQ(drive.read("data/backups/" + name), "other") << name;
}

// Beside the newest ten backups, the newest version holding each key that no later version holds
// stays: a replaced key is the user's money. A backup too large to read holds no key the record's
// reader would find, and goes like any old version.
TEST(ReplaceLocalFile, KeepsEveryReplacedSecretBesideTheNewestTen) {
    // Backups of one second do not sort by time: a second between saves makes "newest" exact.
    auto clock = std::make_unique<testing::FakeClock>(testing::localMoment(2026, 3, 1, 9, 0, 0));
    testing::FakeClock& time = *clock;
    TempDrive drive(std::move(clock));
    const PathElements file = {"data", "wallet", "device.json"};
    // A version's secrets are its words that begin with "sk-".
    SecretsOf secrets = [](std::string_view bytes) {
        std::vector<std::string> found;
        for (std::size_t at = bytes.find("sk-"); at != std::string_view::npos; at = bytes.find("sk-", at + 1))
            found.emplace_back(bytes.substr(at, bytes.find(' ', at) - at));
        return found;
    };
    const StoredFile withSecrets{testing::kPlainFileLimit, testing::kPlainFileOversize, secrets};
    const std::string huge = "data/backups/20200101-000000-000000000000-device.json";
    drive.write(huge, "sk-huge ");
    fs::resize_file(drive / huge, std::uintmax_t{2} << 30);
    std::vector<std::string> versions = {"none", "sk-one ", "sk-one sk-two ", "sk-two "};
    for (int i = 0; i < 12; ++i) versions.push_back("sk-two note " + std::to_string(i));
    versions.push_back("empty");
    for (int i = 0; i < 12; ++i) versions.push_back("plain " + std::to_string(i));
    for (const std::string& version : versions) {
        ASSERT_TRUE(replaceLocalFile(drive, file, version, withSecrets)) << version;
        time.advance(std::chrono::seconds(1));
    }

    std::multiset<std::string> kept;
    for (const std::string& name : namesIn(drive / "data/backups")) {
        kept.insert(drive.read("data/backups/" + name));
#ifndef _WIN32
        EXPECT_EQ(fs::status(drive / ("data/backups/" + name)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << name;
#endif
    }
    // The newest ten, then the newest version holding "sk-two" and the one holding "sk-one".
    std::multiset<std::string> expected = {"sk-two note 11", "sk-one sk-two "};
    for (int i = 1; i <= 10; ++i) expected.insert("plain " + std::to_string(i));
    EXPECT_EQ(kept.size(), kKeptBackups + 2);
    EXPECT_EQ(kept, expected);
}

// Whatever step of the write fails, the file keeps its bytes and no temporary is left; a full
// drive is explained by the file that was not saved.
TEST(ReplaceLocalFile, AFailingStepLeavesTheFileAsItWas) {
    using platform::FileStep;
    struct Case {
        FileStep step;
        int code;
        std::string error;  // empty: the system's own text
    };
    const std::vector<Case> cases = {
        {FileStep::Create, testing::kIOErrorCode, ""},
        {FileStep::Write, testing::kDriveFullCode, "本盘空间不足，未能保存 data/settings/model.json；已有文件未改动"},
        {FileStep::Write, testing::kIOErrorCode, ""},
        {FileStep::Sync, testing::kIOErrorCode, ""},
        {FileStep::Rename, testing::kIOErrorCode, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        // Only the new version's own temporary fails, after its backup is stored; the first
        // version is written before the fault is armed.
        bool armed = false;
        TempDrive drive([&](FileStep step, const fs::path& path) {
            bool target = pathToUtf8(path.filename()).starts_with(".tamrik-save-") || path.filename() == "model.json";
            return armed && step == c.step && target ? c.code : 0;
        });
        const PathElements file = {"data", "settings", "model.json"};
        ASSERT_TRUE(replaceLocalFile(drive, file, "old", testing::kPlainFile));
        armed = true;
        auto replaced = replaceLocalFile(drive, file, "new", testing::kPlainFile);
        ASSERT_FALSE(replaced);
        if (!c.error.empty()) {
            EXPECT_EQ(replaced.error().message, c.error);
        }
        EXPECT_EQ(drive.read("data/settings/model.json"), "old");
        EXPECT_EQ(namesIn(drive / "data/settings"), std::vector<std::string>{"model.json"});

        TempDrive failing([&](FileStep step, const fs::path&) { return step == c.step ? c.code : 0; });
        EXPECT_FALSE(newFileAtomic(failing, {"data", "reports", "r.json"}, "report"));
        EXPECT_TRUE(namesIn(failing / "data/reports").empty());
    }
}

// A fault belongs to the drive it was made with: another drive in the same process, replacing its
// file while the first drive's replacement is failing, meets none of it, and neither fault is asked
// about the other drive's files.
TEST(ReplaceLocalFile, EachDriveMeetsOnlyItsOwnFault) {
    using platform::FileStep;
    const PathElements file = {"data", "settings", "model.json"};
    std::vector<fs::path> askedOfA, askedOfB;
    TempDrive b([&](FileStep, const fs::path& path) {
        askedOfB.push_back(path);
        return 0;
    });
    bool replacedB = false;
    TempDrive a([&](FileStep step, const fs::path& path) {
        askedOfA.push_back(path);
        if (step != FileStep::Rename) return 0;
        // B's whole replacement runs while A's rename is being failed.
        replacedB = replaceLocalFile(b, file, "b new", testing::kPlainFile).has_value();
        return testing::kIOErrorCode;
    });
    a.write("data/settings/model.json", "a old");
    b.write("data/settings/model.json", "b old");

    EXPECT_FALSE(replaceLocalFile(a, file, "a new", testing::kPlainFile));
    EXPECT_TRUE(replacedB);
    EXPECT_EQ(a.read("data/settings/model.json"), "a old");
    EXPECT_EQ(b.read("data/settings/model.json"), "b new");
    ASSERT_FALSE(askedOfB.empty());
    auto under = [](const fs::path& root) {
        return [root](const fs::path& path) { return pathToUtf8(path).starts_with(pathToUtf8(root)); };
    };
    EXPECT_TRUE(std::ranges::all_of(askedOfA, under(a.root())));
    EXPECT_TRUE(std::ranges::all_of(askedOfB, under(b.root())));
}

TEST(ReplaceLocalFile, UnreadableCurrentFileChangesNothing) {
    TempDrive drive;
    fs::create_directories(drive / "data/settings/ui.json");  // a folder where the file should be
    EXPECT_FALSE(replaceLocalFile(drive, {"data", "settings", "ui.json"}, "x", testing::kPlainFile));
    EXPECT_TRUE(fs::is_directory(drive / "data/settings/ui.json"));
    EXPECT_FALSE(fs::exists(drive / "data/backups"));
}

// Temporaries of killed writers: old ones go with the next write into their folder, young ones and
// anything merely named alike stay.
TEST(ReplaceLocalFile, RemovesOnlyOldTemporariesOfItsOwnFolder) {
    TempDrive drive;
    const std::string hex = "0123456789abcdef";
    const std::vector<std::string> stale = {".tamrik-save-" + hex, ".tamrik-" + hex + ".tmp"};
    const std::vector<std::string> kept = {
        ".tamrik-save-" + hex.substr(1),  ".tamrik-" + hex + ".tmp.txt",
        "tamrik-save-" + hex,             ".tamrik-save-notes",          "settings.json"};
    auto plant = [&](const std::string& relative, std::chrono::minutes age) {
        drive.write(relative, "partial");
        fs::last_write_time(drive / relative, fs::file_time_type::clock::now() - age);
    };
    for (const std::string& name : stale) plant("data/settings/" + name, std::chrono::minutes(11));
    for (const std::string& name : kept) plant("data/settings/" + name, std::chrono::minutes(11));
    plant("data/settings/.tamrik-save-fedcba9876543210", std::chrono::minutes(9));  // a writer may still be at work
    plant("data/reports/.tamrik-save-" + hex, std::chrono::minutes(11));          // another folder

    ASSERT_TRUE(replaceLocalFile(drive, {"data", "settings", "ui.json"}, "{}", testing::kPlainFile));

    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".tamrik-save-fedcba9876543210", "ui.json"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(drive / "data/settings"), expected);
    EXPECT_TRUE(fs::exists(drive / ("data/reports/.tamrik-save-" + hex)));

    plant("data/reports/.tamrik-" + hex + ".tmp", std::chrono::minutes(30));
    ASSERT_TRUE(newFileAtomic(drive, {"data", "reports", "r.json"}, "{}"));
    EXPECT_EQ(namesIn(drive / "data/reports"), std::vector<std::string>{"r.json"});
}

TEST(UniqueID, TimeOrderedWithARandomTail) {
    std::string a = *uniqueID(SystemClock());
    std::string b = *uniqueID(SystemClock());
    ASSERT_EQ(a.size(), 28u);
    EXPECT_EQ(a[8], '-');
    EXPECT_EQ(a[15], '-');
    for (std::size_t i : {0u, 7u, 9u, 14u}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 16), std::string::npos);
    if (a.substr(0, 15) == b.substr(0, 15)) {
        EXPECT_NE(a.substr(16), b.substr(16));
    }
    EXPECT_LE(a.substr(0, 15), b.substr(0, 15));
}

// A process killed at any moment while replacing a file leaves one complete version behind.
TEST(ReplaceLocalFile, SurvivesAKilledWriter) {
    TempDrive drive;
    ASSERT_TRUE(
        replaceLocalFile(drive, {"data", "state.json"}, testing::versionBytes(0), testing::kPlainFile));
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(0, 30);
    for (int round = 1; round <= 25; ++round) {
        const int firstVersion = round * 100000;
        const std::vector<std::string> backupsBefore = namesIn(drive / "data/backups");
        auto writer = platform::startProcess(
            {.program = testing::fixturePath("replace_loop"),
             .arguments = {pathToUtf8(drive.root()), std::to_string(firstVersion)}});
        ASSERT_TRUE(writer) << writer.error().message;
        // Once the writer is under way (a second new backup means its first replacement is
        // complete), kill it at a random moment. Only the folder is listed meanwhile: an open reader
        // would block the rename on Windows. Old backups are pruned, so new names are counted.
        auto started = Context::background().withTimeout(std::chrono::seconds(20));
        std::set<std::string> newBackups;
        while (newBackups.size() < 2 && !started.done()) {
            for (const std::string& name : namesIn(drive / "data/backups"))
                if (!name.starts_with(".") && !std::ranges::binary_search(backupsBefore, name))
                    newBackups.insert(name);  // a finished backup, not the temporary of one
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        (*writer)->kill();
        ASSERT_TRUE((*writer)->wait(Context::background().withTimeout(std::chrono::seconds(10))));

        auto version = testing::completeVersion(drive.read("data/state.json"));
        ASSERT_TRUE(version) << "round " << round << " left a torn or empty file";
        EXPECT_GE(*version, firstVersion);
        for (const std::string& name : namesIn(drive / "data"))
            EXPECT_TRUE(name == "state.json" || name == "backups" || name.starts_with(".tamrik-save-")) << name;
    }
}

}  // namespace
}  // namespace tamrik
