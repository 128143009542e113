#include "app/command_line.h"

#include <algorithm>

#include "app/action_cli.h"
#include "app/server_mode.h"
#include "core/version.h"

namespace tamrik {

std::vector<std::string> filterArguments(std::vector<std::string> words) {
    std::erase_if(words, [](const std::string& word) { return word.starts_with("-psn_"); });
    return words;
}

int runCommandLine(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    std::string first = words.empty() ? std::string() : words[0];
    if (first == "version" || first == "--version") {
        out << kVersion << "\n" << std::flush;
        return 0;
    }
    if (first == "action") return actionCLI(std::vector<std::string>(words.begin() + 1, words.end()), out);
    if (first == "serve") return serverMode(std::vector<std::string>(words.begin() + 1, words.end()), err);
    return serverMode(words, err);
}

}  // namespace tamrik
