#pragma once

#include <regex>

namespace tamrik {

// What a chat session id must look like before it becomes part of a file name.
const std::regex& sessionIDPattern();

}  // namespace tamrik
