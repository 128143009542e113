#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tamrik {

// Drops the `-psn_...` words that macOS adds when a bundle is opened from the Finder.
std::vector<std::string> filterArguments(std::vector<std::string> words);

// Chooses the mode by the first word (version, action, serve or the server by default) and
// returns the exit status.
int runCommandLine(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace tamrik
