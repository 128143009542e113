#include "chat/model_tool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "findings/finding.h"

namespace tamrik {
namespace {

constexpr std::size_t kEvidenceElements = 80;
constexpr std::size_t kEvidenceTextBytes = 16000;

// What the rules found, as the model reads it: the severity and the sentence.
Json findingSentences(const Json& findings) {
    Json sentences = Json::array();
    for (const Finding& finding : bySeverity(findingsFromJson(findings)))
        sentences.push_back(Json{{"severity", severityName(finding.severity)}, {"text", finding.wording.text}});
    return sentences;
}

Json refusal() { return Json{{"ok", false}, {"error", "该动作未开放给 AI；未执行"}}; }

// The proposal object, or the failure to record it.
Json proposed(ChatSession& session, const std::string& actionID, Json input) {
    auto outcome = propose(session, actionID, std::move(input));
    if (!outcome) return Json{{"ok", false}, {"error", outcome.error().message}};
    return Json{{"ok", true}, {"status", "requires_user_confirmation"}, {"executed", false}};
}

Json envelope(const std::string& actionID, const Expected<Json>& outcome, const Json& findings = nullptr) {
    Json json = {{"ok", outcome.has_value()}, {"action", actionID}};
    if (outcome && !outcome->is_null()) json["data"] = *outcome;
    if (!outcome && !outcome.error().message.empty()) json["error"] = outcome.error().message;
    if (!findings.is_null()) json["findings"] = findingSentences(findings);
    return json;
}

// A number as a double, written the shortest way: whole values as integers.
Json evidenceNumber(const Json& number) {
    double value = number.get<double>();
    if (std::trunc(value) == value && std::fabs(value) < 0x1p63) return static_cast<std::int64_t>(value);
    if (std::trunc(value) == value && value >= 0 && value < 0x1p64) return static_cast<std::uint64_t>(value);
    return value;
}

Json walk(const Json& node) {
    if (node.is_object()) {
        // The system inspection's record carries the program's version, which is no fact about
        // the computer.
        bool systemRecord = node.contains("cpu_threads") && node.contains("os") && !node["os"].is_null() &&
                            node.contains("version");
        std::map<std::string, const Json*> kept;
        for (auto& [key, value] : node.items())
            if (key != "portable_root" && key != "api_key" && key != "apiKey" && !(systemRecord && key == "version"))
                kept[key] = &value;
        if (systemRecord) kept["app_version"] = &node["version"];
        Json object = Json::object();
        for (auto& [key, value] : kept) object[key] = walk(*value);
        return object;
    }
    if (node.is_array()) {
        Json array = Json::array();
        for (std::size_t i = 0; i < std::min(node.size(), kEvidenceElements); ++i) array.push_back(walk(node[i]));
        return array;
    }
    if (node.is_string()) {
        const std::string& text = node.get_ref<const std::string&>();
        // A character cut in half becomes U+FFFD when the tree is written.
        return text.size() > kEvidenceTextBytes ? Json(text.substr(0, kEvidenceTextBytes)) : node;
    }
    if (node.is_number()) return evidenceNumber(node);
    return node;
}

}  // namespace

Json modelTool(const Context& context, Drive& drive, ChatSession& session,
               const std::string& actionID, const Json& input) {
    const ChatActions& actions = actionsOf(session);
    if (actions.readOnly.contains(actionID)) {
        auto outcome = actions.run(context, drive, actionID, input);
        if (outcome) {
            auto appended = appendAction(session, actionID, *outcome);
            if (!appended) return envelope(actionID, passOn(appended));
            return envelope(actionID, outcome, session.messages.back().findings);
        }
        return envelope(actionID, outcome);
    }
    auto confirmable = actions.confirmable.find(actionID);
    if (confirmable == actions.confirmable.end() || !confirmable->second.modelProposal) return refusal();
    auto proposal = confirmable->second.modelProposal(input);
    if (!proposal) return refusal();
    std::string toolID = inputText(*proposal, "tool_id");
    if (!toolID.empty() && actions.toolPresent && !actions.toolPresent(toolID))
        return Json{{"ok", false}, {"error", "这台电脑没有该系统工具；未执行"}};
    return proposed(session, actionID, std::move(*proposal));
}

std::string actionEvidence(const ChatMessage& message) {
    std::string evidence = compactJson(compactEvidence(message.data));
    if (message.findings.is_null()) return evidence;
    return evidence + "\n" + compactJson(compactEvidence(Json{{"findings", findingSentences(message.findings)}}));
}

std::string proposalEvidence(const ChatMessage& card) {
    const char* state = card.refused     ? "用户已拒绝，未执行；不要再次申请，除非用户主动要求"
                        : card.completed ? "用户已确认，已执行"
                                         : "等待用户确认，尚未执行";
    return "确认卡片 " + card.action + "（" + card.text + "）：" + state;
}

Json compactEvidence(const Json& value) {
    const std::string text = replyJson(value);
    auto tree = readJson(text, text.size());
    if (!tree) return nullptr;
    return walk(*tree);
}

}  // namespace tamrik
