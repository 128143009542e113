#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace tamrik {

struct ChatSession;

// Slots the PicoClaw bridge fills at start; a build without the bridge leaves them empty and
// their callers skip them or say that the agent is missing.
using PicoCredentialHook = std::function<Expected<void>(const std::filesystem::path& root, const std::string& apiKey)>;
using PicoConversationHook =
    std::function<Expected<std::string>(const Context& context, const std::filesystem::path& root,
                                        const ChatSession& session, const std::string& message,
                                        const std::string& replyLanguage)>;

extern PicoCredentialHook picoCredentialHook;
extern PicoConversationHook picoConversationHook;

}  // namespace tamrik
