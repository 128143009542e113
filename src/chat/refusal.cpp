#include "chat/refusal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "localai/guide.h"
#include "tools/maintenance_tools.h"

namespace tamrik {
namespace {

// The words of a refusal, in the compact form of isRefusal: no spaces, no punctuation, ASCII in lower
// case. A message made only of these, with at least one word that declines, is a refusal; the other
// words (politeness, particles) decline nothing on their own, and any word outside the list means the
// message asks for something.
struct RefusalWord {
    std::string_view text;
    bool declines;
};
constexpr RefusalWord kRefusalWords[] = {
    {"不", true},        {"不要", true},      {"不用", true},       {"不需要", true},     {"不必", true},
    {"取消", true},      {"算了", true},      {"不执行", true},     {"别执行", true},     {"不要执行", true},
    {"no", true},        {"nope", true},      {"nah", true},        {"cancel", true},     {"cancelit", true},
    {"cancelthat", true}, {"noneed", true},   {"dont", true},       {"dontrunit", true},  {"donotrunit", true},
    {"dontdoit", true},  {"nevermind", true}, {"notnow", true},     {"notyet", true},     {"notfornow", true},
    {"maybelater", true}, {"later", true},    {"skip", true},       {"skipit", true},
    {"了", false},       {"吧", false},       {"啦", false},        {"呀", false},        {"哦", false},
    {"先", false},       {"暂时", false},     {"谢谢", false},      {"谢了", false},      {"多谢", false},
    {"谢谢你", false},   {"谢谢您", false},   {"thanks", false},    {"thankyou", false},  {"thx", false},
    {"please", false},   {"fornow", false},   {"anyway", false},    {"but", false},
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
    // How far the message splits into refusal words: not at all, with politeness only, with a word
    // that declines. Every split is tried, since one word may begin another ("no" and "nope").
    enum Reach { None, Polite, Declined };
    std::vector<Reach> reached(compact.size() + 1, None);
    reached[0] = Polite;
    for (std::size_t at = 0; at < compact.size(); ++at) {
        if (reached[at] == None) continue;
        for (const RefusalWord& word : kRefusalWords)
            if (compact.compare(at, word.text.size(), word.text) == 0) {
                Reach& next = reached[at + word.text.size()];
                next = std::max(next, word.declines ? Declined : reached[at]);
            }
    }
    return reached.back() == Declined;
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
