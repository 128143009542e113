#pragma once

#include <filesystem>
#include <string>

#include "chat/chat_session.h"
#include "core/context.h"
#include "core/json.h"

namespace tamrik {

// The chat.* actions (chat.search is searchChats). `actions` is how the engines and the confirmation
// reach the other actions.
Expected<Json> chatStart(const std::filesystem::path& root);
Expected<Json> chatList(const std::filesystem::path& root);
Expected<Json> chatProgressSnapshot(const std::filesystem::path& root, const Json& input);
Expected<Json> chatRead(const std::filesystem::path& root, const Json& input, const ChatActions& actions);
Expected<Json> chatSend(const Context& context, const std::filesystem::path& root, const Json& input,
                        const ChatActions& actions);
Expected<Json> chatConfirm(const Context& context, const std::filesystem::path& root, const Json& input,
                           const ChatActions& actions);
Expected<Json> chatRefuse(const std::filesystem::path& root, const Json& input, const ChatActions& actions);
Expected<Json> chatRetry(const Context& context, const std::filesystem::path& root, const Json& input,
                         const ChatActions& actions);
Expected<Json> chatEdit(const Context& context, const std::filesystem::path& root, const Json& input,
                        const ChatActions& actions);
Expected<Json> chatRename(const std::filesystem::path& root, const Json& input, const ChatActions& actions);
Expected<Json> chatDelete(const std::filesystem::path& root, const Json& input, const ChatActions& actions);

}  // namespace tamrik
