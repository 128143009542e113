#include "localai/local_backends.h"

#include <gtest/gtest.h>

#include "local_services.h"

namespace tamrik {
namespace {

using testing::BundledEntry;
using testing::ScopedVariable;

TEST(LocalBackends, DocumentedPortsUnlessATestGivesItsOwn) {
    struct Case {
        const char* variable;
        std::string ollama;
        std::string llamacpp;
    };
    const Case cases[] = {
        {"", "http://127.0.0.1:11434", "http://127.0.0.1:18080"},
        {"ollama=40001", "http://127.0.0.1:40001", "http://127.0.0.1:18080"},
        {"llamacpp=40002,ollama=40003", "http://127.0.0.1:40003", "http://127.0.0.1:40002"},
        {"ollama=0,llamacpp=70000,ollama=x1,bundled=5,ollama", "http://127.0.0.1:11434", "http://127.0.0.1:18080"},
    };
    for (const Case& c : cases) {
        ScopedVariable variable("TAMRIK_TEST_LOCAL_BACKENDS", c.variable);
        EXPECT_EQ(backendURL("ollama"), c.ollama) << c.variable;
        EXPECT_EQ(backendURL("llamacpp"), c.llamacpp) << c.variable;
        EXPECT_EQ(localBackends().size(), 2u);
        EXPECT_FALSE(backendURL("bundled")) << c.variable;
        EXPECT_FALSE(backendURL("Ollama")) << c.variable;
    }
}

TEST(LocalBackends, OnlyTheBundledServerGetsTheBearerKey) {
    // Requests go only where this user listens: here, the test itself.
    boost::asio::io_context io;
    auto listener = [&io] { return boost::asio::ip::tcp::acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}); };
    auto ollama = listener();
    auto drive = listener();
    const std::string ollamaURL = "http://127.0.0.1:" + std::to_string(ollama.local_endpoint().port());
    const std::string driveURL = "http://127.0.0.1:" + std::to_string(drive.local_endpoint().port());
    testing::LocalBackendPorts ports(ollama.local_endpoint().port());
    EXPECT_EQ(localRequest("bundled", "GET", "/v1/models").error().message, "本盘模型尚未启动");
    EXPECT_EQ(localRequest("other", "GET", "/v1/models").error().message, "本盘模型尚未启动");

    BundledEntry bundled(driveURL, "k1");
    auto request = localRequest("bundled", "POST", "/v1/chat/completions", "{}");
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, driveURL + "/v1/chat/completions");
    EXPECT_EQ(request->body, "{}");
    EXPECT_EQ(request->headers, (platform::HttpHeaders{{"Authorization", "Bearer k1"}}));

    request = localRequest("ollama", "GET", "/api/tags");
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->url, ollamaURL + "/api/tags");
    EXPECT_TRUE(request->headers.empty());
}

TEST(LocalBackends, NoRequestToAPortNobodyListensOn) {
    const int port = testing::unusedPort();
    testing::LocalBackendPorts ports(port);
    auto request = localRequest("ollama", "GET", "/api/tags");
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().id, "error.local.not_listening");
    EXPECT_EQ(request.error().message, "端口 " + std::to_string(port) + " 上没有本地模型服务");
}

TEST(LocalBackends, AnOldServerNeverRemovesTheAddressOfANewerOne) {
    {
        BundledEntry old("http://127.0.0.1:40021", "old-key");
        BundledEntry newer("http://127.0.0.1:40022", "new-key");
        // The old server's watcher cleans up after the newer one started.
        EXPECT_FALSE(bundledURLs().compareAndDelete("bundled", "http://127.0.0.1:40021"));
        EXPECT_FALSE(bundledKeys().compareAndDelete("bundled", "old-key"));
        EXPECT_EQ(backendURL("bundled"), "http://127.0.0.1:40022");
        EXPECT_EQ(bundledKeys().load("bundled"), "new-key");
    }
    EXPECT_FALSE(backendURL("bundled"));
    EXPECT_FALSE(bundledKeys().load("bundled"));
}

}  // namespace
}  // namespace tamrik
