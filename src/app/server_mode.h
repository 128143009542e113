#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tamrik {

// Serves the browser interface on 127.0.0.1 until it is told to quit; returns the exit status.
int serverMode(const std::vector<std::string>& words, std::ostream& err);

}  // namespace tamrik
