#include "cloud/cloud_models.h"

#include <gtest/gtest.h>

#include "cloud/cloud_service.h"

namespace tamrik {
namespace {

using testing::CloudService;
using testing::replyWith;
using testing::TempDrive;

Json modelList(const std::vector<std::string>& ids) {
    Json data = Json::array();
    for (const std::string& id : ids) data.push_back({{"id", id}, {"object", "model"}});
    return replyWith(200, {{"object", "list"}, {"data", data}});
}

Json pricing(const Json& entries) { return replyWith(200, {{"data", entries}}); }

TEST(CloudResponseLimit, DeepSeekModelsInAnyCaseGetTheLongLimit) {
    for (const auto& [model, limit] : std::vector<std::pair<std::string, int>>{
             {"deepseek-v4-flash", 8192}, {"Pro/DeepSeek-R1", 8192}, {"DEEPSEEK", 8192},
             {"Qwen3.5-0.8B-Q4_0", 1200}, {"", 1200}, {"deep-seek", 1200}})
        EXPECT_EQ(cloudResponseLimit(model), limit) << model;
}

TEST(CloudModels, TokenBilledFilterAndPreselection) {
    struct Case {
        const char* what;
        std::vector<std::string> offered;
        Json pricing;
        Json expected;
    };
    const Json tokenBilled = Json::array({{{"model_name", "deepseek-v4-flash"}, {"quota_type", 0}},
                                          {{"model_name", "qwen-max"}, {"quota_type", 0}},
                                          {{"model_name", "gpt-image"}, {"quota_type", 1}}});
    for (const Case& c : std::vector<Case>{
             {"narrowed, preferred offered", {"gpt-image", "qwen-max", "", "deepseek-v4-flash"}, pricing(tokenBilled),
              {{"models", {"qwen-max", "deepseek-v4-flash"}}, {"selected", "deepseek-v4-flash"},
               {"source", "service"}, {"filtered_by_token_billing", true}}},
             {"none billed by tokens", {"gpt-image", "flux"},
              pricing(Json::array({{{"model_name", "gpt-image"}, {"quota_type", 1}},
                                   {{"model_name", "flux"}, {"quota_type", nullptr}},
                                   {{"model_name", "other"}}})),
              {{"models", {"gpt-image", "flux"}}, {"selected", "gpt-image"}, {"source", "service"},
               {"filtered_by_token_billing", false}}},
             {"pricing fails", {"qwen-max"}, replyWith(500),
              {{"models", {"qwen-max"}}, {"selected", "qwen-max"}, {"source", "service"},
               {"filtered_by_token_billing", false}}},
             {"pricing empty", {"qwen-max"}, pricing(Json::array()),
              {{"models", {"qwen-max"}}, {"selected", "qwen-max"}, {"source", "service"},
               {"filtered_by_token_billing", false}}},
             {"pricing slower than its limit", {"gpt-image", "qwen-max"},
              {{"delay_ms", 4500}, {"status", 200}, {"body", {{"data", tokenBilled}}}},
              {{"models", {"gpt-image", "qwen-max"}}, {"selected", "gpt-image"}, {"source", "service"},
               {"filtered_by_token_billing", false}}},
             {"nothing offered", {}, pricing(tokenBilled),
              {{"models", Json::array()}, {"selected", ""}, {"source", "service"},
               {"filtered_by_token_billing", false}}},
         }) {
        TempDrive drive;
        CloudService cloud(Json{{"GET /v1/models", {modelList(c.offered)}}, {"GET /api/pricing", {c.pricing}}});
        auto list = cloudModels(Context::background(), drive);
        ASSERT_TRUE(list) << c.what << ": " << list.error().message;
        EXPECT_EQ(*list, c.expected) << c.what;
        EXPECT_FALSE(cloud.requests("GET", "/api/pricing").at(0)["headers"].contains("authorization")) << c.what;
    }
}

TEST(CloudModels, AskedWithTheWalletKeyOrWithoutOneAndServiceErrorsAreTheActionsError) {
    TempDrive drive;
    CloudService cloud(Json{{"GET /v1/models", {replyWith(401), modelList({"m"}), replyWith(200, {{"data", {{{"id", 5}}}}})}},
                        {"GET /api/pricing", {replyWith(404)}}});
    auto refused = cloudModels(Context::background(), drive);
    EXPECT_EQ(refused.error().message, "凭证未通过验证，请检查所选服务的 API Key 或钱包");
    EXPECT_FALSE(cloud.requests("GET", "/v1/models")[0]["headers"].contains("authorization"));
    EXPECT_TRUE(cloud.requests("GET", "/api/pricing").empty());

    drive.write("data/wallet/device.json", R"({"apiKey": "sk-wallet-key-0001"})");
    ASSERT_TRUE(cloudModels(Context::background(), drive));
    EXPECT_EQ(cloud.requests("GET", "/v1/models")[1]["headers"]["authorization"], "Bearer sk-wallet-key-0001");
    EXPECT_EQ(cloudModels(Context::background(), drive).error().message, "云端响应格式异常");
}

}  // namespace
}  // namespace tamrik
