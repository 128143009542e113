// The action input readers through the dispatcher. An input is up to four steps separated by NUL
// bytes, each "<action id> <JSON input>", run in order against a drive whose data folder is
// emptied first, so that every input replays the same. "@session" in a step stands for the id of
// the conversation the last chat.start made.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "actions/dispatcher.h"
#include "fuzz/fuzz_support.h"

using namespace tamrik;

namespace {

constexpr std::size_t kMaxSteps = 4;
constexpr std::size_t kInputLimit = 65536;

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void runStep(std::string step, std::string& session) {
    if (!session.empty()) replaceAll(step, "@session", session);
    std::size_t space = step.find(' ');
    std::string id = step.substr(0, space);
    if (fuzzing::skippedAction(id)) return;
    Json input = Json::object();
    if (space != std::string::npos) {
        // As the server and the command line read it: the first JSON value, an object or null.
        auto value = readFirstJsonValue(std::string_view(step).substr(space + 1), kInputLimit);
        if (!value || !(value->is_object() || value->is_null())) return;
        if (value->is_object()) input = std::move(*value);
    }
    Context deadline = Context::background().withTimeout(std::chrono::seconds(60));
    Result result = runAction(deadline, fuzzing::fuzzDrive(), id, input);
    deadline.cancel();
    (void)replyJson(toJson(result));
    if (id == "chat.start" && result.ok && result.data.is_object() && result.data.contains("id") &&
        result.data["id"].is_string())
        session = result.data["id"].get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::keepTrafficLocal();
    std::error_code ignored;
    std::filesystem::remove_all(fuzzing::fuzzDrive().root() / "data", ignored);

    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string session;
    for (std::size_t step = 0; step < kMaxSteps && !text.empty(); ++step)
        runStep(std::string(fuzzing::nextPiece(text)), session);
    return 0;
}
