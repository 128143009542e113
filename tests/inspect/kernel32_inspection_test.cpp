#include "inspect/kernel32_inspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/utf8.h"

namespace tamrik {
namespace {

// A computer's drives as kernel32 would report them.
struct FakeDrive {
    std::uint32_t type = 3;
    bool freeSpaceWorks = true;
    std::u16string label;
    std::u16string fileSystem;
    std::uint64_t total = 1000;
    std::uint64_t availableToCaller = 400;
};

class FakeKernel32 final : public Kernel32 {
public:
    std::map<char, FakeDrive> drives;
    MemoryStatus memory{8000, 3000};
    std::u16string systemDir = u"C:\\Windows\\System32";
    std::uint32_t reportedSystemDirLength = 0;  // overrides the length when set

    MemoryStatus globalMemoryStatus() override { return memory; }
    std::uint32_t logicalDrives() override {
        std::uint32_t mask = 0;
        for (const auto& [letter, drive] : drives) mask |= 1u << (letter - 'A');
        return mask;
    }
    std::uint32_t driveType(const std::u16string& root) override { return drive(root).type; }
    bool diskFreeSpace(const std::u16string& root, FreeSpace& space) override {
        const FakeDrive& d = drive(root);
        if (!d.freeSpaceWorks) return false;
        space = {d.availableToCaller, d.total, d.total / 2};
        return true;
    }
    void volumeInformation(const std::u16string& root, char16_t* label, char16_t* fileSystem,
                           std::uint32_t capacity) override {
        const FakeDrive& d = drive(root);
        std::copy_n(d.label.begin(), std::min<std::size_t>(d.label.size(), capacity), label);
        std::copy_n(d.fileSystem.begin(), std::min<std::size_t>(d.fileSystem.size(), capacity), fileSystem);
    }
    std::uint32_t systemDirectory(char16_t* buffer, std::uint32_t size) override {
        std::copy_n(systemDir.begin(), std::min<std::size_t>(systemDir.size(), size), buffer);
        return reportedSystemDirLength ? reportedSystemDirLength : static_cast<std::uint32_t>(systemDir.size());
    }

private:
    const FakeDrive& drive(const std::u16string& root) { return drives.at(static_cast<char>(root[0])); }
};

const std::string kNtfsNote = "检测到 NTFS 移动盘；跨平台写入能力需要单独验证，不能由 Windows 测试推断。";

TEST(Kernel32Inspection, KeepsFixedAndRemovableDrivesInLetterOrder) {
    FakeKernel32 kernel32;
    kernel32.drives = {
        {'Z', {.type = 3, .label = u"数据", .fileSystem = u"exFAT"}},
        {'C', {.type = 3, .label = u"System", .fileSystem = u"NTFS", .total = 500, .availableToCaller = 100}},
        {'D', {.type = 5}},                             // optical
        {'E', {.type = 2, .freeSpaceWorks = false}},   // card reader without a card
        {'F', {.type = 4}},                             // network
        {'G', {.type = 2, .fileSystem = u"FAT32"}},
        {'H', {.type = 0}},
        {'I', {.type = 6}},
    };
    PlatformInfo info = windowsPlatformInfo(kernel32);
    ASSERT_EQ(info.volumes.size(), 3u);
    EXPECT_EQ(info.volumes[0].path, "C:\\");
    EXPECT_EQ(info.volumes[0].label, "System");
    EXPECT_EQ(info.volumes[0].sizeBytes, 500u);
    EXPECT_EQ(info.volumes[0].freeBytes, 100u);  // the caller's share, not the volume's free bytes
    EXPECT_FALSE(info.volumes[0].removable);
    EXPECT_EQ(info.volumes[1].path, "G:\\");
    EXPECT_TRUE(info.volumes[1].removable);
    EXPECT_EQ(info.volumes[2].path, "Z:\\");
    EXPECT_EQ(info.volumes[2].label, "数据");
    EXPECT_TRUE(info.notes.empty());
    EXPECT_EQ(info.memoryBytes, 8000u);
    EXPECT_EQ(info.availableMemoryBytes, 3000u);
}

TEST(Kernel32Inspection, NtfsNoteOncePerRemovableNtfsVolume) {
    struct Case {
        std::map<char, FakeDrive> drives;
        std::size_t notes;
    };
    const Case cases[] = {
        {{{'E', {.type = 2, .fileSystem = u"NTFS"}}}, 1},
        {{{'E', {.type = 2, .fileSystem = u"NTFS"}}, {'F', {.type = 2, .fileSystem = u"NTFS"}}}, 2},
        {{{'C', {.type = 3, .fileSystem = u"NTFS"}}}, 0},
        {{{'E', {.type = 2, .fileSystem = u"ntfs"}}}, 1},
        {{{'E', {.type = 2, .fileSystem = u"exFAT"}}}, 0},
    };
    for (const Case& c : cases) {
        FakeKernel32 kernel32;
        kernel32.drives = c.drives;
        PlatformInfo info = windowsPlatformInfo(kernel32);
        ASSERT_EQ(info.notes.size(), c.notes);
        for (const std::string& note : info.notes) EXPECT_EQ(note, kNtfsNote);
    }
}

TEST(Kernel32Inspection, NoLocalDrivesGivesEmptyArraysAndFailedMemoryQueryHidesAvailableMemory) {
    FakeKernel32 kernel32;
    kernel32.drives = {{'D', {.type = 5}}, {'N', {.type = 4}}};
    kernel32.memory = {0, 0};
    PlatformInfo facts = windowsPlatformInfo(kernel32);
    SystemInfo info{.volumes = facts.volumes, .notes = facts.notes};
    Json json = toJson(info);
    EXPECT_EQ(json["volumes"], Json::array());
    EXPECT_EQ(json["notes"], Json::array());
    EXPECT_FALSE(json.contains("available_memory_bytes"));
    EXPECT_FALSE(json.contains("os_version"));
    EXPECT_FALSE(json.contains("hardware_model"));
    EXPECT_FALSE(json.contains("cpu_model"));
}

TEST(Kernel32Inspection, VolumeBuffersAreReadUpToTheirFirstNul) {
    FakeKernel32 kernel32;
    kernel32.drives = {{'C', {.label = std::u16string(u"AB\0junk", 7), .fileSystem = std::u16string(261, u'x')}}};
    PlatformInfo info = windowsPlatformInfo(kernel32);
    ASSERT_EQ(info.volumes.size(), 1u);
    EXPECT_EQ(info.volumes[0].label, "AB");
    EXPECT_EQ(info.volumes[0].fileSystem, std::string(261, 'x'));
}

TEST(Kernel32Inspection, SystemDirectoryOfFullBufferLengthIsEmpty) {
    FakeKernel32 kernel32;
    EXPECT_EQ(windowsSystemDir(kernel32), "C:\\Windows\\System32");
    kernel32.reportedSystemDirLength = 32768;
    EXPECT_EQ(windowsSystemDir(kernel32), "");
    kernel32.reportedSystemDirLength = 40000;
    EXPECT_EQ(windowsSystemDir(kernel32), "");
    kernel32.systemDir.clear();
    kernel32.reportedSystemDirLength = 0;
    EXPECT_EQ(windowsSystemDir(kernel32), "");
}

}  // namespace
}  // namespace tamrik
