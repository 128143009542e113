#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat/confirmation_card.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "drive/drive.h"
#include "drive/record_lock.h"
#include "findings/finding.h"
#include "localai/concurrent_map.h"

namespace tamrik {

// What chat needs of the action registry, which sits above it: the actions module hands these in.
struct ChatActions {
    // Runs an action the one way every caller does: its data, or the envelope's error text.
    std::function<Expected<Json>(const Context& context, Drive& drive, const std::string& id, const Json& input)>
        run;
    std::function<std::string(const std::string& id)> name;  // display name, or the id itself
    std::set<std::string> readOnly;  // the actions a model may run unasked
    std::map<std::string, ConfirmationCard> confirmable;  // the writes a chat card may ask the user to confirm
    // Whether this computer has the tool a launch names; empty means every tool is there.
    std::function<bool(const std::string& toolID)> toolPresent;
};

struct ChatMessage {
    std::string id;
    std::string role;  // "user", "assistant", "notice", "action" or "proposal"
    std::string text;
    std::string textID;      // the id of a text the program wrote; left out when empty
    MessageArgs textArgs;    // its values; written only with an id
    std::string action;      // left out of the JSON when empty
    Json data;               // left out when null
    std::string proposalID;  // left out when empty
    Json findings;           // what the rules read in an action's result, or in a turn; left out when null
    Json choices;  // buttons under an answer or a notice: each sends its text, runs its `next` or switches to its
                   // `engine`; left out when null
    bool completed = false;  // left out when false
    bool refused = false;    // a card the user declined; left out when false
    bool partial = false;    // an answer still being written: only ever in a progress snapshot

    bool operator==(const ChatMessage&) const = default;
};

// A write waiting for the user's click.
struct Proposal {
    std::string id;
    std::string action;
    Json input = Json::object();

    bool operator==(const Proposal&) const = default;
};

struct ChatSession {
    std::string id;
    std::string title;
    // The id of a title the program gave ("新对话" until the first message names the conversation);
    // empty for one taken from a message or given by the user.
    std::string titleID;
    std::int64_t version = 0;
    std::string updatedAt;
    std::vector<ChatMessage> messages;
    std::vector<Proposal> pending;
    std::string engine;

    // Not stored. Set only on a conversation loaded from its file: the drive it is on, where its
    // snapshots are published.
    Drive* drive = nullptr;
    // Not stored. How the engines reach the actions; set by attachActions.
    const ChatActions* actions = nullptr;
    // Not stored. The words of an answer still being written, so that a stop can keep them.
    std::string unfinishedAnswer;
    // Not stored. A hash of the file as it was read or last written here, none for a conversation
    // never saved: a save checks that the file still holds that version.
    std::optional<std::size_t> fileHash;
};

Json toJson(const ChatMessage& message);
Json toJson(const Proposal& proposal);
Json toJson(const ChatSession& session);
// The same with an empty list of messages, for writers that put the messages' texts in themselves.
Json toJsonWithoutMessages(const ChatSession& session);
inline constexpr std::string_view kMessagesMember = "messages";
// A stored conversation: a JSON object whose known keys have their types (null counts as absent).
Expected<ChatSession> chatSessionFromJson(const Json& json);

// The title of a conversation that nothing has named yet.
inline constexpr std::string_view kUntitledID = "text.chat.untitled";
inline constexpr std::string_view kUntitled = "新对话";

inline constexpr Message kNotConfirmable{ErrorKind::Refused, "error.chat.not_confirmable", "此操作不能由聊天确认执行"};

inline constexpr Message kBadSessionID{ErrorKind::InvalidInput, "error.chat.bad_id", "无效的对话编号"};

// The largest conversation file that is read, and so the largest one that is written.
inline constexpr std::size_t kChatFileLimit = 4 * 1024 * 1024;

// data/chat/<id>.json; the loaded conversation has its drive. Its cards have the actions of the
// proposals they name, and their words once it is given its actions (attachActions).
Expected<ChatSession> loadChat(Drive& drive, const std::string& id);
// Stamps the time, raises the version and replaces the file (keeping a backup). A conversation
// whose file would exceed the read limit is refused and the stored file is left as it was. A file
// that another writer replaced since the conversation was read is left as it is, with the version
// conflict. Callers hold the conversation's locks, in this process and across processes.
Expected<void> saveChat(Drive& drive, ChatSession& session);

// Removes the conversation's file, keeping what it held as a backup first; the backup's name.
// Callers hold the conversation's locks, in this process and across processes.
Expected<std::string> removeChat(Drive& drive, const ChatSession& session);

inline constexpr Message kChatDamaged{ErrorKind::Damaged, "error.chat.damaged", "对话记录损坏，已保留原文件"};

inline constexpr Message kChatVersionConflict{ErrorKind::Conflict, "error.chat.version",
                                              "对话已经更新，请刷新后重试；未执行操作"};

// The conversation's lock across processes, for a read, change and replace of its file; nullopt
// while another process holds it. Never waits: a holder may be running an answer for minutes, and
// its save moves the version on, so a waiter would only end in the version conflict.
Expected<std::optional<RecordLock>> tryLockChatFile(const std::filesystem::path& root, const std::string& id);
// The lock across processes of the set of conversations, for starting one. Held only across a look
// at the newest conversation and the write of a new one.
Expected<RecordLock> lockChatFolder(const std::filesystem::path& root);

// The newest snapshot of each conversation of the drive being answered, as compact JSON, by id.
ConcurrentMap& chatProgress(Drive& drive);

// Engines change the conversation that the caller holds under its chat lock through these.
// A next step as the page offers it: the action, its input and the name its button shows (the
// tool's for a launch, else the action's); null for a tool this computer does not have.
Json nextStepJson(const ChatSession& session, const NextStep& next);
// Appends an "action" message for an action that ran, with what the rules find in its result,
// and publishes.
Expected<void> appendAction(ChatSession& session, const std::string& actionID, Json data);
// Whether an equal proposal (same action, tool and package) is still waiting for its click.
bool proposalWaiting(const ChatSession& session, const std::string& actionID, const Json& input);
// Adds a proposal and its card unless an equal one is pending, and publishes. Only a write a chat
// card may confirm is proposed.
Expected<void> propose(ChatSession& session, const std::string& actionID, Json input);
// Runs a read-only action with an empty input and appends it; its error text when it fails.
Expected<void> readAction(const Context& context, Drive& drive, ChatSession& session,
                          const std::string& actionID);
// Stores the conversation's JSON as its drive's snapshot of it; nothing without a drive.
void publishProgress(const ChatSession& session);
// The same with an answer still being written shown as its last message (id "partial"); the
// conversation itself is not changed.
void publishPartialAnswer(const ChatSession& session, const std::string& soFar);
// The newest snapshot published of the conversation `id` of the drive, when there is one.
std::optional<ChatSession> publishedProgress(Drive& drive, const std::string& id);

// Appends a message of `role` with a fresh id.
Expected<void> appendMessage(ChatSession& session, const std::string& role, std::string text);
Expected<void> appendMessage(ChatSession& session, const std::string& role, Wording wording);

// The actions a conversation reaches, or a set that runs nothing when none were handed in.
const ChatActions& actionsOf(const ChatSession& session);
// Gives a conversation the actions it reaches, and each card with a pending proposal the words of
// that proposal. A card whose write no chat card may confirm offers no confirmation.
void attachActions(ChatSession& session, const ChatActions& actions);

}  // namespace tamrik
