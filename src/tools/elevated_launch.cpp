#include "tools/elevated_launch.h"

#include "platform/command_line_quoting.h"
#include "platform/elevation.h"

namespace tamrik {

Expected<int> launchElevatedTool(const Context& context, const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments, const Error& startFailure,
                                 ConsentStart consentStart) {
    if (startFailure.systemCode != platform::kElevationRequired) return std::unexpected(startFailure);
    if (context.done()) return fail(ErrorKind::Refused, "error.tools.consent_timeout", "等待 Windows 授权超时；请检查或取消系统提示，勿重复启动");
    if (!consentStart) consentStart = platform::shellExecuteRunAs;
    // The request waits for the user's answer on its own worker thread. The prompt cannot be
    // called off from here, and a thread left waiting beside it would belong to nobody; while the
    // prompt is open it holds the user's screen anyway.
    int value = consentStart(program, platform::quoteWindowsCommandLine(arguments));
    if (value > 32) return 0;
    return fail(ErrorKind::Refused, "error.tools.consent_failed", "Windows 未完成管理员授权或启动（错误码 {code}）",
                {{"code", std::to_string(value)}});
}

Error openFailed(const std::string& toolName, const Error& cause) {
    MessageArgs args = detailOf(cause);
    args.emplace_back("tool", toolName);
    Error error = errorOf({cause.kind, "error.tools.open_failed", "打开 {tool} 失败：{detail}"}, std::move(args));
    error.systemCode = cause.systemCode;
    return error;
}

}  // namespace tamrik
