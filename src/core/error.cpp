#include "core/error.h"

#include <algorithm>

namespace tamrik {

std::string fillMessage(std::string_view pattern, const MessageArgs& args) {
    std::string text;
    text.reserve(pattern.size());
    while (!pattern.empty()) {
        const auto open = pattern.find('{');
        const auto close = open == std::string_view::npos ? open : pattern.find('}', open);
        if (close == std::string_view::npos) break;
        text.append(pattern.substr(0, open));
        const auto name = pattern.substr(open + 1, close - open - 1);
        const auto value = std::find_if(args.begin(), args.end(), [&](const auto& arg) { return arg.first == name; });
        if (value != args.end()) text.append(value->second);
        else text.append(pattern.substr(open, close - open + 1));
        pattern.remove_prefix(close + 1);
    }
    text.append(pattern);
    return text;
}

}  // namespace tamrik
