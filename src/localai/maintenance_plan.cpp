/*
 * Builds a maintenance plan from the user's message and, when a backend is named, has a local
 * model explain it. The keyword guide settles the title, steps and action first; the model only
 * adds its reply, its metrics and the cut-off flag to that plan. On the model path the chosen
 * model is checked against the current list, a prompt is built from the skill text, the system
 * facts and the findings, and one streamed chat request is sent. A failure on that path returns an
 * error, not the plain guide plan.
 */
#include "localai/maintenance_plan.h"

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "localai/chat_answer.h"
#include "embedded/embedded_files.h"
#include "localai/local_backends.h"
#include "localai/model_state.h"
#include "localai/plan_prompt.h"

namespace tamrik {
namespace {

Json chatRequest(const std::string& kind, const std::string& model, const std::string& prompt,
                 const std::string& message) {
    // With include_usage the stream also reports token counts, which end up in the plan's metrics.
    // The answer is limited to 384 tokens.
    Json body = {{"model", model},
                 {"messages", Json::array({Json{{"role", "system"}, {"content", prompt}},
                                           Json{{"role", "user"}, {"content", message}}})},
                 {"stream", true},
                 {"stream_options", Json{{"include_usage", true}}},
                 {"max_tokens", 384},
                 {"temperature", 0.2}};
    // llama.cpp servers would otherwise spend the token budget thinking.
    if (kind == "llamacpp" || kind == "bundled") body["chat_template_kwargs"] = Json{{"enable_thinking", false}};
    return body;
}

constexpr Message kNoResponse{ErrorKind::OutsideService, "error.plan.no_response", "本地模型响应失败：{detail}"};

// The HTTP client's own text names the address and its library's wording: the user gets ours.
Error transportFailure(const Error& failed) {
    switch (failed.kind) {
    case ErrorKind::Cancelled: return errorOf(kLocalStopped);
    case ErrorKind::TimedOut: return errorOf(kLocalTimedOut);
    default: return errorOf(kLocalBrokenOff);
    }
}

Expected<std::string> skillText(const std::string& title) {
    // The plan's title decides which embedded document is read, so a plan without one fails here,
    // before any request is sent.
    std::string path = "skills/" + planSkill(title) + "/SKILL.md";
    auto text = embeddedFile(path);
    if (!text) return failOperation("open " + path, "file does not exist", ErrorKind::NotFound);
    return withoutCodeSpans(std::string(*text));
}

}  // namespace

Expected<Plan> maintenancePlan(const Context& context, Drive& drive, const Json& input,
                               const std::function<void(const std::string& soFar)>& onText) {
    std::string message = trimSpace(inputText(input, "message"));
    if (message.empty()) return fail(ErrorKind::InvalidInput, "error.plan.empty", "请描述要解决的问题");
    // The limit counts UTF-8 bytes, not characters: at three bytes each, 2666 Chinese characters
    // (7998 bytes) pass and 2667 (8001) do not.
    if (message.size() > 8000) return fail(ErrorKind::InvalidInput, "error.plan.too_long", "请将问题缩短到 8000 字节以内");
    Plan plan = guide(message);

    std::string kind = inputText(input, "backend");
    // Without a backend the guide's plan is the whole result, and no local service is contacted.
    if (kind.empty()) return plan;
    std::string model = inputText(input, "model");
    if (!backendURL(drive, kind) || model.empty()) return fail(ErrorKind::InvalidInput, "error.plan.no_model", "请选择已连接的本地模型");
    // An address alone does not show that the model is still offered, so the exact pair of kind
    // and model must be among the services available now.
    ModelState state = inspectModels(context, drive);
    if (std::none_of(state.services.begin(), state.services.end(),
                     [&](const LocalService& s) { return s.available && s.kind == kind && s.model == model; }))
        return fail(ErrorKind::Conflict, "error.plan.model_gone", "所选本地模型已不可用，请刷新后重试");

    auto skill = skillText(plan.title);
    if (!skill) return passOn(skill);
    std::vector<std::string> findings;
    // Findings are optional: a missing or non-array member leaves the list empty, and elements
    // that are not strings are dropped.
    if (const Json* facts = jsonMember(input, "findings"); facts && facts->is_array())
        for (const Json& fact : *facts)
            if (fact.is_string()) findings.push_back(fact.get<std::string>());
    std::string prompt = planPrompt(inspectSystem(drive.root()), plan, *skill, findings);
    auto request =
        localRequest(drive, kind, "POST", "/v1/chat/completions", replyJson(chatRequest(kind, model, prompt, message)));
    if (!request) return fail(kNoResponse, detailOf(request.error()));
    request->headers.emplace_back("Content-Type", "application/json");

    // A status other than 200 is reported by its number, unless its body says the prompt is too long.
    ChatAnswerReader reader(onText);
    // Runs for each piece of the body as it arrives. Returning false ends the exchange, which
    // happens when the reader rejects a piece; pieces of a non-200 answer bypass the reader, since
    // they are no chat events. The reader is captured by reference and must outlive the request.
    request->onBody = [&reader](const platform::HttpClientResponse& soFar, std::string_view piece) {
        return soFar.status != 200 || reader.add(piece);
    };

    auto started = std::chrono::steady_clock::now();
    auto response = localHTTP(context, std::move(*request), std::chrono::seconds(55));
    if (!response) {
        // A bad event or the server's error stops the reading; its own error says more than the stop.
        if (reader.error() && !context.done()) return std::unexpected(*reader.error());
        // Also taken when the reader has an error but the context is done, so that a cancelled
        // request is reported as stopped and not as a bad answer.
        return std::unexpected(transportFailure(response.error()));
    }
    // llama-server refuses a prompt longer than its context at once: that says more than the status.
    if (response->status != 200 && exceedsContext(response->body)) return fail(kLocalContextFull);
    if (response->status != 200)
        return fail(ErrorKind::OutsideService, "error.plan.status", "本地模型返回状态 {status}；体检和维护向导仍可使用",
                    {{"status", std::to_string(response->status)}});
    // Only a 200 answer gets this far; finish can still fail, and then no partial plan is
    // returned.
    auto answer = reader.finish(response->body);
    if (!answer) return passOn(answer);
    // Taken after finish, so the time covers decoding as well as the transfer.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (trimSpace(answer->text).empty())
        return fail(ErrorKind::OutsideService, "error.plan.empty_reply", "模型没有返回可展示的回答，请使用维护向导或调整模型");

    // The guide's plan is changed only now, once there is a reply with visible text.
    plan.mode = "local-model";
    plan.reply = std::move(answer->text);
    plan.cutAtLimit = answer->cutAtLimit;
    plan.metrics = ModelMetrics{elapsed.count(), answer->promptTokens, answer->completionTokens};
    return plan;
}

}  // namespace tamrik
