#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tamrik {

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::string host;
    std::string origin;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;           // at most the body limit
    bool bodyTooLarge = false;  // the body went on beyond the limit
    Context context;            // ends when the client goes away or the server is shut down

    std::string header(std::string_view name) const;  // case-insensitive; empty when absent
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static HttpResponse text(int status, const std::string& message);  // plain text, message + newline
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpLimits {
    std::chrono::milliseconds readHeaders{5000};
    std::chrono::milliseconds readRequest{10000};
    std::chrono::milliseconds writeReply{65000};  // from the end of the request headers
    std::chrono::milliseconds idle{30000};
    std::size_t bodyBytes = 65536;
};

// A small HTTP/1.1 server on a loopback TCP listener. Every connection is served on a thread of
// its own, so a slow handler never holds up other requests.
class HttpServer {
public:
    static Expected<std::unique_ptr<HttpServer>> listen(const std::string& address, std::uint16_t port,
                                                        HttpLimits limits = {});
    ~HttpServer();

    std::uint16_t port() const;

    // Hands every request to `handler` until `shutdown` begins. Returns an error only when
    // accepting fails for another reason.
    Expected<void> serve(HttpHandler handler);

    // Stops accepting, closes idle connections, lets requests in progress finish for at most
    // `grace`, then closes whatever is left. Returns when that is done.
    void shutdown(std::chrono::milliseconds grace);

    struct State;

private:
    explicit HttpServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace tamrik
