/*
 * Carries out the action command: lists the actions or runs one, and writes the outcome to out as
 * a JSON reply. runOne parses the options, finds the root, reads the input file and hands over to
 * runAction. The exit status is 2 for wrong usage or malformed input, 1 for a root, file or action
 * that failed, and 0 otherwise. After the reply the process may stay on for launch files or a
 * running model.
 */
#include "app/action_cli.h"

#include <chrono>
#include <iostream>

#include "actions/dispatcher.h"
#include "actions/registry.h"
#include "core/option_parser.h"
#include "drive/drive.h"
#include "drive/portable_root.h"
#include "core/utf8.h"
#include "platform/end_request.h"
#include "platform/file_system.h"
#include "platform/launch_file.h"

namespace tamrik {
namespace {

constexpr std::size_t kInputFileLimit = 65537;

const OptionSet& runOptions() {
    static const OptionSet options("action run", {
        {"root", OptionKind::Text, "", "便携根目录"},
        {"input-file", OptionKind::Text, "", "JSON 参数文件"},
        {"json", OptionKind::Switch, "false", "JSON 输出"},
        {"no-input", OptionKind::Switch, "false", "禁用交互"},
    });
    return options;
}

int print(std::ostream& out, const Result& result, int status) {
    // The flush matters because runOne may wait long after this, and a program reading the output
    // needs the reply at once.
    out << replyJson(toJson(result)) << std::flush;
    return status;
}

struct InputError {
    std::string message;
    // Becomes the exit status: 1 when the file cannot be read, 2 when its content is not usable.
    int status;
};

std::expected<Json, InputError> readInputFile(const std::string& name) {
    Json input = Json::object();
    if (name.empty()) return input;
    auto bytes = platform::readFileFollowingLinks(utf8ToPath(name), kInputFileLimit);
    if (!bytes) return std::unexpected(InputError{bytes.error().message, 1});
    auto value = readFirstJsonValue(*bytes, kInputFileLimit);
    if (!value) return std::unexpected(InputError{value.error().message, 2});
    // A file holding null counts as no input, the same as no file name: both give an empty object.
    if (value->is_null()) return input;
    if (!value->is_object()) return std::unexpected(InputError{"输入文件必须是 JSON 对象", 2});
    return *value;
}

int runOne(const std::string& id, const std::vector<std::string>& optionWords, std::ostream& out) {
    auto options = runOptions().parse(optionWords);
    if (!options) return print(out, Result::failure(id, options.error().message), 2);
    auto root = resolveRoot(options->text("root"));
    if (!root) return print(out, Result::failure(id, root.error()), 1);
    auto input = readInputFile(options->text("input-file"));
    if (!input) return print(out, Result::failure(id, input.error().message), input.error().status);

    // The limit covers the action alone; the waits after the reply do not use this context.
    Context context = Context::background().withTimeout(std::chrono::seconds(60));
    Drive drive(*root);
    Result result = runAction(context, drive, id, *input);
    print(out, result, result.ok ? 0 : 1);
    // A page opened in the browser (the recharge page) needs its launch file until the browser has
    // read it, and leaving removes it.
    platform::LaunchFiles::instance().waitUntilEmpty(std::chrono::steady_clock::now() + platform::LaunchFiles::kLifetime);
    if (!result.ok) return 1;
    if (id == "models.start") {
        // The model lives as long as this process; the exit path stops it.
        std::cerr << "本地模型运行中；终止本进程会停止本次模型服务。" << std::endl;
        // A failed wait is only noted on the error stream; the action itself succeeded, so the
        // status stays 0.
        if (auto requested = platform::waitForEndRequest(Context::background()); !requested)
            std::cerr << requested.error().message << std::endl;
    }
    return 0;
}

}  // namespace

int actionCLI(const std::vector<std::string>& words, std::ostream& out) {
    if (words.empty() || words[0] == "list")
        return print(out, Result::success("action.list", actionListJson()), 0);
    // A run without an ID falls through to the usage message.
    if (words[0] == "run" && words.size() >= 2)
        return runOne(words[1], std::vector<std::string>(words.begin() + 2, words.end()), out);
    return print(out, Result::failure("", "用法：action run <id> --json --input-file <JSON> --root <目录>"), 2);
}

}  // namespace tamrik
