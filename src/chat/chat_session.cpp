#include "chat/chat_session.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>

#include "chat/chat_cache.h"
#include "chat/session_id.h"
#include "core/message_json.h"
#include "core/record_reader.h"
#include "core/utf8.h"
#include "drive/atomic_files.h"
#include "drive/keyed_mutexes.h"
#include "drive/unique_id.h"
#include "findings/rules.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "tools/maintenance_tools.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

PathElements chatFile(const std::string& id) { return {"data", "chat", id + ".json"}; }

std::size_t hashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

ChatMessage readMessage(RecordReader& fields) {
    ChatMessage message;
    fields.text("id", message.id);
    fields.text("role", message.role);
    fields.text("text", message.text);
    fields.text("text_id", message.textID);
    std::map<std::string, std::string> args;
    fields.textMap("text_args", args);
    message.textArgs.assign(args.begin(), args.end());
    fields.text("action", message.action);
    fields.value("data", message.data);
    fields.text("proposal_id", message.proposalID);
    fields.value("findings", message.findings);
    fields.value("choices", message.choices);
    fields.flag("completed", message.completed);
    fields.flag("refused", message.refused);
    fields.flag("partial", message.partial);
    return message;
}

Proposal readProposal(RecordReader& fields) {
    Proposal proposal;
    fields.text("id", proposal.id);
    fields.text("action", proposal.action);
    fields.object("input", proposal.input);
    return proposal;
}

// A message whose text the program wrote, with that text's id and values.
ChatMessage wordedMessage(std::string id, std::string role, Wording wording) {
    return {.id = std::move(id),
            .role = std::move(role),
            .text = std::move(wording.text),
            .textID = std::move(wording.id),
            .textArgs = std::move(wording.args)};
}

// The pending proposal a message names, or null.
const Proposal* pendingProposalOf(const ChatSession& session, const ChatMessage& message) {
    if (message.proposalID.empty()) return nullptr;
    auto proposal = std::ranges::find(session.pending, message.proposalID, &Proposal::id);
    return proposal == session.pending.end() ? nullptr : &*proposal;
}

// A card shows what confirming it runs: its action comes from the pending proposal it names, never
// from the stored message, which whoever can write the file may have changed; so do its words, once
// the conversation has its actions (attachActions).
void cardsFromProposals(ChatSession& session) {
    for (ChatMessage& message : session.messages) {
        const Proposal* proposal = pendingProposalOf(session, message);
        if (!proposal) continue;
        if (message.role != "proposal") {
            message.proposalID.clear();  // only a card may offer a confirmation
            continue;
        }
        message.action = proposal->action;
    }
}

Expected<ChatSession> parseChat(std::string_view bytes) {
    auto json = readJson(bytes, kChatFileLimit);
    if (!json) return passOn(json);
    return chatSessionFromJson(*json);
}

// In this process a conversation's file is read, and checked and replaced or removed, under a lock
// of its own held only for that. Reads take no other lock of the conversation, and on Windows a
// file that is open for reading can be neither replaced nor removed.
struct ChatFileLocks {
    KeyedMutexes byID;
};

Mutex& fileLockOf(Drive& drive, const std::string& id) { return drive.state<ChatFileLocks>().byID.of(id); }

// The clock of the conversation's drive; the computer's for one that is on none.
const Clock& clockOf(const ChatSession& session) {
    static const SystemClock computer;
    return session.drive ? session.drive->clock() : computer;
}

}  // namespace

Json toJson(const ChatMessage& message) {
    Json json = {{"id", message.id}, {"role", message.role}, {"text", message.text}};
    if (!message.textID.empty()) {
        json["text_id"] = message.textID;
        json["text_args"] = messageArgsJson(message.textArgs);
    }
    if (!message.action.empty()) json["action"] = message.action;
    if (!message.data.is_null()) json["data"] = message.data;
    if (!message.proposalID.empty()) json["proposal_id"] = message.proposalID;
    if (!message.findings.is_null()) json["findings"] = message.findings;
    if (!message.choices.is_null()) json["choices"] = message.choices;
    if (message.completed) json["completed"] = true;
    if (message.refused) json["refused"] = true;
    if (message.partial) json["partial"] = true;
    return json;
}

Json toJson(const Proposal& proposal) {
    return Json{{"id", proposal.id}, {"action", proposal.action}, {"input", proposal.input}};
}

Json toJson(const ChatSession& session) {
    Json json = toJsonWithoutMessages(session);
    Json& messages = json[std::string(kMessagesMember)];
    for (const ChatMessage& message : session.messages) messages.push_back(toJson(message));
    return json;
}

Json toJsonWithoutMessages(const ChatSession& session) {
    Json pending = Json::array();
    for (const Proposal& proposal : session.pending) pending.push_back(toJson(proposal));
    return Json{{"id", session.id},
                {"title", session.title},
                {"title_id", session.titleID},
                {"version", session.version},
                {"updated_at", session.updatedAt},
                {std::string(kMessagesMember), Json::array()},
                {"pending", std::move(pending)},
                {"engine", session.engine}};
}

Expected<ChatSession> chatSessionFromJson(const Json& json) {
    ChatSession session;
    RecordReader fields(json);
    fields.text("id", session.id);
    fields.text("title", session.title);
    fields.text("title_id", session.titleID);
    fields.integer("version", session.version);
    fields.text("updated_at", session.updatedAt);
    fields.list("messages", session.messages, readMessage);
    fields.list("pending", session.pending, readProposal);
    fields.text("engine", session.engine);
    if (!fields.ok()) return failOperation("read conversation", "not a conversation", ErrorKind::Damaged);
    // Conversations stored before titles had ids: one without a message of the user's was never named.
    if (!json.contains("title_id") && std::ranges::none_of(session.messages, [](const ChatMessage& m) { return m.role == "user"; }))
        session.titleID = kUntitledID;
    cardsFromProposals(session);
    return session;
}

ConcurrentMap& chatProgress(Drive& drive) { return drive.state<ConcurrentMap>(); }

Expected<ChatSession> loadChat(Drive& drive, const std::string& id) {
    if (!std::regex_match(id, sessionIDPattern())) return fail(kBadSessionID);
    auto path = writablePath(drive.root(), chatFile(id));
    if (!path) return passOn(path);
    // One byte past the limit tells an oversized file apart.
    auto bytes = [&] {
        MutexLock lock(fileLockOf(drive, id));
        return platform::readFileIfExists(*path, kChatFileLimit + 1);
    }();
    // A file that is there but cannot be read is damaged, though the user reads the same words.
    if (!bytes) return fail(ErrorKind::Damaged, "error.chat.unreadable", "未找到此对话");
    if (!*bytes) return fail(ErrorKind::NotFound, "error.chat.not_found", "未找到此对话");
    // A conversation this process read or wrote last is not parsed again; it is brought into the
    // form a read gives all the same.
    auto cached = cachedChat(drive, id, **bytes);
    auto session = cached ? Expected<ChatSession>(*std::move(cached)) : parseChat(**bytes);
    // A file holds only the conversation its name gives: one copied in under another name (a backup
    // put back) would otherwise be saved over the conversation it names, under the wrong lock.
    if (!session || session->id != id) return fail(kChatDamaged);
    session->fileHash = hashOf(**bytes);
    if (!cached) rememberChatFile(drive, id, std::move(**bytes), *session);
    for (ChatMessage& message : session->messages) message.partial = false;  // a stored answer is whole
    cardsFromProposals(*session);
    session->drive = &drive;
    return session;
}

// Whether the file still holds what `session` was read from or last saved as. Writers that take the
// locks never see this fail; it keeps one that does not (an older Tamrik on the same drive) from
// being overwritten unseen.
Expected<void> checkStoredVersion(const fs::path& root, const ChatSession& session) {
    if (!session.fileHash) return {};  // a new conversation, under an id nobody else has
    auto path = writablePath(root, chatFile(session.id));
    if (!path) return passOn(path);
    auto bytes = platform::readFileIfExists(*path, kChatFileLimit + 1);
    if (!bytes) return fail(ErrorKind::Damaged, "error.chat.unreadable", "未找到此对话");
    if (!*bytes) return fail(kChatVersionConflict);  // removed meanwhile
    if (session.fileHash == hashOf(**bytes)) return {};
    // Rewritten but maybe at the same version (a backup put back): the version decides.
    auto stored = parseChat(**bytes);
    if (!stored || stored->version != session.version) return fail(kChatVersionConflict);
    return {};
}

Expected<void> saveChat(Drive& drive, ChatSession& session) {
    MutexLock lock(fileLockOf(drive, session.id));
    if (auto unchanged = checkStoredVersion(drive.root(), session); !unchanged) return unchanged;
    const std::string before = session.updatedAt;
    session.updatedAt = platform::rfc3339LocalTime(std::chrono::system_clock::to_time_t(drive.clock().now()));
    ++session.version;
    std::string bytes = chatFileText(drive, session);
    Expected<void> written;
    if (bytes.size() > kChatFileLimit)
        written = fail(ErrorKind::DriveFull, "error.chat.too_large",
                       "对话记录已达本盘上限（4 MiB），请新建对话后继续；本次内容未保存");
    else
        written = replaceLocalFile(drive, chatFile(session.id), bytes, {kChatFileLimit, kChatDamaged});
    if (!written) {
        session.updatedAt = before;
        --session.version;
        return written;
    }
    session.fileHash = hashOf(bytes);
    chatFileWritten(drive, session.id, std::move(bytes));
    return written;
}

Expected<std::string> removeChat(Drive& drive, const ChatSession& session) {
    MutexLock lock(fileLockOf(drive, session.id));
    return removeLocalFile(drive, chatFile(session.id), {kChatFileLimit, kChatDamaged});
}

Expected<std::optional<RecordLock>> tryLockChatFile(const fs::path& root, const std::string& id) {
    if (!std::regex_match(id, sessionIDPattern())) return fail(kBadSessionID);
    return tryLockRecord(root, chatFile(id));
}

Expected<RecordLock> lockChatFolder(const fs::path& root) { return lockRecord(root, {"data", "chat"}); }

void publishProgress(const ChatSession& session) {
    if (!session.drive) return;
    chatProgress(*session.drive).store(session.id, chatReplyText(*session.drive, session));
}

void publishPartialAnswer(const ChatSession& session, const std::string& soFar) {
    if (!session.drive) return;
    const ChatMessage partial{.id = "partial", .role = "assistant", .text = soFar, .partial = true};
    chatProgress(*session.drive).store(session.id, chatReplyText(*session.drive, session, &partial));
}

std::optional<ChatSession> publishedProgress(Drive& drive, const std::string& id) {
    auto snapshot = chatProgress(drive).load(id);
    if (!snapshot) return std::nullopt;
    // Our own compact JSON, so any size is expected; it goes through the one reader all the same.
    auto json = readJson(*snapshot, snapshot->size());
    auto session = json ? chatSessionFromJson(*json) : passOn(json);
    return session ? *std::move(session) : ChatSession{};
}

Expected<void> appendMessage(ChatSession& session, const std::string& role, std::string text) {
    return appendMessage(session, role, Wording{std::move(text)});
}

Expected<void> appendMessage(ChatSession& session, const std::string& role, Wording wording) {
    auto id = uniqueID(clockOf(session));
    if (!id) return passOn(id);
    session.messages.push_back(wordedMessage(*id, role, std::move(wording)));
    return {};
}

Json nextStepJson(const ChatSession& session, const NextStep& next) {
    std::string tool = inputText(next.input, "tool_id");
    const ChatActions& actions = actionsOf(session);
    if (!tool.empty() && actions.toolPresent && !actions.toolPresent(tool)) return nullptr;
    Json json = toJson(next);
    json["name"] = tool.empty() ? actions.name(next.action) : builtinToolName(tool);
    return json;
}

Expected<void> appendAction(ChatSession& session, const std::string& actionID, Json data) {
    auto id = uniqueID(clockOf(session));
    if (!id) return passOn(id);
    ChatMessage message = wordedMessage(*id, "action",
                                        wordingOf("text.chat.action_done", "{name} · 实际执行完成",
                                                  {{"name", actionsOf(session).name(actionID)}, {"action", actionID}}));
    message.action = actionID;
    if (auto findings = findingsOf(actionID, data); !findings.empty()) {
        message.findings = Json::array();
        for (const Finding& finding : findings) {
            Json json = toJson(finding);
            if (Json next = finding.next ? nextStepJson(session, *finding.next) : Json(); !next.is_null())
                json["next"] = std::move(next);
            message.findings.push_back(std::move(json));
        }
    }
    message.data = std::move(data);
    session.messages.push_back(std::move(message));
    publishProgress(session);
    return {};
}

bool proposalWaiting(const ChatSession& session, const std::string& actionID, const Json& input) {
    for (const Proposal& pending : session.pending)
        if (pending.action == actionID && inputText(pending.input, "tool_id") == inputText(input, "tool_id") &&
            inputText(pending.input, "package_id") == inputText(input, "package_id"))
            return true;
    return false;
}

Expected<void> propose(ChatSession& session, const std::string& actionID, Json input) {
    auto confirmable = actionsOf(session).confirmable.find(actionID);
    if (confirmable == actionsOf(session).confirmable.end()) return fail(kNotConfirmable);
    if (proposalWaiting(session, actionID, input)) return {};
    auto proposalID = uniqueID(clockOf(session));
    if (!proposalID) return passOn(proposalID);
    auto messageID = uniqueID(clockOf(session));
    if (!messageID) return passOn(messageID);
    ChatMessage card = wordedMessage(*messageID, "proposal", confirmable->second.cardWording(input));
    card.action = actionID;
    card.proposalID = *proposalID;
    session.pending.push_back({.id = *proposalID, .action = actionID, .input = std::move(input)});
    session.messages.push_back(std::move(card));
    publishProgress(session);
    return {};
}

Expected<void> readAction(const Context& context, Drive& drive, ChatSession& session, const std::string& actionID) {
    auto data = actionsOf(session).run(context, drive, actionID, Json::object());
    if (!data) return passOn(data);
    return appendAction(session, actionID, std::move(*data));
}

const ChatActions& actionsOf(const ChatSession& session) {
    static const ChatActions none{
        .run = [](const Context&, Drive&, const std::string& id, const Json&) -> Expected<Json> {
            return fail(kUnsupportedAction, {{"action", id}});
        },
        .name = [](const std::string& id) { return id; },
    };
    return session.actions ? *session.actions : none;
}

void attachActions(ChatSession& session, const ChatActions& actions) {
    session.actions = &actions;
    for (ChatMessage& message : session.messages) {
        const Proposal* proposal = pendingProposalOf(session, message);
        if (!proposal) continue;
        auto confirmable = actions.confirmable.find(proposal->action);
        if (confirmable == actions.confirmable.end()) {
            message.proposalID.clear();
            continue;
        }
        Wording card = confirmable->second.cardWording(proposal->input);
        message.text = std::move(card.text);
        message.textID = std::move(card.id);
        message.textArgs = std::move(card.args);
    }
}

}  // namespace tamrik
