#pragma once

#include <filesystem>
#include <string>

#include "chat/chat_session.h"
#include "core/context.h"
#include "core/json.h"

namespace tamrik {

// The chat.* actions (chat.search is searchChats). `actions` is how the engines and the confirmation
// reach the other actions.
Expected<Json> chatStart(Drive& drive);
Expected<Json> chatList(Drive& drive);
Expected<Json> chatProgressSnapshot(Drive& drive, const Json& input);
Expected<Json> chatRead(Drive& drive, const Json& input, const ChatActions& actions);
Expected<Json> chatSend(const Context& context, Drive& drive, const Json& input,
                        const ChatActions& actions);
Expected<Json> chatConfirm(const Context& context, Drive& drive, const Json& input,
                           const ChatActions& actions);
Expected<Json> chatRefuse(Drive& drive, const Json& input, const ChatActions& actions);
Expected<Json> chatRetry(const Context& context, Drive& drive, const Json& input,
                         const ChatActions& actions);
Expected<Json> chatEdit(const Context& context, Drive& drive, const Json& input,
                        const ChatActions& actions);
Expected<Json> chatRename(Drive& drive, const Json& input, const ChatActions& actions);
Expected<Json> chatDelete(Drive& drive, const Json& input, const ChatActions& actions);

}  // namespace tamrik
