#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include "cloud/cloud_service.h"

namespace tamrik {
namespace {

using testing::CloudService;
using testing::replyWith;
using testing::ScopedVariable;

const std::string kInvalid = "云端地址配置无效";
const std::string kNeedsHTTPS = "云端地址需要 HTTPS";
const std::string kUnreachable = "暂时无法连接所选服务；本地工具仍可使用";

TEST(CloudConfig, EnvironmentOverridesLoseTheirTrailingSlashesAndEmptyOnesCountAsUnset) {
    {
        ScopedVariable api("ORVAN_API_BASE_URL", "http://127.0.0.1:8080/v1///");
        ScopedVariable pay("ORVAN_PAY_BASE_URL", "");
        CloudConfig config = cloudConfig();
        EXPECT_EQ(config.API, "http://127.0.0.1:8080/v1");
        EXPECT_EQ(config.Pay, "https://pay.tamrik.invalid");
        EXPECT_EQ(config.Preferred, "deepseek-v4-flash");
    }
    ScopedVariable api("ORVAN_API_BASE_URL", "");
    EXPECT_EQ(cloudConfig().API, "https://api.tamrik.invalid");
}

TEST(ServiceURL, OnlyHTTPSOrPlainHTTPToThisComputer) {
    struct Case {
        std::string base;
        std::string path;
        std::string expected;  // the address, or the error
    };
    for (const Case& c : std::vector<Case>{
             {"http://localhost:8080", "/v1/models", "http://localhost:8080/v1/models"},
             {"http://127.0.0.1:9", "/x", "http://127.0.0.1:9/x"},
             {"HTTP://127.0.0.1", "/x", "HTTP://127.0.0.1/x"},
             {"HttpS://api.example.com/", "/x", "HttpS://api.example.com/x"},
             {"https://api.example.com/v1/", "/chat/completions", "https://api.example.com/v1/chat/completions"},
             {"https://api.example.com//", "", "https://api.example.com"},
             {"https://[2001:db8::1]:8443", "/x", "https://[2001:db8::1]:8443/x"},
             {"http://[::1]:8080", "/x", kNeedsHTTPS},
             {"http://LOCALHOST:8080", "/x", kNeedsHTTPS},
             {"http://127.0.0.2", "/x", kNeedsHTTPS},
             {"http://localhost.example.com", "/x", kNeedsHTTPS},
             {"ftp://api.example.com", "/x", kNeedsHTTPS},
             {"", "/x", kInvalid},
             {"https://user:secret@api.example.com", "/x", kInvalid},
             {"https://api.example.com/?a=b", "/x", kInvalid},
             {"https://api.example.com/#top", "/x", kInvalid},
             {"https:///v1", "/x", kInvalid},
             {"api.example.com", "/x", kInvalid},
             {"https://api.example.com:port", "/x", kInvalid},
             {"https://api example.com", "/x", kInvalid},
             {"https://api.example.com/%zz", "/x", kInvalid},
             {"https://api:example.com:8443", "/x", kInvalid},
         }) {
        auto url = serviceURL(c.base, c.path);
        EXPECT_EQ(url ? *url : url.error().message, c.expected) << c.base;
    }
}

TEST(RemoteJSON, SendsJSONWithTheKeyAsBearerAndDecodesTheFirstValue) {
    CloudService cloud(Json{{"POST /echo", {{{"text", "{\"a\":[1,2]} trailing bytes"}}}},
                        {"GET /echo", {replyWith(200, {{"b", true}})}}});
    auto posted = remoteJSON(Context::background(), cloud.url() + "/", "/echo", CloudMethod::Post, "sk-key-123",
                             Json{{"z", 1}, {"a", "<&>"}});
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(*posted, (Json{{"a", {1, 2}}}));
    auto got = remoteJSON(Context::background(), cloud.url(), "/echo", CloudMethod::Get, "", std::nullopt);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, (Json{{"b", true}}));

    auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer sk-key-123");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()), (Json{{"z", 1}, {"a", "<&>"}}));
    EXPECT_EQ(requests[1]["method"], "GET");
    EXPECT_EQ(requests[1]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(requests[1]["headers"].contains("authorization"));
    EXPECT_EQ(requests[1]["body"], "");
}

TEST(RemoteJSON, StatusesRedirectsAndMalformedAnswersGiveTheirMessages) {
    const std::string malformed = "云端响应格式异常";
    const std::string refused = "云端拒绝本次请求；可能是额度不足或模型权限受限，请检查钱包";
    struct Case {
        Json reply;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {replyWith(401), "凭证未通过验证，请检查所选服务的 API Key 或钱包"},
             {replyWith(402), refused},
             {replyWith(403), refused},
             {replyWith(429), "云端请求较多，请稍后重试"},
             {replyWith(302), "云端返回 HTTP 302，请稍后重试"},
             {replyWith(500), "云端返回 HTTP 500，请稍后重试"},
             {{{"text", ""}}, malformed},
             {{{"text", "<html>not json</html>"}}, malformed},
             {{{"text", "{\"cut\": "}}, malformed},
             {{{"body", {{"total_available", 1}}}, {"pad_bytes", 4194304}}, malformed},
             {{{"drop", true}}, kUnreachable},
         }) {
        CloudService cloud(Json{{"GET /v1/models", {c.reply}}});
        auto answer = remoteJSON(Context::background(), cloud.url(), "/v1/models", CloudMethod::Get, "", std::nullopt);
        ASSERT_FALSE(answer) << c.reply.dump().substr(0, 200);
        EXPECT_EQ(answer.error().message, c.message) << c.reply.dump().substr(0, 200);
        // A redirect is reported, not followed: the stand-in saw exactly the one request.
        EXPECT_EQ(cloud.requests().size(), 1u);
    }
}

TEST(RemoteJSON, AddressRuleFailuresAreReturnedBeforeAnythingIsSent) {
    CloudService cloud(Json{{"GET /v1/models", {replyWith(200)}}});
    // Upper-case LOCALHOST would reach the stand-in; the rule refuses it first.
    std::string upper = "http://LOCALHOST:" + std::to_string(cloud.port());
    auto refused = remoteJSON(Context::background(), upper, "/v1/models", CloudMethod::Get, "", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kNeedsHTTPS);
    auto invalid = remoteJSON(Context::background(), cloud.url() + "/?q=1", "/v1/models", CloudMethod::Get, "",
                              std::nullopt);
    EXPECT_EQ(invalid.error().message, kInvalid);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST(RemoteJSON, NoServiceAndAnEndedContextAreUnreachable) {
    std::string closed = "http://127.0.0.1:" + std::to_string(testing::unusedPort());
    auto offline = remoteJSON(Context::background(), closed, "/v1/models", CloudMethod::Get, "sk-secret-key-1",
                              std::nullopt);
    EXPECT_EQ(offline.error().message, kUnreachable);

    CloudService cloud(Json{{"GET /v1/models", {replyWith(200)}}});
    Context cancelled = Context::background().withCancel();
    cancelled.cancel();
    auto ended = remoteJSON(cancelled, cloud.url(), "/v1/models", CloudMethod::Get, "", std::nullopt);
    EXPECT_EQ(ended.error().message, kUnreachable);
}

}  // namespace
}  // namespace tamrik
