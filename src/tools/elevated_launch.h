#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/consent_prompts.h"
#include "platform/elevation.h"
#include "platform/held_files.h"

namespace tamrik {

// Starts a program through the consent prompt; returns the shell's value (above 32: accepted).
using ConsentStart = std::function<int(const std::filesystem::path& program, const std::string& parameters)>;

// How the consent prompt is opened, and how long a request waits for the user's answer.
struct ConsentPrompt {
    ConsentStart start = platform::shellExecuteRunAs;
    std::chrono::milliseconds wait = std::chrono::seconds(30);
};

struct ElevatedStart {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // Held until the user has answered the prompt, so that what starts is what was verified.
    platform::HeldFiles verified = {};
};

// After a plain start failed because the program needs administrator rights (Windows error 740),
// starts it through the Windows consent prompt, on a thread of `prompts`, and waits for the user's
// answer within the request and at most `prompt.wait`. Past that the request is answered with the
// time-out, while the prompt stays up and the program still starts if the user accepts it later.
// A request that has already ended opens no prompt. Any other start failure comes back unchanged.
// The process id is always 0: the prompt gives none.
Expected<int> launchElevatedTool(const Context& context, platform::ConsentPrompts& prompts, ElevatedStart start,
                                 const Error& startFailure, const ConsentPrompt& prompt = {});

// "打开 <tool> 失败：<cause>", what the user reads when a tool did not start.
Error openFailed(const std::string& toolName, const Error& cause);

}  // namespace tamrik
