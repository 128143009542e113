#include "actions/dispatcher.h"

#include <functional>
#include <map>

#include "actions/registry.h"
#include "inspect/reports.h"
#include "inspect/resource_scan.h"
#include "inspect/system_info.h"
#include "settings/ui_settings.h"
#include "tools/check_installer.h"
#include "tools/maintenance_tools.h"
#include "tools/portable_tools.h"

namespace tamrik {
namespace {

// What every handler receives; each reads only what it needs.
struct ActionCall {
    const Context& context;
    const std::filesystem::path& root;
    const std::string& id;
    const Json& input;
};
using Handler = std::function<Expected<Json>(const ActionCall&)>;

// A handler's record becomes the envelope's data.
template <class Record>
Expected<Json> recordData(const Expected<Record>& record) {
    if (!record) return std::unexpected(record.error());
    return toJson(*record);
}

const std::map<std::string, Handler, std::less<>>& handlers() {
    static const Handler uiSettings = [](const ActionCall& call) {
        return recordData(uiSettingsAction(call.root, call.id, call.input));
    };
    static const std::map<std::string, Handler, std::less<>> table = {
        {"report.create", [](const ActionCall& call) { return createReport(call.root); }},
        {"reports.list", [](const ActionCall& call) { return listReports(call.root); }},
        {"resources.scan", [](const ActionCall& call) -> Expected<Json> { return toJson(scanResources(call.root)); }},
        {"settings.ui.get", uiSettings},
        {"settings.ui.save", uiSettings},
        {"system.inspect", [](const ActionCall& call) -> Expected<Json> { return toJson(inspectSystem(call.root)); }},
        {"tools.catalog", [](const ActionCall& call) { return toolCatalog(call.root); }},
        {"tools.install",
         [](const ActionCall& call) { return installTool(call.context, call.root, inputText(call.input, "package_id")); }},
        {"tools.launch",
         [](const ActionCall& call) {
             return launchRegisteredTool(call.context, call.root, inputText(call.input, "tool_id"),
                                         inputConfirmed(call.input, "confirmed"));
         }},
    };
    return table;
}

Expected<Json> dispatch(const ActionCall& call) {
    if (auto handler = handlers().find(call.id); handler != handlers().end()) return handler->second(call);
    for (const Action& action : actionList())
        if (action.id == call.id) return fail("此版本尚未提供该动作：" + call.id);
    return fail("不支持的动作：" + call.id);
}

}  // namespace

Result runAction(const Context& context, const std::filesystem::path& root, const std::string& id,
                 const Json& input) {
    if (id == "tools.install" && !inputConfirmed(input, "confirmed"))
        return Result::failure(id, "请先确认安装到本盘，操作不会修改电脑的软件配置");
    Expected<Json> outcome = [&]() -> Expected<Json> {
        try {
            return dispatch({context, root, id, input});
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }();
    if (!outcome) return Result::failure(id, outcome.error().message);
    return Result::success(id, std::move(*outcome));
}

}  // namespace tamrik
