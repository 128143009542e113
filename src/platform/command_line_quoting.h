#pragma once

#include <string>
#include <vector>

namespace tamrik::platform {

// A Windows command line that CommandLineToArgvW (and the C runtime) splits back into exactly
// these words: quotes and backslashes are escaped, words with blanks are quoted.
std::string quoteWindowsCommandLine(const std::vector<std::string>& words);

}  // namespace tamrik::platform
