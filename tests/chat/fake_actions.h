#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "actions/registry.h"
#include "chat/chat_session.h"
#include "support/temp_drive.h"

namespace tamrik::testing {

// The registry and dispatcher as chat sees them, with the real table's confirmable writes and
// actions that record their calls instead of touching the computer: each returns {"ran": id} unless the test makes it fail or answers
// for it.
struct FakeActions {
    std::vector<std::string> ran;
    std::vector<Json> inputs;
    std::map<std::string, std::string> failing;  // id to its error text
    std::function<void(const std::string& id)> during;  // called while an action runs
    ChatActions actions{
        .run = [this](const Context&, Drive&, const std::string& id,
                      const Json& input) -> Expected<Json> {
            ran.push_back(id);
            inputs.push_back(input);
            if (during) during(id);
            if (auto failure = failing.find(id); failure != failing.end()) return std::unexpected(Error{failure->second});
            return Json{{"ran", id}};
        },
        .name =
            [](const std::string& id) {
                static const std::map<std::string, std::string> names = {
                    {"system.inspect", "电脑体检"}, {"network.diagnose", "网络诊断"}, {"report.create", "保存体检报告"}};
                auto found = names.find(id);
                return found == names.end() ? id : found->second;
            },
        .readOnly = {"startup.inspect", "system.inspect", "network.inspect", "network.diagnose", "processes.inspect",
                     "resources.scan", "models.inspect", "reports.list", "drivers.inspect", "tools.catalog"},
        .confirmable = confirmableActions(),
    };
};

// A conversation in memory that reaches `fake`.
inline ChatSession sessionWith(const FakeActions& fake, const std::string& engine = "guide") {
    return ChatSession{.id = "20250101-000000-000000000001", .title = "新对话", .engine = engine, .actions = &fake.actions};
}

inline std::vector<std::string> roles(const ChatSession& session) {
    std::vector<std::string> list;
    for (const ChatMessage& message : session.messages) list.push_back(message.role);
    return list;
}

}  // namespace tamrik::testing
