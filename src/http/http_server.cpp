#include "http/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <optional>
#include <thread>

#include "core/mutex.h"
#include "core/utf8.h"
#include "http/connection_table.h"
#include "http/worker_pool.h"

namespace tamrik {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How much one read asks for; requests are parsed from whatever has arrived.
constexpr std::size_t kReadChunk = 4096;

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoreAsciiCase(key, name)) return value;
    return {};
}

HttpResponse HttpResponse::text(int status, const std::string& message) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, message + "\n"};
}

namespace {

// A request body that keeps its first `limit` bytes and drops the rest, so that a body of any size
// is read to its end and the client gets its reply instead of a reset connection.
struct CappedBody {
    struct value_type {
        std::string data;
        std::size_t limit = 0;
        bool overflowed = false;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        explicit reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& error) {
            if (length) body_.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, body_.limit)));
            error = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& error) {
            std::size_t total = 0;
            for (auto buffer : beast::buffers_range_ref(buffers)) {
                std::size_t keep = std::min(body_.limit - body_.data.size(), buffer.size());
                body_.data.append(static_cast<const char*>(buffer.data()), keep);
                if (keep < buffer.size()) body_.overflowed = true;
                total += buffer.size();
            }
            error = {};
            return total;
        }

        void finish(beast::error_code& error) { error = {}; }

    private:
        value_type& body_;
    };
};

using RequestParser = http::request_parser<CappedBody>;

// The parser refused what the client sent (as opposed to the client going away mid-request).
bool isMalformed(const beast::error_code& error) {
    return error.category() == make_error_code(http::error::bad_method).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

// Two Host or two Origin fields leave open whom a request is for or from; the first one must not
// silently win.
bool repeatsHostOrOrigin(const http::request<CappedBody>& message) {
    return message.count(http::field::host) > 1 || message.count(http::field::origin) > 1;
}

HttpRequest toRequest(http::request<CappedBody>& message, Context context) {
    HttpRequest request{.context = std::move(context)};
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.host = request.header("Host");
    request.origin = request.header("Origin");
    request.body = std::move(message.body().data);
    request.bodyTooLarge = message.body().overflowed;
    return request;
}

class Session;

}  // namespace

struct HttpServer::State {
    enum class Phase { Ready, Running, ShuttingDown, Stopped };

    HttpLimits limits;
    HttpHandler handler;
    HttpImmediateHandler immediate;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer acceptPause;  // on the acceptor's strand
    std::uint16_t port = 0;
    Context root = Context::background().withCancel();  // every request's context derives from it
    WorkerPool workers;
    std::vector<std::thread> ioThreads;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    Mutex startStop;  // start and shutdown, one at a time

    // `changed` is notified when the phase changes.
    Mutex mutex;
    std::condition_variable_any changed;
    Phase phase GUARDED_BY(mutex) = Phase::Ready;
    ConnectionTable<Session> connections;

    explicit State(HttpLimits limitsIn)
        : limits(limitsIn),
          io(static_cast<int>(std::max<std::size_t>(limitsIn.ioThreads, 1))),
          acceptor(asio::make_strand(io)),
          acceptPause(acceptor.get_executor()),
          workers(limitsIn.workers, limitsIn.warmWorkers, limitsIn.workerStart, limitsIn.workerIdle),
          connections(limitsIn.connections, limitsIn.newConnectionGrace) {}

    void runIo();
    void accept();
    void onAccept(const beast::error_code& error, tcp::socket socket);
    void admit(tcp::socket socket);
    HttpResponse runHandler(const HttpRequest& request);
    std::optional<HttpResponse> runImmediate(const HttpRequest& request);

    bool running();
};

namespace {

// One client connection and its one state machine: `Stage` names the stages and what leads from
// each, `moveTo` is the only place the stage changes. Its handlers run on the connection's strand;
// the worker that runs its handler reaches it only by posting to that strand.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::State& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), accepted_(Clock::now()) {}

    Clock::time_point accepted() const { return accepted_; }

    ~Session() { server_.connections.forget(*this); }

    asio::any_io_executor executor() { return timer_.get_executor(); }

    void start() { awaitRequest(); }

    void close() { moveTo(Stage::Closed); }

private:
    // Each stage is entered by the function named first, and leads to the stages after the arrow;
    // any stage may close.
    enum class Stage {
        Fresh,        // awaitRequest: accepted, no byte of a request yet -> ReadingHead
        Idle,         // awaitRequest: between requests, no byte of the next yet -> ReadingHead
        ReadingHead,  // readHead: the parser reads a request head -> ReadingBody, Writing a refusal
        ReadingBody,  // readBody: 100 Continue if asked for, then the body -> Working, Writing an answer
                      // that needs no work or a refusal
        Working,      // work: a worker runs the handler; a read watches for the client leaving -> Writing
        Writing,      // writeReply: the watching read may still be pending -> Lingering after the last
                      // reply, else Idle, ReadingHead or Resuming
        Resuming,     // resume: the watching read is cancelled so that the parser can read what it
                      // buffered -> ReadingHead
        Lingering,    // linger: the last reply is out; reading until the client closes too -> Closed
        Closed,       // moveTo: socket and timer closed, the request's context ended
    };

    // What the reply depends on of the request in hand. A refusal keeps the defaults: HTTP/1.1,
    // with its body, and the connection closes after it.
    struct ReplyTerms {
        unsigned version = 11;
        bool head = false;       // the length a GET would get, and no body
        bool keepAlive = false;  // asked for, and neither the client's leaving nor a shutdown ended it
    };

    static CapStanding capStanding(Stage stage) {
        switch (stage) {
            case Stage::Fresh:
                return CapStanding::Fresh;
            case Stage::Idle:
                return CapStanding::Idle;
            case Stage::ReadingHead:
                return CapStanding::Heading;
            case Stage::ReadingBody:
            case Stage::Working:
            case Stage::Writing:
            case Stage::Resuming:
            case Stage::Lingering:
            case Stage::Closed:
                break;
        }
        return CapStanding::Busy;
    }

    // The only place the stage changes. The connection table hears of every change it needs for the
    // cap, and may refuse it: a connection that made room for a new one, or that would wait for a
    // request during a shutdown, closes instead. False when the connection is closed by the end.
    bool moveTo(Stage next) {
        if (stage_ == Stage::Closed) return false;
        if (next != Stage::Closed && capAllows(next)) {
            stage_ = next;
            return true;
        }
        stage_ = Stage::Closed;
        server_.connections.markClosing(*this);
        if (requestContext_) requestContext_->cancel();
        beast::error_code ignored;
        socket_.close(ignored);
        timer_.cancel();
        return false;
    }

    // A busy connection never makes room, so moving between busy stages is no news to the table.
    bool capAllows(Stage next) {
        CapStanding standing = capStanding(next);
        if (standing == CapStanding::Busy && capStanding(stage_) == CapStanding::Busy) return true;
        return server_.connections.enter(*this, standing);
    }

    bool closed() const { return stage_ == Stage::Closed; }

    const HttpLimits& limits() const { return server_.limits; }

    // The connection closes when `deadline` passes. The timer is re-armed only for an earlier
    // time; a wait that ends before the current deadline waits again.
    void setDeadline(Clock::time_point deadline) {
        deadline_ = deadline;
        if (timerArmed_ && timer_.expiry() <= deadline) return;
        timer_.expires_at(deadline);
        armTimer();
    }

    void armTimer() {
        timerArmed_ = true;
        timer_.async_wait([weak = weak_from_this()](beast::error_code error) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted) return;
            self->timerArmed_ = false;
            if (self->closed()) return;
            if (Clock::now() >= self->deadline_) return self->close();
            self->timer_.expires_at(self->deadline_);
            self->armTimer();
        });
    }

    void readSome() {
        reading_ = true;
        socket_.async_read_some(buffer_.prepare(kReadChunk),
                                [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                                    self->reading_ = false;
                                    self->buffer_.commit(bytes);
                                    self->onRead(error);
                                });
    }

    // What the end of a read means depends on the stage by then: a read started to watch the client
    // may end in a later stage.
    void onRead(const beast::error_code& error) {
        switch (stage_) {
            case Stage::Fresh:
            case Stage::Idle:
                if (error) return close();
                return readHead();
            case Stage::Working:  // bytes are the next request; anything else means the client left
                if (error) {
                    terms_.keepAlive = false;  // the reply, if it gets out, is the last
                    requestContext_->cancel();
                    return;
                }
                return watchClient();
            case Stage::Writing:
                if (error) {
                    terms_.keepAlive = false;  // the end of the write closes the connection
                    return;
                }
                return watchClient();
            case Stage::Resuming:
                return readHead();
            case Stage::Lingering:
                if (error) return close();
                buffer_.consume(buffer_.size());
                return readSome();
            case Stage::ReadingHead:
            case Stage::ReadingBody:
            case Stage::Closed:
                return;
        }
    }

    void watchClient() {
        if (!reading_ && buffer_.size() < limits().pipelinedBytes) readSome();
    }

    // At the start a fresh connection stays fresh, if the table still lets it wait.
    void awaitRequest() {
        if (buffer_.size() > 0) return readHead();  // a pipelined request has begun
        bool first = stage_ == Stage::Fresh;
        if (!moveTo(first ? Stage::Fresh : Stage::Idle)) return;
        setDeadline(first ? accepted_ + limits().readHeaders : Clock::now() + limits().idle);
        if (!reading_) readSome();
    }

    // From its first byte on a request is in progress: a shutdown waits for it.
    void readHead() {
        requestStart_ = stage_ == Stage::Fresh ? accepted_ : Clock::now();
        if (!moveTo(Stage::ReadingHead)) return;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits().headerBytes));
        // CappedBody keeps what the handler may see; an empty optional would refuse every body in Beast 1.74.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        parser_->get().body().limit = limits().bodyBytes;
        setDeadline(requestStart_ + limits().readHeaders);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (!self->closed()) self->onHeader(error);
                                });
    }

    void onHeader(beast::error_code error) {
        if (error == http::error::header_limit)
            return replyAndClose(HttpResponse::text(431, "431 Request Header Fields Too Large"));
        if (error) return failRead(error);
        if (repeatsHostOrOrigin(parser_->get())) return replyAndClose(HttpResponse::text(400, "400 Bad Request"));
        readBody();
    }

    void readBody() {
        if (!moveTo(Stage::ReadingBody)) return;
        auto& message = parser_->get();
        headersEnd_ = Clock::now();
        setDeadline(requestStart_ + limits().readRequest);
        if (!parser_->is_done() && message.version() == 11 &&
            beast::iequals(message[http::field::expect], "100-continue")) {
            interim_.emplace(http::status::continue_, 11);
            http::async_write(socket_, *interim_, [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (self->closed()) return;
                if (error) return self->close();
                self->readRestOfBody();
            });
            return;
        }
        readRestOfBody();
    }

    void readRestOfBody() {
        if (parser_->is_done()) return dispatch();
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (self->closed()) return;
            if (error) return self->failRead(error);
            self->dispatch();
        });
    }

    void failRead(const beast::error_code& error) {
        if (isMalformed(error)) return replyAndClose(HttpResponse::text(400, "400 Bad Request"));
        close();
    }

    // Answers the complete request at once when it needs no work, or else hands it to a worker.
    void dispatch() {
        auto& message = parser_->get();
        terms_ = {.version = message.version(),
                  .head = message.method() == http::verb::head,
                  .keepAlive = message.keep_alive()};
        // Answered at once on this strand, the request has nothing to cancel but the server itself.
        auto request = std::make_shared<HttpRequest>(toRequest(message, server_.root));
        parser_.reset();
        setDeadline(headersEnd_ + limits().writeReply);
        if (auto reply = server_.runImmediate(*request)) return writeReply(std::move(*reply));
        work(std::move(request));
    }

    // Watches the socket while a worker runs the handler.
    void work(std::shared_ptr<HttpRequest> request) {
        if (!moveTo(Stage::Working)) return;
        requestContext_ = server_.root.withCancel();
        request->context = *requestContext_;
        bool submitted = server_.workers.submit([self = shared_from_this(), request]() mutable {
            HttpResponse response = self->server_.runHandler(*request);
            request->context.cancel();
            Session& session = *self;
            try {
                asio::post(session.executor(), [self = std::move(self), response = std::move(response)]() mutable {
                    if (!self->closed()) self->writeReply(std::move(response));
                });
            } catch (const std::exception&) {
                // Unreachable connection: its deadline closes it.
            }
        });
        if (!submitted) return replyAndClose(HttpResponse::text(503, "503 Service Unavailable"));
        watchClient();
    }

    void replyAndClose(HttpResponse response) {
        terms_ = {};
        writeReply(std::move(response));
    }

    void writeReply(HttpResponse response) {
        if (!moveTo(Stage::Writing)) return;
        if (!server_.running()) terms_.keepAlive = false;
        reply_.emplace(static_cast<http::status>(response.status), terms_.version);
        for (const auto& [name, value] : response.headers) reply_->set(name, value);
        reply_->keep_alive(terms_.keepAlive);
        if (terms_.head) {
            reply_->content_length(response.body.size());
        } else {
            reply_->body() = std::move(response.body);
            reply_->prepare_payload();
        }
        http::async_write(socket_, *reply_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->reply_.reset();
            if (!self->closed()) self->onWritten(error);
        });
    }

    void onWritten(const beast::error_code& error) {
        if (error) return close();
        if (!terms_.keepAlive) return linger();
        if (buffer_.size() > 0 && reading_) return resume();  // the parser takes over from the watching read
        awaitRequest();  // a watching read still pending now waits for the next request
    }

    void resume() {
        if (!moveTo(Stage::Resuming)) return;
        beast::error_code ignored;
        socket_.cancel(ignored);
    }

    // Closing with unread bytes would reset the connection and could destroy the reply before the
    // client reads it; so stop sending and read until the client closes too.
    void linger() {
        if (!moveTo(Stage::Lingering)) return;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        setDeadline(Clock::now() + limits().closeLinger);
        buffer_.consume(buffer_.size());
        if (!reading_) readSome();
    }

    HttpServer::State& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    const Clock::time_point accepted_;
    Clock::time_point requestStart_;
    Clock::time_point headersEnd_;
    Clock::time_point deadline_;
    Stage stage_ = Stage::Fresh;
    std::optional<RequestParser> parser_;
    std::optional<http::response<http::empty_body>> interim_;  // 100 Continue
    std::optional<http::response<http::string_body>> reply_;
    std::optional<Context> requestContext_;
    ReplyTerms terms_;
    // Pending operations, apart from the stage: at most one read of the socket at a time, which when
    // started to watch the client outlives the stage it began in; and one timer wait, which serves
    // every deadline until it ends.
    bool reading_ = false;
    bool timerArmed_ = false;
};

void closeOnTheirStrands(std::vector<std::shared_ptr<Session>> sessions) {
    for (auto& session : sessions) {
        try {
            asio::post(session->executor(), [session] { session->close(); });
        } catch (const std::exception&) {
            // Its own deadline closes it.
        }
    }
}

}  // namespace

void HttpServer::State::runIo() {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            // A failing connection ends alone; the others go on.
        }
    }
}

void HttpServer::State::accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        onAccept(error, std::move(socket));
    });
}

void HttpServer::State::onAccept(const beast::error_code& error, tcp::socket socket) {
    if (!acceptor.is_open()) return;  // shut down
    if (error) {
        // Out of descriptors or memory, or a connection that failed on the way in: try again soon.
        acceptPause.expires_after(limits.acceptRetry);
        acceptPause.async_wait([this](beast::error_code error) {
            if (!error && acceptor.is_open()) accept();
        });
        return;
    }
    try {
        admit(std::move(socket));
    } catch (const std::exception&) {
        // The connection is dropped; serving goes on.
    }
    accept();
}

void HttpServer::State::admit(tcp::socket socket) {
    auto session = std::make_shared<Session>(*this, std::move(socket));
    std::shared_ptr<Session> evicted;
    // Refused, the new connection is closed: every other one is at work or new.
    if (!connections.admit(*session, evicted)) return;
    if (evicted) closeOnTheirStrands({std::move(evicted)});
    asio::post(session->executor(), [session] { session->start(); });
}

namespace {

template <class Handler>
auto handlerReply(const Handler& handler, const HttpRequest& request) -> decltype(handler(request)) {
    try {
        return handler(request);
    } catch (const std::exception& e) {
        return HttpResponse::text(500, e.what());
    } catch (...) {
        return HttpResponse::text(500, "500 Internal Server Error");
    }
}

}  // namespace

HttpResponse HttpServer::State::runHandler(const HttpRequest& request) { return handlerReply(handler, request); }

std::optional<HttpResponse> HttpServer::State::runImmediate(const HttpRequest& request) {
    if (!immediate) return std::nullopt;
    return handlerReply(immediate, request);
}

bool HttpServer::State::running() {
    MutexLock lock(mutex);
    return phase == Phase::Running;
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() { shutdown(std::chrono::milliseconds(0)); }

Expected<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& address, std::uint16_t port,
                                                         HttpLimits limits) {
    auto state = std::make_unique<State>(limits);
    beast::error_code error;
    tcp::endpoint endpoint(asio::ip::make_address(address, error), port);
    if (error) return failOperation("listen tcp " + address, error.message());
    auto failed = [&](const char* step) {
        return failOperation("listen tcp " + address + ":" + std::to_string(port) + ": " + step, error.message());
    };
    if (state->acceptor.open(endpoint.protocol(), error)) return failed("open");
#ifndef _WIN32
    // Lets a restarted program take its port back at once; Windows would allow port stealing.
    if (state->acceptor.set_option(tcp::acceptor::reuse_address(true), error)) return failed("setsockopt");
#endif
    if (state->acceptor.bind(endpoint, error)) return failed("bind");
    if (state->acceptor.listen(asio::socket_base::max_listen_connections, error)) return failed("listen");
    auto local = state->acceptor.local_endpoint(error);
    if (error) return failed("getsockname");
    state->port = local.port();
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

std::uint16_t HttpServer::port() const { return state_->port; }

Expected<void> HttpServer::start(HttpHandler handler, HttpImmediateHandler immediate) {
    State& state = *state_;
    MutexLock serial(state.startStop);
    {
        MutexLock lock(state.mutex);
        if (state.phase == State::Phase::Running) return failOperation("http", "server already started");
        if (state.phase != State::Phase::Ready) return failOperation("http", "Server closed");
    }
    state.handler = std::move(handler);
    state.immediate = std::move(immediate);
    state.keepRunning.emplace(state.io.get_executor());
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(state.limits.ioThreads, 1); ++i)
            state.ioThreads.emplace_back([&state] { state.runIo(); });
    } catch (const std::system_error& e) {
        state.keepRunning.reset();
        state.io.stop();
        for (auto& thread : state.ioThreads) thread.join();
        state.ioThreads.clear();
        MutexLock lock(state.mutex);
        state.phase = State::Phase::Stopped;
        state.changed.notify_all();
        return failOperation("http", e.what());
    }
    {
        MutexLock lock(state.mutex);
        state.phase = State::Phase::Running;
    }
    asio::post(state.acceptor.get_executor(), [&state] { state.accept(); });
    return {};
}

Expected<void> HttpServer::serve(HttpHandler handler, HttpImmediateHandler immediate) {
    auto started = start(std::move(handler), std::move(immediate));
    if (!started) return started;
    MutexLock lock(state_->mutex);
    while (state_->phase != State::Phase::Stopped) state_->changed.wait(lock);
    return {};
}

void HttpServer::shutdown(std::chrono::milliseconds grace) {
    State& state = *state_;
    MutexLock serial(state.startStop);
    std::vector<std::shared_ptr<Session>> closing;
    bool started;
    {
        MutexLock lock(state.mutex);
        if (state.phase == State::Phase::Stopped) return;
        started = state.phase == State::Phase::Running;
        state.phase = State::Phase::ShuttingDown;
    }
    closing = state.connections.close();
    if (started) {
        asio::post(state.acceptor.get_executor(), [&state] {
            beast::error_code ignored;
            state.acceptor.close(ignored);
            state.acceptPause.cancel();
        });
        // Sessions are released only outside the lock: the last owner runs a session's destructor.
        closeOnTheirStrands(std::move(closing));
        if (!state.connections.waitUntilEmpty(std::chrono::steady_clock::now() + grace)) {
            // Closed before their contexts end, so that no reply finished after the grace goes out.
            closeOnTheirStrands(state.connections.all());
            state.root.cancel();
            state.connections.waitUntilEmpty();  // until every handler has returned
        }
        state.workers.stop();
        state.keepRunning.reset();
        state.io.stop();
        for (auto& thread : state.ioThreads) thread.join();
        state.ioThreads.clear();
    }
    state.root.cancel();
    beast::error_code ignored;
    state.acceptor.close(ignored);
    MutexLock lock(state.mutex);
    state.phase = State::Phase::Stopped;
    state.changed.notify_all();
}

}  // namespace tamrik
