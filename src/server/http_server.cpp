#include "server/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/utf8.h"

namespace tamrik {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOversizedBodyReadBytes = 1 << 20;

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoreAsciiCase(key, name)) return value;
    return {};
}

HttpResponse HttpResponse::text(int status, const std::string& message) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, message + "\n"};
}

namespace {

// One client connection with an event loop of its own, run only by the connection's thread.
struct Connection {
    asio::io_context loop;
    beast::tcp_stream stream{loop};
    bool busy = false;  // touched only on the connection's thread
    Context context;

    explicit Connection(Context parent) : context(parent.withCancel()) {}

    // Runs the loop until `finished` is set by a completion handler.
    void runUntil(const bool& finished) {
        loop.restart();
        while (!finished && loop.run_one() > 0) {
        }
    }

    void close() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }
};

}  // namespace

struct HttpServer::State {
    HttpHandler handler;
    HttpLimits limits;
    asio::io_context acceptLoop;
    tcp::acceptor acceptor{acceptLoop};
    std::uint16_t port = 0;
    Context context = Context::background().withCancel();

    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::shared_ptr<Connection>> connections;
    bool shuttingDown = false;
    beast::error_code acceptError;

    void serveConnection(const std::shared_ptr<Connection>& connection);
    bool waitForNextRequest(Connection& connection, beast::flat_buffer& buffer);
    HttpResponse runHandler(Connection& connection, HttpRequest& request);
    void accept(const std::shared_ptr<State>& self);
};

namespace {

HttpRequest toRequest(const http::request<http::string_body>& message, bool bodyTooLarge, const Context& context) {
    HttpRequest request{.context = context};
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.host = request.header("Host");
    request.origin = request.header("Origin");
    request.body = message.body();
    request.bodyTooLarge = bodyTooLarge;
    return request;
}

http::response<http::string_body> toMessage(const HttpResponse& response, unsigned version, bool keepAlive) {
    http::response<http::string_body> message{static_cast<http::status>(response.status), version};
    for (const auto& [name, value] : response.headers) message.set(name, value);
    message.body() = response.body;
    message.keep_alive(keepAlive);
    message.prepare_payload();
    return message;
}

}  // namespace

bool HttpServer::State::waitForNextRequest(Connection& connection, beast::flat_buffer& buffer) {
    if (buffer.size() > 0) return true;  // a pipelined request is already here
    bool finished = false;
    bool readable = false;
    asio::steady_timer idle(connection.loop, limits.idle);
    idle.async_wait([&](beast::error_code error) {
        if (!error) connection.stream.socket().cancel();
    });
    connection.stream.socket().async_wait(tcp::socket::wait_read, [&](beast::error_code error) {
        readable = !error;
        finished = true;
        idle.cancel();
    });
    connection.runUntil(finished);
    return readable;
}

// Runs the handler on a thread of its own while this thread watches the socket, so that a
// client that goes away ends the request's context.
HttpResponse HttpServer::State::runHandler(Connection& connection, HttpRequest& request) {
    Context requestContext = request.context;
    HttpResponse response;
    bool finished = false;
    std::thread worker([&] {
        try {
            response = handler(request);
        } catch (const std::exception& e) {
            response = HttpResponse::text(500, e.what());
        }
        asio::post(connection.loop, [&] { finished = true; });
    });
    auto& socket = connection.stream.socket();
    socket.async_wait(tcp::socket::wait_read, [&](beast::error_code error) {
        if (error) return;
        char byte;
        beast::error_code peekError;
        if (socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peekError) == 0 || peekError)
            requestContext.cancel();
    });
    connection.runUntil(finished);
    worker.join();
    beast::error_code ignored;
    socket.cancel(ignored);
    connection.loop.restart();
    connection.loop.poll();
    return response;
}

void HttpServer::State::serveConnection(const std::shared_ptr<Connection>& connection) {
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        if (!first && !waitForNextRequest(*connection, buffer)) break;

        Clock::time_point started = Clock::now();
        // A body somewhat over the limit is still read (and then cut), so that the client gets
        // its reply instead of a reset connection.
        http::request_parser<http::string_body> parser;
        parser.body_limit(limits.bodyBytes + kOversizedBodyReadBytes);
        beast::error_code error;
        bool finished = false;
        connection->stream.expires_after(limits.readHeaders);
        http::async_read_header(connection->stream, buffer, parser, [&](beast::error_code e, std::size_t) {
            error = e;
            finished = true;
        });
        connection->runUntil(finished);
        if (error) break;
        Clock::time_point headersRead = Clock::now();

        bool bodyTooLarge = false;
        if (!parser.is_done()) {
            finished = false;
            connection->stream.expires_at(started + limits.readRequest);
            http::async_read(connection->stream, buffer, parser, [&](beast::error_code e, std::size_t) {
                error = e;
                finished = true;
            });
            connection->runUntil(finished);
            bodyTooLarge = error == http::error::body_limit;
            if (error && !bodyTooLarge) break;
        }
        if (parser.get().body().size() > limits.bodyBytes) {
            bodyTooLarge = true;
            parser.get().body().resize(limits.bodyBytes);
        }
        connection->stream.expires_never();

        {
            std::lock_guard lock(mutex);
            connection->busy = true;
        }
        HttpRequest request = toRequest(parser.get(), bodyTooLarge, connection->context.withCancel());
        HttpResponse response = runHandler(*connection, request);
        bool keepAlive;
        {
            std::lock_guard lock(mutex);
            keepAlive = parser.get().keep_alive() && !bodyTooLarge && !shuttingDown;
        }
        auto message = toMessage(response, parser.get().version(), keepAlive);
        finished = false;
        connection->stream.expires_at(headersRead + limits.writeReply);
        http::async_write(connection->stream, message, [&](beast::error_code e, std::size_t) {
            error = e;
            finished = true;
        });
        connection->runUntil(finished);
        connection->stream.expires_never();
        {
            std::lock_guard lock(mutex);
            connection->busy = false;
            keepAlive = keepAlive && !shuttingDown;
        }
        if (error || !keepAlive) break;
    }
    connection->close();
    std::lock_guard lock(mutex);
    connections.erase(connection);
    changed.notify_all();
}

void HttpServer::State::accept(const std::shared_ptr<State>& self) {
    auto connection = std::make_shared<Connection>(context);
    acceptor.async_accept(connection->loop, [self, connection](beast::error_code error, tcp::socket socket) {
        if (error) {  // the acceptor was closed by shutdown, or failed: serve() reports which
            std::lock_guard lock(self->mutex);
            self->acceptError = error;
            return;
        }
        connection->stream.socket() = std::move(socket);
        {
            std::lock_guard lock(self->mutex);
            self->connections.insert(connection);
        }
        std::thread([self, connection] { self->serveConnection(connection); }).detach();
        self->accept(self);
    });
}

HttpServer::HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() { shutdown(std::chrono::milliseconds(0)); }

Expected<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& address, std::uint16_t port,
                                                         HttpLimits limits) {
    auto state = std::make_shared<State>();
    state->limits = limits;
    beast::error_code error;
    tcp::endpoint endpoint(asio::ip::make_address(address, error), port);
    if (error) return fail("listen tcp " + address + ": " + error.message());
    auto failed = [&](const char* step) {
        return fail(std::string("listen tcp ") + address + ":" + std::to_string(port) + ": " + step + ": " +
                    error.message());
    };
    if (state->acceptor.open(endpoint.protocol(), error)) return failed("open");
#ifndef _WIN32
    // Lets a restarted program take its port back at once; Windows would allow port stealing.
    state->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (state->acceptor.bind(endpoint, error)) return failed("bind");
    if (state->acceptor.listen(asio::socket_base::max_listen_connections, error)) return failed("listen");
    state->port = state->acceptor.local_endpoint().port();
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

std::uint16_t HttpServer::port() const { return state_->port; }

Expected<void> HttpServer::serve(HttpHandler handler) {
    state_->handler = std::move(handler);
    state_->accept(state_);
    state_->acceptLoop.run();
    std::lock_guard lock(state_->mutex);
    if (state_->acceptError && !state_->shuttingDown) return fail("accept: " + state_->acceptError.message());
    return {};
}

void HttpServer::shutdown(std::chrono::milliseconds grace) {
    State& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        if (state.shuttingDown) return;
        state.shuttingDown = true;
    }
    asio::post(state.acceptLoop, [&state] {
        beast::error_code ignored;
        state.acceptor.close(ignored);
    });

    // Idle connections close now; busy ones after their reply, or when the grace runs out.
    auto closeConnections = [&state](bool evenBusy) {
        std::lock_guard lock(state.mutex);
        // A weak reference: a handler still queued when the connection's thread has ended must not
        // keep the connection, which owns the queue, alive.
        for (const auto& connection : state.connections)
            asio::post(connection->loop, [weak = std::weak_ptr<Connection>(connection), evenBusy] {
                auto live = weak.lock();
                if (live && (evenBusy || !live->busy)) live->close();
            });
    };
    closeConnections(false);
    std::unique_lock lock(state.mutex);
    if (!state.changed.wait_for(lock, grace, [&] { return state.connections.empty(); })) {
        lock.unlock();
        state.context.cancel();
        closeConnections(true);
    }
}

}  // namespace tamrik
