#pragma once

#include <map>
#include <regex>
#include <string>

namespace tamrik {

// What a chat session id must look like before it becomes part of a file name.
const std::regex& sessionIDPattern();

// Kind of local inference service ("ollama", "llamacpp") to its base address on this computer.
const std::map<std::string, std::string>& localBackends();

}  // namespace tamrik
