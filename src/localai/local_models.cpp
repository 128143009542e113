/*
 * Asks one local inference service which models it offers and turns its answer into entries a
 * caller can choose from. The kind selects the route and the JSON keys; localRequest then finds
 * the address and checks who listens there, localHTTP sends the request, and the answer is reduced
 * to the models it names.
 */
#include "localai/local_models.h"

#include <chrono>

#include "localai/local_backends.h"

namespace tamrik {
namespace {

struct ModelListRoute {
    const char* path;
    const char* listKey;
    const char* nameKey;
};

ModelListRoute routeOf(const std::string& kind) {
    // Every kind but "ollama" gets the OpenAI-style route, even an unknown one, which localRequest
    // then refuses because it has no address.
    if (kind == "ollama") return {"/api/tags", "models", "name"};
    return {"/v1/models", "data", "id"};
}

}  // namespace

Json toJson(const LocalService& service) {
    Json json{{"kind", service.kind}, {"model", service.model}, {"available", service.available}};
    if (!service.available) putWording(json, "reason", service.reason);
    return json;
}

Expected<std::vector<LocalService>> queryLocalModels(const Context& context, Drive& drive, const std::string& kind) {
    ModelListRoute route = routeOf(kind);
    auto request = localRequest(drive, kind, "GET", route.path);
    if (!request) return passOn(request);
    auto response = localHTTP(context, std::move(*request), std::chrono::seconds(3));
    if (!response) return passOn(response);
    if (response->status != 200) return fail(ErrorKind::OutsideService, "error.local.not_ready", "本地服务尚未就绪：{status}", {{"status", std::to_string(response->status)}});
    auto answer = readFirstJsonValue(response->body, kLocalAnswerBytes);
    if (!answer) return passOn(answer);
    if (!answer->is_object()) return failOperation("model list", "the answer is not a JSON object", ErrorKind::OutsideService);

    std::vector<LocalService> services;
    auto list = answer->find(route.listKey);
    if (list != answer->end() && list->is_array()) {
        // Entries without a usable name are skipped, not reported: {"data": [{"id": "a"}, {"id":
        // ""}, 7]} gives the single model "a".
        for (const Json& element : *list) {
            if (!element.is_object()) continue;
            auto name = element.find(route.nameKey);
            if (name == element.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
            services.push_back({kind, name->get<std::string>(), true});
        }
    }
    // A missing list, a value that is no array and a list without names all end here, so success
    // means at least one model.
    if (services.empty()) return fail(ErrorKind::OutsideService, "error.local.no_models", "本地服务尚未提供模型列表");
    return services;
}

}  // namespace tamrik
