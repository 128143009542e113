/*
 * Looks a header up by a linear search, so among duplicates the first one wins.
 */
#include "platform/http_client.h"

#include "core/utf8.h"

namespace tamrik::platform {

std::string HttpClientResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoreAsciiCase(key, name)) return value;
    return {};
}

}  // namespace tamrik::platform
