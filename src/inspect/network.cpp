#include "inspect/network.h"

#include "cloud/cloud_client.h"
#include "cloud/service_address.h"
#include "core/message_json.h"
#include "platform/http_client.h"
#include "platform/name_lookup.h"
#include "platform/network_interfaces.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Both checks together; the request alone gets a little less.
constexpr auto kChecksDeadline = 9s;
constexpr auto kRequestTimeout = 8s;

std::int64_t millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

Json nameCheck(const Context& context, const std::string& host) {
    SteadyClock::time_point start = SteadyClock::now();
    auto addresses = platform::lookupHost(context, host);
    std::int64_t elapsed = millisecondsSince(start);
    return Json{{"name", "Tamrik云 DNS"},
                {"ok", addresses.has_value()},
                {"addresses", addresses ? Json(*addresses) : Json(nullptr)},
                {"elapsed_ms", elapsed}};
}

Json httpsCheck(const Context& context, const std::string& url) {
    SteadyClock::time_point start = SteadyClock::now();
    // No credential and nothing read from the answer: any status shows the service is there.
    auto answer = platform::sendHttpRequest(
        context, {.method = "GET", .url = url, .timeout = kRequestTimeout, .maxResponseBytes = 0, .keepAlive = false});
    std::int64_t elapsed = millisecondsSince(start);
    Json check{{"name", "Tamrik云 HTTPS"}, {"ok", answer && answer->status >= 200 && answer->status <= 499}};
    check["elapsed_ms"] = elapsed;
    if (answer) check["status"] = answer->status;
    return check;
}

}  // namespace

Expected<Json> inspectNetwork() {
    auto interfaces = platform::networkInterfaces();
    if (!interfaces) return passOn(interfaces);
    Json list = Json::array();
    for (const platform::NetworkInterface& adapter : *interfaces) {
        if (adapter.loopback) continue;
        list.push_back(Json{{"name", adapter.name}, {"up", adapter.up}, {"addresses", adapter.addresses},
                            {"gateways", adapter.gateways}});
    }
    Json inspection = {{"interfaces", std::move(list)}, {"internet_verified", false}};
    putWording(inspection, "note",
               wordingOf("text.network.inspect_note", "网卡启用不代表互联网可用；本次只读检查，不修改 DNS、代理或防火墙。"));
    return inspection;
}

Expected<Json> diagnoseNetwork(const Context& context) {
    auto interfaces = inspectNetwork();
    if (!interfaces) return passOn(interfaces);
    const std::string base = cloudConfig().API;
    auto parsed = parseAddress(base);
    if (!parsed) return fail(ErrorKind::InvalidInput, "error.network.cloud_address", "云端地址配置异常");

    Context checks = context.withTimeout(kChecksDeadline);
    Json dns = nameCheck(checks, parsed->host);
    auto url = serviceURL(base, "/v1/models");
    if (!url) return passOn(url);
    Json https = httpsCheck(checks, *url);
    checks.cancel();
    Json diagnosis = {{"interfaces", std::move(*interfaces)}, {"checks", Json::array({std::move(dns), std::move(https)})}};
    putWording(diagnosis, "note",
               wordingOf("text.network.diagnose_note",
                         "只证明这些检查目标的 DNS/HTTPS 状态，不代表所有网站可用；未更改 DNS、代理或防火墙。"));
    return diagnosis;
}

}  // namespace tamrik
