#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tamrik::testing {

// What the describe_self fixture printed about itself.
struct ChildReport {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
};

inline ChildReport parseChildReport(const std::string& output) {
    ChildReport report;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("arg\t")) report.arguments.push_back(line.substr(4));
        if (line.starts_with("env\t")) report.environment.push_back(line.substr(4));
    }
    return report;
}

}  // namespace tamrik::testing
