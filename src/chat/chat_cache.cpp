#include "chat/chat_cache.h"

#include <cstddef>
#include <cstdint>
#include <map>

#include "core/mutex.h"

namespace tamrik {
namespace {

// Enough for the conversations in use; a long one alone may take all of it.
constexpr std::size_t kCachedFileBytes = 8 * 1024 * 1024;

// One message's JSON texts; empty until first needed.
struct MessageTexts {
    std::string stored;  // storedJson, indented as a member of a stored conversation's list
    std::string reply;   // compactJson
};

struct CachedChat {
    ChatSession session;                 // only the stored fields
    std::vector<MessageTexts> texts;     // beside session.messages
    std::optional<std::string> file;     // what the file holds, while `session` is what it reads as
    std::uint64_t changes = 0;           // how often `session` was brought up to another conversation
    std::optional<std::uint64_t> fileTextAt;  // `changes` when the latest file text was made
    std::size_t size = 0;                // of its latest text, which is what it costs to keep
    std::uint64_t lastUse = 0;
};

// The stored conversation's list of messages is indented by two levels.
constexpr std::string_view kStoredListIndent = "\n    ";

class ChatCache {
public:
    std::optional<ChatSession> find(const std::string& key, std::string_view bytes) {
        MutexLock lock(mutex_);
        auto found = chats_.find(key);
        if (found == chats_.end() || !found->second.file || *found->second.file != bytes) return std::nullopt;
        found->second.lastUse = ++uses_;
        return found->second.session;
    }

    void remember(const std::string& key, std::string bytes, const ChatSession& session) {
        MutexLock lock(mutex_);
        CachedChat& chat = follow(key, session);
        chat.size = bytes.size();
        chat.file = std::move(bytes);
        evictBeyondLimit();
    }

    std::string fileText(const std::string& key, const ChatSession& session) {
        MutexLock lock(mutex_);
        CachedChat& chat = follow(key, session);
        std::string text = storedJson(toJsonWithoutMessages(session));
        text = spliced(text, "\n  \"messages\": []", chat.size, [&](std::string& list) {
            if (chat.texts.empty()) list += "[]";
            for (std::size_t i = 0; i < chat.texts.size(); ++i) {
                std::string& stored = chat.texts[i].stored;
                if (stored.empty()) stored = indented(storedJson(toJson(session.messages[i])));
                list += i == 0 ? "[" : ",";
                list += kStoredListIndent;
                list += stored;
            }
            if (!chat.texts.empty()) list += "\n  ]";
        });
        chat.size = text.size();
        chat.fileTextAt = chat.changes;
        evictBeyondLimit();
        return text;
    }

    void fileWritten(const std::string& key, std::string bytes) {
        MutexLock lock(mutex_);
        auto found = chats_.find(key);
        if (found == chats_.end()) return;
        CachedChat& chat = found->second;
        // Unchanged since its text was made, the entry is what the file now holds.
        if (chat.fileTextAt == chat.changes) chat.file = std::move(bytes);
        else chat.file.reset();
    }

    std::string replyText(const std::string& key, const ChatSession& session, const ChatMessage* extra) {
        MutexLock lock(mutex_);
        CachedChat& chat = follow(key, session);
        std::string text = replyJson(toJsonWithoutMessages(session));
        text = spliced(text, "\"messages\":[]", chat.size, [&](std::string& list) {
            list += "[";
            for (std::size_t i = 0; i < chat.texts.size(); ++i) {
                std::string& reply = chat.texts[i].reply;
                if (reply.empty()) reply = compactJson(toJson(session.messages[i]));
                if (i > 0) list += ",";
                list += reply;
            }
            if (extra) {
                if (!chat.texts.empty()) list += ",";
                list += compactJson(toJson(*extra));
            }
            list += "]";
        });
        chat.size = text.size();
        evictBeyondLimit();
        return text;
    }

private:
    // The entry of `key`, brought up to `session`: a message that differs from the one kept loses
    // its texts, and an entry that changed no longer stands for the file.
    CachedChat& follow(const std::string& key, const ChatSession& session) REQUIRES(mutex_) {
        CachedChat& chat = chats_[key];
        chat.lastUse = ++uses_;
        ChatSession& kept = chat.session;
        bool changed = kept.messages.size() != session.messages.size();
        kept.messages.resize(session.messages.size());
        chat.texts.resize(session.messages.size());
        for (std::size_t i = 0; i < session.messages.size(); ++i) {
            if (kept.messages[i] == session.messages[i]) continue;
            kept.messages[i] = session.messages[i];
            chat.texts[i] = {};
            changed = true;
        }
        if (kept.id != session.id || kept.title != session.title || kept.titleID != session.titleID ||
            kept.version != session.version || kept.updatedAt != session.updatedAt || kept.pending != session.pending ||
            kept.engine != session.engine) {
            kept.id = session.id;
            kept.title = session.title;
            kept.titleID = session.titleID;
            kept.version = session.version;
            kept.updatedAt = session.updatedAt;
            kept.pending = session.pending;
            kept.engine = session.engine;
            changed = true;
        }
        if (changed) {
            chat.file.reset();
            ++chat.changes;
        }
        return chat;
    }

    // Puts the list that `writeList` makes in place of the empty list after `marker`. Strings in
    // the text have their quotes escaped, so the first `marker` is the member itself. `listSize`
    // is about what the list takes, so that the text is not copied as it grows.
    template <typename WriteList>
    static std::string spliced(const std::string& text, std::string_view marker, std::size_t listSize,
                               WriteList writeList) {
        const std::size_t at = text.find(marker) + marker.size() - 2;
        std::string out;
        out.reserve(text.size() + listSize + listSize / 4);
        out.append(text, 0, at);
        writeList(out);
        out.append(text, at + 2);
        return out;
    }

    // A stored message's text as an element of the stored list: its lines moved in two levels.
    // Line breaks in JSON text are never inside a string.
    static std::string indented(const std::string& text) {
        std::string out;
        out.reserve(text.size() + text.size() / 8);
        for (char c : text) {
            if (c == '\n') out += kStoredListIndent;
            else out += c;
        }
        return out;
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

ChatCache& chatCache() {
    static ChatCache cache;
    return cache;
}

}  // namespace

std::optional<ChatSession> cachedChat(const std::string& key, std::string_view bytes) {
    return chatCache().find(key, bytes);
}

void rememberChatFile(const std::string& key, std::string bytes, const ChatSession& session) {
    chatCache().remember(key, std::move(bytes), session);
}

void chatFileWritten(const std::string& key, std::string bytes) { chatCache().fileWritten(key, std::move(bytes)); }

std::string chatFileText(const std::string& key, const ChatSession& session) {
    return chatCache().fileText(key, session);
}

std::string chatReplyText(const std::string& key, const ChatSession& session, const ChatMessage* extra) {
    return chatCache().replyText(key, session, extra);
}

}  // namespace tamrik
