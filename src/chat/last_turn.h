#pragma once

#include <string>

#include "chat/chat_session.h"
#include "core/error.h"

namespace tamrik {

// Retry and edit start the last turn again: the answer to the user's last message (every message
// after it) leaves the conversation, with the proposals its cards were waiting on, and the caller
// runs the engine again. The replaced answer is still in the conversation's backups, as every save
// keeps the version it replaces. An answer that holds the result of a confirmed card is not
// replaced: that write really ran, and its record stays in the conversation.

// Removes the last answer and returns the user's last message. Kinds: NotFound without a user
// message, Refused when the answer holds a write that ran.
Expected<std::string> dropLastAnswer(ChatSession& session);

}  // namespace tamrik
