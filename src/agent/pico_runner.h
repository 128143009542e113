#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/pico_config.h"
#include "agent/pico_manifest.h"
#include "chat/chat_session.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "mcp/mcp_endpoint.h"

namespace tamrik {

// What a turn takes from the modules beside the agent bridge; picoConversation gives the real ones.
struct PicoServices {
    std::function<Expected<ModelSettings>(Drive& drive)> settings;
    // The device wallet's key; called with the drive's wallet lock held.
    std::function<Expected<std::string>(const Drive& drive)> walletKey;
    CloudConfig cloud;
    // The maintenance endpoint for the turn, serving the conversation being answered.
    std::function<Expected<McpEndpoint>(const Context& turn, Drive& drive)> startEndpoint;
};

struct PicoTurn {
    std::string sessionID;
    std::string message;
    std::string language;                // "en", or Chinese for anything else
    std::vector<ChatMessage> history;    // the whole conversation, this message last
};

inline constexpr std::size_t kPicoPromptLimit = 12000;
inline constexpr std::size_t kPicoAnswerLimit = 20000;

std::string picoPrompt(const PicoTurn& turn, const std::string& computer);

// The reply in the agent's output: trimmed, the key masked, what follows the marker, the tail.
std::string picoAnswer(const std::string& output, const std::string& apiKey);

// The child's environment: the base without any PICOCLAW_ variable, whatever its letter case,
// then the agent's home, its configuration and the switched-off exec tool.
std::vector<std::string> picoEnvironment(std::vector<std::string> base, const std::filesystem::path& home,
                                         const std::filesystem::path& config);

// A turn killed with the process leaves its run folder, and the key in it, behind: removes every
// run folder older than the turn limit. Each turn does this first; a server may do it at start.
void removeAbandonedRuns(const std::filesystem::path& root);

// Answers one chat message with the drive's agent program as the manifest describes it.
Expected<std::string> runPicoTurn(const Context& context, Drive& drive, const PicoTurn& turn,
                                  const PicoManifest& manifest, const PicoServices& services);

// The chat's agent engine: answers with this build's agent; the session gains the agent's tool
// calls while it runs. The conversation hook.
Expected<std::string> picoConversation(const Context& context, Drive& drive,
                                       ChatSession& session, const std::string& message,
                                       const std::string& language);

}  // namespace tamrik
