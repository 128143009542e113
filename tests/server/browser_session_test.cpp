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

std::string tokenIn(const std::string& setCookie) {
    auto start = setCookie.find('=') + 1;
    return setCookie.substr(start, setCookie.find(';') - start);
}

TEST(BrowserSession, TheSecretIsTradedOnceEvenByRacingClients) {
    auto session = BrowserSession::create(8765);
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

TEST(BrowserSession, OnlyThisPortsCookieOrTheTokenHeaderAdmits) {
    auto session = BrowserSession::create(8765);
    ASSERT_TRUE(session);
    std::string setCookie = *session->trade(session->launchSecret());
    EXPECT_EQ(setCookie.substr(setCookie.find(';')), "; HttpOnly; SameSite=Strict; Path=/");
    const std::string token = tokenIn(setCookie);
    ASSERT_EQ(token.size(), 64u);
    EXPECT_NE(token, session->launchSecret());

    struct Case {
        const char* name;
        std::string value;
        bool admitted;
    };
    const Case cases[] = {
        {"X-Tamrik-Token", token, true},
        {"Cookie", "tamrik-8765=" + token, true},
        {"Cookie", "a=1; tamrik-8765=" + token + "; b=2", true},
        {"Cookie", "a=1;tamrik-8765=" + token, true},
        {"Cookie", "tamrik-87650=" + token, false},
        {"Cookie", "xtamrik-8765=" + token, false},
        {"Cookie", "Tamrik-8765=" + token, false},
        {"Cookie", "tamrik-8765=" + token + "0", false},
        {"Cookie", "tamrik-8765=", false},
        {"X-Tamrik-Token", "", false},
        {"Other", token, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session->admits(requestWith({{c.name, c.value}})), c.admitted) << c.name << ": " << c.value;
}

}  // namespace
}  // namespace tamrik
