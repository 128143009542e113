#include "inspect/proc_files.h"

#include <sstream>

namespace tamrik::proc {
namespace {

std::string_view trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string decodeOctalEscapes(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Calls `visit(key, value)` for every "key: value" (or "key=value") line.
template <class Visit>
void forEachKeyValue(std::string_view text, char separator, Visit visit) {
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find(separator);
        if (at == std::string::npos) continue;
        visit(trim(std::string_view(line).substr(0, at)), trim(std::string_view(line).substr(at + 1)));
    }
}

}  // namespace

Memory parseMeminfo(std::string_view text) {
    Memory memory;
    forEachKeyValue(text, ':', [&](std::string_view key, std::string_view value) {
        std::uint64_t kib = 0;
        std::istringstream(std::string(value)) >> kib;
        if (key == "MemTotal") memory.totalBytes = kib * 1024;
        if (key == "MemAvailable") memory.availableBytes = kib * 1024;
    });
    return memory;
}

std::vector<Mount> parseMounts(std::string_view text) {
    std::vector<Mount> mounts;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string device, mountPoint, fileSystem;
        if (fields >> device >> mountPoint >> fileSystem)
            mounts.push_back({decodeOctalEscapes(device), decodeOctalEscapes(mountPoint), fileSystem});
    }
    return mounts;
}

std::string parseOsPrettyName(std::string_view osRelease) {
    std::string name;
    forEachKeyValue(osRelease, '=', [&](std::string_view key, std::string_view value) {
        if (key != "PRETTY_NAME") return;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        name = value;
    });
    return name;
}

std::string parseCpuModel(std::string_view cpuinfo) {
    std::string model;
    forEachKeyValue(cpuinfo, ':', [&](std::string_view key, std::string_view value) {
        if (model.empty() && key == "model name") model = value;
    });
    return model;
}

}  // namespace tamrik::proc
