#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_session.h"

namespace tamrik {

// Conversations of a drive as last read from their files or written out, by id; the drive holds them. A long conversation is
// then neither parsed again for each message nor written out whole: each message's JSON text is
// made once and kept, and the conversation's text is put together from those. The texts are
// exactly what storedJson and replyJson of toJson(session) give.

// The conversation that `bytes` read as, when they are what the file of `id` held when it was last
// read or written.
std::optional<ChatSession> cachedChat(Drive& drive, const std::string& id, std::string_view bytes);
// Records that the file of `id` now holds `bytes`, which read as `session`.
void rememberChatFile(Drive& drive, const std::string& id, std::string bytes, const ChatSession& session);

// The conversation's file text: storedJson(toJson(session)).
std::string chatFileText(Drive& drive, const ChatSession& session);
// Records that the file of `id` now holds `bytes`, the text chatFileText last gave for it.
void chatFileWritten(Drive& drive, const std::string& id, std::string bytes);
// replyJson(toJson(session)), with `extra` as one more message at the end when given.
std::string chatReplyText(Drive& drive, const ChatSession& session, const ChatMessage* extra = nullptr);

}  // namespace tamrik
