#include "chat/partial_answer.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_drive.h"

namespace tamrik {
namespace {

// The text of the answer being written in the conversation's newest snapshot, or "" without one.
std::string publishedAnswer(const ChatSession& session) {
    auto snapshot = chatProgress(*session.drive).load(session.id);
    if (!snapshot) return "";
    auto json = readJson(*snapshot, kChatFileLimit);
    EXPECT_TRUE(json);
    if (!json) return "";
    const Json& last = (*json)["messages"].back();
    EXPECT_EQ(last.value("partial", false), true) << *snapshot;
    return last.value("text", "");
}

TEST(PartialAnswer, PublishesAtMostOncePerInterval) {
    testing::TempDrive drive;
    ChatSession session;
    session.id = "partial-answer-test";
    session.drive = &drive;
    session.messages.push_back({.id = "m1", .role = "user", .text = "你好"});
    PartialAnswer answer(session);

    answer.update("请先");
    EXPECT_EQ(publishedAnswer(session), "请先");
    // The next piece arrives at once: the page keeps the snapshot it has.
    answer.update("请先点击");
    EXPECT_EQ(publishedAnswer(session), "请先");
    EXPECT_EQ(session.unfinishedAnswer, "请先点击") << "a stop keeps every word that arrived, published or not";

    std::this_thread::sleep_for(PartialAnswer::kInterval + std::chrono::milliseconds(30));
    answer.update("请先点击体检按钮");
    EXPECT_EQ(publishedAnswer(session), "请先点击体检按钮");
    auto json = readJson(*chatProgress(drive).load(session.id), kChatFileLimit);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["messages"].size(), 2U) << "the conversation's own messages stay as they were";
    EXPECT_EQ(session.messages.size(), 1U);
}

}  // namespace
}  // namespace tamrik
