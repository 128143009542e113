#include "localai/chat_answer.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/json.h"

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
    const std::string brokenOff = "本地模型响应失败：连接失败或回答中途断开";
    const std::string malformed = "本地模型响应格式异常";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {first, brokenOff},
        {first + "data: {\"choices\":[{\"delta\":{\"content\":\"b", malformed},  // cut inside an event
        {first + "data: [1, 2]\n\n", malformed},
        {first + "data: {\"choices\": [}\n\ndata: [DONE]\n\n", malformed},
        {first + "data: {} trailing\n\ndata: [DONE]\n\n", malformed},
    };
    for (const auto& [body, error] : cases) {
        ReadBack read = readInSteps(body, 4);
        ASSERT_FALSE(read.answer) << body;
        // Worded for the user: no parser's text, which names its internals.
        EXPECT_EQ(read.answer.error().message, error) << body;
        EXPECT_EQ(read.shown, std::vector<std::string>{"a"});
    }
    ReadBack plain = readInSteps("{\"choices\": [", 100);
    ASSERT_FALSE(plain.answer);
    EXPECT_EQ(plain.answer.error().id, "error.local.malformed");
}

// The shapes a real llama-server streams: a role chunk whose content is null, a finish chunk with an
// empty delta, a usage chunk with no choices and the server's timings; and how it ends: "stop", the
// token limit ("length"), or an error event in place of the rest, after which it closes the stream.
TEST(ChatAnswerReader, TheShapesOfARealServer) {
    const std::string tail = R"(,"created":1765900000,"id":"chatcmpl-Qx","model":"m","system_fingerprint":"b7410-9e6b2d8",)"
                             R"("object":"chat.completion.chunk"})";
    auto chunk = [&](const std::string& choices) { return "data: {\"choices\":" + choices + tail + "\n\n"; };
    const std::string role =
        chunk(R"([{"finish_reason":null,"index":0,"delta":{"role":"assistant","content":null}}])");
    const std::string words = chunk(R"([{"finish_reason":null,"index":0,"delta":{"content":"先看"}}])") +
                              chunk(R"([{"finish_reason":null,"index":0,"delta":{"content":"网卡"}}])");
    auto finish = [&](const std::string& reason) {
        return chunk(R"([{"finish_reason":")" + reason + R"(","index":0,"delta":{}}])");
    };
    const std::string usage =
        R"(data: {"choices":[],"created":1765900000,"id":"chatcmpl-Qx","model":"m","object":"chat.completion.chunk",)"
        R"("usage":{"completion_tokens":2,"prompt_tokens":9,"total_tokens":11},"timings":{"cache_n":0,"prompt_n":9,)"
        R"("prompt_ms":12.5,"prompt_per_token_ms":1.39,"prompt_per_second":720.0,"predicted_n":2,"predicted_ms":40.2,)"
        R"("predicted_per_token_ms":20.1,"predicted_per_second":49.75}})"
        "\n\n";
    const std::string done = "data: [DONE]\n\n";
    const std::string parseFailure = "Failed to parse input at pos 12: <tool_call>";
    struct Case {
        const char* name;
        std::string body;
        bool cut = false;
        std::string error;  // empty: read whole
    };
    const std::vector<Case> cases = {
        {"stop", role + words + finish("stop") + usage + done},
        {"length", role + words + finish("length") + usage + done, true},
        {"error event at the end",
         role + words + R"(data: {"error":{"code":500,"message":")" + parseFailure + R"(","type":"server_error"}})" "\n\n",
         false, "本地模型报告错误：" + parseFailure},
        {"error event without a message", role + R"(data: {"error":{"code":500}})" "\n\n", false,
         "本地模型报告错误：500"},
        {"error event ending the body", role + words + R"(data: {"error":"model crashed"})", false,
         "本地模型报告错误：model crashed"},
        // Older servers: the error as a field of its own, then "[DONE]" as if the answer were whole.
        {"error line, then the end", role + words + R"(error: {"code":500,"message":"Context size has been exceeded.",)"
         R"("type":"server_error"})" "\n\n" + done, false, "本地模型报告错误：Context size has been exceeded"},
        {"error line of plain text", role + words + "error: out of memory\n\n" + done, false,
         "本地模型报告错误：out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t step : {std::size_t(5), c.body.size()}) {
            ReadBack read = readInSteps(c.body, step);
            if (!c.error.empty()) {
                ASSERT_FALSE(read.answer);
                EXPECT_EQ(read.answer.error().message, c.error);
                EXPECT_EQ(read.answer.error().id, "error.local.server_error");
                continue;
            }
            ASSERT_TRUE(read.answer) << read.answer.error().message;
            EXPECT_EQ(read.answer->text, "先看网卡");
            EXPECT_EQ(read.shown, (std::vector<std::string>{"先看", "先看网卡"}));
            EXPECT_EQ(read.answer->promptTokens, 9);
            EXPECT_EQ(read.answer->completionTokens, 2);
            EXPECT_EQ(read.answer->cutAtLimit, c.cut);
        }
    }
    // The texts that quote a reason end it with their own full stop, so its own closing marks go.
    const std::vector<std::pair<std::string, std::string>> reasons = {
        {"Context size has been exceeded.", "Context size has been exceeded"},
        {"上下文已满。", "上下文已满"},
        {"what now?! ", "what now"},
        {"...", "-"},
        {"v1.2 failed", "v1.2 failed"},
    };
    for (const auto& [reason, kept] : reasons) {
        ReadBack read = readInSteps("data: " + Json{{"error", {{"message", reason}}}}.dump() + "\n\n", 64);
        ASSERT_FALSE(read.answer);
        EXPECT_EQ(read.answer.error().message, "本地模型报告错误：" + kept) << reason;
    }
    // A long reason is kept to its first 300 characters.
    ReadBack longReason = readInSteps(R"(data: {"error":{"message":")" + std::string(5000, 'x') + R"("}})" "\n\n", 64);
    ASSERT_FALSE(longReason.answer);
    EXPECT_EQ(longReason.answer.error().message, "本地模型报告错误：" + std::string(300, 'x'));
}

// llama-server refuses a prompt longer than its context before it answers; whatever else a refusal
// says is no such refusal.
TEST(ExceedsContext, ARefusalThatNamesTheContextSize) {
    const std::vector<std::pair<std::string, bool>> bodies = {
        {R"({"error":{"code":400,"message":"the request exceeds the available context size. try increasing the )"
         R"(context size or enable context shift","type":"exceed_context_size_error","n_prompt_tokens":8832,"n_ctx":4096}})",
         true},
        {R"({"error":{"code":400,"message":"the request (8832 tokens) exceeds the available context size (4096 )"
         R"(tokens), try increasing it","type":"invalid_request_error"}})",
         true},
        {R"({"error":{"type":"exceed_context_size_error"}})", true},
        {R"({"error":"This model's maximum Context Length is 4096 tokens"})", true},
        {R"({"error":{"code":400,"message":"thinking must be switched off"}})", false},
        {R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})", false},
        {"the request exceeds the available context size", false},  // no JSON: nothing to go by
        {"", false},
    };
    for (const auto& [body, exceeds] : bodies) EXPECT_EQ(exceedsContext(body), exceeds) << body;
}

}  // namespace
}  // namespace tamrik
