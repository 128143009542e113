#pragma once

#include <filesystem>
#include <string>

#include "actions/action.h"
#include "core/context.h"

namespace tamrik {

// Runs one action by id and wraps its outcome in the envelope. Never throws; every failure is
// in the envelope.
Result runAction(const Context& context, const std::filesystem::path& root, const std::string& id,
                 const Json& input);

}  // namespace tamrik
