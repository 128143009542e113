#include "core/title.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

TEST(ShortTitle, CutsBetweenCharactersAndAfterWholeWordsWithAnEllipsis) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"short enough", "电脑很慢", 24, "电脑很慢"},
        {"exactly the length", "abcde", 5, "abcde"},
        {"one line", "  slow\n\tlaptop  ", 24, "slow laptop"},
        {"Chinese, between characters", "我的电脑开机很慢而且经常卡顿", 6, "我的电脑开…"},
        {"after the last whole word", "Why is my laptop so slow", 18, "Why is my laptop…"},
        {"a word longer than half is cut inside", "Supercalifragilistic", 8, "Superca…"},
        {"a combining accent stays with its letter", "cafe\xCC\x81s and more", 5, "caf…"},
        {"a joined emoji is not split", "ab\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "cdef", 4, "ab…"},
        {"a flag's two halves stay together", "a\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3xyz", 3, "a…"},
        {"a skin tone stays with its hand", "ab\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDxyz", 4, "ab…"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortTitle(c.text, c.max), c.title) << c.name;
}

}  // namespace
}  // namespace tamrik
