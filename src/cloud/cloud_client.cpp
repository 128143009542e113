#include "cloud/cloud_client.h"

#include <chrono>

#include "cloud/service_address.h"
#include "core/text.h"
#include "embedded/embedded_files.h"
#include "platform/environment_variable.h"
#include "platform/http_client.h"

namespace tamrik {
namespace {

constexpr std::size_t kMaxAnswerBytes = 4194304;
constexpr auto kRequestTimeout = std::chrono::seconds(48);

std::string withoutTrailingSlashes(std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
}

std::string fileString(const Json& file, const char* key) {
    auto value = file.is_object() ? file.find(key) : file.end();
    return value != file.end() && value->is_string() ? value->get<std::string>() : std::string();
}

std::unexpected<Error> statusFailure(int status) {
    if (status == 401)
        return fail(ErrorKind::Refused, "error.cloud.unauthorized", "凭证未通过验证，请检查所选服务的 API Key 或钱包");
    if (status == 402 || status == 403)
        return fail(ErrorKind::Refused, "error.cloud.forbidden", "云端拒绝本次请求；可能是额度不足或模型权限受限，请检查钱包");
    if (status == 429) return fail(ErrorKind::OutsideService, "error.cloud.busy", "云端请求较多，请稍后重试");
    return fail(ErrorKind::OutsideService, "error.cloud.status", "云端返回 HTTP {status}，请稍后重试",
                {{"status", std::to_string(status)}});
}

}  // namespace

CloudConfig cloudConfig() {
    CloudConfig config;
    if (auto file = embeddedFile("catalog/cloud.json")) {
        Json json = readJson(*file, file->size()).value_or(Json());
        config = {fileString(json, "api_base_url"), fileString(json, "pay_base_url"), fileString(json, "preferred_model")};
    }
    for (auto [name, field] : {std::pair{"ORVAN_API_BASE_URL", &config.API}, {"ORVAN_PAY_BASE_URL", &config.Pay}}) {
        std::string value = withoutTrailingSlashes(platform::environmentVariable(name));
        if (!value.empty()) *field = value;
    }
    return config;
}

Expected<std::string> serviceURL(const std::string& base, const std::string& path) {
    auto address = parseAddress(base);
    if (!address || address->host.empty() || address->hasUserInfo || address->hasQuery || address->hasFragment)
        return fail(ErrorKind::InvalidInput, "error.cloud.bad_address", "云端地址配置无效");
    const std::string scheme = lowerAscii(address->scheme);
    bool localHTTP = scheme == "http" && (address->host == "127.0.0.1" || address->host == "localhost");
    if (scheme != "https" && !localHTTP) return fail(ErrorKind::InvalidInput, "error.cloud.needs_https", "云端地址需要 HTTPS");
    return withoutTrailingSlashes(base) + path;
}

Expected<std::string> answerString(const Json& answer, const char* key) {
    if (!answer.is_object()) return fail(kCloudMalformed);
    auto value = answer.find(key);
    if (value == answer.end() || value->is_null()) return std::string();
    if (!value->is_string()) return fail(kCloudMalformed);
    return value->get<std::string>();
}

Expected<Json> remoteJSON(const Context& context, const std::string& base, const std::string& path, CloudMethod method,
                          const std::string& apiKey, const std::optional<Json>& body) {
    auto url = serviceURL(base, path);
    if (!url) return passOn(url);
    platform::HttpClientRequest request{.method = method == CloudMethod::Post ? "POST" : "GET",
                                        .url = *url,
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = body ? replyJson(*body) : std::string(),
                                        .timeout = kRequestTimeout,
                                        .maxResponseBytes = kMaxAnswerBytes};
    if (!apiKey.empty()) request.headers.emplace_back("Authorization", "Bearer " + apiKey);
    auto response = platform::sendHttpRequest(context, request);
    // The client's own text names the address, which may carry a key: it never reaches the user.
    if (!response) return fail(ErrorKind::OutsideService, "error.cloud.unreachable", "暂时无法连接所选服务；本地工具仍可使用");
    if (response->status < 200 || response->status > 299) return statusFailure(response->status);
    auto answer = readFirstJsonValue(response->body, kMaxAnswerBytes);
    if (!answer) return fail(kCloudMalformed);
    return answer;
}

}  // namespace tamrik
