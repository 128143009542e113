#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <functional>
#include <future>
#include <mutex>
#include <thread>


namespace tamrik::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The far end of one connection on a loopback port: it records the raw request it receives and
// answers with `reply` as raw bytes; an empty reply holds the connection until the client leaves.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::string reply)
        : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), port_(acceptor_.local_endpoint().port()) {
        thread_ = std::thread([this, reply = std::move(reply)] { serve(reply); });
    }
    ~ScriptedPeer() {
        boost::system::error_code ignored;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (silent_) silent_->shutdown(tcp::socket::shutdown_both, ignored);
        }
        // An accept still waiting is woken by a connection of its own: closing the acceptor under
        // it from this thread would race with it.
        tcp::socket wake(io_);
        wake.connect({asio::ip::make_address("127.0.0.1"), port_}, ignored);
        wake.close(ignored);
        thread_.join();
    }

    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }
    // What the client sent: the request line, the headers and the body.
    std::string received() { return received_.get_future().get(); }

private:
    void serve(const std::string& reply) {
        boost::system::error_code error;
        tcp::socket socket = acceptor_.accept(error);
        if (error) return received_.set_value("");
        std::string request;
        asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", error);
        std::size_t headerEnd = request.find("\r\n\r\n") + 4;
        std::size_t length = 0;
        if (auto at = lowerAscii(request).find("content-length:"); at < headerEnd)
            length = std::stoul(request.substr(at + 15));
        if (request.size() < headerEnd + length)
            asio::read(socket, asio::dynamic_buffer(request), asio::transfer_exactly(headerEnd + length - request.size()),
                       error);
        received_.set_value(request);
        if (!reply.empty()) {
            asio::write(socket, asio::buffer(reply), error);
            return;
        }
        // Silent until the client closes its end or the peer is destroyed.
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            silent_ = &socket;
        }
        char byte;
        while (!error) socket.read_some(asio::buffer(&byte, 1), error);
        std::lock_guard lock(mutex_);
        silent_ = nullptr;
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    const unsigned short port_;
    std::promise<std::string> received_;
    std::mutex mutex_;
    bool stopping_ = false;
    tcp::socket* silent_ = nullptr;
    std::thread thread_;
};

bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return lowerAscii(text).find(lowerAscii(part)) != std::string::npos;
}

TEST(HttpClient, SendsTheRequestAsGivenAndReturnsTheAnswer) {
    ScriptedPeer peer("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Count: 7\r\n"
                      "Content-Length: 11\r\n\r\n{\"ok\":true}");
    auto response = sendHttpRequest(Context::background(),
                                    {.method = "POST",
                                     .url = peer.url("/v1/chat/completions?x=1"),
                                     .headers = {{"Authorization", "Bearer 秘-key"}, {"Content-Type", "application/json"}},
                                     .body = "{\"model\":\"模型\"}",
                                     .keepAlive = false});
    std::string received = peer.received();
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "{\"ok\":true}");
    EXPECT_EQ(response->header("x-count"), "7");
    EXPECT_FALSE(response->truncated);

    EXPECT_TRUE(received.starts_with("POST /v1/chat/completions?x=1 HTTP/1.1\r\n")) << received;
    EXPECT_TRUE(containsIgnoringCase(received, "\r\nAuthorization: Bearer 秘-key\r\n")) << received;
    EXPECT_TRUE(containsIgnoringCase(received, "\r\nConnection: close\r\n")) << received;
    EXPECT_TRUE(received.ends_with("\r\n\r\n{\"model\":\"模型\"}")) << received;
}

TEST(HttpClient, AnswersComeBackAsTheyAreAndStopAtTheCap) {
    struct Case {
        std::string name;
        std::string reply;
        std::size_t cap;
        int status;
        std::string body;
        bool truncated;
    };
    const std::string big(100000, 'x');
    const Case cases[] = {
        {"redirect not followed", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
         1024, 302, "", false},
        {"server error is an answer", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", 1024, 503, "busy", false},
        {"cap", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + big, 1000, 200, big.substr(0, 1000), true},
        {"exactly the cap", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 5, 200, "hello", false},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(c.reply);
        auto response = sendHttpRequest(Context::background(), {.url = peer.url("/"), .maxResponseBytes = c.cap});
        ASSERT_TRUE(response) << c.name << ": " << response.error().message;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->body, c.body) << c.name;
        EXPECT_EQ(response->truncated, c.truncated) << c.name;
        EXPECT_TRUE(peer.received().starts_with("GET / HTTP/1.1\r\n")) << c.name;
    }
}

TEST(HttpClient, TransportFailuresTimeOutsAndCancellationAreErrors) {
    {  // nobody listens
        asio::io_context io;
        tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
        std::string url = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/";
        closed.close();
        EXPECT_FALSE(sendHttpRequest(Context::background(), {.url = url, .timeout = 5s}));
    }
    {  // the whole-request time-out
        ScriptedPeer silent("");
        auto response = sendHttpRequest(Context::background(), {.url = silent.url("/slow"), .timeout = 300ms});
        ASSERT_FALSE(response);
        EXPECT_TRUE(response.error().message.starts_with("GET " + silent.url("/slow") + ": "));
    }
    {  // the caller's context ends before the client's time-out
        ScriptedPeer silent("");
        Context context = Context::background().withCancel();
        std::thread canceller([&] {
            silent.received();
            context.cancel();
        });
        [[maybe_unused]] auto started = std::chrono::steady_clock::now();
        auto response = sendHttpRequest(context, {.url = silent.url("/"), .timeout = 20s});
        canceller.join();
        ASSERT_FALSE(response);
        EXPECT_TRUE(response.error().message.ends_with("context canceled")) << response.error().message;
#ifndef _WIN32
        // Wine's WinHTTP does not abort a call whose handle another thread closes; Windows and curl do.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
#endif
    }
    {  // an address that is neither http nor https
        EXPECT_FALSE(sendHttpRequest(Context::background(), {.url = "file:///etc/passwd"}));
    }
}

// Callers tell a stop from a time-out by the failure's kind, never by its words.
TEST(HttpClient, AFailureSaysWhetherItWasStoppedOrTooSlow) {
    struct Case {
        const char* name;
        std::function<Context()> context;
        std::chrono::milliseconds timeout;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"the client's own time-out", [] { return Context::background(); }, 300ms, ErrorKind::TimedOut},
        // The client's limit is short enough for Wine, whose WinHTTP ignores a handle closed under it.
        {"the caller's deadline", [] { return Context::background().withTimeout(300ms); }, 3s, ErrorKind::TimedOut},
        {"cancelled before it began", [] {
             Context cancelled = Context::background().withCancel();
             cancelled.cancel();
             return cancelled;
         }, 3s, ErrorKind::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer silent("");
        auto response = sendHttpRequest(c.context(), {.url = silent.url("/"), .timeout = c.timeout});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, c.kind) << response.error().message;
    }
    asio::io_context io;
    tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::string url = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/";
    closed.close();
    auto refused = sendHttpRequest(Context::background(), {.url = url, .timeout = 5s});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::IO);
}

}  // namespace
}  // namespace tamrik::platform
