/*
 * Gathers what local AI is at hand into one report and turns that report into JSON. inspectModels
 * joins a scan of the drive, the status of the bundled runtime and the answers of the backends,
 * then picks one advice text from the outcome. A backend that fails adds at most one row and does
 * not end the run.
 */
#include "localai/model_state.h"

#include "localai/bundled_ai.h"
#include "localai/bundled_server.h"
#include "localai/local_backends.h"

namespace tamrik {
namespace {

bool isGGUF(const std::string& path) {
    constexpr std::string_view suffix = ".gguf";
    // Without this guard the unsigned subtraction below would wrap for a short path and substr
    // would throw.
    if (path.size() < suffix.size()) return false;
    std::string tail = path.substr(path.size() - suffix.size());
    // Only ASCII capitals are folded, so "a.GGUF" matches whatever the locale.
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == suffix;
}

}  // namespace

Json toJson(const ModelState& state) {
    Json files = Json::array();
    for (const Resource& resource : state.files)
        files.push_back(toJson(resource));
    Json services = Json::array();
    for (const LocalService& service : state.services)
        services.push_back(toJson(service));
    return Json{{"files", std::move(files)}, {"services", std::move(services)}, {"ready", state.ready},
                {"advice", state.advice},    {"bundled", state.bundled},        {"bundle_note", state.bundleNote}};
}

ModelState inspectModels(const Context& context, Drive& drive) {
    ResourceScan scan = scanResources(drive.root());
    ModelState state;
    BundleStatus bundle = bundledAI(drive.root());
    state.bundled = bundle.present;
    state.bundleNote = std::move(bundle.note);
    // Matching entries are moved out of the scan, so scan.files must not be read after this loop.
    for (Resource& resource : scan.files)
        if (resource.kind == "models" && isGGUF(resource.path)) state.files.push_back(std::move(resource));

    for (const char* kind : {"ollama", "llamacpp", kBundledKind}) {
        auto services = queryLocalModels(context, drive, kind);
        if (!services) {
            // Another user's service is shown, unused; one that does not answer is simply not there.
            if (services.error().id == kLocalOtherAccount.id)
                state.services.push_back({kind, "", false, wordingOf(services.error())});
            continue;
        }
        state.services.insert(state.services.end(), services->begin(), services->end());
        // Set here rather than derived from services, which may also hold the unavailable row of
        // another account.
        state.ready = true;
    }

    // A service that answered outweighs files on the drive; weights alone still need a runtime,
    // hence their own advice.
    if (state.ready)
        state.advice = "已有本地模型服务，可选择模型进行离线对话。速度与能力需要在这台电脑上实际验证。";
    else if (!state.files.empty())
        state.advice = "盘内有模型权重，尚未连接推理服务。需要匹配的平台运行时；放入 GGUF 文件不等于模型已经启动。";
    else
        state.advice =
            "尚未发现模型权重。断网时可先使用体检、资源扫描和维护向导；完整离线 AI 需要提前备好推理程序与模型包。";
    return state;
}

}  // namespace tamrik
