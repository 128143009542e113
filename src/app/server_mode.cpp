#include "app/server_mode.h"

#include "app/option_parser.h"
#include "app/portable_root.h"

namespace tamrik {
namespace {

const OptionSet& serverOptions() {
    static const OptionSet options("tamrik", {
        {"root", OptionKind::Text, "", "便携目录，默认程序所在目录"},
        {"port", OptionKind::Integer, "0", "本机端口，0为自动选择"},
        {"no-open", OptionKind::Switch, "false", "不自动打开浏览器"},
    });
    return options;
}

int fatal(std::ostream& err, const std::string& message) {
    err << message << "\n" << std::flush;
    return 1;
}

}  // namespace

int serverMode(const std::vector<std::string>& words, std::ostream& err) {
    auto options = serverOptions().parse(words);
    if (!options) {
        if (!options.error().helpRequested) err << options.error().message << "\n";
        err << serverOptions().usage() << std::flush;
        return options.error().helpRequested ? 0 : 2;
    }
    auto root = resolveRoot(options->text("root"));
    if (!root) return fatal(err, root.error().message);
    return fatal(err, "此版本尚未提供浏览器界面，请使用 action 命令");
}

}  // namespace tamrik
