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

using Handler = std::function<Expected<Json>(const Context&, const std::filesystem::path& root,
                                             const std::string& id, const Json& input)>;

// A handler's record becomes the envelope's data.
template <class Record>
Expected<Json> recordData(const Expected<Record>& record) {
    if (!record) return std::unexpected(record.error());
    return toJson(*record);
}

Expected<Json> notInThisBuild(const Context&, const std::filesystem::path&, const std::string& id, const Json&) {
    return fail("此版本尚未提供该动作：" + id);
}

const std::map<std::string, Handler, std::less<>>& handlers() {
    static const auto uiSettings = [](const Context&, const std::filesystem::path& root, const std::string& id,
                                      const Json& input) -> Expected<Json> {
        return recordData(uiSettingsAction(root, id, input));
    };
    static const std::map<std::string, Handler, std::less<>> table = {
        {"report.create",
         [](const Context&, const std::filesystem::path& root, const std::string&, const Json&) -> Expected<Json> {
             return createReport(root);
         }},
        {"reports.list",
         [](const Context&, const std::filesystem::path& root, const std::string&, const Json&) -> Expected<Json> {
             return listReports(root);
         }},
        {"resources.scan",
         [](const Context&, const std::filesystem::path& root, const std::string&, const Json&) -> Expected<Json> {
             return toJson(scanResources(root));
         }},
        {"settings.ui.get", uiSettings},
        {"settings.ui.save", uiSettings},
        {"tools.catalog",
         [](const Context&, const std::filesystem::path& root, const std::string&, const Json&) -> Expected<Json> {
             return toolCatalog(root);
         }},
        {"tools.install",
         [](const Context& context, const std::filesystem::path& root, const std::string&,
            const Json& input) -> Expected<Json> { return installTool(context, root, inputText(input, "package_id")); }},
        {"tools.launch",
         [](const Context& context, const std::filesystem::path& root, const std::string&,
            const Json& input) -> Expected<Json> {
             return launchRegisteredTool(context, root, inputText(input, "tool_id"), inputConfirmed(input, "confirmed"));
         }},
        {"system.inspect",
         [](const Context&, const std::filesystem::path& root, const std::string&, const Json&) -> Expected<Json> {
             return toJson(inspectSystem(root));
         }},
    };
    return table;
}

Expected<Json> dispatch(const Context& context, const std::filesystem::path& root, const std::string& id,
                        const Json& input) {
    if (auto handler = handlers().find(id); handler != handlers().end())
        return handler->second(context, root, id, input);
    for (const Action& action : actionList())
        if (action.id == id) return notInThisBuild(context, root, id, input);
    return fail("不支持的动作：" + id);
}

}  // namespace

Result runAction(const Context& context, const std::filesystem::path& root, const std::string& id,
                 const Json& input) {
    if (id == "tools.install" && !inputConfirmed(input, "confirmed"))
        return Result::failure(id, "请先确认安装到本盘，操作不会修改电脑的软件配置");
    Expected<Json> outcome = [&]() -> Expected<Json> {
        try {
            return dispatch(context, root, id, input);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }();
    if (!outcome) return Result::failure(id, outcome.error().message);
    return Result::success(id, std::move(*outcome));
}

}  // namespace tamrik
