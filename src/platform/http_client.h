#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tamrik::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientResponse;

struct HttpClientRequest {
    std::string method = "GET";
    std::string url;  // http:// or https://
    HttpHeaders headers;
    std::string body;  // sent when not empty
    std::chrono::milliseconds timeout{30000};  // the whole request: connecting, sending, reading the answer
    std::size_t maxResponseBytes = 4 << 20;     // reading stops there
    bool keepAlive = true;
    // When set, called on the calling thread with each piece of the answer's body as it arrives,
    // after the piece was added to the body (status and headers are known by then). Returning
    // false stops reading and closes the connection; the request then fails.
    std::function<bool(const HttpClientResponse& soFar, std::string_view piece)> onBody;
};

struct HttpClientResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;        // at most maxResponseBytes
    bool truncated = false;  // the answer went on beyond maxResponseBytes

    std::string header(std::string_view name) const;  // case-insensitive; empty when absent
};

// Sends one request and reads its answer. Redirects are never followed (a 3xx answer comes back as
// it is), certificates are always verified, proxies are the system's (Windows) or the standard
// environment variables' (Linux). A transport failure, the time-out and the end of `context` are
// errors; any HTTP status is an answer. Safe to call from any number of threads at once.
Expected<HttpClientResponse> sendHttpRequest(const Context& context, const HttpClientRequest& request);

}  // namespace tamrik::platform
