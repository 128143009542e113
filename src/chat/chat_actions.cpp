#include "chat/chat_actions.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>

#include "chat/agent_hook.h"
#include "chat/answering.h"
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

// The reason of a failed answer save without the failure's own last clause, which says that
// nothing was kept; the message after it says what was.
constexpr Message kFullDriveReason{ErrorKind::DriveFull, "error.chat.reason.drive_full", "本盘空间不足，未能保存 {file}"};
constexpr Message kTooLargeReason{ErrorKind::DriveFull, "error.chat.reason.too_large",
                                  "对话记录已达本盘上限（4 MiB），请新建对话后继续"};

// A save that fails after the user's message was stored: the reason stays, and the message says
// what was kept.
Error answerNotSaved(const Error& error) {
    Error reason = error;
    if (error.id == "error.drive.full") reason = errorOf(kFullDriveReason, error.args);
    if (error.id == "error.chat.too_large") reason = errorOf(kTooLargeReason, error.args);
    Error unsaved = errorOf({error.kind, "error.chat.answer_not_saved", "{cause}；你的消息已保存，本次回答未能保存"},
                            quoting("cause", reason.message, reason.id, reason.args));
    unsaved.systemCode = error.systemCode;
    return unsaved;
}

// A new conversation answers with the agent where it can run, else with the guide.
std::string firstEngine() { return picoConversationHook && picoUsableHook && picoUsableHook() ? "pico" : "guide"; }

// The newest conversation while nothing was written in it yet, so that "new chat" clicks do not pile up
// empty ones. One the user named is kept for what the name says, not reused.
std::optional<ChatSession> newestEmptyChat(Drive& drive) {
    std::optional<ChatSession> empty;
    auto visited = visitNewestChats(drive, [&empty](const ChatSession& session) {
        if (session.messages.empty() && session.pending.empty() && !session.titleID.empty()) empty = session;
        return false;
    });
    return visited ? empty : std::nullopt;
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

Expected<Json> confirmProposal(const Context& context, Drive& drive, ChatSession& session, const Json& input) {
    if (!inputConfirmed(input, "confirmed")) return fail(ErrorKind::Refused, "error.chat.confirm", "请确认页面展示的操作");
    const std::string proposalID = inputText(input, "proposal_id");
    // A declined card stays declined, whatever a page that has not seen it yet still shows.
    if (proposalRefused(session, proposalID)) return fail(kProposalRefused);
    auto proposal = std::find_if(session.pending.begin(), session.pending.end(),
                                 [&](const Proposal& p) { return p.id == proposalID; });
    if (proposal == session.pending.end()) return fail(kProposalGone);
    const std::string actionID = proposal->action;
    const ChatActions& actions = actionsOf(session);
    auto confirmable = actions.confirmable.find(actionID);
    if (confirmable == actions.confirmable.end()) return fail(kNotConfirmable);
    Json actionInput = proposal->input;
    actionInput["confirmed"] = true;
    auto data = actions.run(context, drive, actionID, actionInput);
    if (!data) return passOn(data);

    session.pending.erase(proposal);
    for (ChatMessage& message : session.messages)
        if (message.proposalID == proposalID) message.completed = true;
    if (auto appended = appendAction(session, actionID, std::move(*data)); !appended)
        return passOn(appended);
    if (auto answered = appendMessage(session, "assistant", confirmable->second.confirmedWording()); !answered)
        return passOn(answered);
    if (auto saved = saveChat(drive, session); !saved) return passOn(saved);
    return toJson(session);
}

// Whether a change of a conversation answers the user's last message, and so holds the conversation
// for as long as its engine runs.
enum class Answers : bool { No, Yes };

// A change of a conversation: under its lock in this process and across processes, and only of the
// version the caller saw. While an answer is being written here, any other change is refused at
// once: the answer's save moves the version on, so it could only end in the version conflict.
Expected<Json> changeChat(Drive& drive, const Json& input, const ChatActions& actions, Answers answers,
                          const std::function<Expected<Json>(ChatSession&)>& change) {
    const std::string sessionID = inputText(input, "session_id");
    // Checked before the locks too, so that none is made for a key that can never load.
    if (!std::regex_match(sessionID, sessionIDPattern())) return fail(kBadSessionID);
    std::optional<AnswerClaim> claim = answers == Answers::Yes ? AnswerClaim::take(drive, sessionID) : std::nullopt;
    if (answers == Answers::Yes ? !claim : answering(drive, sessionID)) return fail(kStillAnswering);
    MutexLock lock(drive.chatLock(sessionID));
    auto taken = tryLockChatFile(drive.root(), sessionID);
    if (!taken) return passOn(taken);
    if (!*taken)
        return fail(ErrorKind::Conflict, "error.chat.busy", "对话正在另一个 Tamrik 程序中更新，请稍后刷新；未执行操作");
    RecordLock held = std::move(**taken);
    auto session = loadChat(drive, sessionID);
    if (!session) return passOn(session);
    attachActions(*session, actions);
    auto expected = inputNumber(input, "expected_version");
    if (!expected || *expected != static_cast<double>(session->version)) return fail(kChatVersionConflict);
    return change(*session);
}

}  // namespace

// Under the lock of the set of conversations, in this process and across processes, so that calls
// that race each find the empty conversation the first one made.
Expected<Json> chatStart(Drive& drive) {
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

Expected<Json> chatList(Drive& drive) {
    Json rows = Json::array();
    auto visited = visitNewestChats(drive, [&rows](const ChatSession& session) {
        rows.push_back(chatRow(session));
        return rows.size() < kListedChats;
    });
    if (!visited) return passOn(visited);
    return rows;
}

Expected<Json> chatProgressSnapshot(Drive& drive, const Json& input) {
    const std::string sessionID = inputText(input, "session_id");
    if (!std::regex_match(sessionID, sessionIDPattern())) return fail(kBadSessionID);
    auto snapshot = publishedProgress(drive, sessionID);
    return snapshot ? toJson(*snapshot) : Json();
}

// No lock: files are only ever replaced whole, and an answer being written is shown as far as it
// has come rather than waited for.
Expected<Json> chatRead(Drive& drive, const Json& input, const ChatActions& actions) {
    const std::string sessionID = inputText(input, "session_id");
    auto session = loadChat(drive, sessionID);
    if (!session) return passOn(session);
    attachActions(*session, actions);
    if (!answering(drive, sessionID)) return toJson(*session);
    // The file holds the user's message, saved before the engine ran; the answer's snapshot holds
    // that version with what the engine has added since. A snapshot of another version is older
    // (one a confirmation left) or was just replaced by the saved answer.
    auto snapshot = publishedProgress(drive, sessionID);
    Json read = snapshot && snapshot->version == session->version ? toJson(*snapshot) : toJson(*session);
    read["answering"] = true;
    return read;
}

Expected<Json> chatSend(const Context& context, Drive& drive, const Json& input, const ChatActions& actions) {
    return changeChat(drive, input, actions, Answers::Yes, [&](ChatSession& session) { return sendMessage(context, drive, session, input); });
}

Expected<Json> chatConfirm(const Context& context, Drive& drive, const Json& input, const ChatActions& actions) {
    return changeChat(drive, input, actions, Answers::No, [&](ChatSession& session) { return confirmProposal(context, drive, session, input); });
}

Expected<Json> chatRefuse(Drive& drive, const Json& input, const ChatActions& actions) {
    return changeChat(drive, input, actions, Answers::No, [&](ChatSession& session) { return refuseAction(drive, session, input); });
}

Expected<Json> chatRetry(const Context& context, Drive& drive, const Json& input, const ChatActions& actions) {
    return changeChat(drive, input, actions, Answers::Yes, [&](ChatSession& session) { return retryAnswer(context, drive, session, input); });
}

Expected<Json> chatEdit(const Context& context, Drive& drive, const Json& input, const ChatActions& actions) {
    return changeChat(drive, input, actions, Answers::Yes, [&](ChatSession& session) { return editMessage(context, drive, session, input); });
}

Expected<Json> chatRename(Drive& drive, const Json& input, const ChatActions& actions) {
    return changeChat(drive, input, actions, Answers::No, [&](ChatSession& session) { return renameChat(drive, session, input); });
}

Expected<Json> chatDelete(Drive& drive, const Json& input, const ChatActions& actions) {
    return changeChat(drive, input, actions, Answers::No, [&](ChatSession& session) { return deleteChat(drive, session); });
}

}  // namespace tamrik
