#include "inspect/network.h"

#include <gtest/gtest.h>

#include "inspect/cloud_address.h"
#include "platform/network_interfaces.h"
#include "support/scoped_variable.h"

namespace tamrik {
namespace {

TEST(CloudAddress, OnlyHttpsOrPlainHttpToThisComputer) {
    const std::string https = "云端地址需要 HTTPS";
    const std::string invalid = "云端地址配置无效";
    struct Case {
        std::string base;
        std::string path;
        std::string address;  // empty: refused with `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {"https://api.example.com", "/v1/models", "https://api.example.com/v1/models", ""},
        {"HTTPS://api.example.com//", "/v1/models", "HTTPS://api.example.com/v1/models", ""},
        {"https://api.example.com/v1/", "/chat/completions", "https://api.example.com/v1/chat/completions", ""},
        {"http://localhost:8080", "/v1/models", "http://localhost:8080/v1/models", ""},
        {"http://127.0.0.1:9/", "", "http://127.0.0.1:9", ""},
        {"http://api.example.com", "/v1/models", "", https},
        {"http://[::1]:8080", "/v1/models", "", https},
        {"http://LOCALHOST:8080", "/v1/models", "", https},
        {"ftp://api.example.com", "/v1/models", "", https},
        {"https://user@api.example.com", "/v1/models", "", invalid},
        {"https://api.example.com/?a=1", "/v1/models", "", invalid},
        {"https://api.example.com/#top", "/v1/models", "", invalid},
        {"", "/v1/models", "", invalid},
        {"api.example.com", "/v1/models", "", invalid},
        {"https://api example.com", "/v1/models", "", invalid},
    };
    for (const Case& c : cases) {
        auto address = cloudServiceAddress(c.base, c.path);
        if (c.address.empty()) {
            ASSERT_FALSE(address) << c.base;
            EXPECT_EQ(address.error().message, c.error) << c.base;
        } else {
            ASSERT_TRUE(address) << c.base << ": " << address.error().message;
            EXPECT_EQ(*address, c.address);
        }
    }
}

TEST(CloudAddress, HostsAndTextThatIsNoAddress) {
    EXPECT_EQ(parseAddress("https://api.example.com:8443/v1")->host, "api.example.com");
    EXPECT_EQ(parseAddress("http://[fe80::1]:80")->host, "fe80::1");
    EXPECT_EQ(parseAddress("https://a@b:1")->host, "b");
    for (const char* text : {"https://api.example.com:port", "https://[::1", "https://a b", "https://a/%zz", "1http://a"})
        EXPECT_FALSE(parseAddress(text)) << text;
}

TEST(CloudAddress, TheEnvironmentOverridesTheEmbeddedBase) {
    {
        testing::ScopedVariable unset("ORVAN_API_BASE_URL", "");
        EXPECT_EQ(cloudApiBase(), "https://api.tamrik.invalid");
    }
    testing::ScopedVariable set("ORVAN_API_BASE_URL", "http://127.0.0.1:8080/base///");
    EXPECT_EQ(cloudApiBase(), "http://127.0.0.1:8080/base");
}

TEST(NetworkInspection, ListsEveryAdapterButLoopback) {
    auto all = platform::networkInterfaces();
    ASSERT_TRUE(all) << all.error().message;
    auto result = inspectNetwork();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["internet_verified"], false);
    EXPECT_EQ((*result)["note"], "网卡启用不代表互联网可用；本次只读检查，不修改 DNS、代理或防火墙。");
    const Json& listed = (*result)["interfaces"];
    ASSERT_TRUE(listed.is_array());
    std::size_t index = 0;
    for (const platform::NetworkInterface& adapter : *all) {
        if (adapter.loopback) continue;
        ASSERT_LT(index, listed.size());
        EXPECT_EQ(listed[index]["name"], adapter.name);
        EXPECT_EQ(listed[index]["addresses"], Json(adapter.addresses));
        for (const Json& address : listed[index]["addresses"])
            EXPECT_NE(address.get<std::string>().find('/'), std::string::npos) << address;
        ++index;
    }
    EXPECT_EQ(index, listed.size());
}

TEST(NetworkInspection, TheLoopbackAdapterIsThereToLeaveOut) {
    auto all = platform::networkInterfaces();
    ASSERT_TRUE(all);
    auto loopback = std::find_if(all->begin(), all->end(), [](const auto& adapter) { return adapter.loopback; });
    ASSERT_NE(loopback, all->end());
    EXPECT_NE(std::find(loopback->addresses.begin(), loopback->addresses.end(), "127.0.0.1/8"), loopback->addresses.end());
}

TEST(NetworkDiagnosis, AnUnparsableOrPlainHttpBaseFailsTheAction) {
    {
        testing::ScopedVariable base("ORVAN_API_BASE_URL", "https://bad host");
        EXPECT_EQ(diagnoseNetwork(Context::background()).error().message, "云端地址配置异常");
    }
    testing::ScopedVariable base("ORVAN_API_BASE_URL", "http://example.invalid");
    EXPECT_EQ(diagnoseNetwork(Context::background()).error().message, "云端地址需要 HTTPS");
}

TEST(NetworkDiagnosis, ChecksThatMeetNothingAreDataNotErrors) {
    testing::ScopedVariable base("ORVAN_API_BASE_URL", "https://nothing.invalid");
    auto result = diagnoseNetwork(Context::background());
    ASSERT_TRUE(result) << result.error().message;
    const Json& checks = (*result)["checks"];
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0]["name"], "Tamrik云 DNS");
    EXPECT_EQ(checks[0]["ok"], false);
    EXPECT_TRUE(checks[0]["addresses"].is_null());
    EXPECT_EQ(checks[1]["name"], "Tamrik云 HTTPS");
    EXPECT_EQ(checks[1]["ok"], false);
    EXPECT_FALSE(checks[1].contains("status"));
    EXPECT_TRUE((*result)["interfaces"].contains("internet_verified"));
}

TEST(NetworkDiagnosis, AnEndedRequestEndsBothChecks) {
    testing::ScopedVariable base("ORVAN_API_BASE_URL", "http://127.0.0.1:9");
    Context cancelled = Context::background().withCancel();
    cancelled.cancel();
    auto result = diagnoseNetwork(cancelled);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["checks"][0]["ok"], false);
    EXPECT_EQ((*result)["checks"][1]["ok"], false);
}

}  // namespace
}  // namespace tamrik
