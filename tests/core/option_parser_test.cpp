#include "core/option_parser.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

const OptionSet kOptions("tamrik", {
    {"root", OptionKind::Text, "", "便携目录"},
    {"port", OptionKind::Integer, "0", "本机端口"},
    {"no-open", OptionKind::Switch, "false", "不自动打开浏览器"},
});

TEST(OptionParser, AcceptedSpellings) {
    struct Case {
        std::vector<std::string> words;
        std::string root, port;
        bool noOpen;
    };
    const Case cases[] = {
        {{}, "", "0", false},
        {{"-root", "D:\\盘"}, "D:\\盘", "0", false},
        {{"--root=/x", "--port", "8080"}, "/x", "8080", false},
        {{"-port=-1", "-no-open"}, "", "-1", true},
        {{"--no-open=false"}, "", "0", false},
        {{"-no-open", "stray", "-port", "x"}, "", "0", true},  // stops at the first non-option
        {{"--", "-port", "x"}, "", "0", false},
    };
    for (const Case& c : cases) {
        auto parsed = kOptions.parse(c.words);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->text("root"), c.root);
        EXPECT_EQ(parsed->text("port"), c.port);
        EXPECT_EQ(parsed->enabled("no-open"), c.noOpen);
    }
    EXPECT_EQ(kOptions.parse({"-port", "8080"})->integer("port"), 8080);
}

TEST(OptionParser, Refusals) {
    const std::vector<std::vector<std::string>> errors = {
        {"-version"}, {"--port", "abc"}, {"-port"}, {"---root", "x"}, {"-=x"}, {"-no-open=maybe"}, {"-port", "9x"},
        {"-port=+-2"}, {"--port", "+-1"},
    };
    for (const auto& words : errors) {
        auto parsed = kOptions.parse(words);
        ASSERT_FALSE(parsed) << words[0];
        EXPECT_FALSE(parsed.error().helpRequested);
        EXPECT_FALSE(parsed.error().message.empty());
    }
    for (const std::string help : {"-h", "--help", "-help"}) {
        auto parsed = kOptions.parse({help});
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().helpRequested);
    }
}

TEST(OptionParser, UsageListsEveryOptionWithItsDescription) {
    std::string usage = kOptions.usage();
    EXPECT_TRUE(usage.starts_with("Usage of tamrik:"));
    for (const char* text : {"-root", "便携目录", "-port", "本机端口", "-no-open", "不自动打开浏览器"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace tamrik
