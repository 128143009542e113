#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace tamrik {

class Drive;
struct ChatSession;

// The slot the PicoClaw bridge fills at start; a build without the bridge leaves it empty and
// the guide engine says that the agent is missing. The session is the caller's, held under its
// chat lock; the agent's tool calls append to it while the run lasts.
using PicoConversationHook =
    std::function<Expected<std::string>(const Context& context, Drive& drive,
                                        ChatSession& session, const std::string& message,
                                        const std::string& replyLanguage)>;

extern PicoConversationHook picoConversationHook;

// Whether the agent the build ships can run on this computer; empty means it cannot.
extern std::function<bool()> picoUsableHook;

}  // namespace tamrik
