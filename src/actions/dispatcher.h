#pragma once

#include <filesystem>
#include <string>

#include "actions/action.h"
#include "core/context.h"
#include "drive/drive.h"

namespace tamrik {

// Runs one action by id and wraps its outcome in the envelope. Never throws; every failure is
// in the envelope.
Result runAction(const Context& context, Drive& drive, const std::string& id,
                 const Json& input);

}  // namespace tamrik
