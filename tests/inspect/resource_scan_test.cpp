/*
 * Builds small folder trees on a temporary drive, runs scanResources on its root and compares the
 * listed files, the warnings and the truncated flag. Table rows get a fresh drive each, so files
 * of one row cannot show up in the next; only the last test grows a single tree from row to row.
 * Lists are compared as flat "kind path" strings in the scan's own order, so a wrong order fails
 * as well as a wrong file. The limits are tried at the exact count and beyond it, where an
 * off-by-one would show.
 */
#include "inspect/resource_scan.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_drive.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using testing::TempDrive;

// Each file as "kind path", in the scan's order.
std::vector<std::string> listed(const ResourceScan& scan) {
    std::vector<std::string> files;
    // The kind cannot be read off the path: a file in app/runtime has the kind "runtime", giving
    // "runtime app/runtime/a.exe".
    for (const Resource& file : scan.files) files.push_back(file.kind + " " + file.path);
    return files;
}

// Four digits keep name order equal to number order: f0002 comes before f0010, while f2 would come
// after f10. The limit tests need this to know which entries the walk meets first.
std::string numbered(const char* prefix, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d", prefix, n);
    return name;
}

TEST(ScanResources, AnEmptyDriveGivesEmptyLists) {
    TempDrive drive;
    // The whole text is compared, which fixes the field order and shows that empty lists are
    // written out. Missing folders bring no warning.
    EXPECT_EQ(replyJson(toJson(scanResources(drive.root()))), "{\"files\":[],\"warnings\":[],\"warnings_ids\":[],\"warnings_args\":[],\"truncated\":false}\n");
}

TEST(ScanResources, ListsFilesOfTheFiveFoldersByPath) {
    TempDrive drive;
    drive.write("models/中文/模型.gguf", "12345");
    auto scan = scanResources(drive.root());
    ASSERT_EQ(scan.files.size(), 1u);
    EXPECT_EQ(replyJson(toJson(scan.files[0])),
              "{\"kind\":\"models\",\"path\":\"models/中文/模型.gguf\",\"size_bytes\":5,\"name\":\"模型.gguf\"}\n");

    const struct {
        const char* name;
        std::vector<std::string> files;
        // In byte order 'B' comes before 'a', and '.' (0x2E) before '/' (0x2F), so models/a.b
        // precedes models/a/x.gguf. Depth counts the names below the top folder: 1/2/3/4/5/six.inf
        // has six and is listed, one more is too deep.
        std::vector<std::string> expected;
    } cases[] = {
        {"sorted by path bytes across folders, other folders ignored",
         {"packages/p.zip", "models/a/x.gguf", "models/a.b", "models/B.gguf", "images/z.iso", "drivers/d.inf",
          "other/o.bin", "data/reports/r.json"},
         {"drivers drivers/d.inf", "images images/z.iso", "models models/B.gguf", "models models/a.b",
          "models models/a/x.gguf", "packages packages/p.zip"}},
        {"macOS metadata files are hidden, files inside a ._ folder are not",
         {"models/._x.gguf", "models/.DS_Store", "models/sub/._y", "models/._dir/inside.gguf", "models/m.gguf"},
         {"models models/._dir/inside.gguf", "models models/m.gguf"}},
        {"files down to six levels",
         {"drivers/1/2/3/4/5/six.inf", "drivers/1/2/3/4/5/6/seven.inf", "drivers/1/2/3/4/5/6/7/eight.inf"},
         {"drivers drivers/1/2/3/4/5/six.inf"}},
        {"app/runtime stands in for a missing runtime folder",
         {"app/runtime/bin/llama-server.exe", "app/tools/t.exe"},
         {"runtime app/runtime/bin/llama-server.exe"}},
        {"runtime wins over app/runtime", {"runtime/r.exe", "app/runtime/a.exe"}, {"runtime runtime/r.exe"}},
    };
    for (const auto& c : cases) {
        TempDrive drive;
        for (const std::string& file : c.files) drive.write(file, "x");
        auto scan = scanResources(drive.root());
        EXPECT_EQ(listed(scan), c.expected) << c.name;
        // Files that are hidden, too deep or in other folders are left out silently: they neither
        // warn nor count as truncation.
        EXPECT_TRUE(scan.warnings.empty()) << c.name;
        EXPECT_FALSE(scan.truncated) << c.name;
    }
}

// A plain file stands where a folder is expected. With "app" as a file there is no runtime folder
// either, so the fallback to app/runtime is tried and fails with a warning of its own.
TEST(ScanResources, FoldersThatAreNotDirectoriesAreReportedAndTheRestScanned) {
    const struct {
        const char* file;
        const char* warning;
    } cases[] = {
        {"models", "models 路径不是普通目录，未扫描"},
        {"runtime", "runtime 路径不是普通目录，未扫描"},
        {"app", "运行时路径不可用"},  // app/runtime cannot be resolved through a file
    };
    for (const auto& c : cases) {
        TempDrive drive;
        drive.write(c.file, "x");
        drive.write("packages/p.zip", "x");
        auto scan = scanResources(drive.root());
        EXPECT_EQ(listed(scan), std::vector<std::string>{"packages packages/p.zip"}) << c.file;
        // Compared as a one-element array, so a second warning for the same folder would fail too.
        EXPECT_EQ(toJson(scan)["warnings"], Json::array({c.warning}));
        EXPECT_FALSE(scan.truncated);
    }
}

// At most 500 files in all, taken in walk order: each directory's entries by name, a directory's
// contents before the names that follow it.
TEST(ScanResources, FileLimit) {
    const struct {
        const char* name;
        int numberedFiles;  // models/f0000, models/f0001, ...
        // In the last row f0000 to f0498 take 499 places and g/1 the 500th. The walk enters "g"
        // before it reaches "g.bin", although models/g.bin sorts before models/g/1 as a path;
        // cutting a path-sorted list would have kept g.bin instead.
        std::vector<std::string> others;
        int numberedListed;
        std::vector<std::string> othersListed;
        bool truncated;
    } cases[] = {
        {"600 files, later folders add nothing", 600, {"packages/p.zip"}, 500, {}, true},
        {"exactly 500 files", 500, {}, 500, {}, false},
        {"walk order, not path order", 499, {"models/g/1", "models/g/2", "models/g.bin"}, 499, {"models models/g/1"},
         true},
    };
    for (const auto& c : cases) {
        TempDrive drive;
        std::vector<std::string> expected = c.othersListed;
        for (int i = 0; i < c.numberedFiles; ++i) drive.write("models/" + numbered("f", i), "x");
        for (int i = 0; i < c.numberedListed; ++i) expected.push_back("models models/" + numbered("f", i));
        for (const std::string& file : c.others) drive.write(file, "x");
        // The numbered files were appended after the others, while the scan lists by path. Sorting
        // whole "kind path" strings gives path order here because every expected file has the same
        // kind.
        std::sort(expected.begin(), expected.end());
        auto scan = scanResources(drive.root());
        EXPECT_EQ(listed(scan), expected) << c.name;
        EXPECT_EQ(scan.truncated, c.truncated) << c.name;
        EXPECT_TRUE(scan.warnings.empty()) << c.name;
    }
}

// At most 2500 entries are visited per folder, the folder itself being the first. One folder
// grows through the cases: 2497 subdirectories and two files fill the limit exactly.
TEST(ScanResources, VisitLimitStopsOnlyThatFolder) {
    const struct {
        int directories;
        // With 2498 directories the folder itself, a.bin and the directories make 2500 visits, so
        // z.bin would be the 2501st and is lost. packages is still listed because it has a count
        // of its own.
        std::vector<std::string> expected;
        bool truncated;
    } cases[] = {
        {2497, {"models models/a.bin", "models models/z.bin", "packages packages/p.zip"}, false},
        {2498, {"models models/a.bin", "packages packages/p.zip"}, true},
        {3000, {"models models/a.bin", "packages packages/p.zip"}, true},
    };
    TempDrive drive;
    for (const char* file : {"models/a.bin", "models/z.bin", "packages/p.zip"}) drive.write(file, "x");
    int made = 0;
    for (const auto& c : cases) {
        // Directories are only added, so the rows must be in ascending order: the second adds
        // d2497 alone, the third d2498 to d2999.
        for (; made < c.directories; ++made) fs::create_directory(drive / ("models/" + numbered("d", made)));
        auto scan = scanResources(drive.root());
        EXPECT_EQ(listed(scan), c.expected) << c.directories;
        EXPECT_EQ(scan.truncated, c.truncated) << c.directories;
    }
}

}  // namespace
}  // namespace tamrik
