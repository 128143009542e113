#include "server/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <thread>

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

    explicit RunningServer(HttpHandler handler) {
        server = std::move(*HttpServer::listen("127.0.0.1", 0));
        serving = std::thread([this, handler = std::move(handler)] { server->serve(handler); });
    }
    ~RunningServer() {
        server->shutdown(0ms);
        serving.join();
    }
};

// One GET; the reply's body, or the error's text.
std::string get(std::uint16_t port, const std::string& target) {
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
    std::shared_future<void> released = release.get_future().share();
    RunningServer running([released](const HttpRequest& request) {
        if (request.path == "/slow") released.wait();
        return HttpResponse::text(200, request.path);
    });
    auto slow = std::async(std::launch::async, [&] { return get(running.server->port(), "/slow?x=1"); });
    EXPECT_EQ(get(running.server->port(), "/fast"), "/fast\n");
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(slow.get(), "/slow\n");
}

TEST(HttpServer, ShutdownLetsARequestInProgressFinish) {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    RunningServer running([&entered, released](const HttpRequest&) {
        entered.set_value();
        released.wait();
        return HttpResponse::text(200, "finished");
    });
    std::uint16_t port = running.server->port();
    auto reply = std::async(std::launch::async, [&] { return get(port, "/"); });
    entered.get_future().wait();
    auto shutdown = std::async(std::launch::async, [&] { running.server->shutdown(30s); });
    EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout);  // it waits for the request
    release.set_value();
    EXPECT_EQ(reply.get(), "finished\n");
    shutdown.get();
    EXPECT_TRUE(get(port, "/").starts_with("error"));
}

TEST(HttpServer, ARequestContextEndsWhenTheClientGoesAway) {
    std::promise<bool> endedEarly;
    RunningServer running([&endedEarly](const HttpRequest& request) {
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

}  // namespace
}  // namespace tamrik
