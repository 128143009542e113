#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// What the notice after a failed answer offers: a button for each engine that can answer on this
// drive instead (`{"engine": id}`, none when switching cannot help), and the notice's words, which
// name only those.
struct WayOn {
    Json choices;  // null when there is nothing to offer
    Wording notice;
};

// `engine` is the conversation's engine, `command` whether the message was a slash command (which
// runs the same whatever the engine), `failure` what the engine returned.
WayOn wayOnAfter(const std::filesystem::path& root, const std::string& engine, bool command, const Error& failure);

}  // namespace tamrik
