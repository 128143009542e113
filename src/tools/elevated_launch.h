#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tamrik {

// Starts a program through the consent prompt; returns the shell's value (above 32: accepted).
using ConsentStart = std::function<int(const std::filesystem::path& program, const std::string& parameters)>;

// After a plain start failed because the program needs administrator rights (Windows error 740),
// starts it through the Windows consent prompt and blocks until the user has answered it; a request
// that has already ended opens no prompt. Any other start failure comes back unchanged. The
// process id is always 0: the prompt gives none.
Expected<int> launchElevatedTool(const Context& context, const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments, const Error& startFailure,
                                 ConsentStart consentStart = {});

// "打开 <tool> 失败：<cause>", what the user reads when a tool did not start.
Error openFailed(const std::string& toolName, const Error& cause);

}  // namespace tamrik
