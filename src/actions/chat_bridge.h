#pragma once

#include "chat/chat_session.h"

namespace tamrik {

// The dispatcher and the registry as the chat engines and confirmations reach them.
const ChatActions& dispatcherChatActions();

}  // namespace tamrik
