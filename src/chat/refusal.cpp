#include "chat/refusal.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "localai/guide.h"
#include "tools/maintenance_tools.h"

namespace tamrik {
namespace {

// In the compact form of isRefusal: no spaces, no punctuation, ASCII in lower case.
constexpr std::string_view kRefusals[] = {
    "不",   "不要",   "不要了", "不用",    "不用了",   "不需要", "不需要了", "不必了",  "不了",
    "先不要", "先不用", "取消",   "取消吧",  "算了",     "算了吧", "不执行",   "别执行",  "不要执行",
    "no",   "nope",   "nah",    "cancel",  "cancelit", "cancelthat", "nocancel", "nocancelit", "nocancelthat",
    "nothanks", "nothankyou", "noneed", "nodont", "dont", "dontrunit", "donotrunit", "dontdoit", "nevermind",
};

// The matching form without its spaces and punctuation, ASCII and CJK alike.
std::string compactForm(std::string_view message) {
    static constexpr std::array<std::string_view, 6> kMarks = {"。", "、", "…", "‘", "’", "～"};
    const std::string form = matchingForm(message);
    std::string compact;
    for (std::size_t i = 0; i < form.size();) {
        auto byte = static_cast<unsigned char>(form[i]);
        if (byte < 0x80) {
            if (std::isalnum(byte)) compact += static_cast<char>(byte);
            ++i;
            continue;
        }
        auto mark = std::ranges::find_if(kMarks, [&](std::string_view m) { return form.compare(i, m.size(), m) == 0; });
        if (mark != kMarks.end()) {
            i += mark->size();
            continue;
        }
        compact += form[i++];
    }
    return compact;
}

}  // namespace

bool isRefusal(std::string_view message) {
    // Far longer than any refusal: not worth folding.
    if (message.size() > 64) return false;
    const std::string compact = compactForm(message);
    return std::ranges::find(kRefusals, compact) != std::ranges::end(kRefusals);
}

bool proposalRefused(const ChatSession& session, const std::string& proposalID) {
    return !proposalID.empty() && std::ranges::any_of(session.messages, [&](const ChatMessage& message) {
        return message.role == "proposal" && message.proposalID == proposalID && message.refused;
    });
}

// By value: callers may pass the id of a pending proposal, which is erased here.
Expected<void> refuseProposal(ChatSession& session, std::string proposalID) {
    if (proposalRefused(session, proposalID)) return fail(kProposalRefused);
    auto proposal = std::ranges::find(session.pending, proposalID, &Proposal::id);
    if (proposal == session.pending.end())
        return fail(kProposalGone);
    const std::string tool = inputText(proposal->input, "tool_id");
    const std::string name = tool.empty() ? actionsOf(session).name(proposal->action) : builtinToolName(tool);
    const std::string actionID = proposal->action;
    session.pending.erase(proposal);
    for (ChatMessage& message : session.messages)
        if (message.proposalID == proposalID) message.refused = true;
    return appendMessage(session, "assistant",
                         wordingOf("text.chat.refused", "好的，不执行「{name}」。没有运行任何操作，本盘和电脑都没有改动。",
                                   {{"name", name}, {"action", actionID}}));
}

}  // namespace tamrik
