#pragma once

#include <map>
#include <string>

namespace tamrik {

// Kind of local inference service ("ollama", "llamacpp") to its base address on this computer.
const std::map<std::string, std::string>& localBackends();

}  // namespace tamrik
