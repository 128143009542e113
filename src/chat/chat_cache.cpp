#include "chat/chat_cache.h"

#include <cstddef>
#include <cstdint>
#include <map>

#include "core/json_parts.h"
#include "core/mutex.h"

namespace tamrik {
namespace {

// Enough for the conversations in use; a long one alone may take all of it.
constexpr std::size_t kCachedFileBytes = 8 * 1024 * 1024;

// One message's JSON texts; empty until first needed.
struct MessageTexts {
    std::string stored;  // as an element of a stored conversation's list
    std::string reply;   // compact
};

struct CachedChat {
    ChatSession session;                 // only its stored fields are kept
    std::vector<MessageTexts> texts;     // beside session.messages
    std::optional<std::string> file;     // what the file holds, while `session` is what it reads as
    std::uint64_t changes = 0;           // how often `session` was brought up to another conversation
    std::optional<std::uint64_t> fileTextAt;  // `changes` when the latest file text was made
    std::size_t size = 0;                // of its latest text, which is what it costs to keep
    std::uint64_t lastUse = 0;
};

// A message sits in the list of messages, a member of the conversation's object.
constexpr int kMessageDepth = 2;
constexpr int kMemberDepth = 1;

class ChatCache {
public:
    std::optional<ChatSession> find(const std::string& id, std::string_view bytes) {
        MutexLock lock(mutex_);
        auto found = chats_.find(id);
        if (found == chats_.end() || !found->second.file || *found->second.file != bytes) return std::nullopt;
        found->second.lastUse = ++uses_;
        return found->second.session;
    }

    void remember(const std::string& id, std::string bytes, const ChatSession& session) {
        MutexLock lock(mutex_);
        CachedChat& chat = follow(id, session);
        chat.size = bytes.size();
        chat.file = std::move(bytes);
        evictBeyondLimit();
    }

    std::string fileText(const std::string& id, const ChatSession& session) {
        MutexLock lock(mutex_);
        CachedChat& chat = follow(id, session);
        std::string text = conversationText(chat, JsonLayout::Stored, nullptr);
        chat.size = text.size();
        chat.fileTextAt = chat.changes;
        evictBeyondLimit();
        return text;
    }

    void fileWritten(const std::string& id, std::string bytes) {
        MutexLock lock(mutex_);
        auto found = chats_.find(id);
        if (found == chats_.end()) return;
        CachedChat& chat = found->second;
        // Unchanged since its text was made, the entry is what the file now holds.
        if (chat.fileTextAt == chat.changes) chat.file = std::move(bytes);
        else chat.file.reset();
    }

    std::string replyText(const std::string& id, const ChatSession& session, const ChatMessage* extra) {
        MutexLock lock(mutex_);
        CachedChat& chat = follow(id, session);
        std::string text = conversationText(chat, JsonLayout::Compact, extra) + "\n";
        chat.size = text.size();
        evictBeyondLimit();
        return text;
    }

private:
    // The entry of `id`, brought up to `session`: a message that differs from the one kept loses
    // its texts, and an entry that changed no longer stands for the file. Every stored field is
    // compared through the conversation's JSON, so a field added to conversations is never missed.
    CachedChat& follow(const std::string& id, const ChatSession& session) REQUIRES(mutex_) {
        CachedChat& chat = chats_[id];
        chat.lastUse = ++uses_;
        const ChatSession& kept = chat.session;
        bool changed = kept.messages.size() != session.messages.size() ||
                       toJsonWithoutMessages(kept) != toJsonWithoutMessages(session);
        chat.texts.resize(session.messages.size());
        for (std::size_t i = 0; i < session.messages.size(); ++i) {
            if (i < kept.messages.size() && kept.messages[i] == session.messages[i]) continue;
            chat.texts[i] = {};
            changed = true;
        }
        if (changed) {
            chat.session = session;
            // What is not stored belongs to the caller's copy; a later read must not inherit it.
            chat.session.drive = nullptr;
            chat.session.actions = nullptr;
            chat.session.fileHash.reset();
            chat.file.reset();
            ++chat.changes;
        }
        return chat;
    }

    // The conversation's text in `layout`, from the kept texts of its messages, with `extra` as one
    // more message at the end when given.
    static std::string conversationText(CachedChat& chat, JsonLayout layout, const ChatMessage* extra) {
        const ChatSession& session = chat.session;
        std::vector<const std::string*> messages;
        messages.reserve(session.messages.size() + 1);
        for (std::size_t i = 0; i < session.messages.size(); ++i) {
            std::string& text = layout == JsonLayout::Stored ? chat.texts[i].stored : chat.texts[i].reply;
            if (text.empty()) text = jsonPartText(toJson(session.messages[i]), layout, kMessageDepth);
            messages.push_back(&text);
        }
        std::string extraText;
        if (extra) {
            extraText = jsonPartText(toJson(*extra), layout, kMessageDepth);
            messages.push_back(&extraText);
        }
        std::vector<JsonMemberText> members;
        const Json stored = toJsonWithoutMessages(session);
        for (const auto& [name, value] : stored.items()) {
            members.emplace_back(name, name == kMessagesMember ? jsonArrayText(messages, layout, kMemberDepth)
                                                               : jsonPartText(value, layout, kMemberDepth));
        }
        return jsonObjectText(members, layout, 0);
    }

    // Drops the least recently used conversations beyond the limit; the one in use stays.
    void evictBeyondLimit() REQUIRES(mutex_) {
        for (;;) {
            std::size_t bytes = 0;
            auto oldest = chats_.end();
            for (auto it = chats_.begin(); it != chats_.end(); ++it) {
                bytes += it->second.size;
                if (oldest == chats_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
            }
            if (bytes <= kCachedFileBytes || chats_.size() <= 1) return;
            chats_.erase(oldest);
        }
    }

    Mutex mutex_;
    std::map<std::string, CachedChat> chats_ GUARDED_BY(mutex_);
    std::uint64_t uses_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

std::optional<ChatSession> cachedChat(Drive& drive, const std::string& id, std::string_view bytes) {
    return drive.state<ChatCache>().find(id, bytes);
}

void rememberChatFile(Drive& drive, const std::string& id, std::string bytes, const ChatSession& session) {
    drive.state<ChatCache>().remember(id, std::move(bytes), session);
}

void chatFileWritten(Drive& drive, const std::string& id, std::string bytes) {
    drive.state<ChatCache>().fileWritten(id, std::move(bytes));
}

std::string chatFileText(Drive& drive, const ChatSession& session) {
    return drive.state<ChatCache>().fileText(session.id, session);
}

std::string chatReplyText(Drive& drive, const ChatSession& session, const ChatMessage* extra) {
    return drive.state<ChatCache>().replyText(session.id, session, extra);
}

}  // namespace tamrik
