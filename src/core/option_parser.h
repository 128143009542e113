#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace tamrik {

enum class OptionKind { Text, Integer, Switch };

struct OptionSpec {
    std::string name;
    OptionKind kind;
    std::string defaultValue;
    std::string description;
};

struct ParsedOptions {
    std::map<std::string, std::string> values;

    std::string text(const std::string& name) const;
    std::int64_t integer(const std::string& name) const;
    bool enabled(const std::string& name) const;
};

struct OptionError {
    bool helpRequested = false;
    std::string message;
};

// Options written with one or two dashes, the value after `=` or as the next word. Parsing stops
// at the first word that is not an option (or after `--`); the words after it are ignored.
class OptionSet {
public:
    OptionSet(std::string name, std::vector<OptionSpec> options);

    std::expected<ParsedOptions, OptionError> parse(const std::vector<std::string>& words) const;

    // The option-set name, then each option with its description.
    std::string usage() const;

private:
    const OptionSpec* find(const std::string& name) const;

    std::string name_;
    std::vector<OptionSpec> options_;
};

}  // namespace tamrik
