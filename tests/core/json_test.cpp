#include "core/json.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

TEST(Json, ReplyIsCompactWithNewlineAndEscapesHtmlCharacters) {
    Json value = {{"b", "<a href=\"x\">&</a>"}, {"a", 1}};
    EXPECT_EQ(replyJson(value), "{\"b\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\",\"a\":1}\n");
}

TEST(Json, StoredIsIndentedByTwoSpaces) {
    EXPECT_EQ(storedJson(Json{{"revision", "initial"}, {"language", "auto"}}),
              "{\n  \"revision\": \"initial\",\n  \"language\": \"auto\"\n}");
}

TEST(Json, InvalidUtf8BecomesReplacementAndLineSeparatorsAreEscaped) {
    EXPECT_EQ(replyJson(Json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"\n");
    EXPECT_EQ(replyJson(Json("x\xE2\x80\xA8y\xE2\x80\xA9")), "\"x\\u2028y\\u2029\"\n");
    EXPECT_EQ(replyJson(Json("中文")), "\"中文\"\n");
}

TEST(Json, FirstValueIsReadAndTheRestIgnored) {
    auto value = readFirstJsonValue("{\"a\":1} trailing garbage {", 100);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["a"], 1);
}

TEST(Json, ValueThatDoesNotEndWithinTheLimitFails) {
    std::string text = "{\"a\":\"" + std::string(50, 'x') + "\"}";
    EXPECT_TRUE(readFirstJsonValue(text, text.size()));
    EXPECT_FALSE(readFirstJsonValue(text, text.size() - 1));
    EXPECT_FALSE(readFirstJsonValue("", 10));
    EXPECT_FALSE(readFirstJsonValue("{broken", 10));
}

TEST(Json, InputFieldsOfAnotherTypeCountAsAbsent) {
    Json input = {{"text", "hi"}, {"number", 3}, {"yes", true}, {"quoted", "true"}, {"no", false}};
    EXPECT_EQ(inputText(input, "text"), "hi");
    EXPECT_EQ(inputText(input, "number"), "");
    EXPECT_EQ(inputText(input, "missing"), "");
    EXPECT_TRUE(inputConfirmed(input, "yes"));
    EXPECT_FALSE(inputConfirmed(input, "quoted"));
    EXPECT_FALSE(inputConfirmed(input, "no"));
    EXPECT_EQ(inputNumber(input, "number"), 3.0);
    EXPECT_FALSE(inputNumber(input, "text"));
    EXPECT_EQ(inputText(Json::array(), "text"), "");
}

}  // namespace
}  // namespace tamrik
