#include "chat/chat_session.h"

#include <chrono>
#include <limits>
#include <regex>

#include "chat/session_id.h"
#include "core/utf8.h"
#include "drive/atomic_files.h"
#include "drive/unique_id.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "tools/maintenance_tools.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

PathElements chatFile(const std::string& id) { return {"data", "chat", id + ".json"}; }

// Field readers of the stored record: an absent or null key keeps the default, another type
// makes the record unreadable.
struct Reader {
    const Json& object;
    bool ok = true;

    const Json* find(const char* key) {
        auto found = object.find(key);
        return found == object.end() || found->is_null() ? nullptr : &*found;
    }
    void text(const char* key, std::string& into) {
        if (const Json* value = find(key)) {
            if (value->is_string()) into = value->get<std::string>();
            else ok = false;
        }
    }
    void flag(const char* key, bool& into) {
        if (const Json* value = find(key)) {
            if (value->is_boolean()) into = value->get<bool>();
            else ok = false;
        }
    }
    void integer(const char* key, std::int64_t& into) {
        const Json* value = find(key);
        if (!value) return;
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            ok = false;
        else if (value->is_number_integer()) into = value->get<std::int64_t>();
        else ok = false;
    }
    // Each element of an array (null elements as empty objects) through `read`.
    template <class Record, class Read>
    void list(const char* key, std::vector<Record>& into, Read read) {
        const Json* value = find(key);
        if (!value) return;
        if (!value->is_array()) {
            ok = false;
            return;
        }
        for (const Json& element : *value) {
            if (!element.is_object() && !element.is_null()) {
                ok = false;
                return;
            }
            static const Json empty = Json::object();
            Reader fields{element.is_null() ? empty : element};
            into.push_back(read(fields));
            ok = ok && fields.ok;
        }
    }
};

ChatMessage readMessage(Reader& fields) {
    ChatMessage message;
    fields.text("id", message.id);
    fields.text("role", message.role);
    fields.text("text", message.text);
    fields.text("action", message.action);
    if (const Json* data = fields.find("data")) message.data = *data;
    fields.text("proposal_id", message.proposalID);
    fields.flag("completed", message.completed);
    return message;
}

Proposal readProposal(Reader& fields) {
    Proposal proposal;
    fields.text("id", proposal.id);
    fields.text("action", proposal.action);
    if (const Json* input = fields.find("input")) {
        if (input->is_object()) proposal.input = *input;
        else fields.ok = false;
    }
    return proposal;
}

std::string proposalCard(const std::string& actionID, const Json& input) {
    if (actionID == "tools.install") return "安装内置便携体检工具到本盘新目录，校验文件并实际启动验证；不修改宿主软件";
    if (actionID == "tools.launch")
        return "打开「" + builtinToolName(inputText(input, "tool_id")) + "」。仅启动工具，不自动清理、卸载或安装驱动。";
    return "保存一份新的本盘体检报告";
}

}  // namespace

Json toJson(const ChatMessage& message) {
    Json json = {{"id", message.id}, {"role", message.role}, {"text", message.text}};
    if (!message.action.empty()) json["action"] = message.action;
    if (!message.data.is_null()) json["data"] = message.data;
    if (!message.proposalID.empty()) json["proposal_id"] = message.proposalID;
    if (message.completed) json["completed"] = true;
    return json;
}

Json toJson(const Proposal& proposal) {
    return Json{{"id", proposal.id}, {"action", proposal.action}, {"input", proposal.input}};
}

Json toJson(const ChatSession& session) {
    Json messages = Json::array();
    for (const ChatMessage& message : session.messages) messages.push_back(toJson(message));
    Json pending = Json::array();
    for (const Proposal& proposal : session.pending) pending.push_back(toJson(proposal));
    return Json{{"id", session.id},
                {"title", session.title},
                {"version", session.version},
                {"updated_at", session.updatedAt},
                {"messages", std::move(messages)},
                {"pending", std::move(pending)},
                {"engine", session.engine}};
}

Expected<ChatSession> chatSessionFromJson(const Json& json) {
    if (!json.is_object()) return fail("not a conversation");
    ChatSession session;
    Reader fields{json};
    fields.text("id", session.id);
    fields.text("title", session.title);
    fields.integer("version", session.version);
    fields.text("updated_at", session.updatedAt);
    fields.list("messages", session.messages, readMessage);
    fields.list("pending", session.pending, readProposal);
    fields.text("engine", session.engine);
    if (!fields.ok) return fail("not a conversation");
    return session;
}

std::string chatKey(const fs::path& root, const std::string& id) { return pathToUtf8(root) + "/" + id; }

ConcurrentMap& chatProgress() {
    static ConcurrentMap snapshots;
    return snapshots;
}

Expected<ChatSession> loadChat(const fs::path& root, const std::string& id) {
    if (!std::regex_match(id, sessionIDPattern())) return fail("无效的对话编号");
    auto path = writablePath(root, chatFile(id));
    if (!path) return std::unexpected(path.error());
    // One byte past the limit tells an oversized file apart.
    auto bytes = platform::readFileIfExists(*path, kChatFileLimit + 1);
    if (!bytes || !*bytes) return fail("未找到此对话");
    if ((*bytes)->size() > kChatFileLimit) return fail("对话记录损坏，已保留原文件");
    Json json = Json::parse(**bytes, nullptr, false);
    auto session = chatSessionFromJson(json);
    if (json.is_discarded() || !session) return fail("对话记录损坏，已保留原文件");
    session->progressKey = chatKey(root, id);
    return session;
}

Expected<void> saveChat(const fs::path& root, ChatSession& session) {
    const std::string before = session.updatedAt;
    session.updatedAt = platform::rfc3339LocalTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    ++session.version;
    std::string bytes = storedJson(toJson(session));
    Expected<void> written;
    if (bytes.size() > kChatFileLimit)
        written = fail("对话记录已达本盘上限（4 MiB），请新建对话后继续；本次内容未保存");
    else
        written = replaceLocalFile(root, chatFile(session.id), bytes);
    if (!written) {
        session.updatedAt = before;
        --session.version;
    }
    return written;
}

void publishProgress(const ChatSession& session) {
    if (session.progressKey.empty()) return;
    chatProgress().store(session.progressKey, replyJson(toJson(session)));
}

Expected<void> appendMessage(ChatSession& session, const std::string& role, std::string text) {
    auto id = uniqueID();
    if (!id) return std::unexpected(id.error());
    session.messages.push_back({.id = *id, .role = role, .text = std::move(text)});
    return {};
}

Expected<void> appendAction(ChatSession& session, const std::string& actionID, Json data) {
    auto id = uniqueID();
    if (!id) return std::unexpected(id.error());
    session.messages.push_back({.id = *id,
                                .role = "action",
                                .text = actionsOf(session).name(actionID) + " · 实际执行完成",
                                .action = actionID,
                                .data = std::move(data)});
    publishProgress(session);
    return {};
}

Expected<void> propose(ChatSession& session, const std::string& actionID, Json input) {
    for (const Proposal& pending : session.pending)
        if (pending.action == actionID && inputText(pending.input, "tool_id") == inputText(input, "tool_id") &&
            inputText(pending.input, "package_id") == inputText(input, "package_id"))
            return {};
    auto proposalID = uniqueID();
    if (!proposalID) return std::unexpected(proposalID.error());
    auto messageID = uniqueID();
    if (!messageID) return std::unexpected(messageID.error());
    std::string card = proposalCard(actionID, input);
    session.pending.push_back({.id = *proposalID, .action = actionID, .input = std::move(input)});
    session.messages.push_back(
        {.id = *messageID, .role = "proposal", .text = std::move(card), .action = actionID, .proposalID = *proposalID});
    publishProgress(session);
    return {};
}

Expected<void> readAction(const Context& context, const fs::path& root, ChatSession& session,
                          const std::string& actionID) {
    auto data = actionsOf(session).run(context, root, actionID, Json::object());
    if (!data) return std::unexpected(data.error());
    return appendAction(session, actionID, std::move(*data));
}

const ChatActions& actionsOf(const ChatSession& session) {
    static const ChatActions none{
        .run = [](const Context&, const fs::path&, const std::string& id,
                  const Json&) -> Expected<Json> { return fail("不支持的动作：" + id); },
        .name = [](const std::string& id) { return id; },
        .modelMayRun = [](const std::string&) { return false; },
    };
    return session.actions ? *session.actions : none;
}

}  // namespace tamrik
