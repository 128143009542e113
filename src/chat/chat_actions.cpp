#include "chat/chat_actions.h"

#include <algorithm>
#include <optional>
#include <regex>

#include "chat/agent_hook.h"
#include "chat/cloud_conversation.h"
#include "chat/guide_engine.h"
#include "chat/chat_manage.h"
#include "chat/last_turn.h"
#include "chat/refusal.h"
#include "chat/session_id.h"
#include "chat/way_on.h"
#include "core/text.h"
#include "core/title.h"
#include "drive/portable_path.h"
#include "drive/unique_id.h"
#include "settings/ui_settings.h"

namespace tamrik {
namespace {

constexpr std::size_t kListedChats = 60;
constexpr std::size_t kMessageBytes = 8000;
constexpr std::size_t kTitleCharacters = 24;
constexpr const char* kStoppedNotice = "已停止：你中止了本次回答，还没有写出任何回答。";

// Leaves no snapshot behind, however chat.send ends.
class ProgressRemoval {
public:
    ProgressRemoval(Drive& drive, std::string id) : progress_(chatProgress(drive)), id_(std::move(id)) {}
    ~ProgressRemoval() {
        // Only this conversation's lock holder publishes under its id, so the value read is the last.
        if (auto last = progress_.load(id_)) progress_.compareAndDelete(id_, *last);
    }
    ProgressRemoval(const ProgressRemoval&) = delete;
    ProgressRemoval& operator=(const ProgressRemoval&) = delete;

private:
    ConcurrentMap& progress_;
    std::string id_;
};

// A save that fails after the user's message was stored: the reason stays (up to its "；"), the
// rest says what was kept.
Error answerNotSaved(const Error& error) {
    Error unsaved = errorOf({error.kind, "error.chat.answer_not_saved", "{cause}；你的消息已保存，本次回答未能保存"},
                            {{"cause", error.message.substr(0, error.message.find("；"))}, {"cause_id", error.id}});
    unsaved.systemCode = error.systemCode;
    return unsaved;
}

// A new conversation answers with the agent where it can run, else with the guide.
std::string firstEngine() { return picoConversationHook && picoUsableHook && picoUsableHook() ? "pico" : "guide"; }

// The newest conversation while nothing was written in it yet, so that "new chat" clicks do not pile up
// empty ones.
std::optional<ChatSession> newestEmptyChat(Drive& drive) {
    std::optional<ChatSession> empty;
    auto visited = visitNewestChats(drive, [&empty](const ChatSession& session) {
        if (session.messages.empty() && session.pending.empty()) empty = session;
        return false;
    });
    return visited ? empty : std::nullopt;
}

// Under the lock of the set of conversations, in this process and across processes, so that calls
// that race each find the empty conversation the first one made.
Expected<Json> startChat(Drive& drive) {
    MutexLock lock(drive.chatLock(""));
    auto held = lockChatFolder(drive.root());
    if (!held) return passOn(held);
    if (auto empty = newestEmptyChat(drive)) {
        empty->engine = firstEngine();
        return toJson(*empty);
    }
    auto id = uniqueID(drive.clock());
    if (!id) return passOn(id);
    ChatSession session{
        .id = *id, .title = std::string(kUntitled), .titleID = std::string(kUntitledID), .engine = firstEngine()};
    auto saved = saveChat(drive, session);
    if (!saved) return passOn(saved);
    return toJson(session);
}

Expected<Json> listChats(Drive& drive) {
    Json rows = Json::array();
    auto visited = visitNewestChats(drive, [&rows](const ChatSession& session) {
        rows.push_back(chatRow(session));
        return rows.size() < kListedChats;
    });
    if (!visited) return passOn(visited);
    return rows;
}

Expected<Json> chatProgressSnapshot(Drive& drive, const std::string& sessionID) {
    if (!std::regex_match(sessionID, sessionIDPattern())) return fail(kBadSessionID);
    auto snapshot = chatProgress(drive).load(sessionID);
    if (!snapshot) return Json();
    // Our own compact JSON, so any size is expected; it goes through the one reader all the same.
    auto json = readJson(*snapshot, snapshot->size());
    auto session = json ? chatSessionFromJson(*json) : passOn(json);
    return toJson(session ? *session : ChatSession{});
}

// The trimmed message of a send or an edit.
Expected<std::string> typedMessage(const Json& input) {
    std::string message = trimSpace(inputText(input, "message"));
    if (message.empty() || message.size() > kMessageBytes)
        return fail(ErrorKind::InvalidInput, "error.chat.message_size", "请输入简短的问题（最多 8000 字节）");
    return message;
}

// What a stopped answer leaves: the words already written, marked as stopped, or a notice when none
// had come yet.
Expected<void> noteStop(ChatSession& session) {
    if (session.unfinishedAnswer.empty()) return appendMessage(session, "notice", wordingOf("text.chat.stopped", kStoppedNotice));
    return appendMessage(session, "assistant",
                         wordingOf("text.chat.stopped_answer", "{reply}\n\n（已停止：你中止了本次回答，以上是停止前已写出的部分。）",
                                   {{"reply", session.unfinishedAnswer}}));
}

// Answers `message`, the user's last message in the conversation: saved before the engine runs and
// again after it. A message that only declines, while a card waits, declines the newest card
// instead of reaching an engine.
Expected<Json> answerTurn(const Context& context, Drive& drive, ChatSession& session,
                          const std::string& message, const Json& input) {
    const bool command = message.starts_with("/");
    session.engine = inputText(input, "engine");
    if (session.engine.empty()) session.engine = "pico";
    if (auto saved = saveChat(drive, session); !saved) return passOn(saved);

    ProgressRemoval removal(drive, session.id);
    publishProgress(session);
    Expected<void> answered;
    if (command)
        answered = runSlash(context, drive, session, message);
    else if (!session.pending.empty() && isRefusal(message))
        answered = refuseProposal(session, session.pending.back().id);
    else if (session.engine == "cloud")
        answered = cloudConversation(context, drive, session, inputText(input, "model"), requestLanguage(drive, input));
    else
        answered = localConversation(context, drive, session, message, input);
    if (!answered) {
        // A cancelled request is the user's Stop (the page left) or the program's end: what was
        // finished stays, and so do the words of the answer written so far.
        Expected<void> noted;
        if (context.ended() == ContextEnd::Cancelled) {
            noted = noteStop(session);
        } else {
            WayOn way = wayOnAfter(drive.root(), session.engine, command, answered.error());
            noted = appendMessage(session, "notice", std::move(way.notice));
            if (noted) session.messages.back().choices = std::move(way.choices);
        }
        if (!noted) return passOn(noted);
    }
    session.unfinishedAnswer.clear();
    if (auto saved = saveChat(drive, session); !saved) return std::unexpected(answerNotSaved(saved.error()));
    return toJson(session);
}

Expected<Json> sendMessage(const Context& context, Drive& drive, ChatSession& session, const Json& input) {
    auto message = typedMessage(input);
    if (!message) return passOn(message);
    // The first message that is no command names the conversation, unless the user named it.
    if (!session.titleID.empty() && !message->starts_with("/")) {
        session.title = shortTitle(*message, kTitleCharacters);
        session.titleID.clear();
    }
    if (auto appended = appendMessage(session, "user", *message); !appended) return passOn(appended);
    return answerTurn(context, drive, session, *message, input);
}

// Retry: the last answer is replaced by a new answer to the same message.
Expected<Json> retryAnswer(const Context& context, Drive& drive, ChatSession& session, const Json& input) {
    auto message = dropLastAnswer(session);
    if (!message) return passOn(message);
    return answerTurn(context, drive, session, *message, input);
}

// Edit: the user's last message gets the new text, and what followed it is replaced by the new answer.
Expected<Json> editMessage(const Context& context, Drive& drive, ChatSession& session, const Json& input) {
    auto message = typedMessage(input);
    if (!message) return passOn(message);
    if (auto dropped = dropLastAnswer(session); !dropped) return passOn(dropped);
    session.messages.back().text = *message;
    return answerTurn(context, drive, session, *message, input);
}

Expected<Json> refuseAction(Drive& drive, ChatSession& session, const Json& input) {
    if (auto refused = refuseProposal(session, inputText(input, "proposal_id")); !refused)
        return passOn(refused);
    if (auto saved = saveChat(drive, session); !saved) return passOn(saved);
    return toJson(session);
}

Expected<Json> confirmProposal(const Context& context, Drive& drive, ChatSession& session, const Json& input,
                               const ChatActions& actions) {
    if (!inputConfirmed(input, "confirmed")) return fail(ErrorKind::Refused, "error.chat.confirm", "请确认页面展示的操作");
    const std::string proposalID = inputText(input, "proposal_id");
    // A declined card stays declined, whatever a page that has not seen it yet still shows.
    if (proposalRefused(session, proposalID)) return fail(kProposalRefused);
    auto proposal = std::find_if(session.pending.begin(), session.pending.end(),
                                 [&](const Proposal& p) { return p.id == proposalID; });
    if (proposal == session.pending.end()) return fail(kProposalGone);
    const std::string actionID = proposal->action;
    if (actionID != "tools.install" && actionID != "report.create" && actionID != "tools.launch")
        return fail(ErrorKind::Refused, "error.chat.not_confirmable", "此操作不能由聊天确认执行");
    Json actionInput = proposal->input;
    actionInput["confirmed"] = true;
    auto data = actions.run(context, drive, actionID, actionInput);
    if (!data) return passOn(data);

    session.pending.erase(proposal);
    for (ChatMessage& message : session.messages)
        if (message.proposalID == proposalID) message.completed = true;
    if (auto appended = appendAction(session, actionID, std::move(*data)); !appended)
        return passOn(appended);
    auto answered = appendMessage(session, "assistant",
                                  actionID == "tools.launch"
                                      ? wordingOf("text.chat.launch_confirmed",
                                                  "系统已接受工具启动请求。后续操作由你在该工具中完成；尚未执行清理或驱动修复。")
                                      : wordingOf("text.chat.confirmed", "这一步已实际执行并验证，结果保存在本盘。"));
    if (!answered) return passOn(answered);
    if (auto saved = saveChat(drive, session); !saved) return passOn(saved);
    return toJson(session);
}

// chat.read and the actions that change a conversation: under the conversation's lock, which is
// held across the whole engine run.
Expected<Json> lockedAction(const Context& context, Drive& drive, const std::string& id, const Json& input,
                            const ChatActions& actions) {
    const std::string sessionID = inputText(input, "session_id");
    // Checked before the lock too, so that no lock is made for a key that can never load.
    if (!std::regex_match(sessionID, sessionIDPattern())) return fail(kBadSessionID);
    MutexLock lock(drive.chatLock(sessionID));
    // A read needs no lock across processes: files are only ever replaced whole.
    std::optional<RecordLock> held;
    if (id != "chat.read") {
        auto taken = tryLockChatFile(drive.root(), sessionID);
        if (!taken) return passOn(taken);
        if (!*taken)
            return fail(ErrorKind::Conflict, "error.chat.busy", "对话正在另一个 Tamrik 程序中更新，请稍后刷新；未执行操作");
        held.emplace(std::move(**taken));
    }
    auto session = loadChat(drive, sessionID);
    if (!session) return passOn(session);
    session->actions = &actions;
    if (id == "chat.read") return toJson(*session);
    auto expected = inputNumber(input, "expected_version");
    if (!expected || *expected != static_cast<double>(session->version)) return fail(kChatVersionConflict);
    if (id == "chat.send") return sendMessage(context, drive, *session, input);
    if (id == "chat.retry") return retryAnswer(context, drive, *session, input);
    if (id == "chat.edit") return editMessage(context, drive, *session, input);
    if (id == "chat.refuse") return refuseAction(drive, *session, input);
    if (id == "chat.rename") return renameChat(drive, *session, input);
    if (id == "chat.delete") return deleteChat(drive, *session);
    return confirmProposal(context, drive, *session, input, actions);
}

}  // namespace

Expected<Json> chatAction(const Context& context, Drive& drive, const std::string& id, const Json& input,
                          const ChatActions& actions) {
    if (id == "chat.start") return startChat(drive);
    if (id == "chat.list") return listChats(drive);
    if (id == "chat.progress") return chatProgressSnapshot(drive, inputText(input, "session_id"));
    if (id == "chat.search") return searchChats(drive, input);
    if (id == "chat.read" || id == "chat.send" || id == "chat.confirm" || id == "chat.refuse" || id == "chat.retry" ||
        id == "chat.edit" || id == "chat.rename" || id == "chat.delete")
        return lockedAction(context, drive, id, input, actions);
    return fail(kUnsupportedAction, {{"action", id}});
}

}  // namespace tamrik
