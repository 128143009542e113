/*
 * Checks how a backend's name becomes a base address and then a request. The addresses of "ollama"
 * and "llamacpp" come from fixed ports or from TAMRIK_TEST_LOCAL_BACKENDS, while "bundled" has one
 * only between publish and withdraw on the drive's BundledServer. localRequest builds on that
 * address, refuses when nothing listens there, and adds the published key for "bundled". Published
 * addresses belong to a drive, so each test works on temporary drives of its own.
 */
#include "localai/local_backends.h"

#include <gtest/gtest.h>

#include "local_services.h"

namespace tamrik {
namespace {

using testing::ScopedVariable;

TEST(LocalBackends, DocumentedPortsUnlessATestGivesItsOwn) {
    struct Case {
        const char* variable;
        std::string ollama;
        std::string llamacpp;
    };
    // Entries may come in any order, and one that cannot be used leaves the default in place. In
    // the last row 0 and 70000 lie outside the port range, x1 is not a number, "bundled" cannot be
    // set this way and the final "ollama" has no value, so both documented ports remain.
    const Case cases[] = {
        {"", "http://127.0.0.1:11434", "http://127.0.0.1:18080"},
        {"ollama=40001", "http://127.0.0.1:40001", "http://127.0.0.1:18080"},
        {"llamacpp=40002,ollama=40003", "http://127.0.0.1:40003", "http://127.0.0.1:40002"},
        {"ollama=0,llamacpp=70000,ollama=x1,bundled=5,ollama", "http://127.0.0.1:11434", "http://127.0.0.1:18080"},
    };
    testing::TempDrive drive;
    for (const Case& c : cases) {
        ScopedVariable variable("TAMRIK_TEST_LOCAL_BACKENDS", c.variable);
        EXPECT_EQ(backendURL(drive, "ollama"), c.ollama) << c.variable;
        EXPECT_EQ(backendURL(drive, "llamacpp"), c.llamacpp) << c.variable;
        EXPECT_EQ(localBackends().size(), 2u);
        // Nothing was published for this drive, so "bundled" has no address, even in the row with
        // bundled=5. The next check shows that names are case-sensitive.
        EXPECT_FALSE(backendURL(drive, "bundled")) << c.variable;
        EXPECT_FALSE(backendURL(drive, "Ollama")) << c.variable;
    }
}

TEST(LocalBackends, OnlyTheBundledServerGetsTheBearerKey) {
    // Requests go only where this user listens: here, the test itself.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. No connection is accepted here: localRequest only
    // builds the request, and an open listener is enough for it.
    auto listener = [&io] { return boost::asio::ip::tcp::acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}); };
    auto ollama = listener();
    auto driveServer = listener();
    const std::string ollamaURL = "http://127.0.0.1:" + std::to_string(ollama.local_endpoint().port());
    const std::string driveURL = "http://127.0.0.1:" + std::to_string(driveServer.local_endpoint().port());
    testing::LocalBackendPorts ports(ollama.local_endpoint().port());
    testing::TempDrive drive;
    // Must run before publish below: until then "bundled" fails just as an unknown name does.
    EXPECT_EQ(localRequest(drive, "bundled", "GET", "/v1/models").error().message, "本盘模型尚未启动");
    EXPECT_EQ(localRequest(drive, "other", "GET", "/v1/models").error().message, "本盘模型尚未启动");

    bundledServer(drive).publish({driveURL, "k1"});
    auto request = localRequest(drive, "bundled", "POST", "/v1/chat/completions", "{}");
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, driveURL + "/v1/chat/completions");
    EXPECT_EQ(request->body, "{}");
    EXPECT_EQ(request->headers, (platform::HttpHeaders{{"Authorization", "Bearer k1"}}));

    // Asked after the key was published, so the empty headers show that the key does not reach
    // another backend of the same drive.
    request = localRequest(drive, "ollama", "GET", "/api/tags");
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->url, ollamaURL + "/api/tags");
    EXPECT_TRUE(request->headers.empty());
}

TEST(LocalBackends, NoRequestToAPortNobodyListensOn) {
    const int port = testing::unusedPort();
    testing::LocalBackendPorts ports(port);
    testing::TempDrive drive;
    auto request = localRequest(drive, "ollama", "GET", "/api/tags");
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().id, "error.local.not_listening");
    EXPECT_EQ(request.error().message, "端口 " + std::to_string(port) + " 上没有本地模型服务");
}

TEST(LocalBackends, AnOldServerNeverRemovesTheAddressOfANewerOne) {
    testing::TempDrive drive;
    // The reference and later lookups by drive share one object, so what is published here is what
    // backendURL sees.
    BundledServer& server = bundledServer(drive);
    const BundledAddress old{"http://127.0.0.1:40021", "old-key"};
    const BundledAddress newer{"http://127.0.0.1:40022", "new-key"};
    server.publish(old);
    // Publishing again replaces the address. withdraw then removes it only if its argument is
    // still the current one, and its result tells whether it did.
    server.publish(newer);
    // The old server's watcher cleans up after the newer one started.
    EXPECT_FALSE(server.withdraw(old));
    EXPECT_EQ(backendURL(drive, "bundled"), newer.url);
    EXPECT_TRUE(server.withdraw(newer));
    EXPECT_FALSE(backendURL(drive, "bundled"));
}

// Two drives in one process (a test's, say, beside another) each reach only their own server.
TEST(LocalBackends, EachDriveReachesOnlyItsOwnServer) {
    boost::asio::io_context io;
    // Both drives could reach this one listener, so the second drive's failure can only come from
    // its having no published address, not from a closed port.
    boost::asio::ip::tcp::acceptor listening(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string url = "http://127.0.0.1:" + std::to_string(listening.local_endpoint().port());
    testing::TempDrive first;
    testing::TempDrive second;
    bundledServer(first).publish({url, "first-key"});
    auto request = localRequest(first, "bundled", "GET", "/v1/models");
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->headers, (platform::HttpHeaders{{"Authorization", "Bearer first-key"}}));
    EXPECT_EQ(localRequest(second, "bundled", "GET", "/v1/models").error().id, "error.local.not_started");
}

}  // namespace
}  // namespace tamrik
