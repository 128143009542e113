#include "core/option_parser.h"

#include <charconv>

namespace tamrik {
namespace {

std::expected<bool, std::string> parseSwitch(const std::string& value) {
    if (value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" || value == "True")
        return true;
    if (value == "0" || value == "f" || value == "F" || value == "false" || value == "FALSE" || value == "False")
        return false;
    return std::unexpected("parse error");
}

bool isInteger(const std::string& value) {
    if (value.starts_with("+-")) return false;  // from_chars would read the minus after the plus
    std::int64_t number = 0;
    const char* begin = value.data() + (value.starts_with('+') ? 1 : 0);
    auto [end, error] = std::from_chars(begin, value.data() + value.size(), number);
    return error == std::errc() && end == value.data() + value.size() && begin != end;
}

}  // namespace

std::string ParsedOptions::text(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

std::int64_t ParsedOptions::integer(const std::string& name) const {
    std::string value = text(name);
    std::int64_t number = 0;
    std::from_chars(value.data() + (value.starts_with('+') ? 1 : 0), value.data() + value.size(), number);
    return number;
}

bool ParsedOptions::enabled(const std::string& name) const { return text(name) == "true"; }

OptionSet::OptionSet(std::string name, std::vector<OptionSpec> options)
    : name_(std::move(name)), options_(std::move(options)) {}

const OptionSpec* OptionSet::find(const std::string& name) const {
    for (const OptionSpec& option : options_)
        if (option.name == name) return &option;
    return nullptr;
}

std::expected<ParsedOptions, OptionError> OptionSet::parse(const std::vector<std::string>& words) const {
    ParsedOptions parsed;
    for (const OptionSpec& option : options_) parsed.values[option.name] = option.defaultValue;
    auto error = [](std::string message) { return std::unexpected(OptionError{false, std::move(message)}); };

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] != '-') break;
        if (word == "--") break;
        std::string body = word.substr(word[1] == '-' ? 2 : 1);
        if (body.empty() || body[0] == '-' || body[0] == '=') return error("选项格式错误：" + word);

        auto equals = body.find('=');
        std::string name = body.substr(0, equals);
        bool hasValue = equals != std::string::npos;
        std::string value = hasValue ? body.substr(equals + 1) : std::string();

        const OptionSpec* option = find(name);
        if (!option) {
            if (name == "h" || name == "help") return std::unexpected(OptionError{true, "已请求帮助：-" + name});
            return error("未定义的选项：-" + name);
        }
        if (option->kind == OptionKind::Switch) {
            auto on = hasValue ? parseSwitch(value) : true;
            if (!on) return error("选项 -" + name + " 的值无效：\"" + value + "\"");
            parsed.values[name] = *on ? "true" : "false";
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= words.size()) return error("选项需要一个值：-" + name);
            value = words[++i];
        }
        if (option->kind == OptionKind::Integer && !isInteger(value))
            return error("选项 -" + name + " 的值无效：\"" + value + "\"");
        parsed.values[name] = value;
    }
    return parsed;
}

std::string OptionSet::usage() const {
    std::string text = "Usage of " + name_ + ":\n";
    for (const OptionSpec& option : options_) {
        text += "  -" + option.name;
        if (option.kind == OptionKind::Text) text += " string";
        if (option.kind == OptionKind::Integer) text += " int";
        text += "\n    \t" + option.description;
        if (option.kind != OptionKind::Switch && !option.defaultValue.empty() && option.defaultValue != "0")
            text += " (default " + option.defaultValue + ")";
        text += "\n";
    }
    return text;
}

}  // namespace tamrik
