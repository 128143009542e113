#include "inspect/proc_files.h"

#include <gtest/gtest.h>

namespace tamrik::proc {
namespace {

TEST(ProcFiles, MeminfoInKibibytes) {
    Memory memory = parseMeminfo("MemTotal:       16000 kB\nMemFree:  10 kB\nMemAvailable:    8000 kB\n");
    EXPECT_EQ(memory.totalBytes, 16000u * 1024);
    EXPECT_EQ(memory.availableBytes, 8000u * 1024);
    EXPECT_EQ(parseMeminfo("garbage").totalBytes, 0u);
}

TEST(ProcFiles, MountsDecodeEscapedBlanks) {
    auto mounts = parseMounts("/dev/sdb1 /media/USB\\040Stick vfat rw 0 0\nproc /proc proc rw 0 0\nshort line\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].device, "/dev/sdb1");
    EXPECT_EQ(mounts[0].mountPoint, "/media/USB Stick");
    EXPECT_EQ(mounts[0].fileSystem, "vfat");
}

TEST(ProcFiles, OsNameAndCpuModel) {
    EXPECT_EQ(parseOsPrettyName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(parseOsPrettyName("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(parseCpuModel("processor\t: 0\nmodel name\t: AMD EPYC 7B13\nprocessor\t: 1\nmodel name\t: other\n"),
              "AMD EPYC 7B13");
}

}  // namespace
}  // namespace tamrik::proc
