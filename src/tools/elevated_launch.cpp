/*
 * Turns a failed ordinary start into a consent prompt when the system code says that elevation is
 * required, and words start failures for the user. The caller tries the plain start first and
 * passes its error in, which decides whether a prompt opens.
 */
#include "tools/elevated_launch.h"

#include "platform/command_line_quoting.h"

namespace tamrik {
namespace {

constexpr Message kConsentTimeout{ErrorKind::Refused, "error.tools.consent_timeout",
                                  "等待 Windows 授权超时；请检查或取消系统提示，勿重复启动"};

}  // namespace

Expected<int> launchElevatedTool(const Context& context, platform::ConsentPrompts& prompts, ElevatedStart start,
                                 const Error& startFailure, const ConsentPrompt& prompt) {
    if (startFailure.systemCode != platform::kElevationRequired) return std::unexpected(startFailure);
    if (context.done()) return fail(kConsentTimeout);
    auto answered = prompts.ask(
        context.withTimeout(prompt.wait),
        [consent = prompt.start, program = std::move(start.program),
         parameters = platform::quoteWindowsCommandLine(start.arguments),
         verified = std::move(start.verified)]() mutable {
            int value = consent(program, parameters);
            // Runs on the prompt's side once the user has answered, so the files stay held even if
            // the request has timed out by then.
            verified.release();
            return value;
        });
    if (!answered) return passOn(answered);
    // An empty inner value means that the wait ended without an answer.
    if (!*answered) return fail(kConsentTimeout);
    // 32 itself still counts as a failure: an answer of 5 is refused with code "5", while 33 gives
    // process id 0.
    if (**answered > 32) return 0;
    return fail(ErrorKind::Refused, "error.tools.consent_failed", "Windows 未完成管理员授权或启动（错误码 {code}）",
                {{"code", std::to_string(**answered)}});
}

Error openFailed(const std::string& toolName, const Error& cause) {
    MessageArgs args = detailOf(cause);
    args.emplace_back("tool", toolName);
    Error error = errorOf({cause.kind, "error.tools.open_failed", "打开 {tool} 失败：{detail}"}, std::move(args));
    error.systemCode = cause.systemCode;
    return error;
}

}  // namespace tamrik
