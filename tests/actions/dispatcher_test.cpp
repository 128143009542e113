/*
 * Exercises the action registry and the dispatcher through their public calls. The registry tests
 * walk the action list and table and check rules that tie entries together, such as which writes a
 * chat may propose. The dispatcher tests pass an id and an input to runAction and read the Result,
 * or the JSON envelope made from it. No test leaves state for another, so their order does not
 * matter.
 */
#include "actions/dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include "actions/action_table.h"
#include "actions/registry.h"

namespace tamrik {
namespace {

// Builds a new Drive for each call, rooted at the system's shared temporary folder rather than at
// a folder of its own.
Result run(const std::string& id, const Json& input = Json::object()) {
    Drive drive(std::filesystem::temp_directory_path());
    return runAction(Context::background(), drive, id, input);
}

TEST(Registry, ThirtyEightUniqueActionsAndTenReadOnlyOnes) {
    std::set<std::string> ids;
    for (const Action& action : actionList()) ids.insert(action.id);
    // The list and the set of its ids must both hold 41: a repeated id would shrink only the set.
    EXPECT_EQ(actionList().size(), 41u);
    EXPECT_EQ(ids.size(), 41u);
    EXPECT_EQ(readOnlyActions().size(), 10u);
    for (const std::string& id : readOnlyActions()) EXPECT_TRUE(ids.contains(id)) << id;
    EXPECT_FALSE(readOnlyActions().contains("settings.ui.get"));  // read-only, yet not for models
}

// A chat card stands between a model and a write: a write a model may run unasked would skip it.
// The model's tool names every confirmable write, so each says what a model's call may propose.
TEST(Registry, TheChatConfirmsWritesThatNoModelRunsUnasked) {
    std::set<std::string> confirmable;
    for (const ActionEntry& entry : actionTable()) {
        if (!entry.chatCard) continue;
        confirmable.insert(entry.id);
        EXPECT_TRUE(entry.writes && !entry.modelMayRun) << entry.id;
        // The next test calls modelProposal without looking whether it is set, so it relies on
        // this.
        EXPECT_TRUE(entry.chatCard->modelProposal) << entry.id;
    }
    EXPECT_EQ(confirmable, (std::set<std::string>{"report.create", "tools.install", "tools.launch"}));
}

// What the model's tool offers for a card's arguments is what that card's proposals accept.
TEST(Registry, EveryArgumentTheModelIsOfferedMakesAProposal) {
    // Counts the checked values, because the loops below would also pass if no card offered
    // anything.
    int offered = 0;
    for (const ActionEntry& entry : actionTable()) {
        if (!entry.chatCard || !entry.chatCard->modelArguments) continue;
        const Json arguments = entry.chatCard->modelArguments();
        for (const auto& [name, schema] : arguments.items())
            for (const Json& value : schema.at("enum")) {
                ++offered;
                // The proposal must give back exactly the one argument it got, with nothing
                // dropped or added.
                EXPECT_EQ(entry.chatCard->modelProposal(Json{{name, value}}), (Json{{name, value}})) << entry.id;
            }
    }
    EXPECT_GT(offered, 1);
}

TEST(Dispatcher, UnknownIdsAreUnsupportedWithoutData) {
    // Ids match exactly: another case or one trailing space already makes an id unknown.
    for (const std::string id : {"foo", "", "System.Inspect", "system.inspect "}) {
        Result result = run(id);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.action, id);
        EXPECT_EQ(result.error, "不支持的动作：" + id);
        EXPECT_EQ(toJson(result), (Json{{"ok", false},
                                        {"action", id},
                                        {"error", "不支持的动作：" + id},
                                        {"error_id", "error.action.unsupported"},
                                        {"error_args", {{"action", id}}}}));
    }
}

TEST(Dispatcher, InstallNeedsTheBooleanTrueBeforeAnythingRuns) {
    const std::string message = "请先确认安装到本盘，操作不会修改电脑的软件配置";
    for (const Json& input : {Json::object(), Json{{"confirmed", false}}, Json{{"confirmed", "true"}},
                              Json{{"confirmed", 1}}}) {
        EXPECT_EQ(run("tools.install", input).error, message) << input.dump();
    }
    // Looks only for the absence of the confirmation message, since the installation may still
    // fail for another reason.
    EXPECT_NE(run("tools.install", {{"confirmed", true}}).error, message);
}

TEST(Dispatcher, SystemInspectSucceedsWithData) {
    Result result = run("system.inspect");
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.error.empty());
    EXPECT_TRUE(result.data.contains("volumes"));
    EXPECT_FALSE(toJson(result).contains("error"));
}

}  // namespace
}  // namespace tamrik
