#include "platform/environment.h"

#include <unistd.h>  // environ

namespace tamrik::platform {

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace tamrik::platform
