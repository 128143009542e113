#pragma once

#include <filesystem>
#include <string>

#include "chat/chat_session.h"
#include "core/context.h"
#include "core/json.h"

namespace tamrik {

// chat.start, chat.list, chat.read, chat.progress, chat.send, chat.confirm, chat.refuse, chat.retry,
// chat.edit, chat.rename, chat.delete and chat.search. `actions` is how the engines and the
// confirmation reach the other actions.
Expected<Json> chatAction(const Context& context, Drive& drive, const std::string& id, const Json& input,
                          const ChatActions& actions);

}  // namespace tamrik
