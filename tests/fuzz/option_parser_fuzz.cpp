// The command-line option parser with the words split from the input at NUL bytes, against option
// sets shaped like the program's (server mode and `action run`). A successful parse must hold only
// values of each option's kind, and must read back the same when written out as --name=value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/option_parser.h"

using namespace tamrik;

namespace {

const std::vector<std::vector<OptionSpec>>& optionSets() {
    static const std::vector<std::vector<OptionSpec>> sets = {
        {{"root", OptionKind::Text, "", "便携目录"},
         {"port", OptionKind::Integer, "0", "本机端口"},
         {"no-open", OptionKind::Switch, "false", "不自动打开浏览器"}},
        {{"root", OptionKind::Text, "", "便携根目录"},
         {"input-file", OptionKind::Text, "", "JSON 参数文件"},
         {"json", OptionKind::Switch, "false", "JSON 输出"},
         {"limit", OptionKind::Integer, "10", "上限"}},
    };
    return sets;
}

// A decimal integer with at most one sign, as the usage promises.
bool plainInteger(std::string_view value) {
    if (value.starts_with('+') || value.starts_with('-')) value.remove_prefix(1);
    return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
}

bool holdsItsKind(const OptionSpec& option, const std::string& value) {
    if (option.kind == OptionKind::Integer) return plainInteger(value);
    if (option.kind == OptionKind::Switch) return value == "true" || value == "false";
    return true;
}

void check(const std::vector<OptionSpec>& options, const std::vector<std::string>& words) {
    OptionSet set("fuzz", options);
    auto parsed = set.parse(words);
    (void)set.usage();
    if (!parsed) {
        if (parsed.error().message.empty()) std::abort();
        return;
    }
    std::vector<std::string> written;
    for (const OptionSpec& option : options) {
        const std::string value = parsed->text(option.name);
        if (!parsed->values.contains(option.name) || !holdsItsKind(option, value)) std::abort();
        (void)parsed->integer(option.name);
        written.push_back("--" + option.name + "=" + value);
    }
    if (parsed->values.size() != options.size()) std::abort();
    auto again = set.parse(written);
    if (!again || again->values != parsed->values) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto& sets = optionSets();
    check(sets[data[0] % sets.size()], words);
    return 0;
}
