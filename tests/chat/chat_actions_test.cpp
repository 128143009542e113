/*
 * Exercises the chat actions against a temporary drive and fake maintenance actions, checking both
 * the JSON an action returns and the bytes left in data/chat. Control runs from a test through the
 * fixture's helpers into one chat function, which loads the conversation, checks the version the
 * caller saw, changes it and saves it again. Version numbers tie the steps together: a start
 * stores 1, a send adds 2 because it saves the message and then the answer, and a rename,
 * confirmation or refusal adds 1. Tests that need an agent set process-wide hooks and clear them
 * afterwards.
 */
#include "chat/chat_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "chat/agent_hook.h"
#include "chat/chat_manage.h"
#include "chat/partial_answer.h"
#include "chat/refusal.h"
#include "fake_actions.h"
#include "support/fake_clock.h"
#include "support/file_faults.h"

namespace tamrik {
namespace {

// Expected word for word from saveChat and from the send, rename, delete, confirm, refuse and
// retry actions, whether the version is stale, missing or of the wrong JSON type.
const std::string kVersionChanged = "对话已经更新，请刷新后重试；未执行操作";
// The text promises that the original file is kept, so the test using it also compares the file's
// bytes after the failed load.
const std::string kDamaged = "对话记录损坏，已保留原文件";
// The ending found in a conversation stored in the older form. Notices written now end
// differently, see guideSuffix, so this constant serves the test that reads such a file back
// unchanged.
const std::string kNoticeSuffix = "。你可以切换维护向导或本盘离线 AI，继续使用本地工具。";

// Fixture giving each test its own drive, fake actions and optional write fault. The helpers call
// the chat functions directly and turn their results into plain JSON or an error text, so a test
// reads as a sequence of user steps.
class ChatActionsTest : public ::testing::Test {
protected:
    // The chat action `id` on the fake actions.
    Expected<Json> run(const std::string& id, const Json& input = Json::object()) {
        // This helper passes the background context in every case, so tests that stop an answer or
        // let it time out call chatSend themselves with a context of their own.
        const Context& context = Context::background();
        // Built anew on each call because the lambdas capture this call's input and context by
        // reference. Building the map runs nothing; just the chosen entry is called.
        const std::map<std::string, std::function<Expected<Json>()>> chat = {
            {"chat.start", [&] { return chatStart(drive); }},
            {"chat.list", [&] { return chatList(drive); }},
            {"chat.progress", [&] { return chatProgressSnapshot(drive, input); }},
            {"chat.search", [&] { return searchChats(drive, input); }},
            {"chat.read", [&] { return chatRead(drive, input, fake.actions); }},
            {"chat.send", [&] { return chatSend(context, drive, input, fake.actions); }},
            {"chat.confirm", [&] { return chatConfirm(context, drive, input, fake.actions); }},
            {"chat.refuse", [&] { return chatRefuse(drive, input, fake.actions); }},
            {"chat.retry", [&] { return chatRetry(context, drive, input, fake.actions); }},
            {"chat.edit", [&] { return chatEdit(context, drive, input, fake.actions); }},
            {"chat.rename", [&] { return chatRename(drive, input, fake.actions); }},
            {"chat.delete", [&] { return chatDelete(drive, input, fake.actions); }},
        };
        // at() throws for an id that is not in the map, so a mistyped action fails the test
        // instead of passing for an error the action returned.
        return chat.at(id)();
    }
    // Runs an action that must succeed. A failure is recorded but does not end the test; the
    // caller then gets a null value, and reading a string or number out of that throws.
    Json ok(const std::string& id, const Json& input = Json::object()) {
        auto result = run(id, input);
        EXPECT_TRUE(result) << id << ": " << (result ? "" : result.error().message);
        return result ? *result : Json();
    }
    // Runs an action that must fail and returns its message. If it succeeds instead, the empty
    // string returned also breaks the caller's comparison with the expected text.
    std::string error(const std::string& id, const Json& input) {
        auto result = run(id, input);
        EXPECT_FALSE(result) << id << " " << input.dump();
        return result ? "" : result.error().message;
    }
    // Takes the id and version from the conversation passed in, so it has to be the newest reply:
    // after a send the stored version is 2 higher, and passing the older value again gives a
    // version conflict.
    Json send(const Json& conversation, const std::string& message, const std::string& engine = "guide") {
        return ok("chat.send", {{"session_id", conversation["id"]},
                                {"expected_version", conversation["version"]},
                                {"message", message},
                                {"engine", engine}});
    }
    // Returns the raw text rather than parsed JSON, so that tests can prove a refused action left
    // the file byte for byte as it was.
    std::string file(const std::string& id) { return drive.read("data/chat/" + id + ".json"); }
    // A stored conversation written as the program writes it.
    void store(ChatSession session) { ASSERT_TRUE(saveChat(drive, session)); }

    // The fault the drive's writes ask, once a test sets one.
    platform::FileFault fault;
    // Reads `fault` at each step, not once, so a test can set it after the drive exists. `fault`
    // must stay declared above the drive: members are built in declaration order, and the drive
    // may already call this while it is being built. Returning 0 lets the step go ahead.
    testing::TempDrive drive{[this](platform::FileStep step, const std::filesystem::path& path) {
        return fault ? fault(step, path) : 0;
    }};
    // Stands in for the maintenance actions. `ran` and `inputs` record what was called, `failing`
    // maps an action id to the error it returns, and `during` is called with the id while an
    // action runs, also for one that is set to fail.
    testing::FakeActions fake;
};

TEST_F(ChatActionsTest, ANewConversationIsStoredWithVersionOne) {
    Json started = ok("chat.start");
    const std::string id = started["id"];
    // Eight digits of date, six of time and twelve hex digits, 28 characters in all. Because the
    // time comes first, sorting ids as text sorts conversations by age.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{8}-[0-9]{6}-[0-9a-f]{12}")));
    Json stored = Json::parse(file(id));
    // The reply must equal what was stored, so that a page can go on from the reply without
    // reading the conversation again.
    EXPECT_EQ(stored, started);
    std::vector<std::string> keys;
    for (auto& [key, value] : stored.items()) keys.push_back(key);
    // Compares vectors, so the order counts as well as the names: the file has to keep its keys in
    // the order they are written.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "title_id", "version", "updated_at", "messages", "pending",
                                              "engine"}));
    EXPECT_EQ(stored["title"], "新对话");
    EXPECT_EQ(stored["title_id"], "text.chat.untitled");
    EXPECT_EQ(stored["version"], 1);
    EXPECT_EQ(stored["engine"], "guide");  // this build has no agent to answer
    EXPECT_EQ(stored["messages"], Json::array());
    EXPECT_EQ(stored["pending"], Json::array());
    // Both a Z and a numeric offset are accepted, because the form depends on the time zone of the
    // machine running the test.
    EXPECT_TRUE(std::regex_match(stored["updated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
    EXPECT_EQ(file(id), storedJson(stored));  // two-space indentation
}

// The drive's clock, not the computer's, stamps a conversation's time and the ids of it and of its
// messages.
TEST(ChatClock, TheDrivesClockStampsConversationsAndTheirMessages) {
    // Built from local time, since ids and updated_at are compared below with the same local date
    // and hour.
    auto owned = std::make_unique<testing::FakeClock>(testing::localMoment(2031, 2, 3, 4, 5, 6));
    // The reference is taken before the pointer is moved into the drive. Moving the pointer does
    // not move the clock itself, so the test can still advance it while the drive owns it.
    testing::FakeClock& clock = *owned;
    testing::TempDrive drive(std::move(owned));
    testing::FakeActions fake;
    auto started = chatStart(drive);
    ASSERT_TRUE(started);
    const std::string id = (*started)["id"];
    // 2031-02-03 04:05:06 becomes 20310203-040506; the tail after it is not checked, as the clock
    // does not determine it.
    EXPECT_TRUE(id.starts_with("20310203-040506-")) << id;
    EXPECT_TRUE((*started)["updated_at"].get<std::string>().starts_with("2031-02-03T04:05:06")) << *started;

    // One hour on, 04:05:06 becomes 05:05:06. The conversation keeps its id, while updated_at and
    // the ids of the new messages must carry the later hour.
    clock.advance(std::chrono::hours(1));
    auto sent = chatSend(Context::background(), drive,
                         {{"session_id", id}, {"expected_version", 1}, {"message", "电脑很慢"}, {"engine", "guide"}},
                         fake.actions);
    ASSERT_TRUE(sent);
    EXPECT_TRUE((*sent)["updated_at"].get<std::string>().starts_with("2031-02-03T05:05:06")) << *sent;
    // Without at least the question and an answer the loop below could pass with nothing to check.
    ASSERT_GE((*sent)["messages"].size(), 2U);
    for (const Json& message : (*sent)["messages"])
        EXPECT_TRUE(message["id"].get<std::string>().starts_with("20310203-050506-")) << message;
}

TEST_F(ChatActionsTest, ANewConversationStartsWithTheAgentOnlyWhereItCanRun) {
    struct Case {
        bool bridge;
        bool usable;
        std::string engine;
    };
    // The second and third rows each lack one of the two conditions, so neither a hook that is set
    // nor a usable agent is enough by itself to give "pico".
    const std::vector<Case> cases = {{true, true, "pico"}, {true, false, "guide"}, {false, true, "guide"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine + (c.bridge ? " bridge" : "") + (c.usable ? " usable" : ""));
        // Only whether the hook is set matters here, since the sends in this test use the guide.
        // The lambda is wrapped explicitly because both branches of the conditional need one
        // common type.
        picoConversationHook = c.bridge ? PicoConversationHook([](auto&&...) -> Expected<std::string> { return "x"; })
                                        : PicoConversationHook();
        // Captures the loop variable by reference, so the hook is good for this round only; the
        // next round replaces it and the end of the test clears it.
        picoUsableHook = [&] { return c.usable; };
        Json started = ok("chat.start");
        EXPECT_EQ(started["engine"], c.engine);
        send(started, "/救援");  // so that the next start makes a new one
    }
    // The hooks are globals shared by the tests of this process. Left set, they would change the
    // engine of later new conversations and refer to variables that are gone.
    picoConversationHook = {};
    picoUsableHook = {};
}

// A start hands back the newest conversation if it has no messages and still bears the program's
// title. Either a message or a name from the user ends that, and the next start makes a new one.
TEST_F(ChatActionsTest, StartReusesTheNewestConversationWhileItIsEmptyAndUnnamed) {
    Json first = ok("chat.start");
    // The second start returns the same id, and the list below still has one row, so opening the
    // chat page again and again does not pile up empty files.
    EXPECT_EQ(ok("chat.start")["id"], first["id"]);
    EXPECT_EQ(ok("chat.list").size(), 1u);
    send(first, "/救援");
    Json second = ok("chat.start");
    EXPECT_NE(second["id"], first["id"]);
    EXPECT_EQ(ok("chat.list").size(), 2u);

    // Named by the user, an empty conversation is kept for what its name says.
    ok("chat.rename", {{"session_id", second["id"]}, {"expected_version", second["version"]}, {"title", "打印机"}});
    Json third = ok("chat.start");
    EXPECT_NE(third["id"], second["id"]);
    // The untitled id shows that the third conversation is a fresh one and did not take over the
    // name given to the second.
    EXPECT_EQ(third["title_id"], "text.chat.untitled");
    EXPECT_EQ(ok("chat.list").size(), 3u);
}

TEST_F(ChatActionsTest, StartsThatRaceMakeOneEmptyConversation) {
    // Sized before the threads start and not resized later. Each thread writes to its own element,
    // so the strings need no lock and the references stay valid.
    std::vector<std::string> ids(20);
    std::vector<std::thread> starts;
    for (std::string& id : ids)
        starts.emplace_back([&] {
            auto started = run("chat.start");
            // A start that fails leaves its string empty. If some fail, the comparison of ids
            // below shows it; if all fail, the strings are equal but the list has no row.
            if (started) id = (*started)["id"];
        });
    // The ids may be read only after the joins, which order the threads' writes before the checks.
    for (std::thread& start : starts) start.join();
    EXPECT_EQ(ok("chat.list").size(), 1u);
    for (const std::string& id : ids) EXPECT_EQ(id, ids.front());
}

TEST_F(ChatActionsTest, AConversationAnotherProgramWritesIsLeftToIt) {
    Json conversation = ok("chat.start");
    const std::string id = conversation["id"];
    const std::string before = file(id);
    const Json input = {{"session_id", id}, {"expected_version", 1}, {"message", "你好"}, {"engine", "guide"}};
    {
        // Held as another process holds it: through a lock file opened on its own.
        auto other = tryLockChatFile(drive.root(), id);
        // Both levels are tested: the attempt must have worked, and it must have obtained the
        // lock. The lock lasts until the end of this block.
        ASSERT_TRUE(other && *other);
        EXPECT_EQ(error("chat.send", input), "对话正在另一个 Tamrik 程序中更新，请稍后刷新；未执行操作");
        EXPECT_EQ(ok("chat.read", {{"session_id", id}})["version"], 1);  // reading needs no lock
    }
    EXPECT_EQ(file(id), before);
    // With the lock released the same version 1 is still accepted and the reply is version 3, so
    // the refused attempt used up no version.
    EXPECT_EQ(send(conversation, "你好")["version"], 3);
}

// Two copies are loaded at version 1. Saving one moves the file to version 2, so saving the other
// has to fail instead of silently dropping the first one's message.
TEST_F(ChatActionsTest, ASaveOverAFileThatChangedSinceItWasReadIsAConflict) {
    const std::string id = ok("chat.start")["id"];
    auto mine = loadChat(drive, id);
    auto theirs = loadChat(drive, id);
    ASSERT_TRUE(mine && theirs);
    ASSERT_TRUE(appendMessage(*theirs, "user", "theirs"));
    ASSERT_TRUE(saveChat(drive, *theirs));
    const std::string stored = file(id);
    // Appending changes just the copy in memory; the conflict appears when this copy, still at
    // version 1, is saved over a file at version 2.
    ASSERT_TRUE(appendMessage(*mine, "user", "mine"));
    auto saved = saveChat(drive, *mine);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::Conflict);
    EXPECT_EQ(saved.error().message, kVersionChanged);
    EXPECT_EQ(mine->version, 1);  // as it was read
    // The losing save must leave the winner's bytes alone, so the comparison is with the text read
    // right after the first save.
    EXPECT_EQ(file(id), stored);
    // Written again in another form, the file still holds the version read: that decides.
    auto again = loadChat(drive, id);
    ASSERT_TRUE(again);
    drive.write("data/chat/" + id + ".json", Json::parse(stored).dump());
    EXPECT_TRUE(saveChat(drive, *again));
}

// A second identical request adds no second card. The list of pending proposals stays at one, and
// the reply points to the card already shown, so one consent cannot be asked for twice.
TEST_F(ChatActionsTest, ARepeatedProposalSaysTheSameCardIsWaiting) {
    Json conversation = send(ok("chat.start"), "/报告");
    Json again = send(conversation, "/报告");
    EXPECT_EQ(again["pending"].size(), 1u);
    EXPECT_EQ(again["messages"].back()["role"], "assistant");
    EXPECT_EQ(again["messages"].back()["text"], "同样的确认卡片已在上方等待你确认，无需重复申请。");
}

TEST_F(ChatActionsTest, AStoppedAnswerEndsWithAStopNoticeAndKeepsWhatWasDone) {
    Json conversation = ok("chat.start");
    Context stopped = Context::background().withCancel();
    // Cancels while processes.inspect is running, after an earlier check has finished. The result
    // of that earlier check is what must survive.
    fake.during = [&](const std::string& id) {
        if (id == "processes.inspect") stopped.cancel();
    };
    fake.failing["processes.inspect"] = "context canceled";
    auto answered = chatSend(stopped, drive,
                             {{"session_id", conversation["id"]}, {"expected_version", 1},
                              {"message", "电脑很慢，有进程占用"}, {"engine", "guide"}},
                             fake.actions);
    // A stopped answer is a successful send: the stop becomes a message in the conversation and is
    // saved, rather than coming back as an error.
    ASSERT_TRUE(answered) << answered.error().message;
    std::vector<std::string> roles;
    for (const Json& message : (*answered)["messages"]) roles.push_back(message["role"]);
    // The action entry is the check that finished before the stop. The interrupted one leaves no
    // entry of its own, just the closing notice.
    EXPECT_EQ(roles, (std::vector<std::string>{"user", "action", "notice"}));
    EXPECT_EQ((*answered)["messages"].back()["text"], "已停止：你中止了本次回答，还没有写出任何回答。");
    EXPECT_EQ(Json::parse(file(conversation["id"]))["messages"], (*answered)["messages"]);
}

// Whether the answer was stopped is read from how its context ended, whatever the failure's words:
// a cancellation with other words is a stop, and a deadline is no stop even in a stop's words.
TEST_F(ChatActionsTest, AStopIsKnownByHowTheRequestEndedNotByWords) {
    struct Case {
        const char* name;
        bool cancelled;  // else it runs past its deadline
        std::string failure;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"cancelled, other words", true, "transfer closed with outstanding read data remaining",
         "已停止：你中止了本次回答，还没有写出任何回答。"},
        {"past its deadline, a stop's words", false, "context canceled", "context canceled。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json conversation = ok("chat.start");
        Context context = c.cancelled ? Context::background().withCancel()
                                      : Context::background().withTimeout(std::chrono::milliseconds(1));
        // Holds the check until its context has really ended. In the second case that means
        // waiting for the 1 ms deadline; without the wait the check could fail while the context
        // was still alive, and the case would prove nothing.
        fake.during = [&](const std::string&) {
            if (c.cancelled) context.cancel();
            context.sleepFor(std::chrono::seconds(1));  // returns at once when it has ended
        };
        fake.failing["system.inspect"] = c.failure;
        auto answered = chatSend(context, drive,
                                 {{"session_id", conversation["id"]}, {"expected_version", conversation["version"]},
                                  {"message", "电脑体检"}, {"engine", "guide"}},
                                 fake.actions);
        ASSERT_TRUE(answered) << answered.error().message;
        EXPECT_EQ((*answered)["messages"].back()["role"], "notice");
        // The second notice is the failure's own words with a full stop added. It offers no other
        // engine, because it was the guide's own check that failed.
        EXPECT_EQ((*answered)["messages"].back()["text"], c.notice);
    }
}

TEST_F(ChatActionsTest, TheListHasTheSixtyNewestAndSkipsWhatIsNoConversation) {
    EXPECT_EQ(ok("chat.list"), Json::array());  // no data/chat yet
    // Pads the number to the twelve characters of an id's tail, so text order equals number order:
    // 7 gives 20250101-000000-000000000007. The result is 28 characters, which fits the buffer
    // with its ending zero.
    auto idOf = [](int n) {
        char id[32];
        std::snprintf(id, sizeof id, "20250101-000000-%012d", n);
        return std::string(id);
    };
    // Seventy conversations, ten more than the list returns, so that rows 69 down to 10 are
    // expected and 9 down to 0 are left out.
    for (int n = 0; n < 70; ++n) store({.id = idOf(n), .title = "t" + std::to_string(n), .engine = "guide"});
    // Ten zeros of the tail; the two characters added below complete it to twelve. The year 2099
    // sorts these entries before the real ones, so any that were counted would push good
    // conversations out of the sixty rows.
    const std::string newest = "20991231-000000-0000000000";
    drive.write("data/chat/" + newest + "0a.json", "{");
    // Valid JSON, but the version is a string where a number is required.
    drive.write("data/chat/" + newest + "0b.json", R"({"version":"3"})");
    // A folder that bears the name of a conversation file must be skipped, not opened.
    std::filesystem::create_directories(drive / ("data/chat/" + newest + "0c.json"));
    // Holds the text of a real conversation, so it is the .txt ending that keeps this one out.
    drive.write("data/chat/" + newest + "0d.txt", file(idOf(1)));
    // The filler alone is as long as the size limit, and the JSON around it takes the file over
    // it.
    drive.write("data/chat/" + newest + "0e.json", R"({"id":")" + std::string(kChatFileLimit, 'x') + R"("})");

    Json rows = ok("chat.list");
    // Stops the test here if the count is wrong, since the loop below indexes sixty rows.
    ASSERT_EQ(rows.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        // Row 0 is number 69 and row 59 is number 10. The time is taken from the file because
        // saving stamps it, and version 1 shows that a first save raises the initial number by
        // one.
        EXPECT_EQ(rows[i], (Json{{"id", idOf(69 - i)}, {"title", "t" + std::to_string(69 - i)}, {"title_id", ""},
                                 {"updated_at", Json::parse(file(idOf(69 - i)))["updated_at"]}, {"version", 1}}));
    }
}

// A rename and a delete change one conversation as a send does: over the version the page saw, under
// its lock, each replaced or removed file kept as a backup.
TEST_F(ChatActionsTest, RenameAndDeleteWorkOnTheVersionSeenAndKeepBackups) {
    Json conversation = send(ok("chat.start"), "电脑很慢");
    const std::string id = conversation["id"];
    // Takes its argument by value and adds the id, so each call states just what differs, above
    // all the version it claims to have seen.
    auto input = [&](Json more) {
        more["session_id"] = id;
        return more;
    };
    EXPECT_EQ(error("chat.rename", input({{"expected_version", 1}, {"title", "x"}})), kVersionChanged);
    // The version is right here, so the refusal comes from the title: spaces and a line break
    // alone leave nothing once trimmed.
    EXPECT_EQ(error("chat.rename", input({{"expected_version", 3}, {"title", " \n "}})), "请输入对话名称");
    // The text "3" does not stand for the number 3. A version of the wrong type counts as a
    // mismatch and nothing is deleted.
    EXPECT_EQ(error("chat.delete", input({{"expected_version", "3"}})), kVersionChanged);

    const std::string before = file(id);
    Json renamed = ok("chat.rename", input({{"expected_version", 3}, {"title", "  网络\n问题 " + std::string(50, 'a')}}));
    EXPECT_EQ(renamed["version"], 4);
    // The outer spaces go and the line break with its neighbours becomes one space. "网络 问题 " is 6
    // characters, then 33 letters and the ellipsis make 40.
    EXPECT_EQ(renamed["title"], "网络 问题 " + std::string(33, 'a') + "…");  // one line, 40 characters
    EXPECT_EQ(renamed["title_id"], "");
    EXPECT_EQ(ok("chat.list")[0]["title"], renamed["title"]);
    EXPECT_EQ(send(renamed, "再看看")["title"], renamed["title"]);  // a name the user gave stays
    // Collects the contents of the backups whose names end in this conversation's id. Contents are
    // compared because the front part of a backup's name is not known to the test.
    auto backups = [&] {
        std::vector<std::string> texts;
        for (const auto& entry : std::filesystem::directory_iterator(drive / "data/backups"))
            if (entry.path().filename().string().ends_with(id + ".json")) texts.push_back(drive.read("data/backups/" + entry.path().filename().string()));
        return texts;
    };
    const std::vector<std::string> kept = backups();
    // The file as it was before the rename must be among the backups. There are others too, since
    // the later send also replaced files.
    EXPECT_NE(std::ranges::find(kept, before), kept.end());

    {
        auto other = tryLockChatFile(drive.root(), id);
        ASSERT_TRUE(other && *other);
        // Version 6 is correct, 4 after the rename plus 2 for the send, so the lock is the sole
        // reason for this refusal.
        EXPECT_EQ(error("chat.delete", input({{"expected_version", 6}})),
                  "对话正在另一个 Tamrik 程序中更新，请稍后刷新；未执行操作");
    }
    // Read before the delete, as the file is gone afterwards. The backup named in the reply must
    // hold exactly this text.
    const std::string last = file(id);
    Json deleted = ok("chat.delete", input({{"expected_version", 6}}));
    EXPECT_EQ(deleted["id"], id);
    EXPECT_FALSE(std::filesystem::exists(drive / ("data/chat/" + id + ".json")));
    EXPECT_EQ(drive.read(deleted["backup"].get<std::string>()), last);
    EXPECT_EQ(ok("chat.list"), Json::array());
    EXPECT_EQ(error("chat.read", {{"session_id", id}}), "未找到此对话");
    // A second delete reports a missing conversation, not a version conflict: with no file there
    // is no version to compare.
    EXPECT_EQ(error("chat.delete", input({{"expected_version", 6}})), "未找到此对话");
}

TEST_F(ChatActionsTest, SearchFindsTitlesAndMessagesNewestFirstWithinBounds) {
    auto idOf = [](int n) {
        char id[32];
        std::snprintf(id, sizeof id, "20250101-000000-%012d", n);
        return std::string(id);
    };
    auto message = [](std::string text) { return ChatMessage{.id = "m", .role = "user", .text = std::move(text)}; };
    // Three ways to meet a query: a title from the user, a title from the program, and the text of
    // a message. The ids rise from 1 to 3, so conversation 3 is the newest.
    store({.id = idOf(1), .title = "WiFi keeps dropping", .engine = "guide"});
    store({.id = idOf(2), .title = "新对话", .titleID = "text.chat.untitled", .engine = "guide"});  // the program's title
    store({.id = idOf(3), .title = "开机慢", .messages = {message("开机以后 wifi 图标一直转圈，网页也打不开，怎么办才好呢")},
           .engine = "guide"});
    EXPECT_EQ(error("chat.search", {{"query", "  "}}), "请输入要查找的文字（最多 200 字节）");
    // The limit is counted in bytes: 201 letters are one too many. It is checked before the
    // search, as is a query of spaces alone.
    EXPECT_EQ(error("chat.search", {{"query", std::string(201, 'a')}}), "请输入要查找的文字（最多 200 字节）");

    // The upper-case query matches both "WiFi" in a title and "wifi" in a message, so letter case
    // is ignored. Conversation 3 comes before 1 because it is newer.
    Json found = ok("chat.search", {{"query", "WIFI"}});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["id"], idOf(3));
    // The message is returned whole with no ellipsis: 5 characters stand before the match and 21
    // after it, which is within what a snippet shows.
    EXPECT_EQ(found[0]["snippet"], "开机以后 wifi 图标一直转圈，网页也打不开，怎么办才好呢");
    EXPECT_EQ(found[1]["id"], idOf(1));
    // The match is in the title, so there is no message text to quote and the snippet is empty
    // rather than absent.
    EXPECT_EQ(found[1]["snippet"], "");
    EXPECT_EQ(found[1]["title"], "WiFi keeps dropping");
    EXPECT_EQ(ok("chat.search", {{"query", "新对话"}}), Json::array());  // not a title anybody gave

    // A long message shows the words around what was found, cut between characters.
    store({.id = idOf(4), .title = "t", .messages = {message(std::string(100, 'x') + "打印机" + std::string(100, 'y'))},
           .engine = "guide"});
    // Of the 100 characters on either side, 16 are kept before the match and 48 after, with an
    // ellipsis at both ends to show the cut.
    EXPECT_EQ(ok("chat.search", {{"query", "打印机"}})[0]["snippet"],
              "…" + std::string(16, 'x') + "打印机" + std::string(48, 'y') + "…");

    // Bounded: the newest conversations are read, and only so many rows returned.
    for (int n = 10; n < 10 + static_cast<int>(kSearchedChats) + 5; ++n)
        store({.id = idOf(n), .title = "printer " + std::to_string(n), .engine = "guide"});
    Json many = ok("chat.search", {{"query", "printer"}});
    // More conversations match than are returned, so the number of rows is exactly the cap.
    EXPECT_EQ(many.size(), kFoundChats);
    // The loop's last number is 10 + kSearchedChats + 4, which makes that conversation the newest
    // and the first row.
    EXPECT_EQ(many[0]["id"], idOf(10 + kSearchedChats + 4));
    EXPECT_EQ(ok("chat.search", {{"query", "WiFi"}}), Json::array());  // older than the newest 200
}

// Each row puts one file on the drive, or none, and loads it. A conversation that cannot be used
// must give a clear error, stay out of the list and keep its bytes.
TEST_F(ChatActionsTest, ConversationsThatCannotBeReadAreLeftAsTheyAre) {
    // A file of exactly `size` bytes holding the conversation `id`.
    auto padded = [](const std::string& id, std::size_t size) {
        // The last two bytes are the closing quote and brace, hence the 2 subtracted below. `size`
        // must be at least that much longer than the opening part, or the unsigned subtraction
        // wraps round.
        std::string text = R"({"id":")" + id + R"(","pad":")";
        return text + std::string(size - text.size() - 2, 'p') + "\"}";
    };
    // Two ids joined by a hyphen, the form in which a backup's name ends with its conversation's
    // id. The file's content carries just the second id, which is not the whole name, so the load
    // is refused.
    const std::string backupName = "20250102-000000-0000000000ff-20250101-000000-00000000000c";
    struct Case {
        std::string id;
        std::optional<std::string> content;
        std::string error;  // empty: it loads
    };
    // The first four ids are refused by their form alone, among them a path that leaves the
    // folder. The padded rows mark the size limit: one byte over is damaged, exactly at it loads.
    // An unknown key does not prevent loading.
    const std::vector<Case> cases = {
        {"../chat", std::nullopt, "无效的对话编号"},
        {"ABCDEF12", std::nullopt, "无效的对话编号"},
        {"1234567", std::nullopt, "无效的对话编号"},
        {"", std::nullopt, "无效的对话编号"},
        {"20250101-000000-000000000001", std::nullopt, "未找到此对话"},
        {"20250101-000000-000000000002", "{", kDamaged},
        {"20250101-000000-000000000003", R"({"id":"20250101-000000-000000000003","version":"3"})", kDamaged},
        {"20250101-000000-000000000004", R"({"id":"20250101-000000-000000000004","messages":{}})", kDamaged},
        {"20250101-000000-000000000005", R"({"id":"20250101-000000-000000000005","pending":[{"input":[]}]})", kDamaged},
        {"20250101-000000-000000000006", R"({"id":"20250101-000000-000000000006","version":1.5})", kDamaged},
        {"20250101-000000-000000000007", padded("20250101-000000-000000000007", kChatFileLimit + 1), kDamaged},
        {"20250101-000000-000000000008", padded("20250101-000000-000000000008", kChatFileLimit), ""},
        {"20250101-000000-000000000009", R"({"id":"20250101-000000-000000000009","version":4,"unknown":[1]})", ""},
        // Only the conversation its name gives: another id, none, or one that could never be a name.
        {"20250101-000000-00000000000a", R"({"id":"20250101-000000-000000000009","version":4})", kDamaged},
        {"20250101-000000-00000000000b", R"({"version":4})", kDamaged},
        {"20250101-000000-00000000000c", R"({"id":"","version":4})", kDamaged},
        {"20250101-000000-00000000000d", R"({"id":"CON","version":4})", kDamaged},
        {backupName, R"({"id":"20250101-000000-00000000000c","version":4})", kDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Rows without content write nothing. For the badly formed ids this also keeps the test
        // from using them as a path.
        if (c.content) drive.write("data/chat/" + c.id + ".json", *c.content);
        auto loaded = loadChat(drive, c.id);
        EXPECT_EQ(loaded ? "" : loaded.error().message, c.error);
        if (c.content) {
            // Loading must not repair, rename or rewrite the file, whether the load worked or not.
            EXPECT_EQ(file(c.id), *c.content);
        }
        if (loaded) {
            EXPECT_EQ(loaded->drive, &drive);
        }
        if (!c.error.empty() && c.error != "无效的对话编号") {
            // The action passes on the same error as loadChat, so a page can tell a missing
            // conversation from a damaged one.
            EXPECT_EQ(error("chat.read", {{"session_id", c.id}}), c.error);
        }
    }
    std::vector<std::string> listed;
    for (const Json& row : ok("chat.list")) listed.push_back(row["id"]);
    // The list keeps to the two files that load, the later id first. Files that failed above are
    // left out without an error.
    EXPECT_EQ(listed, (std::vector<std::string>{"20250101-000000-000000000009", "20250101-000000-000000000008"}));
    // Checked once more after the reads and the listing, since those too must leave a refused file
    // alone.
    EXPECT_EQ(file("20250101-000000-00000000000c"), R"({"id":"","version":4})");
}

TEST_F(ChatActionsTest, SendChecksVersionAndMessageBeforeAnythingChanges) {
    Json conversation = ok("chat.start");
    const std::string id = conversation["id"];
    const std::string before = file(id);
    struct Case {
        Json expectedVersion;
        Json message;
        std::string error;
    };
    const std::string tooShort = "请输入简短的问题（最多 8000 字节）";
    // The first three rows fail on the version: a string, none at all, and a number ahead of the
    // stored 1. The others have the right version and fail on the message, including one made of
    // spaces, among them the wide CJK space, and one of 8001 bytes.
    const std::vector<Case> cases = {
        {"1", "你好", kVersionChanged},
        {nullptr, "你好", kVersionChanged},
        {2, "你好", kVersionChanged},
        {1, " \t\n　", tooShort},
        {1, nullptr, tooShort},
        {1, 42, tooShort},
        {1, std::string(8001, 'a'), tooShort},
    };
    for (const Case& c : cases) {
        // Cuts the message short, so that the 8001-byte row does not fill the test's output.
        SCOPED_TRACE(c.expectedVersion.dump() + " " + c.message.dump().substr(0, 20));
        Json input = {{"session_id", id}, {"message", c.message}, {"engine", "guide"}};
        // A null in the table means the key is left out, which tests a request without a version
        // rather than one with a null version.
        if (!c.expectedVersion.is_null()) input["expected_version"] = c.expectedVersion;
        EXPECT_EQ(error("chat.send", input), c.error);
    }
    EXPECT_EQ(file(id), before);
    // The checks come before any engine runs, so a refused message has started no action on the
    // computer.
    EXPECT_TRUE(fake.ran.empty());
    // An id that is a number gets the same error as a badly formed text id.
    EXPECT_EQ(error("chat.send", {{"session_id", 7}, {"expected_version", 1}, {"message", "x"}}), "无效的对话编号");
}

TEST_F(ChatActionsTest, SendStoresTheMessageAnswersAndSavesTwice) {
    Json conversation = ok("chat.start");
    // Exactly thirty characters. The title keeps the first 23 and adds an ellipsis, 24 in all,
    // while the message itself is stored whole.
    const std::string thirty = "我的电脑开机很慢而且经常卡顿请帮我检查一下原因谢谢你们啊啊啊";
    Json answered = send(conversation, "  " + thirty + "\n");
    // From 1 to 2 when the message is stored, then to 3 with the answer.
    EXPECT_EQ(answered["version"], 3);
    EXPECT_EQ(answered["title"], "我的电脑开机很慢而且经常卡顿请帮我检查一下原因…");  // 24 with the ellipsis
    EXPECT_EQ(answered["title_id"], "");
    EXPECT_EQ(answered["engine"], "guide");
    EXPECT_EQ(answered["messages"][0]["role"], "user");
    // The surrounding spaces and the line break are removed before the message is stored.
    EXPECT_EQ(answered["messages"][0]["text"], thirty);
    // A slow start is a matter of startup items first.
    EXPECT_EQ(fake.ran, (std::vector<std::string>{"startup.inspect", "system.inspect", "processes.inspect"}));
    EXPECT_EQ(Json::parse(file(answered["id"])), answered);

    Json second = send(answered, std::string(8000, 'b'));  // exactly 8000 bytes is accepted
    EXPECT_EQ(second["version"], 5);
    // The first ordinary message has already named the conversation, so later ones do not rename
    // it.
    EXPECT_EQ(second["title"], answered["title"]);

    // A command names nothing: the first message that is no command does.
    Json slash = send(ok("chat.start"), "/体检");
    // The program's title and its id both stay after a command, which leaves the next message free
    // to name the conversation.
    EXPECT_EQ(slash["title"], "新对话");
    EXPECT_EQ(slash["title_id"], "text.chat.untitled");
    EXPECT_EQ(slash["messages"][1]["action"], "system.inspect");
    Json named = send(slash, "Why is my laptop suddenly so slow today");
    // 23 characters would end inside a word, at "Why is my laptop sudden", so the cut moves back
    // to the last whole word. The Chinese title above has no spaces and is cut at the full length.
    EXPECT_EQ(named["title"], "Why is my laptop…");  // cut after a whole word
    EXPECT_EQ(named["title_id"], "");
    EXPECT_EQ(send(named, "another question")["title"], "Why is my laptop…");
}

// A notice names, and offers as buttons, only the engines that can answer here instead: the guide
// after a model's engine failed (and the cloud where the agent is missing, as its own failure says),
// nothing after the guide's own checks or a command failed, which every engine runs alike.
TEST_F(ChatActionsTest, AnEngineErrorBecomesANoticeThatOffersOnlyWhatWorksHere) {
    const std::string guideSuffix = "。你可以切换维护向导，继续使用本地工具。";
    struct Case {
        Json engine;
        std::string message;
        std::string detail;
        std::string storedEngine;
        std::string textID;
        std::string suffix;
        Json choices;
    };
    // The one choice shared by most rows, and the second of two where the agent is missing.
    const Json guide = {{"engine", "guide"}};
    // A missing engine and an empty one both mean "pico", even though the new conversation was
    // stored with the guide. In the last two rows the failing check would fail under another
    // engine too, so no choices are offered.
    const std::vector<Case> cases = {
        {nullptr, "电脑很慢", "此构建没有 PicoClaw，可切换Tamrik云直连", "pico", "text.chat.notice_guide", guideSuffix,
         Json{{{"engine", "cloud"}}, guide}},
        {"", "电脑很慢", "此构建没有 PicoClaw，可切换Tamrik云直连", "pico", "text.chat.notice_guide", guideSuffix,
         Json{{{"engine", "cloud"}}, guide}},
        {"cloud", "电脑很慢", "联网获取钱包，或填入已有钱包后再使用云端 AI", "cloud", "text.chat.notice_guide", guideSuffix,
         Json::array({guide})},  // no wallet on the drive
        {"local", "你好", "本盘离线模型尚未备齐或启动；可切换维护向导", "local", "text.chat.notice_guide", guideSuffix,
         Json::array({guide})},
        {"guide", "电脑很慢", "检测失败", "guide", "text.chat.notice_plain", "。", nullptr},
        {"pico", "/体检", "检测失败", "pico", "text.chat.notice_plain", "。", nullptr},
    };
    // Affects the last two rows, whose guide and command run this check. The other engines fail
    // for reasons of their own.
    fake.failing["system.inspect"] = "检测失败";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine.dump() + " " + c.message);
        // Gives a new conversation each round, because the one before has messages by now; that is
        // why version 1 can be fixed in the input.
        Json conversation = ok("chat.start");
        Json input = {{"session_id", conversation["id"]}, {"expected_version", 1}, {"message", c.message}};
        // As with the versions above, null stands for a key that is absent, which is a different
        // case from the empty string in the second row.
        if (!c.engine.is_null()) input["engine"] = c.engine;
        Json answered = ok("chat.send", input);
        EXPECT_EQ(answered["version"], 3);
        EXPECT_EQ(answered["engine"], c.storedEngine);
        const Json& notice = answered["messages"].back();
        EXPECT_EQ(notice["role"], "notice");
        EXPECT_EQ(notice["text"], c.detail + c.suffix);
        EXPECT_EQ(notice["text_id"], c.textID);
        EXPECT_EQ(notice["text_args"]["detail"], c.detail);
        // A notice without choices has no such key at all. The default turns that into null, which
        // is what the last two rows expect.
        EXPECT_EQ(notice.value("choices", Json()), c.choices);
    }
    // The engine's own message id goes with the notice, so that a page can show it in English.
    Json conversation = ok("chat.start");
    // The engine is left out, so the missing agent answers with its failure. That failure has a
    // message id, which the plain texts of the fake actions above do not have.
    Json answered = ok("chat.send", {{"session_id", conversation["id"]}, {"expected_version", 1}, {"message", "hi"}});
    EXPECT_EQ(answered["messages"].back()["text_args"],
              (Json{{"detail", "此构建没有 PicoClaw，可切换Tamrik云直连"}, {"detail_id", "error.guide.no_pico"}}));
}

// Texts the program wrote carry their id and values into the file; a conversation stored before
// they did reads as it was, with its Chinese texts alone.
TEST_F(ChatActionsTest, MessageIdsAreStoredBesideTheTextsAndOldConversationsStillRead) {
    Json conversation = ok("chat.start");
    send(conversation, "/rescue");
    Json stored = Json::parse(file(conversation["id"]));
    EXPECT_EQ(stored["messages"][1]["text_id"], "text.slash.rescue");
    // A text without values still stores an empty object, so that an id comes together with its
    // arguments.
    EXPECT_EQ(stored["messages"][1]["text_args"], Json::object());
    EXPECT_FALSE(stored["messages"][0].contains("text_id"));  // the user's own words have none

    const std::string old = "20250101-000000-0000000000aa";
    // Written by hand instead of through saveChat, because the file must lack the text ids that a
    // save would put beside new texts.
    drive.write("data/chat/" + old + ".json",
                R"({"id":")" + old + R"(","title":"旧","version":2,"updated_at":"","engine":"guide",)"
                R"("messages":[{"id":"m1","role":"notice","text":"检测失败。你可以切换维护向导或本盘离线 AI，继续使用本地工具。"}],)"
                R"("pending":[]})");
    Json read = ok("chat.read", {{"session_id", old}});
    // The whole object is compared, so reading must not add an id or arguments to a message that
    // was stored without them.
    EXPECT_EQ(read["messages"][0], (Json{{"id", "m1"}, {"role", "notice"}, {"text", "检测失败" + kNoticeSuffix}}));
}

TEST_F(ChatActionsTest, ProgressShowsTheGrowingConversationOnlyWhileItIsAnswered) {
    Json conversation = ok("chat.start");
    const Json progress = {{"session_id", conversation["id"]}};
    // No answer is being made, and the action reports that with null instead of an error.
    EXPECT_EQ(ok("chat.progress", progress), Json());
    std::vector<std::vector<std::string>> seen;
    // Asks for progress from inside a running check, the moment at which a page would ask. The
    // roles are copied because the snapshot grows from one check to the next.
    fake.during = [&](const std::string&) {
        std::vector<std::string> roles;
        Json snapshot = ok("chat.progress", progress);
        for (const Json& message : snapshot["messages"]) roles.push_back(message["role"]);
        seen.push_back(roles);
    };
    send(conversation, "电脑很慢，网络也不好");
    // Three checks run. The first sees the user's message alone, and each later one also sees the
    // result of the check before it.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"user"}, {"user", "action"}, {"user", "action", "action"}}));
    EXPECT_EQ(ok("chat.progress", progress), Json());

    // A save that fails after the engine ran leaves no snapshot either.
    fake.during = [&](const std::string&) {
        // Puts a plain file where the backup folder belongs. A save keeps a copy of the file it
        // replaces, so the save of the answer fails, while the message was already saved before
        // the check ran.
        std::filesystem::remove_all(drive / "data/backups");
        drive.write("data/backups", "not a folder");
    };
    // The version is read afresh, as the first send has raised it above the one in `conversation`.
    Json current = ok("chat.read", progress);
    EXPECT_FALSE(run("chat.send", {{"session_id", conversation["id"]},
                                   {"expected_version", current["version"]},
                                   {"message", "电脑很慢"},
                                   {"engine", "guide"}}));
    // The snapshot must go on the failing path too; otherwise the page would show an answer in
    // progress that nobody is writing.
    EXPECT_EQ(ok("chat.progress", progress), Json());
    EXPECT_EQ(error("chat.progress", {{"session_id", "../x"}}), "无效的对话编号");
}

TEST_F(ChatActionsTest, ASaveOverTheReadLimitIsRefusedAndTheFileKept) {
    ChatSession session{.id = "20250101-000000-00000000000a", .title = "t", .engine = "guide"};
    // One message with empty text, to be filled with as many bytes as are needed to reach the
    // limit.
    session.messages.push_back({.id = "m", .role = "assistant", .text = ""});
    // Pad the one message so that the next save is exactly at the limit.
    ChatSession probe = session;
    // Saved as version 2, the same number the padded session gets below. Differing digits would
    // change the file's length and spoil the count.
    probe.version = 1;
    probe.updatedAt = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(saveChat(drive, probe));
    const std::size_t base = file(session.id).size();
    // Each x takes one byte in the JSON, so adding the limit less `base` brings the file exactly
    // to the limit.
    session.messages[0].text = std::string(kChatFileLimit - base, 'x');
    session.version = 1;
    ASSERT_TRUE(saveChat(drive, session));
    EXPECT_EQ(file(session.id).size(), kChatFileLimit);
    // The same limit holds for reading and saving: whatever a save accepts can be loaded again.
    EXPECT_TRUE(loadChat(drive, session.id));

    const std::string before = file(session.id);
    const std::string limit = "对话记录已达本盘上限（4 MiB），请新建对话后继续；本次内容未保存";
    // One more letter in the title makes the file a single byte too long.
    session.title = "tt";
    auto refused = saveChat(drive, session);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, limit);
    // The refused save leaves the session in memory at the version of the file, so it still
    // matches what is stored.
    EXPECT_EQ(session.version, 2);

    // Even the user's message no longer fits, so the first save of the send fails and the error
    // says that nothing was saved.
    EXPECT_EQ(error("chat.send", {{"session_id", session.id}, {"expected_version", 2}, {"message", "/救援"}}), limit);
    EXPECT_EQ(file(session.id), before);
    Json read = ok("chat.read", {{"session_id", session.id}});
    EXPECT_EQ(read["version"], 2);
    EXPECT_EQ(read["messages"].size(), 1u);
}

// The user's message fits and is stored; the answer would not fit. The error keeps its reason and
// says what was kept.
TEST_F(ChatActionsTest, AnAnswerThatCannotBeSavedSaysTheMessageWasKept) {
    ChatSession session{.id = "20250101-000000-00000000000a", .title = "t", .engine = "guide"};
    session.messages.push_back({.id = "m", .role = "assistant", .text = ""});
    ChatSession withMessage = session;  // as the first save of chat.send will write it
    // The file holds 1 when the send begins and 2 after its first save. Saving this copy from 1
    // therefore writes the same number.
    withMessage.version = 1;
    // The send below names no engine and so stores "pico". That is one letter shorter than
    // "guide", which would throw the size off by a byte.
    withMessage.engine = "pico";
    // The real id is not known in advance, but it has 28 characters, and only the length matters
    // for the measurement.
    withMessage.messages.push_back({.id = std::string(28, '0'), .role = "user", .text = "/救援"});
    ASSERT_TRUE(saveChat(drive, withMessage));
    // Pads the first message by what the measured file leaves free. The file with the user's
    // message then lands exactly on the limit, and the answer after it cannot fit.
    session.messages[0].text = std::string(kChatFileLimit - file(session.id).size(), 'x');
    // Replaces the measuring file with the padded conversation, which lacks the user's message and
    // is stored as version 1.
    store(session);

    EXPECT_EQ(error("chat.send", {{"session_id", session.id}, {"expected_version", 1}, {"message", "/救援"}}),
              "对话记录已达本盘上限（4 MiB），请新建对话后继续；你的消息已保存，本次回答未能保存");
    Json read = ok("chat.read", {{"session_id", session.id}});
    // Just the first of the two saves took place, so the version went from 1 to 2 and not to 3.
    EXPECT_EQ(read["version"], 2);
    EXPECT_EQ(read["messages"].back()["text"], "/救援");
    EXPECT_EQ(file(session.id).size(), kChatFileLimit);
}

// The drive fills up between the two saves of chat.send: the message is stored, the answer not.
TEST_F(ChatActionsTest, AFullDriveAtTheAnswerSaysTheMessageWasKept) {
    Json conversation = ok("chat.start");
    const std::string id = conversation["id"];
    // Counts the writes of conversation files after this point. The start above is already stored
    // and is not included.
    int saves = 0;
    fault = [&](platform::FileStep step, const std::filesystem::path& path) {
        // A save writes to a temporary file in the chat folder first. Checking the folder as well
        // as the name keeps writes to other places, such as the backups, out of the count.
        bool conversationSave = pathToUtf8(path.filename()).starts_with(".tamrik-save-") &&
                                pathToUtf8(path.parent_path().filename()) == "chat";
        // The counter is last in the condition, so it rises just for a matching write. The first
        // save passes, the second gets the drive-full code, and any later one would pass again.
        return step == platform::FileStep::Write && conversationSave && ++saves == 2 ? testing::kDriveFullCode : 0;
    };
    auto failed = run("chat.send", {{"session_id", id}, {"expected_version", 1}, {"message", "/救援"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "本盘空间不足，未能保存 data/chat/" + id + ".json；你的消息已保存，本次回答未能保存");
    // The reason comes by its own id and values, so that another language says the same, no more.
    EXPECT_EQ(failed.error().args, (MessageArgs{{"cause", "本盘空间不足，未能保存 data/chat/" + id + ".json"},
                                                {"cause_id", "error.chat.reason.drive_full"},
                                                {"cause.file", "data/chat/" + id + ".json"}}));
    Json read = ok("chat.read", {{"session_id", id}});
    EXPECT_EQ(read["version"], 2);
    EXPECT_EQ(read["messages"].back()["text"], "/救援");
}

// A card offers what its pending proposal runs, whatever text the file gives it.
TEST_F(ChatActionsTest, ACardShowsTheActionItsProposalRuns) {
    ChatSession session{.id = "20250101-000000-00000000000c", .engine = "guide"};
    // The proposal opens a tool, while the card below claims to save a report. What a confirmation
    // runs comes from here, so the card has to show this.
    session.pending.push_back({.id = "p1", .action = "tools.launch", .input = {{"tool_id", "task-manager"}}});
    session.messages.push_back(
        {.id = "m1", .role = "proposal", .text = "保存一份新的本盘体检报告", .action = "report.create", .proposalID = "p1"});
    // An ordinary answer that points to the same proposal. It must not come to look like a card
    // that can be confirmed.
    session.messages.push_back({.id = "m2", .role = "assistant", .text = "点这里", .proposalID = "p1"});
    store(session);

    Json read = ok("chat.read", {{"session_id", session.id}});
    // The stored text is replaced by one built from the proposal's action and its tool, so the
    // user agrees to what will actually run.
    EXPECT_EQ(read["messages"][0]["text"], "打开「Windows 任务管理器」。仅启动工具，不自动清理、卸载或安装驱动。");
    EXPECT_EQ(read["messages"][0]["action"], "tools.launch");
    EXPECT_EQ(read["messages"][0]["text_id"], "text.card.launch");
    EXPECT_EQ(read["messages"][0]["text_args"], (Json{{"tool", "Windows 任务管理器"}}));
    EXPECT_FALSE(read["messages"][1].contains("proposal_id"));  // only a card offers a confirmation
}

TEST_F(ChatActionsTest, ConfirmRunsTheProposalOnceAndOnlyWhenItSucceeds) {
    Json conversation = send(ok("chat.start"), "/报告");
    const std::string id = conversation["id"];
    const std::string proposal = conversation["pending"][0]["id"];
    // Starts from a valid confirmation and lets the argument overwrite single keys, so each row
    // below is wrong in exactly one respect.
    auto confirm = [&](const Json& extra) {
        Json input = {{"session_id", id}, {"expected_version", 3}, {"proposal_id", proposal}, {"confirmed", true}};
        for (auto& [key, value] : extra.items()) input[key] = value;
        return input;
    };
    const std::string before = file(id);
    fake.failing["report.create"] = "无法写入报告";
    struct Case {
        Json extra;
        std::string error;
    };
    // The first five rows are refused before anything runs: consent must be the boolean true, the
    // proposal must be waiting here, and the version must match. The last row is valid, and there
    // the action itself fails.
    const std::vector<Case> cases = {
        {{{"confirmed", "true"}}, "请确认页面展示的操作"},
        {{{"confirmed", false}}, "请确认页面展示的操作"},
        {{{"proposal_id", "nope"}}, "此操作已经完成或不属于当前对话"},
        {{{"proposal_id", 5}}, "此操作已经完成或不属于当前对话"},
        {{{"expected_version", 2}}, kVersionChanged},
        {Json::object(), "无法写入报告"},
    };
    for (const Case& c : cases) EXPECT_EQ(error("chat.confirm", confirm(c.extra)), c.error) << c.extra.dump();
    // A failed action is not recorded as done. The card goes on waiting at version 3, which is why
    // the same input can succeed below.
    EXPECT_EQ(file(id), before);
    // Six attempts reached the action once, in the last row. The input is the proposal's own, here
    // empty, with the confirmation added.
    EXPECT_EQ(fake.inputs, (std::vector<Json>{{{"confirmed", true}}}));

    fake.failing.clear();
    Json confirmed = ok("chat.confirm", confirm(Json::object()));
    // Confirming saves once, after the action has succeeded, so the version rises by 1 and not by
    // 2 as for a send.
    EXPECT_EQ(confirmed["version"], 4);
    EXPECT_EQ(confirmed["pending"], Json::array());
    const Json& messages = confirmed["messages"];
    // The user's command, the card, the action's result and a closing text.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1]["completed"], true);
    EXPECT_EQ(messages[2]["text"], "保存体检报告 · 实际执行完成");
    EXPECT_EQ(messages[2]["data"], (Json{{"ran", "report.create"}}));
    EXPECT_EQ(messages[3]["text"], "这一步已实际执行并验证，结果保存在本盘。");
    // The version is the current one, so it is the proposal's absence from the pending list that
    // prevents a second run.
    EXPECT_EQ(error("chat.confirm", confirm({{"expected_version", 4}})), "此操作已经完成或不属于当前对话");

    Json launch = send(confirmed, "/open task-manager");
    Json launched = ok("chat.confirm", {{"session_id", id}, {"expected_version", 6},
                                        {"proposal_id", launch["pending"][0]["id"]}, {"confirmed", true}});
    // The tool's id comes from the stored proposal; the request named just the proposal, so a page
    // cannot substitute another tool.
    EXPECT_EQ(fake.inputs.back(), (Json{{"tool_id", "task-manager"}, {"confirmed", true}}));
    EXPECT_EQ(launched["messages"].back()["text"],
              "系统已接受工具启动请求。后续操作由你在该工具中完成；尚未执行清理或驱动修复。");

    ChatSession foreign{.id = "20250101-000000-00000000000b", .engine = "guide"};
    // A proposal with an action that the chat does not offer for confirmation. Being in the file's
    // pending list is not enough to make it run.
    foreign.pending.push_back({.id = "p1", .action = "models.start"});
    store(foreign);
    EXPECT_EQ(error("chat.confirm", {{"session_id", foreign.id}, {"expected_version", 1}, {"proposal_id", "p1"},
                                     {"confirmed", true}}),
              "此操作不能由聊天确认执行");
}


TEST_F(ChatActionsTest, ADeclinedCardIsStoredAsRefusedAndCanNeverRun) {
    Json conversation = send(ok("chat.start"), "/报告");
    const std::string id = conversation["id"];
    const std::string proposal = conversation["pending"][0]["id"];
    // An empty proposal id stands for the waiting card, so most calls need to name just the
    // version.
    auto input = [&](std::int64_t version, const std::string& proposalID = "") {
        return Json{{"session_id", id}, {"expected_version", version},
                    {"proposal_id", proposalID.empty() ? proposal : proposalID}};
    };
    EXPECT_EQ(error("chat.refuse", input(2)), kVersionChanged);
    EXPECT_EQ(error("chat.refuse", input(3, "nope")), "此操作已经完成或不属于当前对话");

    // Declining is one save, from 3 to 4, and removes the proposal from the pending list.
    Json refused = ok("chat.refuse", input(3));
    EXPECT_EQ(refused["version"], 4);
    EXPECT_EQ(refused["pending"], Json::array());
    const Json& messages = refused["messages"];
    // The command, the declined card and the reply to the refusal.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["refused"], true);
    EXPECT_FALSE(messages[1].contains("completed"));
    EXPECT_EQ(messages[2]["role"], "assistant");
    EXPECT_EQ(messages[2]["text"], "好的，不执行「保存体检报告」。没有运行任何操作，本盘和电脑都没有改动。");
    EXPECT_EQ(messages[2]["text_id"], "text.chat.refused");
    // The refusal is kept in the file and not just in the reply, so it still holds when the
    // conversation is loaded again.
    EXPECT_EQ(Json::parse(file(id)), refused);
    EXPECT_EQ(ok("chat.read", {{"session_id", id}})["messages"][1]["refused"], true);

    // Neither a confirmation nor a second refusal gets past it, from a page that has not seen it yet or one that has.
    const std::string stored = file(id);
    Json confirm = input(4);
    confirm["confirmed"] = true;
    EXPECT_EQ(error("chat.confirm", confirm), "你已拒绝此操作，它不会再执行");
    EXPECT_EQ(error("chat.refuse", input(4)), "你已拒绝此操作，它不会再执行");
    EXPECT_EQ(file(id), stored);
    EXPECT_EQ(fake.ran, std::vector<std::string>{});

    // A file changed by hand to put the proposal back in the list still does not run it.
    Json edited = Json::parse(stored);
    // The proposal waits again by this list, but its card is still marked as refused, and that
    // mark decides.
    edited["pending"] = conversation["pending"];
    drive.write("data/chat/" + id + ".json", edited.dump());
    EXPECT_EQ(error("chat.confirm", confirm), "你已拒绝此操作，它不会再执行");
    EXPECT_EQ(fake.ran, std::vector<std::string>{});
}

TEST(Refusal, OnlyRefusalWordsAndPolitenessCount) {
    // Letter case, full-width letters, curly apostrophes, spaces and closing punctuation make no
    // difference, and polite words may surround the refusal.
    for (const char* refusal : {"不要", "不要。", "取消", " 取消！", "不用了", "算了吧", "不执行", "no", "No.", "ＮＯ",
                                "nope", "cancel", "Cancel that", "no, cancel that", "No thanks!", "don't", "Don’t run it",
                                "never mind", "不要了，谢谢", "不用了谢谢", "先不用了，谢谢！", "暂时不要", "取消吧，谢谢你",
                                "算了算了", "no thanks, not now", "No thank you.", "Not now, thanks", "maybe later",
                                "Thanks, but no", "nope, not for now", "cancel please", "Nah, thanks anyway"})
        EXPECT_TRUE(isRefusal(refusal)) << refusal;
    // Politeness alone declines nothing; a word that asks for something makes it a request.
    for (const char* other : {"", "谢谢", "thanks", "Thank you!", "不要安装别的，只保存报告", "取消启动项", "no internet",
                              "cancel my subscription", "nothing works", "不要紧，继续", "/报告", "yes", "确认",
                              "don't know why it is slow", "不要了，帮我看看网络", "no, check the disk instead",
                              "谢谢，帮我保存报告", "not sure", "later today it froze", "不用谢"})
        EXPECT_FALSE(isRefusal(other)) << other;
}

TEST_F(ChatActionsTest, ATypedRefusalDeclinesTheNewestWaitingCardInsteadOfReachingTheEngine) {
    // Two commands leave two cards: messages 1 and 3 are the cards, 0 and 2 the commands.
    Json conversation = send(send(ok("chat.start"), "/报告"), "/安装");
    ASSERT_EQ(conversation["pending"].size(), 2u);
    // Empties the record, so that what follows shows just the actions caused by the refusal.
    fake.ran.clear();
    Json answered = send(conversation, "不用了！");
    EXPECT_EQ(fake.ran, std::vector<std::string>{}) << "no engine ran";
    // The later card is gone and the earlier one still waits, so one refusal declines one card.
    EXPECT_EQ(answered["pending"], Json::array({conversation["pending"][0]}));
    const Json& messages = answered["messages"];
    // Four messages from before, then the typed refusal and the reply to it.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_FALSE(messages[1].contains("refused"));
    EXPECT_EQ(messages[3]["refused"], true);
    EXPECT_EQ(messages[4]["text"], "不用了！");
    EXPECT_EQ(messages[5]["text_id"], "text.chat.refused");

    Json again = send(answered, "no, cancel that");
    // The second refusal takes the card that is left, which leaves nothing waiting for the plain
    // "no" below.
    EXPECT_EQ(again["pending"], Json::array());
    EXPECT_EQ(again["messages"][1]["refused"], true);
    // With no card waiting, "no" is a message like any other.
    Json plain = send(again, "no");
    EXPECT_EQ(plain["messages"].back()["text_id"], "text.guide.triage");
}

TEST_F(ChatActionsTest, AStopKeepsTheWordsAlreadyWrittenMarkedAsStopped) {
    Json conversation = ok("chat.start");
    Context stopped = Context::background().withCancel();
    // Plays an agent that writes part of an answer and is then stopped. It returns an error as a
    // cancelled request would, without handing back the words it wrote.
    picoConversationHook = [&](const Context&, Drive&, ChatSession& session, const std::string&,
                               const std::string&) -> Expected<std::string> {
        PartialAnswer partial(session);
        // Each update carries the whole text so far, not the piece added since the last one.
        partial.update("请先");
        partial.update("请先点击体检");  // within the interval: not published, still kept
        stopped.cancel();
        return std::unexpected(Error{"context canceled"});
    };
    auto answered = chatSend(stopped, drive,
                             {{"session_id", conversation["id"]}, {"expected_version", 1}, {"message", "电脑很慢"},
                              {"engine", "pico"}},
                             fake.actions);
    // Cleared before the assertion, which leaves the test at once on failure; the hook would
    // otherwise keep references to variables of this test.
    picoConversationHook = {};
    ASSERT_TRUE(answered) << answered.error().message;
    const Json& last = (*answered)["messages"].back();
    // The words already written became the answer itself, so there is no separate stop notice
    // after them.
    EXPECT_EQ((*answered)["messages"].size(), 2u);
    EXPECT_EQ(last["role"], "assistant");
    EXPECT_EQ(last["text"], "请先点击体检\n\n（已停止：你中止了本次回答，以上是停止前已写出的部分。）");
    EXPECT_EQ(last["text_id"], "text.chat.stopped_answer");
    // The bare words are kept apart from the sentence about the stop, so that a page can put that
    // sentence in another language.
    EXPECT_EQ(last["text_args"], (Json{{"reply", "请先点击体检"}}));
    EXPECT_FALSE(last.contains("partial"));
    EXPECT_EQ(Json::parse(file(conversation["id"]))["messages"], (*answered)["messages"]);
}

// While an answer is being written, a read answers at once with the answer as far as it has come,
// and every other change of the conversation is refused at once: the answer's save would move the
// version on, so waiting for it could only end in the version conflict.
TEST_F(ChatActionsTest, WhileAnAnswerIsWrittenReadsAnswerAtOnceAndChangesAreRefused) {
    Json conversation = send(ok("chat.start"), "/报告");  // a card waits, to be confirmed or declined
    const std::string id = conversation["id"];
    const std::string proposal = conversation["pending"][0]["id"];
    // One entry for each action that changes a conversation. The id and version are added inside
    // the hook, since the version is known only once the message has been saved.
    const std::vector<std::pair<std::string, Json>> changes = {
        {"chat.send", {{"message", "再问一句"}, {"engine", "guide"}}},
        {"chat.retry", {{"engine", "guide"}}},
        {"chat.edit", {{"message", "改一下"}, {"engine", "guide"}}},
        {"chat.rename", {{"title", "新名字"}}},
        {"chat.delete", Json::object()},
        {"chat.refuse", {{"proposal_id", proposal}}},
        {"chat.confirm", {{"proposal_id", proposal}, {"confirmed", true}}},
    };
    Json read, listed;
    std::vector<std::string> refused;
    // The hook runs on the thread that answers: anything that waited for the answer would never return.
    picoConversationHook = [&](const Context&, Drive&, ChatSession& session, const std::string&,
                               const std::string&) -> Expected<std::string> {
        // The object lives just for this statement, yet the text it published must still be there
        // for the read that follows.
        PartialAnswer(session).update("请先");
        read = ok("chat.read", {{"session_id", id}});
        listed = ok("chat.list");
        // Copies each pair, so that adding keys does not alter the table, which is compared again
        // after the answer.
        for (auto [action, input] : changes) {
            input["session_id"] = id;
            // This is the version now stored, so a refusal cannot be put down to a stale number.
            input["expected_version"] = read["version"];
            auto result = run(action, input);
            // Kind, id and text must all match. An action that succeeds or fails for another
            // reason is not listed, and the comparison with the whole table then shows which one.
            if (!result && result.error().kind == ErrorKind::Conflict && result.error().id == "error.chat.answering" &&
                result.error().message == "上一条回答还在生成，请稍候或先停止")
                refused.push_back(action);
        }
        return std::string("请先点击体检");
    };
    Json answered = send(conversation, "电脑很慢", "pico");
    picoConversationHook = {};

    EXPECT_EQ(read["version"], 4);  // the user's message was saved before the engine ran
    EXPECT_EQ(read["answering"], true);
    EXPECT_EQ(read["messages"].back(), (Json{{"id", "partial"}, {"role", "assistant"}, {"text", "请先"}, {"partial", true}}));
    EXPECT_EQ(read["messages"][2]["text"], "电脑很慢");
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["version"], 4);
    std::vector<std::string> all;
    for (const auto& change : changes) all.push_back(change.first);
    // Compared in order, so all seven actions must have been refused, each exactly once.
    EXPECT_EQ(refused, all);

    // Once the answer is saved the file alone is read, also where a confirmation left its snapshot.
    EXPECT_EQ(answered["version"], 5);
    // With the answer saved, the reply has lost the answering mark and the partial message, and
    // equals what the send returned.
    EXPECT_EQ(ok("chat.read", {{"session_id", id}}), answered);
    ok("chat.confirm", {{"session_id", id}, {"expected_version", 5}, {"proposal_id", proposal}, {"confirmed", true}});
    // A confirmation keeps a snapshot while it runs as well. The comparison with the file shows
    // that none of it is left in a later read.
    EXPECT_EQ(ok("chat.read", {{"session_id", id}}), Json::parse(file(id)));
}

TEST_F(ChatActionsTest, RetryReplacesTheLastAnswerWithTheCardsItWaitedOn) {
    Json start = ok("chat.start");
    EXPECT_EQ(error("chat.retry", {{"session_id", start["id"]}, {"expected_version", 1}, {"engine", "guide"}}),
              "这个对话里还没有你发出的消息");
    Json first = send(start, "/救援");
    // One message that makes the guide run checks and also propose a report, so the answer to be
    // replaced has both results and a waiting card.
    Json conversation = send(first, "电脑很慢，帮我保存报告");
    ASSERT_EQ(conversation["pending"].size(), 1u);
    const std::size_t before = conversation["messages"].size();
    fake.ran.clear();
    auto retryInput = [&](const Json& at) {
        return Json{{"session_id", at["id"]}, {"expected_version", at["version"]}, {"engine", "guide"}};
    };
    // Version 3 was right after the first send; the second moved it to 5.
    EXPECT_EQ(error("chat.retry", {{"session_id", start["id"]}, {"expected_version", 3}, {"engine", "guide"}}),
              kVersionChanged);

    Json retried = ok("chat.retry", retryInput(conversation));
    // Like a send, a retry saves twice: once with the old answer taken away and once with the new
    // one.
    EXPECT_EQ(retried["version"], conversation["version"].get<int>() + 2);
    EXPECT_EQ(retried["messages"].size(), before);
    EXPECT_EQ(fake.ran, (std::vector<std::string>{"system.inspect", "processes.inspect"})) << "the engine ran again";
    // The earlier turn stays; the answer is new, with one new card and none of the old one's.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(retried["messages"][i], conversation["messages"][i]);
    EXPECT_NE(retried["messages"].back()["id"], conversation["messages"].back()["id"]);
    ASSERT_EQ(retried["pending"].size(), 1u);
    // The old proposal goes with its answer. A page still showing the old card holds an id that no
    // longer waits.
    EXPECT_NE(retried["pending"][0]["id"], conversation["pending"][0]["id"]);
    EXPECT_EQ(Json::parse(file(retried["id"])), retried);

    // Once its card ran, the answer holds a real write: it stays, and so does the card's result.
    Json confirmed = ok("chat.confirm", {{"session_id", retried["id"]}, {"expected_version", retried["version"]},
                                         {"proposal_id", retried["pending"][0]["id"]}, {"confirmed", true}});
    // Replacing the answer would erase the record of something that was really done, so both retry
    // and edit are refused from here on.
    const std::string ran = "上一轮回答里有你确认执行过的操作，不能重来；请发送新消息继续";
    EXPECT_EQ(error("chat.retry", retryInput(confirmed)), ran);
    Json edit = retryInput(confirmed);
    edit["message"] = "/体检";
    EXPECT_EQ(error("chat.edit", edit), ran);
    // A card confirmed after a later message puts its result into that message's answer.
    Json later = send(send(confirmed, "/报告"), "/救援");
    Json laterConfirmed = ok("chat.confirm", {{"session_id", later["id"]}, {"expected_version", later["version"]},
                                              {"proposal_id", later["pending"][0]["id"]}, {"confirmed", true}});
    EXPECT_EQ(error("chat.retry", retryInput(laterConfirmed)), ran);
}

TEST_F(ChatActionsTest, EditReplacesTheLastMessageAndWhatFollowedIt) {
    // Four messages at version 5: the first command with its answer, then the second with its
    // card.
    Json first = send(send(ok("chat.start"), "/救援"), "/报告");
    auto editInput = [&](const std::string& message) {
        return Json{{"session_id", first["id"]}, {"expected_version", first["version"]}, {"message", message},
                    {"engine", "guide"}};
    };
    // The new text is checked before the old turn is removed, so a bad edit does not cost the user
    // the answer; the file is compared next.
    EXPECT_EQ(error("chat.edit", editInput("   ")), "请输入简短的问题（最多 8000 字节）");
    EXPECT_EQ(Json::parse(file(first["id"])), first);

    Json edited = ok("chat.edit", editInput(" /体检 "));
    std::vector<std::string> texts;
    for (const Json& message : edited["messages"]) texts.push_back(message["role"].get<std::string>() + ":" +
                                                                   message["text"].get<std::string>());
    ASSERT_EQ(texts.size(), 4u);
    // The edited text takes the place of the old one at the same position, trimmed like a message
    // that is sent.
    EXPECT_EQ(texts[2], "user:/体检");
    // The message keeps its id, so it is still the same message to a page, with other words.
    EXPECT_EQ(edited["messages"][2]["id"], first["messages"][2]["id"]);
    EXPECT_EQ(edited["messages"][3]["action"], "system.inspect");
    EXPECT_EQ(edited["pending"], Json::array()) << "the card of the replaced answer waits no more";
    EXPECT_EQ(edited["title"], first["title"]) << "an edit leaves the title as it was";
    EXPECT_EQ(Json::parse(file(edited["id"])), edited);
}

}  // namespace
}  // namespace tamrik
