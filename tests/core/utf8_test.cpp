#include "core/utf8.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

TEST(Utf8, RoundTripsThroughUtf16) {
    for (std::string text : {"", "C:\\", "便携盘 😀 ä"}) EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
    EXPECT_EQ(utf8ToUtf16("😀").size(), 2u);
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8ToUtf16("a\xC0\xAF" "b"), u"a\uFFFD\uFFFDb");  // overlong
    EXPECT_EQ(utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");          // truncated
}

TEST(Utf8, PathsKeepNonAsciiNames) {
    EXPECT_EQ(pathToUtf8(utf8ToPath("数据/设置")), "数据/设置");
    EXPECT_TRUE(equalsIgnoreAsciiCase("NTFS", "ntfs"));
    EXPECT_FALSE(equalsIgnoreAsciiCase("NTFS", "NTFS3"));
}

}  // namespace
}  // namespace tamrik
