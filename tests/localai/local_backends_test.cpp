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
    testing::LocalBackendPorts ports(40011, 40012);
    EXPECT_EQ(localRequest("bundled", "GET", "/v1/models").error().message, "本盘模型尚未启动");
    EXPECT_EQ(localRequest("other", "GET", "/v1/models").error().message, "本盘模型尚未启动");

    BundledEntry bundled("http://127.0.0.1:40013", "k1");
    auto request = localRequest("bundled", "POST", "/v1/chat/completions", "{}");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, "http://127.0.0.1:40013/v1/chat/completions");
    EXPECT_EQ(request->body, "{}");
    EXPECT_EQ(request->headers, (platform::HttpHeaders{{"Authorization", "Bearer k1"}}));

    request = localRequest("ollama", "GET", "/api/tags");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "http://127.0.0.1:40011/api/tags");
    EXPECT_TRUE(request->headers.empty());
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
