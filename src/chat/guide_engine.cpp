/*
 * Answers chat messages by fixed rules, by a model on this computer or by an agent behind a hook.
 * A slash command is matched on its first word and becomes a read, a proposal or a fixed text. An
 * ordinary message is first run against a keyword table whose matching rows start checks, and the
 * findings of those checks are then explained by rules or by the local model. The session is the
 * shared state: findings are read back from the messages added since the turn began, so that
 * starting position must be taken before the first check runs.
 */
#include "chat/guide_engine.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "chat/agent_hook.h"
#include "chat/partial_answer.h"
#include "core/message_json.h"
#include "core/text.h"
#include "findings/finding.h"
#include "localai/chat_answer.h"
#include "localai/guide.h"
#include "localai/maintenance_plan.h"
#include "localai/model_runtime.h"
#include "localai/model_state.h"
#include "settings/ui_settings.h"
#include "tools/maintenance_tools.h"

namespace tamrik {
namespace {

struct SlashRun {
    std::string_view chinese;
    std::string_view english;
    std::string_view action;
    // Empty when there is none. runSlash tests for that before comparing, since a blank message
    // gives an empty command that would otherwise equal an empty alias.
    std::string_view alias = {};  // a second English form
};

const std::vector<SlashRun> kSlashRuns = {
    {"/启动项", "/startup", "startup.inspect"}, {"/体检", "/inspect", "system.inspect", "/check"},
    {"/网络", "/network", "network.diagnose"},  {"/资源", "/resources", "resources.scan"},
    {"/进程", "/processes", "processes.inspect"}, {"/模型", "/models", "models.inspect"},
    {"/驱动", "/drivers", "drivers.inspect"},   {"/工具", "/tools", "tools.catalog"},
};

// A row of the checks table: every row whose phrasings the message contains runs its check, in
// row order. Phrasings are matched in their matching form (case, full-width forms and spaces
// aside), so the table lists each one once.
struct KeywordRow {
    std::vector<std::string_view> keywords;
    std::string action;
    std::vector<std::string_view> english;
    std::vector<std::string_view> further = {};  // checks worth offering when this one finds nothing
};

// Rows overlap on purpose of coverage: "电脑启动慢" matches the first three and runs startup.inspect,
// system.inspect and processes.inspect in that order. Matching is by containment, so a stem such
// as "freez" covers both "freeze" and "freezing", while a bare "卡" would also hit "网卡" and "声卡",
// which belong to other checks.
const std::vector<KeywordRow> kKeywordRows = {
    {{"启动项", "开机自启", "开机慢", "开机很慢", "开机特别慢", "开机要等", "启动慢", "弹窗", "广告", "主页被改",
      "流氓软件", "来路不明"},
     "startup.inspect",
     {"startup", "start-up", "autostart", "boot", "pop-up", "popup", "adware", "homepage", "home page",
      "strange program", "unknown program"},
     {"processes.inspect"}},
    {{"电脑", "内存", "磁盘", "慢", "体检", "很卡", "好卡", "太卡", "有点卡", "卡得", "卡死", "死机", "风扇", "发热", "自动重启", "c盘", "空间不足",
      "满了", "硬盘", "其他问题"},
     "system.inspect",
     {"computer", "memory", "disk", "slow", "check-up", "checkup", "freez", "crash", "restart", "fan", "overheat",
      "is full", "out of space", "storage", "c drive", "laptop", "something else"},
     {"processes.inspect", "startup.inspect"}},
    {{"进程", "占用", "卡顿", "慢", "很卡", "好卡", "太卡", "有点卡", "卡得", "卡死", "死机", "风扇", "弹窗", "广告", "流氓软件", "来路不明"},
     "processes.inspect",
     {"process", "lag", "freez", "stutter", "cpu usage", "slow", "fan", "pop-up", "popup", "adware",
      "strange program", "unknown program"},
     {"startup.inspect"}},
    {{"网络", "上网", "DNS", "上不了网", "连不上网", "没网", "断网", "网页打不开", "网速", "wifi", "无线", "宽带", "网卡"},
     "network.diagnose",
     {"network", "internet", "wi-fi", "online", "web page", "website", "connection", "driver"},
     {"drivers.inspect"}},
    {{"盘里", "资源", "模型", "工具"}, "resources.scan", {"on the drive", "resource", "model", "tool"}, {"models.inspect"}},
    {{"驱动", "没声音", "声卡", "打印机", "摄像头", "认不出", "识别不了", "蓝牙", "设备不能用", "设备用不了"},
     "drivers.inspect",
     {"driver", "no sound", "printer", "camera", "webcam", "not recognized", "not recognised", "bluetooth", "device",
      "usb"},
     {"resources.scan"}},
};

// The common problems a person can pick when the message names none; each label, sent as the
// person's message, reaches its checks through the table above.
const std::vector<Wording>& triageChoices() {
    // Changing a label can change which checks it starts. "电脑很慢" reaches system.inspect and
    // processes.inspect, while "开不了机" and "文件丢了" as written here match no row and are left to
    // guide().
    static const std::vector<Wording> choices = {
        wordingOf("text.triage.slow", "电脑很慢"),
        wordingOf("text.triage.offline", "上不了网"),
        wordingOf("text.triage.disk_full", "磁盘空间满了"),
        wordingOf("text.triage.popups", "弹窗广告或来路不明的程序"),
        wordingOf("text.triage.no_start", "开不了机"),
        wordingOf("text.triage.device", "有设备不能用"),
        wordingOf("text.triage.lost_files", "文件丢了"),
        wordingOf("text.triage.other", "其他问题"),
    };
    return choices;
}

constexpr const char* kCheckPackage = "portable-check";

constexpr std::string_view kRescueText =
    "如果电脑无法进入系统，需要从独立的 WinPE 或 Linux 救援环境启动。先备份重要数据，再辨认目标磁盘。"
    "当前程序不写引导、不重装；资源页可查看已准备的镜像。格式化成 exFAT 本身不会让 U 盘可启动。";
constexpr std::string_view kHelpText =
    "本盘命令：/启动项 /体检 /网络 /驱动 /工具 /资源 /进程 /模型 /报告 /安装 /救援。"
    "它们调用真实维护动作，可在专业模式查看结果。这里不是任意系统命令终端。";

bool isBuiltinTool(const std::string& id) {
    const auto& tools = builtinTools();
    return std::any_of(tools.begin(), tools.end(), [&](const BuiltinTool& tool) { return tool.id == id; });
}

// A slash command asked again while its card still waits is answered, not met with silence.
Expected<void> proposeOnce(ChatSession& session, const std::string& actionID, Json input) {
    // Both the action and its input are compared, so the same action with another input, such as
    // opening a different tool, is still proposed. The input is moved only in the last line
    // because this test reads it first.
    if (proposalWaiting(session, actionID, input))
        return appendMessage(session, "assistant",
                             wordingOf("text.slash.card_waiting", "同样的确认卡片已在上方等待你确认，无需重复申请。"));
    return propose(session, actionID, std::move(input));
}

// Used for keywords in ordinary messages. It goes straight to propose, without the reply about a
// waiting card that the slash command gives.
Expected<void> proposeInstall(ChatSession& session) {
    return propose(session, "tools.install", Json{{"package_id", kCheckPackage}});
}

Expected<void> agentAnswer(const Context& context, Drive& drive, ChatSession& session,
                           const std::string& message, const Json& input) {
    // The hook is optional, so a build that leaves it unset gets an error pointing to another
    // engine instead of a call through an empty hook.
    if (!picoConversationHook) return fail(ErrorKind::NotFound, "error.guide.no_pico", "此构建没有 PicoClaw，可切换Tamrik云直连");
    auto reply = picoConversationHook(context, drive, session, message, requestLanguage(drive, input));
    if (!reply) return passOn(reply);
    return appendMessage(session, "assistant", std::move(*reply));
}

// The drive's model, started when nothing else serves, explains the plan.
Expected<void> localModelAnswer(const Context& context, Drive& drive, ChatSession& session,
                                const std::string& message, const std::vector<Finding>& findings) {
    ModelState state = inspectModels(context, drive);
    if (!state.ready && state.bundled) {
        auto started = startModel(context, drive, Json{{"confirmed", true}});
        if (!started) return passOn(started);
        // The state is a snapshot, so it has to be read again after the start; the old one would
        // still say not ready and fail the turn below.
        state = inspectModels(context, drive);
    }
    if (!state.ready) return fail(ErrorKind::NotFound, "error.guide.no_local_model", "本盘离线模型尚未备齐或启动；可切换维护向导");
    // An available bundled service wins wherever it stands in the list. If another service comes
    // first and a bundled one second, both available, the second is used; the first available of
    // another kind serves only when no bundled one does.
    auto service = std::find_if(state.services.begin(), state.services.end(),
                                [](const LocalService& s) { return s.available && s.kind == "bundled"; });
    if (service == state.services.end())
        service = std::ranges::find_if(state.services, &LocalService::available);
    // The callback given to maintenancePlan holds this object by reference, so it must be declared
    // before that call and outlive it.
    PartialAnswer partial(session);
    Json facts = Json::array();
    // The model gets only the wording of each finding, in order of severity, without counts or
    // next steps.
    for (const Finding& finding : bySeverity(findings)) facts.push_back(finding.wording.text);
    auto plan = maintenancePlan(context, drive,
                                Json{{"message", message}, {"backend", service->kind}, {"model", service->model},
                                     {"findings", std::move(facts)}},
                                [&partial](const std::string& soFar) { partial.update(soFar); });
    if (!plan) {
        // The server ended its stream with an error of its own: the words it wrote stay, marked as
        // broken off, and the notice after them says why.
        if (plan.error().id == kLocalServerError.id && !session.unfinishedAnswer.empty()) {
            auto kept = appendMessage(session, "assistant",
                                      wordingOf("text.guide.local_model_broken",
                                                "{reply}\n\n（已中断：本地模型报告了错误，以上是中断前已写出的部分。）",
                                                {{"reply", session.unfinishedAnswer}}));
            // The text was copied into the wording above, so it can be cleared now. Clearing comes
            // before the check of the append, so a failed append does not leave the unfinished
            // text behind either.
            session.unfinishedAnswer.clear();
            if (!kept) return kept;
        }
        return passOn(plan);
    }
    // An answer cut at the token limit stops mid-sentence; the saved message says so.
    if (plan->cutAtLimit)
        return appendMessage(session, "assistant",
                             wordingOf("text.guide.local_model_cut",
                                       "{reply}\n\n（回答达到长度上限，到此截断。）这是本地小模型的说明，需结合上方实测结果判断。",
                                       {{"reply", plan->reply}}));
    return appendMessage(session, "assistant",
                         wordingOf("text.guide.local_model", "{reply}\n\n这是本地小模型的说明，需结合上方实测结果判断。",
                                   {{"reply", plan->reply}}));
}

// The separator is added only once some text exists: "a" and "b" with "；" give "a；b", and a
// leading empty part leaves no separator in front.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

// The findings of the checks this turn ran, from the action messages after `first`.
std::vector<Finding> turnFindings(const ChatSession& session, std::size_t first) {
    // Only messages from `first` on are read, so results of earlier turns still in the chat do not
    // count towards this one.
    std::vector<Finding> findings;
    for (std::size_t i = first; i < session.messages.size(); ++i) {
        auto some = findingsFromJson(session.messages[i].findings);
        findings.insert(findings.end(), some.begin(), some.end());
    }
    return findings;
}

Json choiceOf(const Wording& label) {
    Json choice = Json::object();
    putWording(choice, "text", label);
    return choice;
}

// A button that takes a step, or null for a step this computer cannot take.
Json stepChoice(const ChatSession& session, const NextStep& next) {
    Json step = nextStepJson(session, next);
    // Null is returned bare, not wrapped under "next", so that a caller can recognise it with
    // is_null() and drop the button.
    return step.is_null() ? step : Json{{"next", std::move(step)}};
}

// The guide's reading of this turn's checks: the worst finding first, with buttons for what to do
// about it; when every check came back fine, the causes they rule out. A further check of the same
// problem is offered when nothing found has a step of its own.
Expected<void> readFindings(ChatSession& session, std::size_t first, const std::vector<std::string>& ran,
                            const std::vector<std::string>& further) {
    std::vector<Finding> findings = bySeverity(turnFindings(session, first));
    auto count = [&](Severity severity) {
        return std::to_string(std::ranges::count(findings, severity, &Finding::severity));
    };
    // Takes up to three steps from the findings. If it stays empty, the loop over `further` adds
    // at most one check, since it tests for emptiness on each pass. For "电脑很慢" the checks run are
    // system.inspect and processes.inspect; if no finding has a step, processes.inspect is passed
    // over as already run and startup.inspect is offered.
    Json choices = Json::array();
    Wording reading;
    // The list is sorted by severity, so a first finding that is fine means that all of them are.
    if (!findings.empty() && findings.front().severity != Severity::Fine) {
        for (const Finding& finding : findings) {
            if (finding.severity == Severity::Fine || !finding.next || choices.size() == 3) continue;
            Json step = stepChoice(session, *finding.next);
            // Two findings may lead to the same step; comparing the finished JSON keeps it to one
            // button.
            if (!step.is_null() && std::ranges::find(choices, step) == choices.end()) choices.push_back(std::move(step));
        }
        // Counts cover all findings, not just those with buttons: one problem, two needing
        // attention and one fine give 1, 2 and 1.
        MessageArgs args{{"problems", count(Severity::Problem)}, {"attention", count(Severity::Attention)},
                         {"fine", count(Severity::Fine)}};
        auto top = quoting("top", findings.front().wording);
        args.insert(args.end(), top.begin(), top.end());
        reading = wordingOf("text.guide.found",
                            "我读了上方的检测结果：{problems} 项问题，{attention} 项需要留意，{fine} 项正常。"
                            "最要紧的是：{top}",
                            std::move(args));
    } else {
        MessageArgs args{{"fine", count(Severity::Fine)}};
        // With no findings there is no front() to quote, so the arguments stay without a top entry
        // and the wording chosen below uses none.
        auto top = findings.empty() ? MessageArgs{} : quoting("top", findings.front().wording);
        args.insert(args.end(), top.begin(), top.end());
        reading = findings.empty()
                      ? wordingOf("text.guide.no_findings",
                                  "上方检测已完成，但没有可判断的读数。请描述具体现象：什么时候出现、正在做什么。")
                      : wordingOf("text.guide.all_fine",
                                  "我读了上方的检测结果：{fine} 项都正常，可以排除这些原因，例如：{top}"
                                  "如果问题还在，可以再查下面这一项，或描述具体现象。",
                                  std::move(args));
    }
    // Nothing to do about what was found here: a further check of the same problem is the way on.
    for (const std::string& check : further)
        if (choices.empty() && std::ranges::find(ran, check) == ran.end())
            choices.push_back(stepChoice(session, NextStep{check}));  // checks run on every computer
    // The message must be appended before its buttons are attached, because back() is taken to be
    // this message. Returning on failure keeps the buttons off an older one.
    auto appended = appendMessage(session, "assistant", std::move(reading));
    if (!appended) return appended;
    if (!choices.empty()) session.messages.back().choices = std::move(choices);
    return {};
}

// No row named the problem: ask, with the common problems as buttons, instead of a canned plan.
Expected<void> askWhatIsWrong(ChatSession& session) {
    auto appended = appendMessage(
        session, "assistant",
        wordingOf("text.guide.triage", "维护向导（未调用大模型）：我还不清楚遇到了什么问题。请选一个最接近的情况，"
                                       "我会先做对应的只读检查；也可以直接描述现象。"));
    if (!appended) return appended;
    Json choices = Json::array();
    for (const Wording& label : triageChoices()) choices.push_back(choiceOf(label));
    // back() is the question just appended, which holds only because a failed append has returned
    // above.
    session.messages.back().choices = std::move(choices);
    return {};
}

}  // namespace

Expected<void> runSlash(const Context& context, Drive& drive, ChatSession& session,
                        const std::string& message) {
    // Only the first word selects the command. Further words are ignored except by the open
    // command, and a blank message falls through to the help text at the end.
    std::vector<std::string> words = splitFields(message);
    const std::string command = words.empty() ? std::string() : words.front();
    for (const SlashRun& run : kSlashRuns)
        if (command == run.chinese || command == run.english || (!run.alias.empty() && command == run.alias))
            return readAction(context, drive, session, std::string(run.action));
    if (command == "/报告" || command == "/report") return proposeOnce(session, "report.create", Json::object());
    if (command == "/安装" || command == "/install")
        return proposeOnce(session, "tools.install", Json{{"package_id", kCheckPackage}});
    if (command == "/打开" || command == "/open") {
        // The open command needs exactly one tool id. The count is checked first because words[1]
        // is read right after.
        if (words.size() != 2) return fail(ErrorKind::InvalidInput, "error.slash.open_words", "请选择工具集合中的打开按钮");
        if (!isBuiltinTool(words[1])) return fail(ErrorKind::Refused, "error.slash.open_unknown", "此工具没有受控启动适配；未执行");
        // A tool missing from this computer gets an ordinary reply, while an unknown id is an
        // error. When toolPresent is not set, presence is not checked and the proposal is made.
        if (const auto& present = actionsOf(session).toolPresent; present && !present(words[1]))
            return appendMessage(session, "assistant",
                                 wordingOf("text.slash.tool_missing", "这台电脑没有「{tool}」，不能打开；未执行。",
                                           {{"tool", builtinToolName(words[1])}}));
        // This only puts up a card; the tool is not launched from here.
        return proposeOnce(session, "tools.launch", Json{{"tool_id", words[1]}});
    }
    if (command == "/救援" || command == "/rescue")
        return appendMessage(session, "assistant", wordingOf("text.slash.rescue", kRescueText));
    // An unrecognised command ends here too, with the list of commands as its answer.
    return appendMessage(session, "assistant", wordingOf("text.slash.help", kHelpText));
}

Expected<void> localConversation(const Context& context, Drive& drive, ChatSession& session,
                                 const std::string& message, const Json& input) {
    // Leaves before the keyword table, so for this engine no check or proposal is started by the
    // rules below.
    if (session.engine == "pico") return agentAnswer(context, drive, session, message, input);

    // An index, not a reference or iterator, because the checks append to the vector and may move
    // its elements.
    const std::size_t first = session.messages.size();
    std::vector<std::string> ran, further;
    for (const KeywordRow& row : kKeywordRows) {
        if (!containsAny(message, row.keywords, row.english)) continue;
        // A failed check ends the turn at once: later rows do not run, and what earlier rows added
        // to the session stays.
        auto done = readAction(context, drive, session, row.action);
        if (!done) return done;
        ran.push_back(row.action);
        // May hold the same check twice when several rows match; readFindings offers at most one
        // of them, so duplicates do no harm.
        further.insert(further.end(), row.further.begin(), row.further.end());
    }
    // Independent of the table: "体检并保存报告" runs system.inspect and then puts up a report card. A
    // proposal does not count as a check, so a message that only asks for a report still goes on
    // to guide() below, unless the engine is "local".
    if (containsAny(message, {"保存", "报告"}, {"report"})) {
        auto proposed = propose(session, "report.create", Json::object());
        if (!proposed) return proposed;
    }
    if (containsAny(message, {"安装"}, {"install"})) {
        auto proposed = proposeInstall(session);
        if (!proposed) return proposed;
    }

    // The local model answers even when no row matched; it then gets the message with an empty
    // list of findings.
    if (session.engine == "local") return localModelAnswer(context, drive, session, message, turnFindings(session, first));
    // Measured results take precedence: once a check has run, the answer is read from its findings
    // and guide() is not consulted.
    if (!ran.empty()) return readFindings(session, first, ran, further);
    Plan plan = guide(message);
    // The default plan means that the rules did not recognise the problem either, so the user is
    // asked to pick one.
    if (plan.id == kDefaultPlanID) return askWhatIsWrong(session);
    MessageArgs args{{"summary", plan.summary}, {"summary_id", plan.id + ".summary"},
                     {"steps", joined(plan.steps, "；")}, {"steps_id", plan.id + ".steps"}};
    auto answered =
        appendMessage(session, "assistant", wordingOf("text.guide.answer", "维护向导（未调用大模型）：{summary}\n{steps}", args));
    if (!answered) return answered;
    session.messages.back().choices = Json::array({stepChoice(session, NextStep{plan.action})});
    return {};
}

}  // namespace tamrik
