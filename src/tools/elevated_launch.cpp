#include "tools/elevated_launch.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/command_line_quoting.h"
#include "platform/elevation.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

// Holds the one outcome of a consent request; the requesting thread never blocks on it.
struct ConsentOutcome {
    std::mutex mutex;
    std::optional<int> value;
};

}  // namespace

Expected<int> launchElevatedTool(const Context& context, const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments, const Error& startFailure,
                                 ConsentStart consentStart, std::chrono::milliseconds timeout) {
    if (startFailure.systemCode != platform::kElevationRequired) return std::unexpected(startFailure);
    if (!consentStart) consentStart = platform::shellExecuteRunAs;

    auto outcome = std::make_shared<ConsentOutcome>();
    std::string parameters = platform::quoteWindowsCommandLine(arguments);
    // A prompt left open past the time-out keeps its thread; its late answer is discarded.
    std::thread([outcome, consentStart, program, parameters] {
        int value = consentStart(program, parameters);
        std::lock_guard lock(outcome->mutex);
        outcome->value = value;
    }).detach();

    Context waiting = context.withTimeout(timeout);
    for (;;) {
        {
            std::lock_guard lock(outcome->mutex);
            if (outcome->value) {
                waiting.cancel();
                if (*outcome->value > 32) return 0;
                return fail("Windows 未完成管理员授权或启动（错误码 " + std::to_string(*outcome->value) + "）");
            }
        }
        if (!waiting.sleepFor(20ms)) return fail("等待 Windows 授权超时；请检查或取消系统提示，勿重复启动");
    }
}

}  // namespace tamrik
