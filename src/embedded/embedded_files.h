#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tamrik {

// A file of the tree compiled into the program (catalog/, skills/, web/), or nullopt.
std::optional<std::string_view> embeddedFile(std::string_view path);

// The paths of the tree that begin with `prefix`, in ascending order.
std::vector<std::string> embeddedPaths(std::string_view prefix);

// The paths matching skills/*/SKILL.md, in ascending order.
std::vector<std::string> skillPaths();

// catalog/<name>.<os>-<arch>.json for this build's platform when embedded, else catalog/<name>.json.
Expected<std::string> platformCatalog(const std::string& name);

}  // namespace tamrik
