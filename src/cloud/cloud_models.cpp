#include "cloud/cloud_models.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <set>

#include "cloud/cloud_client.h"
#include "cloud/wallet.h"
#include "core/text.h"

namespace tamrik {
namespace {

constexpr auto kPricingTimeout = std::chrono::seconds(3);

// The `data` array of a list answer; a missing or null one is empty, anything else malformed.
Expected<Json> dataList(const Json& answer) {
    if (!answer.is_object()) return fail(kCloudMalformed);
    auto data = answer.find("data");
    if (data == answer.end() || data->is_null()) return Json::array();
    if (!data->is_array() || !std::ranges::all_of(*data, [](const Json& entry) { return entry.is_object(); }))
        return fail(kCloudMalformed);
    return *data;
}

Expected<std::vector<std::string>> offeredModels(const Context& context, const std::string& key) {
    auto answer = remoteJSON(context, cloudConfig().API, "/v1/models", CloudMethod::Get, key, std::nullopt);
    if (!answer) return passOn(answer);
    auto data = dataList(*answer);
    if (!data) return passOn(data);
    std::vector<std::string> ids;
    for (const Json& entry : *data) {
        auto id = answerString(entry, "id");
        if (!id) return passOn(id);
        if (!id->empty()) ids.push_back(*id);
    }
    return ids;
}

// The models the pricing list bills by tokens; empty when the list cannot be had.
std::set<std::string> tokenBilledModels(const Context& context) {
    auto answer = remoteJSON(context.withTimeout(kPricingTimeout), cloudConfig().API, "/api/pricing", CloudMethod::Get,
                             "", std::nullopt);
    if (!answer) return {};
    auto data = dataList(*answer);
    if (!data) return {};
    std::set<std::string> billed;
    for (const Json& entry : *data) {
        auto name = answerString(entry, "model_name");
        auto quota = entry.find("quota_type");
        bool integer = quota != entry.end() && (quota->is_number_integer() || quota->is_number_unsigned());
        if (!name || (quota != entry.end() && !quota->is_null() && !integer)) return {};
        if (integer && quota->get<std::int64_t>() == 0) billed.insert(*name);
    }
    return billed;
}

}  // namespace

int cloudResponseLimit(const std::string& model) {
    return lowerAscii(model).find("deepseek") != std::string::npos ? 8192 : 1200;
}

Expected<Json> cloudModels(const Context& context, Drive& drive) {
    auto key = walletKey(drive);
    auto models = offeredModels(context, key.value_or(""));
    if (!models) return passOn(models);
    std::set<std::string> billed = tokenBilledModels(context);
    std::vector<std::string> filtered;
    std::ranges::copy_if(*models, std::back_inserter(filtered), [&](const std::string& id) { return billed.contains(id); });
    bool narrowed = !filtered.empty();
    if (narrowed) *models = std::move(filtered);
    std::string preferred = cloudConfig().Preferred;
    std::string selected = std::ranges::find(*models, preferred) != models->end() ? preferred
                           : models->empty()                                     ? std::string()
                                                                                 : models->front();
    return Json{{"models", Json(*models)},
                {"selected", selected},
                {"source", "service"},
                {"filtered_by_token_billing", narrowed}};
}

}  // namespace tamrik
