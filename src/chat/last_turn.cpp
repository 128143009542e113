#include "chat/last_turn.h"

#include <algorithm>

namespace tamrik {

Expected<std::string> dropLastAnswer(ChatSession& session) {
    auto last = std::ranges::find(session.messages.rbegin(), session.messages.rend(), std::string("user"),
                                  &ChatMessage::role);
    if (last == session.messages.rend())
        return fail(ErrorKind::NotFound, "error.chat.nothing_to_redo", "这个对话里还没有你发出的消息");
    auto answer = last.base();  // the first message after the user's
    // A card confirmed after the user's last message has its result in the answer, though the card is older.
    const auto ranWrite = [&](const ChatMessage& m) {
        return m.completed || (m.role == "action" && !actionsOf(session).readOnly.contains(m.action));
    };
    if (std::any_of(answer, session.messages.end(), ranWrite))
        return fail(ErrorKind::Refused, "error.chat.answer_ran",
                    "上一轮回答里有你确认执行过的操作，不能重来；请发送新消息继续");
    for (auto message = answer; message != session.messages.end(); ++message)
        std::erase_if(session.pending, [&](const Proposal& p) { return p.id == message->proposalID; });
    std::string text = std::prev(answer)->text;
    session.messages.erase(answer, session.messages.end());
    return text;
}

}  // namespace tamrik
