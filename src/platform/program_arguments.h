#pragma once

#include <string>
#include <vector>

namespace tamrik::platform {

// The process arguments after the program name, as UTF-8. On Windows they are read from the
// UTF-16 command line, so names outside the ANSI code page arrive intact.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace tamrik::platform
