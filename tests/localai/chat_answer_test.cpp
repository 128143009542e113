#include "localai/chat_answer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamrik {
namespace {

struct ReadBack {
    Expected<ChatAnswer> answer;
    std::vector<std::string> shown;
};

// Hands `body` to a reader `step` bytes at a time, as the network might cut it.
ReadBack readInSteps(const std::string& body, std::size_t step) {
    std::vector<std::string> shown;
    ChatAnswerReader reader([&](const std::string& soFar) { shown.push_back(soFar); });
    for (std::size_t at = 0; at < body.size(); at += step)
        if (!reader.add(std::string_view(body).substr(at, step))) break;
    return {reader.finish(body), shown};
}

TEST(ChatAnswerReader, EventsCutAnywhereReadTheSame) {
    const std::string body =
        ": keep-alive\r\n"
        "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"先看\"}}]}\r\n\r\n"
        "event: message\n"
        "data:{\"choices\":[{\"delta\":{\"content\":\"网卡，\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{}, \"finish_reason\":\"stop\"}]}\n\n"
        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3}}\n\n"
        "data: [DONE]\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n\n";
    for (std::size_t step : {std::size_t(1), std::size_t(7), body.size()}) {
        ReadBack read = readInSteps(body, step);
        ASSERT_TRUE(read.answer) << step << ": " << read.answer.error().message;
        EXPECT_EQ(read.answer->text, "先看网卡，");
        EXPECT_EQ(read.answer->promptTokens, 12);
        EXPECT_EQ(read.answer->completionTokens, 3);
        EXPECT_EQ(read.shown, (std::vector<std::string>{"先看", "先看网卡，"})) << step;
    }
}

TEST(ChatAnswerReader, WithoutUsageTheChunksAreCounted) {
    // Two data lines make one event (joined by a line break), and the last event may end with the body.
    ReadBack read = readInSteps(
        "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":\n"
        "data: {\"content\":\"b\"}}]}\n\n"
        "data: [DONE]",
        5);
    ASSERT_TRUE(read.answer) << read.answer.error().message;
    EXPECT_EQ(read.answer->text, "ab");
    EXPECT_EQ(read.answer->promptTokens, 0);
    EXPECT_EQ(read.answer->completionTokens, 2);
}

TEST(ChatAnswerReader, APlainAnswerIsReadAtTheEnd) {
    ReadBack read = readInSteps(
        " {\"choices\":[{\"message\":{\"content\":\"整段\"}}],\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":2}}", 3);
    ASSERT_TRUE(read.answer) << read.answer.error().message;
    EXPECT_EQ(read.answer->text, "整段");
    EXPECT_EQ(read.answer->completionTokens, 2);
    EXPECT_TRUE(read.shown.empty());
}

TEST(ChatAnswerReader, BadStreams) {
    const std::string first = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {first, "本地模型响应失败：the answer stream ended before [DONE]"},
        {first + "data: {\"choices\":[{\"delta\":{\"content\":\"b", ""},  // cut inside an event
        {first + "data: [1, 2]\n\n", "chat answer: an event that is not a JSON object"},
        {first + "data: {\"choices\": [}\n\ndata: [DONE]\n\n", ""},
        {first + "data: {} trailing\n\ndata: [DONE]\n\n", ""},
    };
    for (const auto& [body, error] : cases) {
        ReadBack read = readInSteps(body, 4);
        ASSERT_FALSE(read.answer) << body;
        if (!error.empty()) {
            EXPECT_EQ(read.answer.error().message, error);
        }
        EXPECT_EQ(read.shown, std::vector<std::string>{"a"});
    }
}

}  // namespace
}  // namespace tamrik
