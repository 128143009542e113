/*
 * Checks the files built into the program, which are looked up by exact path: skill texts, web
 * pages and JSON catalogs. The first three tests use the public lookups on what is really
 * embedded. The last one drives the table search with small hand-made tables, because that search
 * depends on entries sorted by path, and then holds the real table to the same rule.
 */
#include "embedded/embedded_files.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "embedded/embedded_table.h"

namespace tamrik {
namespace {

TEST(EmbeddedFiles, SkillsAreListedInNameOrderAndFollowTheSkillFormat) {
    std::vector<std::string> paths = skillPaths();
    const std::vector<std::string> ids = {"pc-boot-recovery", "pc-data-rescue",     "pc-local-model",
                                          "pc-network-care",  "pc-offline-install", "pc-triage"};
    ASSERT_EQ(paths.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(paths[i], "skills/" + ids[i] + "/SKILL.md");
        std::string text(*embeddedFile(paths[i]));
        std::string frontMatter = "---\nname: " + ids[i] + "\ndescription: ";
        ASSERT_TRUE(text.starts_with(frontMatter)) << ids[i];
        // The search starts past the opening lines, so their own marker cannot match. The pattern
        // also demands a blank line and a heading after the closing marker.
        auto closing = text.find("\n---\n\n# ", frontMatter.size());
        ASSERT_NE(closing, std::string::npos) << ids[i];
        EXPECT_EQ(text.substr(frontMatter.size(), closing - frontMatter.size()).find('\n'), std::string::npos)
            << ids[i] << ": the front matter holds only name and description";
        // Trailing newlines go first, or rfind could land on blank lines at the end of the file
        // instead of the gap before the last paragraph.
        std::string body = text.substr(0, text.find_last_not_of('\n') + 1);
        EXPECT_TRUE(body.substr(body.rfind("\n\n") + 2).starts_with("完成判据：")) << ids[i];
    }
}

TEST(EmbeddedFiles, OnlyTheTreeIsReachable) {
    EXPECT_TRUE(embeddedFile("web/index.html"));
    EXPECT_TRUE(embeddedFile("web/launch.html"));
    // Folders, bare names and a path with ".." must all miss: paths are matched as written, not
    // resolved.
    for (const char* path : {"web/", "web", "index.html", "web/../catalog/cloud.json", "catalog", ""})
        EXPECT_FALSE(embeddedFile(path)) << path;
}

TEST(EmbeddedFiles, CatalogsAreJsonAndPlatformCatalogFallsBackToTheGeneralFile) {
    for (const char* name : {"cloud", "local-ai", "local-ai.darwin-arm64", "local-ai.linux-amd64", "picoclaw",
                             "picoclaw.darwin-arm64", "picoclaw.linux-amd64", "maintenance", "tool-library",
                             "portable-tools"}) {
        auto bytes = embeddedFile(std::string("catalog/") + name + ".json");
        ASSERT_TRUE(bytes) << name;
        EXPECT_FALSE(Json::parse(*bytes, nullptr, false).is_discarded()) << name;
    }
#ifdef _WIN32
    EXPECT_EQ(*platformCatalog("local-ai"), std::string(*embeddedFile("catalog/local-ai.json")));
    EXPECT_EQ(*platformCatalog("picoclaw"), std::string(*embeddedFile("catalog/picoclaw.json")));
#else  // the Linux build has a model runtime and an agent catalog of its own
    EXPECT_EQ(*platformCatalog("local-ai"), std::string(*embeddedFile("catalog/local-ai.linux-amd64.json")));
    EXPECT_EQ(*platformCatalog("picoclaw"), std::string(*embeddedFile("catalog/picoclaw.linux-amd64.json")));
#endif
    EXPECT_FALSE(platformCatalog("missing"));
}

TEST(EmbeddedFiles, ANameThatBeginsAnotherIsFoundInATableSortedByName) {
    static const unsigned char script[] = "s", map[] = "m", other[] = "o";
    // The order a name|source key gave: "a.js.map|..." before "a.js|...".
    const embedded::EmbeddedEntry byKey[] = {{"web/a.js.map", map, 1}, {"web/a.js", script, 1}, {"web/b", other, 1}};
    // The bar sorts after the dot, which put a.js.map first. By path alone the shorter name, being
    // a prefix of the other, must come first.
    EXPECT_FALSE(embedded::sortedByPath(byKey));
    const embedded::EmbeddedEntry byName[] = {{"web/a.js", script, 1}, {"web/a.js.map", map, 1}, {"web/b", other, 1}};
    ASSERT_TRUE(embedded::sortedByPath(byName));
    // entry is a reference, so this compares addresses: the search must return the element of the
    // table itself, not an equal copy.
    for (const auto& entry : byName) EXPECT_EQ(embedded::findEntry(byName, entry.path), &entry) << entry.path;
    for (const char* absent : {"web/a", "web/a.j", "web/a.js.", "web/a.js.mapx", "web/c", ""})
        EXPECT_EQ(embedded::findEntry(byName, absent), nullptr) << absent;
    EXPECT_EQ(embedded::findEntry({}, "web/a.js"), nullptr);
    EXPECT_TRUE(embedded::sortedByPath({embedded::kEntries, embedded::kEntryCount}));
}

}  // namespace
}  // namespace tamrik
