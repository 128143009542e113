#include "inspect/network.h"

#include <gtest/gtest.h>

#include "platform/network_interfaces.h"
#include "support/scoped_variable.h"

namespace tamrik {
namespace {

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
        EXPECT_EQ(listed[index]["gateways"], Json(adapter.gateways));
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
