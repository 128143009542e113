#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/pico_config.h"
#include "agent/pico_manifest.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// One message of the conversation as the prompt reads it.
struct PromptMessage {
    std::string role;
    std::string text;
    std::string action;
    Json data;
};

// The maintenance endpoint of one turn: the entry for the agent's configuration and how to close it.
struct PicoEndpoint {
    Json entry;
    std::function<void()> stop;
};

// What the turn takes from the modules beside the agent bridge.
struct PicoServices {
    std::function<Expected<PicoModel>(const std::filesystem::path& root)> settings;
    // The device wallet's key; called with the wallet lock of the root held.
    std::function<Expected<std::string>(const std::filesystem::path& root)> walletKey;
    PicoCloud cloud;
    std::function<Expected<PicoEndpoint>(const Context& turn, const std::filesystem::path& root)> startEndpoint;
    std::function<Json(const Json&)> compact;  // what a model may see of an action's data
};

struct PicoTurn {
    std::string sessionID;
    std::string message;
    std::string language;                // "en", or Chinese for anything else
    std::vector<PromptMessage> history;  // the whole conversation, this message last
};

inline constexpr std::size_t kPicoPromptLimit = 12000;
inline constexpr std::size_t kPicoAnswerLimit = 20000;

// "Windows 10.0.19045 / amd64", or the raw name and architecture when the version is unknown.
std::string describeComputer(const std::string& os, const std::string& version, const std::string& arch);

std::string picoPrompt(const PicoTurn& turn, const std::string& computer,
                       const std::function<Json(const Json&)>& compact);

// The reply in the agent's output: trimmed, the key masked, what follows the marker, the tail.
std::string picoAnswer(const std::string& output, const std::string& apiKey);

// The child's environment: the base without any PICOCLAW_ variable, whatever its letter case,
// then the agent's home, its configuration and the switched-off exec tool.
std::vector<std::string> picoEnvironment(std::vector<std::string> base, const std::filesystem::path& home,
                                         const std::filesystem::path& config);

// Answers one chat message with the drive's agent program as the manifest describes it.
Expected<std::string> runPicoTurn(const Context& context, const std::filesystem::path& root, const PicoTurn& turn,
                                  const PicoManifest& manifest, const PicoServices& services);

}  // namespace tamrik
