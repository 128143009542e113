#include "server/browser_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tamrik {
namespace {

HttpRequest requestWith(std::vector<std::pair<std::string, std::string>> headers) {
    return HttpRequest{.headers = std::move(headers), .context = Context::background()};
}

TEST(BrowserSession, TheSecretIsTradedOnceEvenByRacingClients) {
    auto session = BrowserSession::create();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->trade(""), std::nullopt);
    EXPECT_EQ(session->trade(session->launchSecret() + "0"), std::nullopt);

    std::atomic<int> traded = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] { traded += session->trade(session->launchSecret()).has_value(); });
    for (auto& client : clients) client.join();
    EXPECT_EQ(traded, 1);
}

// A cookie would reach every port of 127.0.0.1, and any of them could set one: only the header admits.
TEST(BrowserSession, OnlyTheTokenHeaderAdmits) {
    auto session = BrowserSession::create();
    ASSERT_TRUE(session);
    const std::string token = *session->trade(session->launchSecret());
    ASSERT_EQ(token.size(), 64u);
    EXPECT_NE(token, session->launchSecret());

    struct Case {
        const char* name;
        std::string value;
        bool admitted;
    };
    const Case cases[] = {
        {"X-Tamrik-Token", token, true},
        {"X-Tamrik-Token", token + "0", false},
        {"X-Tamrik-Token", token.substr(1), false},
        {"X-Tamrik-Token", "", false},
        {"Cookie", "tamrik-8765=" + token, false},
        {"Cookie", "tamrik=" + token, false},
        {"Other", token, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session->admits(requestWith({{c.name, c.value}})), c.admitted) << c.name << ": " << c.value;
}

}  // namespace
}  // namespace tamrik
