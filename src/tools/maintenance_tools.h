#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "platform/consent_prompts.h"

namespace tamrik {

// A Windows tool that every computer carries.
struct BuiltinTool {
    std::string id;
    std::string name;
    std::string description;
    std::string program;
    std::vector<std::string> arguments;
};

const std::vector<BuiltinTool>& builtinTools();

struct BuiltinCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    bool ready = false;
};

// The absolute program and arguments (.msc files made absolute) under `systemDir`, and whether
// they all exist as regular files. An empty `systemDir` means the tool is not ready.
BuiltinCommand builtinCommand(const BuiltinTool& tool, const std::string& systemDir);

// False for a built-in tool this computer does not have, so that it is never proposed.
bool builtinToolPresent(const std::string& id);

// The ids a launch may name: the built-in ones, then the portable ones.
std::vector<std::string> builtinToolIDs();

// The display name of a portable or built-in tool, or the id itself.
std::string builtinToolName(const std::string& id);

// tools.catalog: built-in, portable and optional tools, the drive's resources and their counts.
Expected<Json> toolCatalog(const std::filesystem::path& root);

// Opens a built-in system tool (tools.launch for ids that are no portable tool); a consent prompt
// it needs runs on a thread of `prompts`.
Expected<Json> launchTool(const Context& context, platform::ConsentPrompts& prompts, const std::string& id,
                          bool confirmed);

}  // namespace tamrik
