#pragma once

#include <filesystem>
#include <string>

#include "chat/chat_session.h"
#include "core/context.h"

namespace tamrik {

// The answer of the engine "cloud" for the conversation held under its chat lock.
Expected<void> cloudConversation(const Context& context, Drive& drive, ChatSession& session,
                                 const std::string& model, const std::string& language);

}  // namespace tamrik
