/*
 * Runs a real HttpServer on a loopback port and checks what a client sees while handlers block,
 * connections pile up, requests are unusual or the server shuts down. A test gives RunningServer
 * its handler, then talks to it through get(), which parses one reply, or through RawConnection,
 * which sends exact bytes and reads with a time limit. Promises and shared futures hold a handler
 * at a known point, so most orderings are set by the test and not by sleeping. RunningServer shuts
 * the server down and joins its thread on leaving scope, so a held handler must be released before
 * then.
 */
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "support/patience.h"

namespace tamrik {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

// A running server on a free loopback port, shut down when the test ends.
struct RunningServer {
    std::unique_ptr<HttpServer> server;
    std::thread serving;

    // Port 0 lets the system pick a free port, which the tests then read from server->port(). The
    // handlers move into the thread's lambda because serve() uses them long after the
    // constructor's parameters are gone.
    explicit RunningServer(HttpHandler handler, HttpLimits limits = {}, HttpImmediateHandler immediate = {}) {
        server = std::move(*HttpServer::listen("127.0.0.1", 0, limits));
        serving = std::thread([this, handler = std::move(handler), immediate = std::move(immediate)] {
            server->serve(handler, immediate);
        });
    }
    ~RunningServer() {
        // The shutdown makes serve() return, so it must come before the join. Without the join,
        // destroying a joinable std::thread would end the program.
        server->shutdown(0ms);
        serving.join();
    }
};

// One GET; the reply's body, or the error's text.
std::string get(std::uint16_t port, const std::string& target) {
    // A refused or dropped connection becomes text starting with "error", which tests compare like
    // a body, and nothing is thrown inside their std::async calls.
    try {
        asio::io_context loop;
        beast::tcp_stream stream(loop);
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, "127.0.0.1");
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response.body();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(HttpServer, ASlowHandlerDoesNotHoldUpOtherRequests) {
    std::promise<void> release;
    // A shared_future can be copied into the handler and waited on by several requests at once,
    // which a plain future does not allow.
    std::shared_future<void> released = release.get_future().share();
    RunningServer running([released](const HttpRequest& request) {
        if (request.path == "/slow") released.wait();
        return HttpResponse::text(200, request.path);
    });
    auto slow = std::async(std::launch::async, [&] { return get(running.server->port(), "/slow?x=1"); });
    // The newline is not in the handler's string; HttpResponse::text replies end with one, so
    // expected bodies carry it throughout. The path comes without its query, as "/slow?x=1" is
    // matched as "/slow".
    EXPECT_EQ(get(running.server->port(), "/fast"), "/fast\n");
    // A wait of zero just looks at the state: /fast is already answered while /slow is still held.
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(slow.get(), "/slow\n");
}

// With the only worker held, what the immediate handler answers still comes back, a failure in it
// is a 500, and what it hands on waits for the worker.
TEST(HttpServer, RequestsAnsweredAtOnceNeedNoWorker) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    HttpLimits oneWorker;
    // With one worker, /slow and /queued race for it. Whichever wins is held by `released` and the
    // other queues, so the test passes in either order.
    oneWorker.workers = 1;
    oneWorker.warmWorkers = 1;
    RunningServer running(
        [released](const HttpRequest& request) {
            released.wait();
            return HttpResponse::text(200, "worker " + request.path);
        },
        oneWorker,
        [](const HttpRequest& request) -> std::optional<HttpResponse> {
            // The exception's text comes back as the reply body, "broken" with the usual newline.
            if (request.path == "/throws") throw std::runtime_error("broken");
            if (request.path.starts_with("/list")) return HttpResponse::text(200, "at once " + request.path);
            // No value hands the request on to the worker's handler; /slow and /queued take this
            // way.
            return std::nullopt;
        });
    std::uint16_t port = running.server->port();
    auto slow = std::async(std::launch::async, [&] { return get(port, "/slow"); });
    auto queued = std::async(std::launch::async, [&] { return get(port, "/queued"); });
    EXPECT_EQ(get(port, "/list?all"), "at once /list\n");
    EXPECT_EQ(get(port, "/throws"), "broken\n");
    EXPECT_EQ(queued.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(slow.get(), "worker /slow\n");
    EXPECT_EQ(queued.get(), "worker /queued\n");
}

TEST(HttpServer, ShutdownLetsARequestInProgressFinish) {
    // `entered` can be set just once, so the handler must run for a single request. The last get()
    // below comes after the shutdown and does not reach it.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    RunningServer running([&entered, released](const HttpRequest&) {
        entered.set_value();
        released.wait();
        return HttpResponse::text(200, "finished");
    });
    std::uint16_t port = running.server->port();
    auto reply = std::async(std::launch::async, [&] { return get(port, "/"); });
    // Shutting down before the handler has been entered could catch the request too early to count
    // as in progress.
    entered.get_future().wait();
    auto shutdown = std::async(std::launch::async, [&] { running.server->shutdown(30s); });
    EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout);  // it waits for the request
    release.set_value();
    EXPECT_EQ(reply.get(), "finished\n");
    shutdown.get();
    // The port no longer answers after the shutdown. RunningServer's destructor then calls
    // shutdown() a second time, so repeating it has to work.
    EXPECT_TRUE(get(port, "/").starts_with("error"));
}

TEST(HttpServer, ARequestContextEndsWhenTheClientGoesAway) {
    // Declared before the server so that it outlives the handler that sets it.
    std::promise<bool> endedEarly;
    RunningServer running([&endedEarly](const HttpRequest& request) {
        // sleepFor() gives false when the context ends before the time is up, so true is stored
        // for an early end. The 60s are longer than the 30s the test waits, so a full sleep cannot
        // pass for success.
        endedEarly.set_value(!request.context.sleepFor(60s));
        return HttpResponse::text(200, "late");
    });
    {
        asio::io_context loop;
        asio::ip::tcp::socket socket(loop);
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), running.server->port()));
        asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    }  // the client closes its socket while the handler waits
    auto ended = endedEarly.get_future();
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(ended.get());
}

using testing::kPatience;

using tcp = asio::ip::tcp;

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// A client that sends exactly the given bytes and reads with a time limit, so that a server that
// never answers fails the test instead of hanging it.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) { socket_.connect(loopback(port)); }

    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
    void endSending() { socket_.shutdown(tcp::socket::shutdown_send); }

    // What arrived up to and including `delimiter`; empty when the connection ended first.
    std::string readUntil(const std::string& delimiter) {
        // The read may take in more than the delimiter. `length` counts the bytes up to its end
        // and the rest stays in pending_ for the next call: if "HTTP/1.1 100 Continue\r\n\r\nHT"
        // arrives and the delimiter is the blank line, length is 25 and "HT" is kept.
        std::size_t length = 0;
        auto error = wait([&](auto done) {
            asio::async_read_until(socket_, asio::dynamic_buffer(pending_), delimiter,
                                   [done, &length](beast::error_code e, std::size_t n) {
                                       length = n;
                                       done(e);
                                   });
        });
        // A timeout ends here too, because the read cancelled by wait() completes with an error.
        if (error) return {};
        std::string text = pending_.substr(0, length);
        pending_.erase(0, length);
        return text;
    }

    // Whether the server has closed the connection by now; nothing else may be waiting to be read.
    bool closedByNow() {
        // In non-blocking mode a read with nothing to take returns at once with would_block, which
        // means the connection is still open. Blocking mode is restored afterwards for later
        // calls.
        socket_.non_blocking(true);
        char byte = 0;
        beast::error_code error;
        socket_.read_some(asio::buffer(&byte, 1), error);
        socket_.non_blocking(false);
        return error == asio::error::eof || error == asio::error::connection_reset;
    }

    // Everything until the server closes the connection.
    std::string readToEnd() {
        // async_read has no length to stop at, so it goes on until an error, and the end of the
        // stream is the expected one.
        auto error = wait([&](auto done) {
            asio::async_read(socket_, asio::dynamic_buffer(pending_),
                             [done](beast::error_code e, std::size_t) { done(e); });
        });
        // A reset also counts as closed, since a system may send one when a socket is closed with
        // input unread. A timeout arrives as a cancelled read and gives the "still open" text,
        // which then shows up in the failed comparison.
        if (error != asio::error::eof && error != asio::error::connection_reset)
            return "still open after: " + pending_;
        return std::exchange(pending_, {});
    }

private:
    // Runs one asynchronous operation to its end or to the time limit. `start` gets the callback
    // that the operation must call with its result.
    beast::error_code wait(const std::function<void(std::function<void(beast::error_code)>)>& start) {
        std::optional<beast::error_code> result;
        start([&result](beast::error_code error) { result = error; });
        // A loop that has run out of work stays stopped, so it needs a restart before it can serve
        // the next operation.
        loop_.restart();
        loop_.run_for(kPatience);
        if (!result) {
            // Cancelling makes the operation complete with an error, and the second run delivers
            // that to the callback. This must happen before returning: the callback writes to the
            // local `result`, and the dereference below needs a value there.
            socket_.cancel();
            loop_.restart();
            loop_.run();
        }
        return *result;
    }

    // Declared before socket_, which is built on it and must be destroyed first.
    asio::io_context loop_;
    tcp::socket socket_{loop_};
    std::string pending_;
};

struct Reply {
    std::string statusLine;
    std::string body;
};

// Splits at the first blank line: "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" gives the status line
// "HTTP/1.1 200 OK" and the body "hi". Text without a full head goes into the status line, cut to
// 200 characters, so a failed comparison shows what came instead.
Reply parseReply(const std::string& raw) {
    auto lineEnd = raw.find("\r\n");
    auto headEnd = raw.find("\r\n\r\n");
    if (lineEnd == std::string::npos || headEnd == std::string::npos) return {"no reply: " + raw.substr(0, 200), ""};
    return {raw.substr(0, lineEnd), raw.substr(headEnd + 4)};
}

TEST(HttpServer, AHandlerStillRunningWhenTheGraceEndsIsCancelledAndAwaited) {
    std::promise<void> entered, release;
    std::promise<bool> contextEnded;
    std::atomic<bool> finished = false;
    std::shared_future<void> released = release.get_future().share();
    RunningServer running([&](const HttpRequest& request) {
        entered.set_value();
        // The 50ms grace of the shutdown below ends this sleep early. The handler then waits for
        // `released`, which keeps it running after its cancellation.
        contextEnded.set_value(!request.context.sleepFor(60s));
        released.wait();
        // The request is still whole after the server gave up on it.
        HttpResponse reply = HttpResponse::text(200, request.path + " " + request.header("X-Probe") + request.body);
        finished = true;
        return reply;
    });
    std::uint16_t port = running.server->port();
    auto client = std::async(std::launch::async, [port] {
        RawConnection connection(port);
        connection.send("POST /slow HTTP/1.1\r\nHost: x\r\nX-Probe: probe\r\nContent-Length: 4\r\n\r\nbody");
        return connection.readToEnd();
    });
    entered.get_future().wait();
    auto stopped = std::async(std::launch::async, [&] {
        running.server->shutdown(50ms);
        // Read right after shutdown() returns: false would mean that it did not wait for the
        // handler.
        return finished.load();
    });
    auto ended = contextEnded.get_future();
    ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);  // the handler has not returned yet
    release.set_value();
    EXPECT_TRUE(stopped.get()) << "shutdown returned before the handler";
    EXPECT_EQ(client.get(), "");  // closed without a reply
}

TEST(HttpServer, ConnectionsBeyondTheCapMakeRoomForANewRequest) {
    // The cap is full of waiting connections of two kinds, the older first; a new request comes.
    enum class Waiting { StuckInHead, SilentPastGrace, IdleAfterReply };
    struct Case {
        const char* name;
        Waiting older;
        Waiting newer;
        bool olderMakeRoom;  // else the newer ones do
    };
    // Read together, the rows give an order: a connection stuck in a head goes first, then a
    // silent one, then an idle one, whatever their age. Age decides between two of the same kind.
    const Case cases[] = {
        {"stuck in a request head before idle ones", Waiting::IdleAfterReply, Waiting::StuckInHead, false},
        {"stuck in a request head before silent ones", Waiting::SilentPastGrace, Waiting::StuckInHead, false},
        {"silent ones before idle ones", Waiting::IdleAfterReply, Waiting::SilentPastGrace, false},
        {"the longest idle first", Waiting::IdleAfterReply, Waiting::IdleAfterReply, true},
        {"the longest stuck first", Waiting::StuckInHead, Waiting::StuckInHead, true},
    };
    HttpLimits limits;
    // Four older and four newer connections fill this cap exactly.
    limits.connections = 8;
    limits.readHeaders = 60s;  // so that only the cap closes the waiting ones
    limits.idle = 60s;
    // The 300ms pause after each group is well past this, so silent connections have lost their
    // grace when the new request comes.
    limits.newConnectionGrace = 100ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningServer running([](const HttpRequest& request) { return HttpResponse::text(200, request.path); },
                              limits);
        std::uint16_t port = running.server->port();
        std::vector<std::unique_ptr<RawConnection>> waiting;
        for (Waiting kind : {c.older, c.newer}) {
            for (int i = 0; i < 4; ++i) {
                auto& connection = *waiting.emplace_back(std::make_unique<RawConnection>(port));
                // One letter begins a request line that is not finished, so the server stays in
                // the head.
                if (kind == Waiting::StuckInHead) connection.send("G");
                if (kind == Waiting::IdleAfterReply) {
                    // Without "Connection: close" the connection stays open after the reply and
                    // turns idle.
                    connection.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
                    ASSERT_NE(connection.readUntil("/first\n"), "");
                }
            }
            // Time for the server to read what was sent, and for the silent ones to pass their grace.
            std::this_thread::sleep_for(300ms);
        }
        // Two connections beyond the cap, the request's included, each closed one of the first kind
        // (among connections of one kind, the order is the one in which the server read them).
        RawConnection extra(port);
        EXPECT_EQ(get(port, "/after"), "/after\n");
        std::this_thread::sleep_for(300ms);  // for the closes to arrive
        std::vector<std::size_t> closed;
        for (std::size_t i = 0; i < waiting.size(); ++i)
            if (waiting[i]->closedByNow()) closed.push_back(i);
        // Indexes 0 to 3 are the older group and 4 to 7 the newer one, in the order in which they
        // were opened.
        const std::size_t first = c.olderMakeRoom ? 0 : 4;
        EXPECT_EQ(closed.size(), 2u);
        for (std::size_t i : closed) EXPECT_TRUE(i >= first && i < first + 4) << "connection " << i << " was closed";
    }
}

TEST(HttpServer, ANewConnectionHasTimeToSendItsRequest) {
    HttpLimits limits;
    limits.connections = 8;
    // Far longer than the test runs, so the silent connections keep their grace throughout.
    limits.newConnectionGrace = 60s;
    RunningServer running([](const HttpRequest& request) { return HttpResponse::text(200, request.path); }, limits);
    std::uint16_t port = running.server->port();
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (std::size_t i = 0; i < limits.connections; ++i) silent.push_back(std::make_unique<RawConnection>(port));
    // None of them may make room yet: the newcomer is the one closed.
    EXPECT_TRUE(get(port, "/after").starts_with("error")) << "the cap let a request through";
    // The oldest silent connection has kept its place and can still make its request. "Connection:
    // close" lets readToEnd() finish.
    silent.front()->send("GET /first HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(parseReply(silent.front()->readToEnd()).body, "/first\n");
}

TEST(HttpServer, APipelinedRequestIsNoLeavingButClosingTheSocketIs) {
    struct Case {
        const char* name;
        bool closeAfterSending;
        std::chrono::milliseconds handlerWaits;  // for the context to end
    };
    // In the first row the context has to last the full 300ms. In the second, 60s is just an upper
    // bound, which the closed socket should cut short.
    const Case cases[] = {
        {"pipelined, then open", false, 300ms},
        {"pipelined, then closed", true, 60s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<bool> waitEnded;
        RunningServer running([&](const HttpRequest& request) {
            // The pipelined /next request returns here, so `waitEnded` is set once.
            if (request.path != "/wait") return HttpResponse::text(200, request.path);
            bool ended = !request.context.sleepFor(c.handlerWaits);
            waitEnded.set_value(ended);
            return HttpResponse::text(200, ended ? "ended" : "running");
        });
        auto connection = std::make_unique<RawConnection>(running.server->port());
        // Both requests go out in one write, so bytes of the second can reach the server while the
        // first is being handled. They must not be taken for the client leaving.
        connection->send(
            "GET /wait HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        if (c.closeAfterSending) connection.reset();
        auto ended = waitEnded.get_future();
        ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(ended.get(), c.closeAfterSending);
        if (!c.closeAfterSending) {
            std::string replies = connection->readToEnd();
            auto first = replies.find("\r\n\r\nrunning\n");
            EXPECT_NE(first, std::string::npos) << replies;
            // The search starts at the first reply, so the replies must also come in the order of
            // the requests.
            EXPECT_NE(replies.find("\r\n\r\n/next\n", first), std::string::npos) << replies;
        }
    }
}

// Sends `request` on a new connection and reads the reply until the server closes.
std::string exchange(std::uint16_t port, const std::string& request) {
    RawConnection connection(port);
    connection.send(request);
    // Closes the sending side alone; the reply can still be read. Callers ask for "Connection:
    // close" so that the read comes to an end.
    connection.endSending();
    return connection.readToEnd();
}

#ifndef _WIN32
// Lowers this process's descriptor limit, which the server shares, while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        // The hard limit stays as it was, so the destructor may raise the soft limit back without
        // special rights.
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorLimit() { EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved_), 0); }

private:
    rlimit saved_{};
};

// Connects until no descriptor is left, so that the server's accept fails, then lets them go and
// makes a request.
std::string exhaustDescriptorsThenGet(RunningServer& running) {
    std::uint16_t port = running.server->port();
    RawConnection known(port);
    known.send("GET /known HTTP/1.1\r\nHost: x\r\n\r\n");
    // The handler ends its reply with the path, the body size and the cookie size, here both 0.
    if (known.readUntil("/known 0 0\n").empty()) return "no first reply";

    // Leaves about 16 descriptors to use up. They go quickly, because client and server share the
    // process and an accepted connection takes one at each end.
    auto inUse = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    DescriptorLimit limit(static_cast<rlim_t>(inUse) + 16);
    {
        asio::io_context loop;
        // Opened now and connected last: a descriptor freed later could go to the server's accept first.
        tcp::socket last(loop);
        last.open(tcp::v4());
        std::vector<tcp::socket> clients;
        for (beast::error_code error; !error;) {
            tcp::socket client(loop);
            // connect() opens the socket, so it fails once no descriptor is left, and that error
            // ends the loop.
            client.connect(loopback(port), error);
            if (!error) clients.push_back(std::move(client));
            if (clients.size() > 1000) return "the descriptor limit was never reached";
        }
        last.connect(loopback(port));  // in the listen queue, with no descriptor left to accept it
        // A round trip on an accepted connection gives the server its turn at the listen queue.
        known.send("GET /known HTTP/1.1\r\nHost: x\r\n\r\n");
        if (known.readUntil("/known 0 0\n").empty()) return "no reply while out of descriptors";
    }
    // The block has closed its sockets, but the lowered limit holds until this function returns.
    // The request succeeds if the server goes back to accepting once descriptors are free.
    return exchange(port, "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}
#endif

// The handler answers HEAD with a 405 and a text, but a reply to HEAD carries no body, so the
// expected body is empty.
std::string headRequest(RunningServer& running) {
    return exchange(running.server->port(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// The handler reports the cookie's length, so 9 * 1024 must come back as 9216.
std::string largeCookie(RunningServer& running) {
    return exchange(running.server->port(), "GET /cookie HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " +
                                                std::string(9 * 1024, 'c') + "\r\n\r\n");
}

// The handler has no 431 among its replies, so this one must come from the server itself.
std::string oversizedHeaders(RunningServer& running) {
    return exchange(running.server->port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: " +
                                                std::string(70 * 1024, 'p') + "\r\n\r\n");
}

std::string largeBody(RunningServer& running) {
    // 2 << 20 is 2097152 bytes. They are written in full before the reply is read, so a server
    // that stopped taking input at its limit could block or break the write.
    std::size_t size = 2 << 20;
    return exchange(running.server->port(), "POST /upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                                std::to_string(size) + "\r\n\r\n" + std::string(size, 'b'));
}

// A request whose body is still on its way when the shutdown begins is answered; the idle
// connection beside it is closed.
std::string bodyInFlightAtShutdown(RunningServer& running) {
    std::uint16_t port = running.server->port();
    RawConnection idle(port);
    idle.send("GET /warm HTTP/1.1\r\nHost: x\r\n\r\n");
    if (idle.readUntil("/warm 0 0\n").empty()) return "no reply on the idle connection";
    RawConnection inFlight(port);
    // Five of the ten announced bytes are sent. The 100 Continue shows that the server has read
    // the head, so the shutdown starts with the body half received.
    inFlight.send(
        "POST /in-flight HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
        "Content-Length: 10\r\n\r\n12345");
    if (inFlight.readUntil("\r\n\r\n") != "HTTP/1.1 100 Continue\r\n\r\n") return "no 100 Continue";
    auto stopped = std::async(std::launch::async, [&] { running.server->shutdown(kPatience); });
    std::string idleEnd = idle.readToEnd();  // the shutdown has begun
    if (!idleEnd.empty()) return "the idle connection stayed open: " + idleEnd;
    // Completes the ten bytes, which the handler reports as "POST /in-flight 10 0".
    inFlight.send("67890");
    inFlight.endSending();
    std::string reply = inFlight.readToEnd();
    stopped.get();
    return reply;
}

TEST(HttpServer, RequestsThatUsedToBeDroppedAreAnswered) {
    struct Case {
        const char* name;
        // Gives the raw reply, or a sentence saying which step failed. Such a sentence has no
        // blank line, so parseReply() puts it in the status line and the failed check prints it.
        std::string (*exchange)(RunningServer&);
        const char* statusLine;
        const char* body;
    };
    const Case cases[] = {
#ifndef _WIN32
        {"descriptors run out", exhaustDescriptorsThenGet, "HTTP/1.1 200 OK", "GET /after 0 0\n"},
#endif
        {"9 KiB cookie", largeCookie, "HTTP/1.1 200 OK", "GET /cookie 0 9216\n"},
        {"header block over 64 KiB", oversizedHeaders, "HTTP/1.1 431 Request Header Fields Too Large",
         "431 Request Header Fields Too Large\n"},
        {"2 MiB body", largeBody, "HTTP/1.1 200 OK", "body over the limit, kept 65536\n"},
        {"HEAD", headRequest, "HTTP/1.1 405 Method Not Allowed", ""},
        {"body in flight at shutdown", bodyInFlightAtShutdown, "HTTP/1.1 200 OK", "POST /in-flight 10 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since one of them shuts its server down. The reply spells
        // out what the handler received: method, path, body size and cookie size.
        RunningServer running([](const HttpRequest& request) {
            if (request.method != "GET" && request.method != "POST") return HttpResponse::text(405, "method");
            if (request.bodyTooLarge)
                return HttpResponse::text(200, "body over the limit, kept " + std::to_string(request.body.size()));
            return HttpResponse::text(200, request.method + " " + request.path + " " +
                                               std::to_string(request.body.size()) + " " +
                                               std::to_string(request.header("Cookie").size()));
        });
        Reply reply = parseReply(c.exchange(running));
        EXPECT_EQ(reply.statusLine, c.statusLine);
        EXPECT_EQ(reply.body, c.body);
    }
}

}  // namespace
}  // namespace tamrik
