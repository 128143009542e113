#include "actions/dispatcher.h"

#include <functional>
#include <map>

#include "actions/registry.h"
#include "inspect/system_info.h"

namespace tamrik {
namespace {

using Handler = std::function<Expected<Json>(const Context&, const std::filesystem::path& root,
                                             const std::string& id, const Json& input)>;

Expected<Json> notInThisBuild(const Context&, const std::filesystem::path&, const std::string& id, const Json&) {
    return fail("此版本尚未提供该动作：" + id);
}

const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table = {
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
