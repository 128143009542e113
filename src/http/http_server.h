#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// Called on a worker thread, any number at once; it may block, and should end soon once the
// request's context has ended.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Called on an I/O thread for every request before a worker is asked: it answers the requests that
// need no work (prepared bytes, a refusal) and must never block. nullopt hands the request on to the
// `HttpHandler`.
using HttpImmediateHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

struct HttpLimits {
    // Time limits. Reading a request starts with the connection for the first one and with the
    // first byte for the next ones.
    std::chrono::milliseconds readHeaders{5000};
    std::chrono::milliseconds readRequest{10000};  // headers and body
    std::chrono::milliseconds writeReply{65000};   // from the end of the request headers
    std::chrono::milliseconds idle{30000};         // between requests
    std::chrono::milliseconds closeLinger{1000};   // reading what the client still sends after the last reply
    std::chrono::milliseconds newConnectionGrace{1000};  // a new connection's time to send its request
    std::chrono::milliseconds acceptRetry{100};    // pause after a failed accept, e.g. out of descriptors
    std::chrono::milliseconds workerStart{2};      // a queued request waits this long before one more worker starts
    std::chrono::milliseconds workerIdle{10000};   // a worker above `warmWorkers` ends after this long unused

    // Sizes.
    std::size_t headerBytes = 65536;     // a larger header block is answered 431
    std::size_t bodyBytes = 65536;       // handed to the handler; the rest is read and dropped
    std::size_t pipelinedBytes = 65536;  // read ahead of the next request while a handler runs

    // Counts.
    // Open at once. At the cap one connection makes room for a new one: the one that has spent
    // the longest in an unfinished request head, or else the oldest that has sent nothing within
    // `newConnectionGrace` of its accept, or else the longest idle between requests; so that
    // stalled clients cannot lock everyone out, and a new connection can always send its request.
    // With none of these the new connection is closed.
    std::size_t connections = 256;
    std::size_t ioThreads = 2;
    std::size_t workers = 64;     // handlers running at once; further requests wait in a queue
    std::size_t warmWorkers = 4;  // started without delay and kept
};

// A small HTTP/1.1 server on a TCP listener: a few I/O threads serve every connection, complete
// requests go to a bounded pool of worker threads, so a slow handler never holds up other
// requests. Every member may be called from any thread; `shutdown` may be called concurrently and
// more than once (each call returns once the server has stopped), but never from a handler.
class HttpServer {
public:
    static Expected<std::unique_ptr<HttpServer>> listen(const std::string& address, std::uint16_t port,
                                                        HttpLimits limits = {});
    ~HttpServer();  // shutdown(0)

    std::uint16_t port() const;

    // Starts handing requests to `immediate`, if given, and then to `handler`, and returns at once.
    // Fails when the server cannot start its threads, was started before or has been shut down.
    Expected<void> start(HttpHandler handler, HttpImmediateHandler immediate = {});

    // `start`, then waits until a shutdown has finished.
    Expected<void> serve(HttpHandler handler, HttpImmediateHandler immediate = {});

    // Stops accepting and closes idle connections; waits up to `grace` for requests in progress
    // (a request counts from its first byte), then ends the contexts of the rest and closes their
    // connections. Returns once every handler has returned and every thread is joined.
    void shutdown(std::chrono::milliseconds grace);

    struct State;

private:
    explicit HttpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tamrik
