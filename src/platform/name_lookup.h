#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tamrik::platform {

// Resolves a host name with the system resolver and returns its addresses as text, in the
// resolver's order without repeats. Gives up when the context ends; the system's lookup may go on
// in the resolver's own threads and is cleaned up when it finishes.
Expected<std::vector<std::string>> lookupHost(const Context& context, const std::string& host);

}  // namespace tamrik::platform
