#include "cloud/wallet.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cloud/cloud_service.h"
#include "cloud/credential_hook.h"
#include "support/action_by_id.h"
#include "support/fake_clock.h"

namespace tamrik {
namespace {

using testing::balanceReply;
using testing::CloudService;
using testing::replyWith;
using testing::TempDrive;

const std::string kKey = "sk-wallet-key-0001";
const std::string kNewKey = "sk-rotated-key-0002";
const std::string kUnsynced = "钱包已保存，原生引擎配置暂未同步";
const std::string kOfflineNote = "联网后自动获取设备钱包；本地维护工具可继续使用";

// Records every call of the credential hook for one test, failing when told to.
class CredentialHook {
public:
    explicit CredentialHook(bool failing = false) {
        picoCredentialHook = [this, failing](Drive&, const std::string& key) -> Expected<void> {
            keys.push_back(key);
            if (failing) return std::unexpected(Error{"agent configuration not writable"});
            return {};
        };
    }
    ~CredentialHook() { picoCredentialHook = nullptr; }
    std::vector<std::string> keys;
};

// The view without the note's message id and values, which the page uses for its other language;
// every note of a view has them.
Expected<Json> run(TempDrive& drive, const std::string& id, const Json& input = Json::object()) {
    auto view = testing::runByID(drive, id, input);
    if (view && view->contains("note")) {
        EXPECT_TRUE((*view)["note_id"].is_string()) << view->dump();
        view->erase("note_id");
        view->erase("note_args");
    }
    return view;
}

Json storedState(TempDrive& drive) { return Json::parse(drive.read("data/wallet/device.json")); }

void store(TempDrive& drive, const Json& state) { drive.write("data/wallet/device.json", state.dump(2)); }

Json bindReply(const std::string& key, const std::string& id) {
    return replyWith(200, {{"apiKey", key}, {"walletId", id}});
}

TEST(Wallet, FirstEnsureBindsSavesOwnerOnlyAndShowsTheLiveBalance) {
    TempDrive drive;
    CredentialHook hook;
    CloudService cloud(Json{{"POST /device/bind", {bindReply(kKey, "w-1")}},
                        {"GET /api/usage/token/", {balanceReply(5000, 120)}}});
    auto view = run(drive, "wallet.ensure");
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(*view, (Json{{"ready", true},
                           {"wallet_id", "w-1"},
                           {"masked_key", "••••••••0001"},
                           {"available_tokens", 5000},
                           {"used_tokens", 120},
                           {"note", "新钱包已创建；余额以实时查询为准，可充值或填入已有钱包"},
                           {"pending", false}}));
    EXPECT_EQ(drive.read("data/wallet/device.json"),
              "{\n  \"apiKey\": \"" + kKey + "\",\n  \"walletId\": \"w-1\"\n}");
    EXPECT_EQ(hook.keys, std::vector<std::string>{kKey});

    auto bind = cloud.requests("POST", "/device/bind");
    ASSERT_EQ(bind.size(), 1u);
    EXPECT_EQ(bind[0]["body"], "{\"hwHint\":\"\",\"platform\":\"windows\",\"channel\":\"tamrik-maintenance-usb\"}\n");
    EXPECT_FALSE(bind[0]["headers"].contains("authorization"));
    EXPECT_EQ(cloud.requests("GET", "/api/usage/token/")[0]["headers"]["authorization"], "Bearer " + kKey);
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(stat((drive / "data/wallet/device.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    // A second ensure keeps the wallet and binds nothing.
    auto again = run(drive, "wallet.ensure");
    EXPECT_EQ((*again)["note"], "凭证就是钱包，请自行备份；无需注册");
    EXPECT_EQ(cloud.requests("POST", "/device/bind").size(), 1u);
}

TEST(Wallet, BindProblemsBecomeNotesAndSaveNothing) {
    struct Case {
        const char* what;
        Json bindReplies;
        std::string note;
    };
    for (const Case& c : std::vector<Case>{
             {"service refuses", Json::array({replyWith(500)}), kOfflineNote},
             {"connection dropped", Json::array({{{"drop", true}}}), kOfflineNote},
             {"wrong key type", Json::array({replyWith(200, {{"apiKey", 7}, {"walletId", "w"}})}), kOfflineNote},
             {"no wallet id", Json::array({replyWith(200, {{"apiKey", kKey}})}), "钱包服务响应不完整，未保存"},
             {"empty key", Json::array({bindReply("", "w-1")}), "钱包服务响应不完整，未保存"},
             // Stored, it would end a request header and start another; it could never be read back.
             {"key with a line break", Json::array({bindReply(kKey + "\r\nX-Injected: yes", "w-1")}),
              "钱包服务响应不完整，未保存"},
         }) {
        TempDrive drive;
        CloudService cloud(Json{{"POST /device/bind", c.bindReplies}});
        auto view = run(drive, "wallet.ensure");
        ASSERT_TRUE(view) << c.what;
        EXPECT_EQ(*view, (Json{{"ready", false}, {"note", c.note}, {"pending", false}})) << c.what;
        EXPECT_FALSE(std::filesystem::exists(drive / "data/wallet")) << c.what;
    }
    TempDrive drive;
    testing::ScopedVariable offline("ORVAN_API_BASE_URL",
                                    ("http://127.0.0.1:" + std::to_string(testing::unusedPort())).c_str());
    EXPECT_EQ((*run(drive, "wallet.ensure"))["note"], kOfflineNote);
    EXPECT_FALSE(std::filesystem::exists(drive / "data"));
}

// Once the new key is on the drive, a failing agent configuration is only a note.
TEST(Wallet, FailingCredentialHookAfterTheKeyIsSavedIsANote) {
    CredentialHook hook(true);
    {
        TempDrive drive;
        CloudService cloud(Json{{"POST /device/bind", {bindReply(kKey, "w-1")}}});
        auto view = run(drive, "wallet.ensure");
        EXPECT_EQ(*view, (Json{{"ready", true},
                               {"wallet_id", "w-1"},
                               {"masked_key", "••••••••0001"},
                               {"note", kUnsynced},
                               {"pending", false}}));
        EXPECT_EQ(storedState(drive)["apiKey"], kKey);
        // With the key stored, the next ensure says the wallet stays.
        EXPECT_EQ((*run(drive, "wallet.ensure"))["note"], "钱包保留，但原生引擎配置未同步");
    }
    {
        TempDrive drive;
        CloudService cloud(Json{{"GET /api/usage/token/", {balanceReply(10, 1)}}});
        auto view = run(drive, "wallet.adopt", {{"api_key", kKey}});
        ASSERT_TRUE(view) << view.error().message;
        EXPECT_EQ((*view)["note"], kUnsynced);
        EXPECT_EQ((*view)["available_tokens"], 10);
        EXPECT_EQ(storedState(drive), (Json{{"apiKey", kKey}}));
    }
    {
        TempDrive drive;
        store(drive, {{"apiKey", kKey}, {"walletId", "w-1"}});
        CloudService cloud(Json{{"POST /device/rotate", {replyWith(200, {{"apiKey", kNewKey}})}},
                            {"POST /device/rotate/commit", {replyWith(200, {{"ok", true}})}},
                            {"GET /api/usage/token/", {balanceReply(10, 1)}}});
        auto view = run(drive, "wallet.rotate", {{"confirmed", true}});
        ASSERT_TRUE(view) << view.error().message;
        EXPECT_EQ((*view)["note"], kUnsynced);
        EXPECT_EQ((*view)["available_tokens"], 10);
        EXPECT_EQ(storedState(drive), (Json{{"apiKey", kNewKey}, {"walletId", "w-1"}}));
    }
    EXPECT_EQ(hook.keys, (std::vector<std::string>{kKey, kKey, kKey, kNewKey}));
}

TEST(Wallet, MaskedKeyAndLiveBalanceShapes) {
    struct Case {
        std::string key;
        Json usage;
        Json expected;  // the view's members besides ready, wallet_id and pending
    };
    const std::string noBalance = "钱包响应缺少余额；未将查询失败当作零余额";
    for (const Case& c : std::vector<Case>{
             {"sk-4567", balanceReply(1, 0), {{"masked_key", "已保存凭证"}, {"available_tokens", 1}, {"used_tokens", 0}}},
             {"sk-45678", replyWith(200, {{"data", {{"total_available", 1000}}}}),
              {{"masked_key", "••••••••5678"}, {"available_tokens", 1000}}},
             {kKey, replyWith(200, {{"total_available", 7.5}, {"total_used", "x"}}),
              {{"masked_key", "••••••••0001"}, {"available_tokens", 7.5}}},
             {kKey, replyWith(200, {{"success", false}, {"data", {{"total_available", 9}}}}),
              {{"masked_key", "••••••••0001"}, {"note", "钱包未通过只读验证"}}},
             {kKey, replyWith(200, {{"data", {{"total_used", 9}}}}),
              {{"masked_key", "••••••••0001"}, {"note", noBalance}}},
             {kKey, replyWith(200, {{"total_available", "1000"}}), {{"masked_key", "••••••••0001"}, {"note", noBalance}}},
             {kKey, replyWith(401), {{"masked_key", "••••••••0001"}, {"note", "凭证未通过验证，请检查所选服务的 API Key 或钱包"}}},
         }) {
        TempDrive drive;
        store(drive, {{"apiKey", c.key}, {"walletId", "w-9"}});
        CloudService cloud(Json{{"GET /api/usage/token/", {c.usage}}});
        auto view = run(drive, "wallet.refresh");
        ASSERT_TRUE(view);
        Json expected = {{"ready", true}, {"wallet_id", "w-9"}};
        expected.update(c.expected);
        if (!expected.contains("note")) expected["note"] = "凭证就是钱包，请自行备份";
        expected["pending"] = false;
        // Compare member by member: the view's order is fixed, the table's is not.
        for (auto& [name, value] : expected.items()) EXPECT_EQ((*view)[name], value) << c.usage.dump() << " " << name;
        EXPECT_EQ(view->size(), expected.size()) << view->dump();
    }
}

TEST(Wallet, AdoptAcceptsOnlyAPlausibleKeyAndDropsTheOldWalletId) {
    TempDrive drive;
    store(drive, {{"apiKey", kKey}, {"walletId", "w-1"}});
    CloudService cloud(Json{{"GET /api/usage/token/", {balanceReply(3, 0)}}});
    for (const std::string& key : std::vector<std::string>{"sk-45678901", "sk-4567 8901234", "xx-456789012", "SK-456789012", "sk-456789\t012", "sk-456789\x7f" "012",
                                  "sk-" + std::string(254, 'k'), ""}) {
        auto refused = run(drive, "wallet.adopt", {{"api_key", key}});
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error().message, "请输入有效的钱包凭证") << key;
    }
    EXPECT_EQ(run(drive, "wallet.adopt", {{"api_key", 123}}).error().message, "请输入有效的钱包凭证");
    EXPECT_TRUE(cloud.requests().empty());

    auto adopted = run(drive, "wallet.adopt", {{"api_key", " \t" + kNewKey + "\n "}});
    ASSERT_TRUE(adopted) << adopted.error().message;
    EXPECT_EQ((*adopted)["earlier_wallets"].size(), 1u);  // the replaced one, with its id
    adopted->erase("earlier_wallets");
    EXPECT_EQ(*adopted, (Json{{"ready", true},
                              {"masked_key", "••••••••0002"},
                              {"available_tokens", 3},
                              {"used_tokens", 0},
                              {"note", "已使用已有钱包；余额没有搬动"},
                              {"pending", false}}));
    EXPECT_EQ(storedState(drive), (Json{{"apiKey", kNewKey}}));
    EXPECT_EQ(cloud.requests()[0]["headers"]["authorization"], "Bearer " + kNewKey);

    // A key the service does not accept is not stored.
    cloud.script({{"GET /api/usage/token/", {replyWith(200, {{"success", false}})}}});
    EXPECT_EQ(run(drive, "wallet.adopt", {{"api_key", kKey}}).error().message, "钱包未通过只读验证");
    EXPECT_EQ(storedState(drive), (Json{{"apiKey", kNewKey}}));
}

TEST(Wallet, DamagedFileIsKeptByteForByteUntilAnAdoptionReplacesIt) {
    for (const std::string& damaged :
         {std::string("{\"apiKey\": "), std::string("[\"sk-x\"]"), std::string("{\"apiKey\": 5}"),
          "{\"apiKey\":\"" + std::string(65536, 'k') + "\"}",
          // A key goes into a request header: control characters could add one.
          std::string(R"({"apiKey":"sk-wallet-key\r\nX-Injected: yes"})"), std::string(R"({"pendingKey":"sk-\u0001"})")}) {
        TempDrive drive;
        drive.write("data/wallet/device.json", damaged);
        CloudService cloud(Json{{"POST /device/bind", {bindReply(kKey, "w-1")}},
                            {"GET /api/usage/token/", {balanceReply(1, 0)}}});
        const std::string message = "钱包文件损坏，已保留原文件；可填入备份的凭证";
        EXPECT_EQ(*run(drive, "wallet.ensure"), (Json{{"ready", false}, {"note", message}, {"pending", false}}));
        for (const char* id : {"wallet.refresh", "wallet.copy", "wallet.rotate", "wallet.reset", "wallet.recharge"})
            EXPECT_EQ(run(drive, id, {{"confirmed", true}, {"backed_up", true}}).error().message, message) << id;
        EXPECT_EQ(walletKey(drive).error().message, message);
        EXPECT_TRUE(cloud.requests().empty());
        EXPECT_EQ(drive.read("data/wallet/device.json"), damaged);

        auto adopted = run(drive, "wallet.adopt", {{"api_key", kNewKey}});
        ASSERT_TRUE(adopted) << adopted.error().message;
        EXPECT_EQ(storedState(drive), (Json{{"apiKey", kNewKey}}));
        auto backups = std::filesystem::directory_iterator(drive / "data/backups");
        EXPECT_EQ(drive.read("data/backups/" + backups->path().filename().string()), damaged);
    }
}

TEST(Wallet, CopyAndResetNeedTheirExactConfirmations) {
    TempDrive drive;
    CredentialHook hook;
    store(drive, {{"apiKey", kKey}, {"walletId", "w-1"}});
    for (const Json& input : {Json::object(), Json{{"confirmed", "true"}}, Json{{"confirmed", 1}}})
        EXPECT_EQ(run(drive, "wallet.copy", input).error().message, "请主动选择备份钱包凭证") << input.dump();
    EXPECT_EQ(*run(drive, "wallet.copy", {{"confirmed", true}}), (Json{{"api_key", kKey}}));

    const std::string backUpFirst = "先备份凭证，再确认移除；旧余额不会进入新钱包";
    for (const Json& input : {Json{{"confirmed", true}}, Json{{"confirmed", true}, {"backed_up", "true"}},
                              Json{{"backed_up", true}}})
        EXPECT_EQ(run(drive, "wallet.reset", input).error().message, backUpFirst) << input.dump();
    EXPECT_TRUE(hook.keys.empty());
    auto reset = run(drive, "wallet.reset", {{"confirmed", true}, {"backed_up", true}});
    EXPECT_EQ((*reset)["earlier_wallets"][0]["masked_key"], "••••••••0001");  // the removed one stays findable
    reset->erase("earlier_wallets");
    EXPECT_EQ(*reset,
              (Json{{"ready", false}, {"note", "本盘钱包已移除；服务端钱包、凭证和余额保留"}, {"pending", false}}));
    EXPECT_EQ(drive.read("data/wallet/device.json"), "{}");
    EXPECT_EQ(hook.keys, std::vector<std::string>{""});
    EXPECT_EQ(run(drive, "wallet.copy", {{"confirmed", true}}).error().message, "请主动选择备份钱包凭证");
    EXPECT_EQ(walletKey(drive).error().message, "联网获取钱包，或填入已有钱包后再使用云端 AI");
}

// Every save keeps the version before it, also one whose key the save replaced or removed (a key
// is the user's money), past the newest ten backups too. The views list those earlier wallets, and
// one can be taken back with its wallet id.
TEST(Wallet, EveryEarlierKeyStaysInTheBackupsAndCanBeTakenBack) {
    // A second between the actions, so that "replaced last" is exact.
    auto clock = std::make_unique<testing::FakeClock>(testing::localMoment(2026, 3, 1, 9, 0, 0));
    testing::FakeClock& time = *clock;
    TempDrive drive(std::move(clock));
    CredentialHook hook;
    store(drive, {{"apiKey", kKey}, {"walletId", "w-1"}});
    CloudService cloud(Json{{"POST /device/rotate", {replyWith(200, {{"apiKey", kNewKey}})}},
                        {"POST /device/rotate/commit", {replyWith(200, {{"committed", true}})}},
                        {"GET /api/usage/token/", {balanceReply(42, 8)}}});
    auto backups = [&] {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(drive / "data/backups"))
            all += drive.read("data/backups/" + entry.path().filename().string()) + "\n";
        return all;
    };
    struct Save {
        std::string action;
        Json input;
        std::string keyBefore;
    };
    std::vector<Save> saves = {
        {"wallet.rotate", {{"confirmed", true}}, kKey},  // both phases: the pending state, then the new key
        {"wallet.adopt", {{"api_key", "sk-adopted-0003"}}, kNewKey},
        {"wallet.reset", {{"confirmed", true}, {"backed_up", true}}, "sk-adopted-0003"},
    };
    std::string previous;  // none after the reset
    for (int i = 0; i < 12; ++i) {
        std::string key = "sk-filler-" + std::to_string(1000 + i);
        saves.push_back({"wallet.adopt", {{"api_key", key}}, previous});
        previous = key;
    }
    std::vector<std::string> earlierKeys;
    for (const Save& save : saves) {
        auto answer = run(drive, save.action, save.input);
        ASSERT_TRUE(answer) << save.action << ": " << answer.error().message;
        time.advance(std::chrono::seconds(1));
        if (!save.keyBefore.empty()) earlierKeys.push_back(save.keyBefore);
        for (const std::string& key : earlierKeys) EXPECT_NE(backups().find(key), std::string::npos) << save.action << " lost " << key;
    }

    auto view = run(drive, "wallet.refresh");
    ASSERT_TRUE(view);
    const Json& earlier = (*view)["earlier_wallets"];
    ASSERT_EQ(earlier.size(), earlierKeys.size()) << earlier.dump();
    EXPECT_EQ(earlier[0]["masked_key"], "••••••••1010");  // the one replaced last comes first
    EXPECT_EQ(view->dump().find("sk-filler-1010"), std::string::npos);
    const Json first = earlier.back();
    EXPECT_EQ(first["masked_key"], "••••••••0001");
    EXPECT_EQ(first["wallet_id"], "w-1");
    EXPECT_EQ(first["replaced_at"], "2026-03-01 09:00:00");

    EXPECT_EQ(run(drive, "wallet.adopt", {{"backup", "../wallet/device.json"}}).error().message,
              "本盘备份中没有这个以前的钱包");
    auto taken = run(drive, "wallet.adopt", {{"backup", first["backup"]}});
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(storedState(drive), (Json{{"apiKey", kKey}, {"walletId", "w-1"}}));
    EXPECT_EQ(cloud.requests("GET", "/api/usage/token/").back()["headers"]["authorization"], "Bearer " + kKey);
    EXPECT_EQ((*taken)["earlier_wallets"].size(), earlierKeys.size());  // the one just replaced is listed instead
}

TEST(Wallet, ResetRefusedWhileTheAgentConfigurationCannotBeCleared) {
    TempDrive drive;
    CredentialHook hook(true);
    store(drive, {{"apiKey", kKey}});
    EXPECT_EQ(run(drive, "wallet.reset", {{"confirmed", true}, {"backed_up", true}}).error().message,
              "agent configuration not writable");
    EXPECT_EQ(storedState(drive), (Json{{"apiKey", kKey}}));
}

TEST(Wallet, RotationWhoseCommitFailsIsCompletedLaterWithoutANewKey) {
    // The second phase is finished either by the next ensure or by the next rotate.
    for (const std::string finisher : {"wallet.ensure", "wallet.rotate"}) {
        TempDrive drive;
        CredentialHook hook;
        store(drive, {{"apiKey", kKey}, {"walletId", "w-1"}});
        CloudService cloud(Json{{"POST /device/rotate", {replyWith(200, {{"apiKey", kNewKey}, {"walletId", "other"}})}},
                            {"POST /device/rotate/commit", {replyWith(500)}},
                            {"GET /api/usage/token/", {balanceReply(42, 8)}}});
        auto failed = run(drive, "wallet.rotate", {{"confirmed", true}});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "云端返回 HTTP 500，请稍后重试");
        Json pending = {{"apiKey", kKey},
                        {"walletId", "w-1"},
                        {"pendingKey", kNewKey},
                        {"pendingKind", "rotate"},
                        {"pendingFrom", kKey}};
        EXPECT_EQ(storedState(drive), pending);
        EXPECT_EQ(*walletKey(drive), kKey);
        auto shown = run(drive, "wallet.refresh");
        EXPECT_EQ((*shown)["pending"], true);
        EXPECT_EQ((*shown)["masked_key"], "••••••••0001");
        for (const char* id : {"wallet.adopt", "wallet.reset"}) EXPECT_FALSE(run(drive, id, {{"confirmed", true}, {"backed_up", true}, {"api_key", kNewKey}}));
        EXPECT_EQ(storedState(drive), pending);

        cloud.script({{"POST /device/rotate/commit", {replyWith(200, {{"committed", true}})}},
                      {"GET /api/usage/token/", {balanceReply(42, 8)}}});
        auto finished = run(drive, finisher, {{"confirmed", true}});
        ASSERT_TRUE(finished) << finished.error().message;
        EXPECT_EQ((*finished)["masked_key"], "••••••••0002");
        EXPECT_EQ((*finished)["pending"], false);
        EXPECT_EQ((*finished)["note"], finisher == "wallet.rotate" ? "已换一把；余额仍在同一钱包，旧凭证已失效"
                                                                   : "凭证就是钱包，请自行备份；无需注册");
        EXPECT_EQ(storedState(drive), (Json{{"apiKey", kNewKey}, {"walletId", "w-1"}}));
        EXPECT_EQ(cloud.requests("POST", "/device/rotate/commit").size(), 2u);
        auto rotations = cloud.requests("POST", "/device/rotate");
        EXPECT_EQ(rotations.size(), 3u) << "one issue and two commits";
        EXPECT_EQ(rotations[0]["body"], "{\"currentKey\":\"" + kKey + "\"}\n");
        EXPECT_FALSE(rotations[0]["headers"].contains("authorization"));
        auto commit = cloud.requests("POST", "/device/rotate/commit").back();
        EXPECT_EQ(commit["body"], "{\"currentKey\":\"" + kKey + "\",\"newKey\":\"" + kNewKey + "\"}\n");
        EXPECT_EQ(cloud.requests("GET", "/api/usage/token/")[0]["headers"]["authorization"], "Bearer " + kNewKey);
        EXPECT_EQ(hook.keys.back(), kNewKey);
    }
}

TEST(Wallet, RotateRefusalsAndAnIncompleteAnswer) {
    TempDrive drive;
    CloudService cloud(Json{{"POST /device/rotate", {replyWith(200, {{"walletId", "w"}})}}});
    EXPECT_EQ(run(drive, "wallet.rotate", {{"confirmed", true}}).error().message, "当前没有钱包");
    store(drive, {{"apiKey", kKey}});
    EXPECT_EQ(run(drive, "wallet.rotate", {{"confirmed", "true"}}).error().message, "换一把会使旧凭证失效，请明确确认");
    EXPECT_EQ(run(drive, "wallet.rotate", {{"confirmed", true}}).error().message, "轮换响应不完整");
    EXPECT_EQ(storedState(drive), (Json{{"apiKey", kKey}}));
}

TEST(Wallet, UnrecognisedPendingOperationsAreLeftAlone) {
    for (const Json& state : {Json{{"apiKey", kKey}, {"pendingKey", kNewKey}, {"pendingKind", "merge"}, {"pendingFrom", kKey}},
                              Json{{"apiKey", kKey}, {"pendingKey", kNewKey}, {"pendingKind", "rotate"}}}) {
        TempDrive drive;
        store(drive, state);
        const std::string bytes = drive.read("data/wallet/device.json");
        CloudService cloud;
        auto view = run(drive, "wallet.ensure");
        EXPECT_EQ((*view)["note"], "有无法识别的未完成钱包操作，已保留状态；不会新建或覆盖");
        EXPECT_EQ((*view)["pending"], true);
        EXPECT_EQ(run(drive, "wallet.rotate", {{"confirmed", true}}).error().message,
                  "有无法识别的未完成钱包操作，已保留状态；不会新建或覆盖");
        EXPECT_EQ(run(drive, "wallet.adopt", {{"api_key", kNewKey}}).error().message, "请先完成未结束的钱包操作");
        EXPECT_EQ(run(drive, "wallet.reset", {{"confirmed", true}, {"backed_up", true}}).error().message,
                  "有未完成的钱包操作，不能移除");
        EXPECT_EQ(drive.read("data/wallet/device.json"), bytes);
        EXPECT_TRUE(cloud.requests().empty());
    }
}

TEST(Wallet, RechargeCheckReportsTheStatusOfThePageWithTheKeyInItsQuery) {
    TempDrive drive;
    CloudService cloud(Json{{"GET /recharge", {replyWith(302)}}});
    EXPECT_EQ(run(drive, "wallet.recharge", {{"check_only", true}}).error().message, "请联网获取钱包或填入已有钱包");
    const std::string key = "sk-a+b/c d&e";
    store(drive, {{"apiKey", key}});
    EXPECT_EQ(*run(drive, "wallet.recharge", {{"check_only", true}}), (Json{{"status", 302}, {"payment_made", false}}));
    auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], "/recharge?key=sk-a%2Bb%2Fc+d%26e");

    testing::ScopedVariable offline("ORVAN_PAY_BASE_URL",
                                    ("http://127.0.0.1:" + std::to_string(testing::unusedPort())).c_str());
    EXPECT_EQ(run(drive, "wallet.recharge", {{"check_only", true}}).error().message, "充值页面暂时无法连接");
    testing::ScopedVariable plain("ORVAN_PAY_BASE_URL", "http://pay.example.com");
    EXPECT_EQ(run(drive, "wallet.recharge", {{"check_only", true}}).error().message, "云端地址需要 HTTPS");
}

// Every wallet answer but the backup copy leaves the key out, also in its errors.
TEST(Wallet, TheKeyAppearsOnlyInTheBackupCopy) {
    TempDrive drive;
    CloudService cloud(Json{{"POST /device/bind", {bindReply(kKey, "w-1")}},
                        {"GET /api/usage/token/", {balanceReply(1, 0), replyWith(401)}},
                        {"POST /device/rotate", {replyWith(500)}},
                        {"GET /recharge", {replyWith(200)}}});
    std::string outputs;
    for (const auto& [id, input] : std::vector<std::pair<std::string, Json>>{
             {"wallet.ensure", {}},
             {"wallet.refresh", {}},
             {"wallet.rotate", {{"confirmed", true}}},
             {"wallet.adopt", {{"api_key", kKey}}},
             {"wallet.recharge", {{"check_only", true}}},
             {"wallet.copy", {}},
             {"wallet.reset", {{"confirmed", true}}},
         }) {
        auto answer = run(drive, id, input);
        outputs += answer ? answer->dump() : answer.error().message;
    }
    EXPECT_EQ(outputs.find(kKey.substr(3)), std::string::npos) << outputs;
    EXPECT_EQ(run(drive, "wallet.copy", {{"confirmed", true}})->dump().find(kKey) != std::string::npos, true);
}

}  // namespace
}  // namespace tamrik
