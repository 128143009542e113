// How people write their problems, in both languages: each phrasing runs the checks of its problem,
// or gets the problems to choose from, and never only a canned line.
#include <gtest/gtest.h>

#include <algorithm>

#include "chat/guide_engine.h"
#include "fake_actions.h"

namespace tamrik {
namespace {

// This and kPlan stand in a row's checks where action ids would be. They are no ids themselves:
// expectAnswered looks for them first and then expects that nothing ran.
constexpr const char* kTriage = "triage";  // no check names the problem: the common ones are offered
constexpr const char* kPlan = "plan";      // a plan without a check here, with its first step offered

// One row of the tables: what a user writes and what the guide must do with it.
struct Phrasing {
    std::string text;
    // Must not be empty, because expectAnswered reads the first entry to choose its branch. A
    // marker is looked for only in that first place, so one put after an id would be searched for
    // as an action and fail.
    std::vector<std::string> checks;  // each must run; or kTriage / kPlan alone
};

// The listed checks are a minimum, so a new keyword that starts one more check doesn't break a
// row, whereas dropping a listed one does. "ＷＩＦＩ 老掉线" is in full-width letters and must match like
// ordinary ones. A row that ends in kTriage or kPlan is stricter: there any check that runs is a
// failure.
const std::vector<Phrasing> kChinese = {
    {"我的电脑特别慢，怎么办", {"system.inspect", "processes.inspect"}},
    {"开机特别慢，要等好几分钟", {"startup.inspect"}},
    {"上不了网了", {"network.diagnose"}},
    {"连不上网，WiFi 显示已连接", {"network.diagnose"}},
    {"家里没网了，手机能上电脑不能", {"network.diagnose"}},
    {"网页打不开，但是QQ能用", {"network.diagnose"}},
    {"C盘满了，变成红色的了", {"system.inspect"}},
    {"电脑提示磁盘空间不足", {"system.inspect"}},
    {"右下角老是弹窗广告", {"startup.inspect", "processes.inspect"}},
    {"浏览器主页被改了", {"startup.inspect"}},
    {"风扇很响，声音很大", {"system.inspect", "processes.inspect"}},
    {"玩游戏的时候经常死机", {"system.inspect", "processes.inspect"}},
    {"电脑老是自动重启", {"system.inspect"}},
    {"电脑没声音了", {"drivers.inspect"}},
    {"打印机连不上", {"drivers.inspect"}},
    {"U盘插上去认不出来", {"drivers.inspect"}},
    {"摄像头用不了", {"drivers.inspect"}},
    {"蓝牙耳机连不上", {"drivers.inspect"}},
    {"笔记本发热严重", {"system.inspect"}},
    {"打开程序很卡", {"system.inspect", "processes.inspect"}},
    {"电脑好卡", {"system.inspect", "processes.inspect"}},
    {"玩游戏卡得动不了", {"system.inspect", "processes.inspect"}},
    {"任务管理器里进程占用很高", {"processes.inspect"}},
    {"开机自启的软件太多", {"startup.inspect"}},
    {"装了个软件后出现很多广告", {"startup.inspect", "processes.inspect"}},
    {"电脑用久了越来越慢", {"system.inspect"}},
    {"看视频卡顿", {"processes.inspect"}},
    {"ＷＩＦＩ 老掉线", {"network.diagnose"}},
    {"宽带连不上", {"network.diagnose"}},
    {"DNS 解析失败", {"network.diagnose"}},
    {"网速特别慢", {"network.diagnose", "processes.inspect"}},
    {"硬盘灯一直亮，很卡", {"system.inspect"}},
    {"内存占用 90% 以上", {"system.inspect", "processes.inspect"}},
    {"开机慢而且有弹窗", {"startup.inspect", "processes.inspect"}},
    {"有个来路不明的程序一直在运行", {"startup.inspect", "processes.inspect"}},
    {"帮我体检一下", {"system.inspect"}},
    {"看看盘里有什么工具", {"resources.scan"}},
    {"驱动装不上", {"drivers.inspect"}},
    {"网卡驱动没了", {"network.diagnose", "drivers.inspect"}},
    {"电脑卡死不动了", {"system.inspect", "processes.inspect"}},
    {"磁盘空间满了", {"system.inspect"}},
    {"有设备不能用", {"drivers.inspect"}},
    {"其他问题", {"system.inspect"}},
    {"你好", {kTriage}},
    {"在吗", {kTriage}},
    {"帮我看看", {kTriage}},
    {"开不了机", {kPlan}},
    {"文件丢了", {kPlan}},
};

// Same rules as the Chinese table. Capitals don't matter here ("MY INTERNET IS DOWN" must run
// network.diagnose), although slash commands are case sensitive. Related words must be kept apart:
// "Slow boot on Windows 11" needs the startup check, while "It won't start" must run nothing and
// get a plan.
const std::vector<Phrasing> kEnglish = {
    {"my computer is slow", {"system.inspect", "processes.inspect"}},
    {"My PC is really slow lately", {"system.inspect", "processes.inspect"}},
    {"it takes minutes to boot up", {"startup.inspect"}},
    {"Slow boot on Windows 11", {"startup.inspect", "system.inspect"}},
    {"I can't get online", {"network.diagnose"}},
    {"No internet access but wifi is connected", {"network.diagnose"}},
    {"Web pages won't load", {"network.diagnose"}},
    {"my C drive is full", {"system.inspect"}},
    {"Low disk space warning", {"system.inspect"}},
    {"my browser keeps showing pop-up ads", {"startup.inspect", "processes.inspect"}},
    {"Homepage changed by itself", {"startup.inspect"}},
    {"The fan is very loud", {"system.inspect", "processes.inspect"}},
    {"Laptop overheating", {"system.inspect"}},
    {"Computer freezes randomly", {"system.inspect", "processes.inspect"}},
    {"PC keeps crashing", {"system.inspect"}},
    {"It restarts by itself", {"system.inspect"}},
    {"No sound from the speakers", {"drivers.inspect"}},
    {"Printer not working", {"drivers.inspect"}},
    {"USB stick not recognized", {"drivers.inspect"}},
    {"Webcam doesn't work", {"drivers.inspect"}},
    {"Bluetooth headphones won't connect", {"drivers.inspect"}},
    {"High CPU usage all the time", {"processes.inspect"}},
    {"Everything lags", {"processes.inspect"}},
    {"Too many startup programs", {"startup.inspect"}},
    {"Strange programs appeared after I downloaded something", {"startup.inspect", "processes.inspect"}},
    {"DNS error in Chrome", {"network.diagnose"}},
    {"Wi-Fi keeps disconnecting", {"network.diagnose"}},
    {"The website won't open", {"network.diagnose"}},
    {"Out of memory errors", {"system.inspect"}},
    {"Hard disk almost full", {"system.inspect"}},
    {"Run a checkup", {"system.inspect"}},
    {"What tools are on the drive?", {"resources.scan"}},
    {"Network adapter has no driver", {"network.diagnose", "drivers.inspect"}},
    {"Ethernet connection not working", {"network.diagnose"}},
    {"Device not working after an update", {"drivers.inspect"}},
    {"MY INTERNET IS DOWN", {"network.diagnose"}},
    {"My disk is full", {"system.inspect"}},
    {"A device doesn't work", {"drivers.inspect"}},
    {"Pop-up ads or strange programs", {"startup.inspect", "processes.inspect"}},
    {"Something else", {"system.inspect"}},
    {"hello", {kTriage}},
    {"hi there", {kTriage}},
    {"can you help me?", {kTriage}},
    {"It won't start", {kPlan}},
    {"I lost files", {kPlan}},
};

// Runs one phrasing in a fresh conversation, so that no earlier message affects it. A failing
// ASSERT leaves only this function, and the calling loop goes on with the next phrasing; the trace
// tells which one failed.
void expectAnswered(const Phrasing& phrasing) {
    SCOPED_TRACE(phrasing.text);
    testing::TempDrive drive;
    testing::FakeActions fake;
    ChatSession session = testing::sessionWith(fake);
    ASSERT_TRUE(localConversation(Context::background(), drive, session, phrasing.text, Json::object()));
    const ChatMessage& answer = session.messages.back();
    // Holds for all three kinds of row: whatever was run or offered, the turn must close with an
    // assistant message.
    ASSERT_EQ(answer.role, "assistant");
    // Compares the characters, since the left side is a std::string, and not the addresses of the
    // two strings.
    if (phrasing.checks.front() == kTriage) {
        EXPECT_TRUE(fake.ran.empty());
        EXPECT_EQ(answer.textID, "text.guide.triage");
        // The count of offered problems is fixed here and again in EveryTriageChoiceLeadsOn, so
        // adding or removing one means changing both tests.
        EXPECT_EQ(answer.choices.size(), 8u);
    } else if (phrasing.checks.front() == kPlan) {
        EXPECT_TRUE(fake.ran.empty());
        EXPECT_EQ(answer.textID, "text.guide.answer");
        ASSERT_EQ(answer.choices.size(), 1u);
        // The plan's first step is a choice with a "next" entry, the same form in which the guide
        // offers a follow-up check after its findings.
        EXPECT_TRUE(answer.choices[0].contains("next"));
    } else {
        // Looks up each id on its own, so neither the order of the checks nor additional ones
        // matter. For "电脑好卡" both system.inspect and processes.inspect must be among those run.
        for (const std::string& check : phrasing.checks)
            EXPECT_NE(std::ranges::find(fake.ran, check), fake.ran.end()) << check;
    }
}

TEST(GuidePhrasings, ChinesePhrasingsRunTheirChecksOrAsk) {
    for (const Phrasing& phrasing : kChinese) expectAnswered(phrasing);
}

TEST(GuidePhrasings, EnglishPhrasingsRunTheirChecksOrAsk) {
    for (const Phrasing& phrasing : kEnglish) expectAnswered(phrasing);
}

// Each of the offered problems, sent back as the user's words in either language, runs checks or
// gets a plan: a button never leads back to the same question.
TEST(GuidePhrasings, EveryTriageChoiceLeadsOn) {
    testing::TempDrive drive;
    testing::FakeActions fake;
    ChatSession session = testing::sessionWith(fake);
    ASSERT_TRUE(localConversation(Context::background(), drive, session, "hello", Json::object()));
    // A copy, so the loop doesn't depend on the session's message list.
    Json choices = session.messages.back().choices;
    ASSERT_EQ(choices.size(), 8u);
    for (const Json& choice : choices) {
        // Each choice is tried in a conversation of its own, so a label must lead on by its own
        // words, without help from the greeting or from another choice.
        testing::FakeActions again;
        ChatSession next = testing::sessionWith(again);
        std::string label = choice["text"];
        ASSERT_TRUE(localConversation(Context::background(), drive, next, label, Json::object()));
        // Only the question itself is ruled out as an answer. Which checks run, or which plan is
        // given, is left open here; the phrasing tables cover that.
        EXPECT_NE(next.messages.back().textID, "text.guide.triage") << label;
    }
}

}  // namespace
}  // namespace tamrik
