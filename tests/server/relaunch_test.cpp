#include <gtest/gtest.h>

#include "server/app_server.h"
#include "server/running_server.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

HttpRequest launchRequest(const std::string& key) {
    return HttpRequest{.method = "POST",
                       .target = "/api/launch",
                       .path = "/api/launch",
                       .host = "127.0.0.1:8765",
                       .headers = {{"X-Tamrik-Relaunch-Key", key}},
                       .context = Context::background()};
}

TEST(Relaunch, AddedLaunchesAreOneTimeAndTheNewestFewAreKept) {
    auto session = BrowserSession::create();
    ASSERT_TRUE(session);
    std::vector<std::string> added;
    for (int i = 0; i < 9; ++i) added.push_back(*session->addLaunch());
    EXPECT_NE(added[0], added[1]);
    EXPECT_EQ(session->trade(added[0]), std::nullopt);  // the oldest made room for the ninth
    EXPECT_TRUE(session->trade(added[8]));
    EXPECT_EQ(session->trade(added[8]), std::nullopt);
    EXPECT_TRUE(session->trade(session->launchSecret()));  // the first launch is its own
    EXPECT_TRUE(session->trade(added[1]));
}

TEST(Relaunch, OnlyTheKeyOpensANewLaunchAndItsSecretGoesToTheBrowserAlone) {
    testing::TempDrive drive;
    auto app = AppServer::create(drive, "http://127.0.0.1:8765");
    ASSERT_TRUE(app);
    AppServer& server = **app;
    ASSERT_EQ(server.relaunchKey().size(), 64u);
    EXPECT_EQ(server.handle(launchRequest(server.relaunchKey())).status, 404);  // nobody to open a browser

    std::vector<std::string> opened;
    server.onRelaunch([&](const std::string& address) { opened.push_back(address); });
    for (const std::string& key : {std::string(), std::string("x"), server.relaunchKey() + "0"})
        EXPECT_EQ(server.handle(launchRequest(key)).status, 403) << key;
    EXPECT_TRUE(opened.empty());

    HttpResponse answer = server.handle(launchRequest(server.relaunchKey()));
    EXPECT_EQ(answer.status, 204);
    EXPECT_TRUE(answer.body.empty());
    ASSERT_EQ(opened.size(), 1u);
    const std::string prefix = "http://127.0.0.1:8765/#";
    ASSERT_TRUE(opened[0].starts_with(prefix));
    EXPECT_NE(opened[0], server.launchAddress());
    HttpRequest trade{.method = "POST", .target = "/api/session", .path = "/api/session", .host = "127.0.0.1:8765",
                      .body = opened[0].substr(prefix.size()), .context = Context::background()};
    EXPECT_EQ(server.handle(trade).status, 200);  // the token, in the reply's body
    EXPECT_EQ(server.handle(trade).status, 403);
}

TEST(Relaunch, TheRecordOfTheRunningServerReadsBackAndOnlyItsHolderClaimsTheDrive) {
    testing::TempDrive drive;
    EXPECT_FALSE(runningServer(drive.root()));
    auto claim = claimDriveServer(drive.root());
    ASSERT_TRUE(claim && *claim);
    auto other = claimDriveServer(drive.root());
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    ASSERT_TRUE(recordRunningServer(drive.root(), {.port = 4321, .relaunchKey = "k1"}));
    ASSERT_TRUE(recordRunningServer(drive.root(), {.port = 4322, .relaunchKey = "k2"}));
    auto running = runningServer(drive.root());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->port, 4322);
    EXPECT_EQ(running->relaunchKey, "k2");
    forgetRunningServer(drive.root());
    EXPECT_FALSE(runningServer(drive.root()));
    for (const char* damaged : {"{", R"({"port": 0, "relaunch_key": "k"})", R"({"port": 80})"}) {
        drive.write("data/locks/server.json", damaged);
        EXPECT_FALSE(runningServer(drive.root())) << damaged;
    }
}

}  // namespace
}  // namespace tamrik
