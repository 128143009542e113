#include "platform/environment_variable.h"

#include "platform/environment.h"

namespace tamrik::platform {

std::string environmentVariable(const std::string& name) {
    for (const std::string& entry : environmentEntries())
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return {};
}

}  // namespace tamrik::platform
