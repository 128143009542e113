#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tamrik {

// The command-line runner: `action [list]` or `action run <id> [options]`. Writes one envelope
// line to `out` and returns the exit status (0 success, 1 failure, 2 usage or input error).
int actionCLI(const std::vector<std::string>& words, std::ostream& out);

}  // namespace tamrik
