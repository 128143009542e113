#include "chat/chat_actions.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <regex>

#include "chat/agent_hook.h"
#include "chat/cloud_conversation.h"
#include "chat/guide_engine.h"
#include "chat/session_id.h"
#include "core/text.h"
#include "drive/lock_tables.h"
#include "drive/portable_path.h"
#include "drive/unique_id.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"
#include "settings/ui_settings.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kListedChats = 60;
constexpr std::size_t kMessageBytes = 8000;
constexpr std::size_t kTitleCharacters = 24;
constexpr const char* kStoppedNotice = "已停止：你中止了本次回答，未完成的回答没有保存。";

// Leaves no snapshot behind, however chat.send ends.
class ProgressRemoval {
public:
    explicit ProgressRemoval(std::string key) : key_(std::move(key)) {}
    ~ProgressRemoval() {
        // Only this conversation's lock holder publishes under the key, so the value read is the last.
        if (auto last = chatProgress().load(key_)) chatProgress().compareAndDelete(key_, *last);
    }
    ProgressRemoval(const ProgressRemoval&) = delete;
    ProgressRemoval& operator=(const ProgressRemoval&) = delete;

private:
    std::string key_;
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
std::optional<ChatSession> newestEmptyChat(const fs::path& root) {
    auto folder = writablePath(root, {"data", "chat"});
    if (!folder) return std::nullopt;
    auto entries = platform::sortedEntries(*folder);
    if (!entries) return std::nullopt;
    for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
        if (!entry->name.ends_with(".json")) continue;
        auto session = loadChat(root, entry->name.substr(0, entry->name.size() - 5));
        if (!session) continue;
        if (session->messages.empty() && session->pending.empty()) return *session;
        return std::nullopt;
    }
    return std::nullopt;
}

// Under the lock of the set of conversations, in this process and across processes, so that calls
// that race each find the empty conversation the first one made.
Expected<Json> startChat(const fs::path& root) {
    std::lock_guard lock(rootLock(chatLocks(), chatKey(root, "")));
    auto held = lockChatFolder(root);
    if (!held) return passOn(held);
    if (auto empty = newestEmptyChat(root)) {
        empty->engine = firstEngine();
        return toJson(*empty);
    }
    auto id = uniqueID();
    if (!id) return passOn(id);
    ChatSession session{.id = *id, .title = "新对话", .engine = firstEngine()};
    auto saved = saveChat(root, session);
    if (!saved) return passOn(saved);
    return toJson(session);
}

Expected<Json> listChats(const fs::path& root) {
    auto folder = writablePath(root, {"data", "chat"});
    if (!folder) return passOn(folder);
    Json rows = Json::array();
    auto kind = platform::lookupNoFollow(*folder);
    if (!kind) return passOn(kind);
    if (*kind == platform::EntryKind::Missing) return rows;
    auto entries = platform::sortedEntries(*folder);
    if (!entries) return passOn(entries);
    // Ids begin with their creation time, so the greatest names are the newest conversations.
    for (auto entry = entries->rbegin(); entry != entries->rend() && rows.size() < kListedChats; ++entry) {
        if (!entry->name.ends_with(".json")) continue;
        auto entryKind = platform::lookupNoFollow(entry->path);
        if (!entryKind || *entryKind == platform::EntryKind::Directory || *entryKind == platform::EntryKind::Link)
            continue;
        auto session = loadChat(root, entry->name.substr(0, entry->name.size() - 5));
        if (!session) continue;
        rows.push_back(Json{{"id", session->id},
                            {"title", session->title},
                            {"updated_at", session->updatedAt},
                            {"version", session->version}});
    }
    return rows;
}

Expected<Json> chatProgressSnapshot(const fs::path& root, const std::string& sessionID) {
    if (!std::regex_match(sessionID, sessionIDPattern())) return fail(kBadSessionID);
    auto snapshot = chatProgress().load(chatKey(root, sessionID));
    if (!snapshot) return Json();
    // Our own compact JSON, so any size is expected; it goes through the one reader all the same.
    auto json = readJson(*snapshot, snapshot->size());
    auto session = json ? chatSessionFromJson(*json) : passOn(json);
    return toJson(session ? *session : ChatSession{});
}

Expected<Json> sendMessage(const Context& context, const fs::path& root, ChatSession& session, const Json& input) {
    const std::string message = trimSpace(inputText(input, "message"));
    if (message.empty() || message.size() > kMessageBytes) return fail(ErrorKind::InvalidInput, "error.chat.message_size", "请输入简短的问题（最多 8000 字节）");
    if (session.messages.empty()) session.title = leadingCharacters(message, kTitleCharacters);
    if (auto appended = appendMessage(session, "user", message); !appended) return passOn(appended);
    session.engine = inputText(input, "engine");
    if (session.engine.empty()) session.engine = "pico";
    if (auto saved = saveChat(root, session); !saved) return passOn(saved);

    ProgressRemoval removal(session.progressKey);
    publishProgress(session);
    Expected<void> answered;
    if (message.starts_with("/"))
        answered = runSlash(context, root, session, message);
    else if (session.engine == "cloud")
        answered = cloudConversation(context, root, session, inputText(input, "model"), requestLanguage(root, input));
    else
        answered = localConversation(context, root, session, message, input);
    if (!answered) {
        // A cancelled request is the user's Stop (the page left) or the program's end: what was
        // finished stays, the answer does not.
        const bool stopped = context.ended() == ContextEnd::Cancelled;
        auto noted = appendMessage(session, "notice",
                                   stopped ? wordingOf("text.chat.stopped", kStoppedNotice)
                                           : wordingOf("text.chat.notice",
                                                       "{detail}。你可以切换维护向导或本盘离线 AI，继续使用本地工具。",
                                                       detailOf(answered.error())));
        if (!noted) return passOn(noted);
    }
    if (auto saved = saveChat(root, session); !saved) return std::unexpected(answerNotSaved(saved.error()));
    return toJson(session);
}

Expected<Json> confirmProposal(const Context& context, const fs::path& root, ChatSession& session, const Json& input,
                               const ChatActions& actions) {
    if (!inputConfirmed(input, "confirmed")) return fail(ErrorKind::Refused, "error.chat.confirm", "请确认页面展示的操作");
    const std::string proposalID = inputText(input, "proposal_id");
    auto proposal = std::find_if(session.pending.begin(), session.pending.end(),
                                 [&](const Proposal& p) { return p.id == proposalID; });
    if (proposal == session.pending.end()) return fail(ErrorKind::NotFound, "error.chat.proposal_gone", "此操作已经完成或不属于当前对话");
    const std::string actionID = proposal->action;
    if (actionID != "tools.install" && actionID != "report.create" && actionID != "tools.launch")
        return fail(ErrorKind::Refused, "error.chat.not_confirmable", "此操作不能由聊天确认执行");
    Json actionInput = proposal->input;
    actionInput["confirmed"] = true;
    auto data = actions.run(context, root, actionID, actionInput);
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
    if (auto saved = saveChat(root, session); !saved) return passOn(saved);
    return toJson(session);
}

// chat.read, chat.send and chat.confirm: under the conversation's lock, which is held across the
// whole engine run.
Expected<Json> lockedAction(const Context& context, const fs::path& root, const std::string& id, const Json& input,
                            const ChatActions& actions) {
    const std::string sessionID = inputText(input, "session_id");
    // Checked before the lock too, so that no lock is made for a key that can never load.
    if (!std::regex_match(sessionID, sessionIDPattern())) return fail(kBadSessionID);
    std::lock_guard lock(rootLock(chatLocks(), chatKey(root, sessionID)));
    // A read needs no lock across processes: files are only ever replaced whole.
    std::optional<RecordLock> held;
    if (id != "chat.read") {
        auto taken = tryLockChatFile(root, sessionID);
        if (!taken) return passOn(taken);
        if (!*taken)
            return fail(ErrorKind::Conflict, "error.chat.busy", "对话正在另一个 Tamrik 程序中更新，请稍后刷新；未执行操作");
        held.emplace(std::move(**taken));
    }
    auto session = loadChat(root, sessionID);
    if (!session) return passOn(session);
    session->actions = &actions;
    if (id == "chat.read") return toJson(*session);
    auto expected = inputNumber(input, "expected_version");
    if (!expected || *expected != static_cast<double>(session->version)) return fail(kChatVersionConflict);
    if (id == "chat.send") return sendMessage(context, root, *session, input);
    return confirmProposal(context, root, *session, input, actions);
}

}  // namespace

Expected<Json> chatAction(const Context& context, const fs::path& root, const std::string& id, const Json& input,
                          const ChatActions& actions) {
    if (id == "chat.start") return startChat(root);
    if (id == "chat.list") return listChats(root);
    if (id == "chat.progress") return chatProgressSnapshot(root, inputText(input, "session_id"));
    if (id == "chat.read" || id == "chat.send" || id == "chat.confirm")
        return lockedAction(context, root, id, input, actions);
    return fail(kUnsupportedAction, {{"action", id}});
}

}  // namespace tamrik
