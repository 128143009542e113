/*
 * Compares what the chat cache gives back with work done from nothing, so an outdated entry shows
 * up as a difference in text or JSON. One test changes a single conversation in memory and checks
 * texts built from kept message texts against full serialisations. Two go through the disk:
 * saveChat writes to one drive, the bytes are copied to a second, and both are loaded and
 * compared. The last fills the cache past its limit through rememberChatFile and asks cachedChat
 * what is left. Steps within a test build on what earlier ones left behind, so their order
 * matters.
 */
#include "chat/chat_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_drive.h"

namespace tamrik {
namespace {

// Each step changes the conversation the way some writer does; after every one the texts put
// together from kept message texts must equal a whole new serialisation.
TEST(ChatCache, TextsEqualAWholeSerialisationAfterEveryChange) {
    testing::TempDrive drive;
    ChatSession session{.id = "20250101-000000-000000000001", .title = "新对话", .version = 1, .engine = "guide"};
    // The lambdas share one session by reference and run in list order. That is why m3 is at index
    // 2 when the card is completed, and why dropping the last message later leaves m1 and m2.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"no messages", [] {}},
        {"a user message with text that is escaped",
         [&] {
             // Quotes, a backslash, a newline, U+2028 and a control character are mixed here, so a
             // kept text escaped differently from the whole serialisation would fail the
             // comparison.
             session.messages.push_back(
                 {.id = "m1", .role = "user", .text = "<b>&\"引号\"\n第二行\u2028</b>\\ \x01"});
         }},
        {"an action with nested data",
         [&] {
             session.messages.push_back({.id = "m2",
                                         .role = "action",
                                         .text = "电脑体检 · 实际执行完成",
                                         .textID = "text.chat.action_done",
                                         .textArgs = {{"name", "电脑体检"}},
                                         .action = "system.inspect",
                                         .data = {{"list", {1, 2.5, "三", nullptr, Json::object(), Json::array()}},
                                                  {"nested", {{"a", {{"b", true}}}}}}});
         }},
        {"a card and its proposal",
         [&] {
             session.messages.push_back(
                 {.id = "m3", .role = "proposal", .text = "保存一份新的本盘体检报告", .action = "report.create", .proposalID = "p1"});
             session.pending.push_back({.id = "p1", .action = "report.create", .input = {{"confirmed", false}}});
         }},
        {"the card completed and the proposal gone",
         [&] {
             // m3 keeps its id while its flag flips, so a kept text looked up by id alone would be
             // out of date from here on.
             session.messages[2].completed = true;
             session.pending.clear();
         }},
        {"an earlier message rewritten under the same id", [&] { session.messages[0].text = "改过的问题"; }},
        {"the title, version and time", [&] {
             session.title = "改过的标题";
             ++session.version;
             session.updatedAt = "2025-01-01T08:00:00+08:00";
         }},
        {"the last message dropped", [&] { session.messages.pop_back(); }},
        {"every message dropped", [&] { session.messages.clear(); }},
        {"one message again", [&] { session.messages.push_back({.id = "m4", .role = "assistant", .text = "你好"}); }},
    };
    // Stays outside the session: chatReplyText gets it by pointer and must show it as the last
    // message of the reply.
    const ChatMessage partial{.id = "partial", .role = "assistant", .text = "正在写", .partial = true};
    for (const auto& [name, change] : steps) {
        change();
        EXPECT_EQ(chatFileText(drive, session), storedJson(toJson(session))) << name;
        EXPECT_EQ(chatReplyText(drive, session), replyJson(toJson(session))) << name;
        // The partial goes into a JSON copy, so the session never holds it and the next step
        // starts without it.
        Json withPartial = toJson(session);
        withPartial["messages"].push_back(toJson(partial));
        EXPECT_EQ(chatReplyText(drive, session, &partial), replyJson(withPartial)) << name;
    }
}

// A conversation read back from the cache is the one a fresh read of the same file gives, forged
// cards and leftover partial flags brought into their read form included; other bytes are read anew.
TEST(ChatCache, ALoadFromTheCacheEqualsAFreshRead) {
    testing::TempDrive drive, other;
    ChatSession session{.id = "20250101-000000-000000000002", .title = "新对话", .titleID = "text.chat.untitled",
                        .engine = "guide"};
    // The pending p1 says tools.launch, while the card m1 that points at p1 says report.create.
    // Loading has to settle that mismatch.
    session.pending.push_back({.id = "p1", .action = "tools.launch", .input = {{"tool_id", "task-manager"}}});
    session.messages.push_back(
        {.id = "m1", .role = "proposal", .text = "保存一份新的本盘体检报告", .action = "report.create", .proposalID = "p1"});
    session.messages.push_back({.id = "m2", .role = "assistant", .text = "点这里", .proposalID = "p1"});
    session.messages.push_back({.id = "m3", .role = "assistant", .text = "写了一半", .partial = true});
    ASSERT_TRUE(saveChat(drive, session));
    const std::string file = "data/chat/" + session.id + ".json";
    // Copying the bytes bypasses saveChat, so no save has left anything in the cache for this
    // drive and its load has to read the file.
    other.write(file, drive.read(file));

    auto cached = loadChat(drive, session.id);
    auto fresh = loadChat(other, session.id);
    ASSERT_TRUE(cached && fresh);
    EXPECT_EQ(toJson(*cached), toJson(*fresh));
    // The pending proposal's action wins over the one stored in the card. Comparing the two loads
    // would not show this, since both could be wrong in the same way.
    EXPECT_EQ(cached->messages[0].action, "tools.launch");

    // The three characters searched for take 3 bytes each in UTF-8, hence 9; the replacement has
    // four, so the file grows by 3 bytes. This write also bypasses saveChat, so the load must
    // notice the change from the bytes themselves.
    drive.write(file, other.read(file).replace(other.read(file).find("点这里"), 9, "改了文件"));
    auto changed = loadChat(drive, session.id);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->messages[1].text, "改了文件");
}

// Whatever stored field a save changes, the next load from the cache reads as the file does.
TEST(ChatCache, EveryStoredFieldAChangeTouchesIsKept) {
    testing::TempDrive drive, other;
    ChatSession session{.id = "20250101-000000-000000000003", .title = "新对话", .engine = "guide"};
    session.messages.push_back({.id = "m1", .role = "user", .text = "你好"});
    // Applied in order to what the round before saved: the input change uses pending[0], which
    // exists only once the proposal round has run.
    const std::vector<std::pair<std::string, std::function<void(ChatSession&)>>> changes = {
        {"title", [](ChatSession& s) { s.title = "新标题"; }},
        {"engine", [](ChatSession& s) { s.engine = "local"; }},
        {"a proposal",
         [](ChatSession& s) {
             s.messages.push_back({.id = "m2", .role = "proposal", .text = "卡片", .action = "report.create", .proposalID = "p1"});
             s.pending.push_back({.id = "p1", .action = "report.create"});
         }},
        {"a proposal's input", [](ChatSession& s) { s.pending[0].input = {{"confirmed", true}}; }},
        {"a message's findings", [](ChatSession& s) { s.messages[0].findings = Json::array({{{"id", "f"}}}); }},
    };
    const std::string file = "data/chat/" + session.id + ".json";
    ASSERT_TRUE(saveChat(drive, session));
    for (const auto& [name, change] : changes) {
        // Starts from the loaded copy, not from session, which stays as first saved and from here
        // on lends only its id.
        auto loaded = loadChat(drive, session.id);
        ASSERT_TRUE(loaded) << name;
        change(*loaded);
        ASSERT_TRUE(saveChat(drive, *loaded)) << name;
        // Copied anew in each round, so the fresh read never lags behind the save it is compared
        // with.
        other.write(file, drive.read(file));
        auto cached = loadChat(drive, session.id);
        auto fresh = loadChat(other, session.id);
        ASSERT_TRUE(cached && fresh) << name;
        EXPECT_EQ(toJson(*cached), toJson(*fresh)) << name;
    }
}

// Conversations beyond the cache's 8 MiB go, the least recently used first.
TEST(ChatCache, KeepsTheRecentlyUsedConversationsWithinItsLimit) {
    // 2.5 MiB each: three make 7.5 MiB, four would make 10. The text is the same for each id, so a
    // hit or miss depends on the id alone.
    const std::string big(5 * 512 * 1024, ' ');  // three fit, four do not
    testing::TempDrive drive;
    auto id = [](int i) { return std::to_string(i); };
    for (int i = 0; i < 3; ++i) rememberChatFile(drive, id(i), big, ChatSession{.id = id(i)});
    EXPECT_TRUE(cachedChat(drive, id(0), big));  // used again, so the second is now the oldest
    // This would bring the total to 10 MiB, so one entry has to go. Dropping 1 is enough to return
    // to 7.5, which is why 0 and 2 must survive.
    rememberChatFile(drive, id(3), big, ChatSession{.id = "3"});
    EXPECT_TRUE(cachedChat(drive, id(0), big));
    EXPECT_FALSE(cachedChat(drive, id(1), big));
    EXPECT_TRUE(cachedChat(drive, id(2), big));
    EXPECT_TRUE(cachedChat(drive, id(3), big));
}

}  // namespace
}  // namespace tamrik
