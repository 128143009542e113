// The rules that read inspection results, as data. Thresholds follow the common monitoring tools:
// memory and disks at 50/70/90 % used are careful, warning and critical (as Glances has them), and
// a system disk with under 5 GB free is a problem whatever its size.
#include "findings/rules.h"

namespace tamrik {
namespace {

// Bytes in a binary gigabyte, 1024 cubed. It is a double because Band::atLeast is one; 5 * kGiB is
// 5368709120, which a double holds exactly, so the byte thresholds lose nothing to rounding.
constexpr double kGiB = 1073741824.0;

// Where the system lives: Windows' system drive, or the root of a Unix system.
const std::vector<std::string_view> kSystemVolumes = {"C:\\", "/"};
// Addresses a computer gives itself when nothing on the network answered.
const std::vector<std::string_view> kSelfAssigned = {"169.254.", "fe80:", "127.", "::1"};
// Places real programs are not started from: temporary and download folders.
const std::vector<std::string_view> kOddFolders = {"\\temp\\", "\\tmp\\", "\\downloads\\", "/tmp/", "/downloads/",
                                                   "%temp%", "\\appdata\\local\\temp"};

// Memory first, then each volume. With 16 GiB in all and 4 GiB available, memory is 75 % used and
// lands in the band at 70. The two disk rules share a chain, so their order matters: a system disk
// of 100 GiB with 4 GiB free gets the low-space problem, and the percentage rule, which would
// report 96 %, stays silent for that volume. With 5 GiB or more free the first rule passes without
// a word and the percentage decides. Requiring a positive size keeps volumes of size zero out of
// the division.
std::vector<Rule> systemRules() {
    return {
        {.action = "system.inspect",
         .needs = "/available_memory_bytes",
         .reading = Reading::UsedPercent,
         .value = "/memory_bytes",
         .second = "/available_memory_bytes",
         .labels = {{"percent", "", Unit::Integer}, {"total", "/memory_bytes", Unit::Bytes}},
         .bands = {{90, Severity::Problem, "text.finding.memory.critical",
                    "内存已用 {percent}%（共 {total}）：几乎用完，电脑会因此明显变慢。", "processes.inspect"},
                   {70, Severity::Attention, "text.finding.memory.high",
                    "内存已用 {percent}%（共 {total}）：偏高，值得看看哪些程序占得最多。", "processes.inspect"},
                   {50, Severity::Fine, "text.finding.memory.moderate",
                    "内存已用 {percent}%（共 {total}）：负载适中，不太可能是变慢的主因。"},
                   {0, Severity::Fine, "text.finding.memory.fine",
                    "内存只用了 {percent}%（共 {total}）：内存不是原因。"}}},
        // The system disk first: under 5 GB free is a problem on a disk of any size.
        {.action = "system.inspect",
         .each = "/volumes",
         .where = {{"/path", Test::Equals, kSystemVolumes}, {"/size_bytes", Test::Positive}},
         .reading = Reading::Number,
         .value = "/free_bytes",
         .labels = {{"disk", "/path"}, {"free", "", Unit::Bytes}},
         .bands = {{5 * kGiB, Severity::Fine},
                   {0, Severity::Problem, "text.finding.disk.system_low",
                    "系统盘 {disk} 只剩 {free}：低于 5 GB 时系统更新和临时文件都会出错，电脑也会变慢。", "tools.launch",
                    "disk-cleanup"}},
         .chain = "disk"},
        {.action = "system.inspect",
         .each = "/volumes",
         .where = {{"/size_bytes", Test::Positive}},
         .reading = Reading::UsedPercent,
         .value = "/size_bytes",
         .second = "/free_bytes",
         .labels = {{"disk", "/path"}, {"percent", "", Unit::Integer}, {"free", "/free_bytes", Unit::Bytes}},
         .bands = {{90, Severity::Problem, "text.finding.disk.critical",
                    "磁盘 {disk} 已用 {percent}%，只剩 {free}：快满了，需要清理。", "tools.launch", "disk-cleanup"},
                   {70, Severity::Attention, "text.finding.disk.high",
                    "磁盘 {disk} 已用 {percent}%，还剩 {free}：空间开始紧张。", "tools.launch", "disk-cleanup"},
                   {0, Severity::Fine, "text.finding.disk.fine", "磁盘 {disk} 还剩 {free}（已用 {percent}%）：空间够用。"}},
         .chain = "disk"},
    };
}

// The first rule takes element 0 as the largest process, so it holds only while the result lists
// processes by falling memory use; in any other order it would name the wrong program. The second
// groups the listed processes by name and looks at the biggest group: seven entries of one name
// give a finding with count 7, five give none, since the lower band has no id. The rules share no
// chain, so both can speak about the same program.
std::vector<Rule> processRules() {
    return {
        {.action = "processes.inspect",
         .reading = Reading::Number,
         .value = "/processes/0/memory_bytes",
         .labels = {{"name", "/processes/0/name"}, {"memory", "", Unit::Bytes}},
         .bands = {{2 * kGiB, Severity::Attention, "text.finding.process.largest_high",
                    "最占内存的是 {name}，用了 {memory}：如果它不是你正在用的程序，关掉它能腾出不少内存。"},
                   {0, Severity::Fine, "text.finding.process.largest_fine",
                    "最占内存的是 {name}，用了 {memory}：没有哪个程序占得特别多。"}}},
        {.action = "processes.inspect",
         .reading = Reading::MostCopies,
         .value = "/processes",
         .second = "/name",
         .labels = {{"name", "@group"}, {"count", "", Unit::Integer}},
         .bands = {{6, Severity::Attention, "text.finding.process.many_copies",
                    "{name} 同时有 {count} 个进程排在内存前列：多开的窗口、标签页或残留的副本会一起占内存。"},
                   {0, Severity::Fine}}},
    };
}

// The count takes in every item whose state is something other than "disabled", so an unfamiliar
// state counts as starting. Of 20 items with 6 disabled, 14 remain, which falls in the band at 8.
// The second rule gives one problem for each item whose command holds an odd folder, even if
// several of the patterns match; its number is 1, so the single band at 0 catches it. It does not
// test the state, so a disabled item is reported too.
std::vector<Rule> startupRules() {
    return {
        {.action = "startup.inspect",
         .reading = Reading::Count,
         .value = "/items",
         .counted = {{"/state", Test::NotEquals, {"disabled"}}},
         .labels = {{"count", "", Unit::Integer}},
         .bands = {{15, Severity::Problem, "text.finding.startup.too_many",
                    "有 {count} 个启动项会随开机运行：这么多会明显拖慢开机，可以在任务管理器里关掉不需要的。",
                    "tools.launch", "task-manager"},
                   {8, Severity::Attention, "text.finding.startup.many",
                    "有 {count} 个启动项会随开机运行：偏多，关掉不需要的能让开机快一些。", "tools.launch",
                    "task-manager"},
                   {0, Severity::Fine, "text.finding.startup.fine",
                    "只有 {count} 个启动项会随开机运行：数量正常，不是开机慢的主因。"}}},
        {.action = "startup.inspect",
         .each = "/items",
         .where = {{"/command", Test::ContainsAny, kOddFolders}},
         .reading = Reading::Matched,
         .labels = {{"name", "/name"}},
         .bands = {{0, Severity::Problem, "text.finding.startup.odd_folder",
                    "启动项「{name}」从临时或下载文件夹启动：正常软件很少这样，可能是广告或恶意程序。", "tools.launch",
                    "task-manager"}}},
    };
}

// Walks the connection from the adapter outwards: adapter up, usable address, gateway, name
// lookup, outside HTTPS. The shared chain makes the first failing layer the only one reported, so
// the order must stay. If the one adapter that is up has only a 169.254. address, the first count
// is 1 and silent, the second is 0 and a problem, and the later rules say nothing. Only the last
// rule has words for success, because reaching it means no earlier rule objected. The checks are
// read by position: 0 must be name lookup and 1 the HTTPS check.
std::vector<Rule> networkRules() {
    // Rule fields are views that own no text. This one points at a literal, which lives as long as
    // the program; a local std::string here would leave the returned rules dangling.
    const std::string_view adapters = "/interfaces/interfaces";
    // In the gateway rule the empty list for HasItemOutside excludes nothing, so one text item
    // among the gateways is enough. Its `needs` keeps it silent when the first interface has no
    // gateways field, so a result without that data is not taken for a missing gateway.
    return {
        {.action = "network.diagnose",
         .reading = Reading::Count,
         .value = adapters,
         .counted = {{"/up", Test::Equals, {"true"}}},
         .labels = {{"count", "", Unit::Integer}},
         .bands = {{1, Severity::Fine},
                   {0, Severity::Problem, "text.finding.network.no_adapter",
                    "没有已连接的网卡：网线没插好、Wi-Fi 没连上，或网卡被禁用、缺驱动。", "drivers.inspect"}},
         .chain = "network"},
        {.action = "network.diagnose",
         .reading = Reading::Count,
         .value = adapters,
         .counted = {{"/up", Test::Equals, {"true"}}, {"/addresses", Test::HasItemOutside, kSelfAssigned}},
         .labels = {{"count", "", Unit::Integer}},
         .bands = {{1, Severity::Fine},
                   {0, Severity::Problem, "text.finding.network.no_address",
                    "网卡已连接，但没有拿到有效地址：路由器或热点没有分配地址，可重启路由器或重新连接。"}},
         .chain = "network"},
        {.action = "network.diagnose",
         .needs = "/interfaces/interfaces/0/gateways",
         .reading = Reading::Count,
         .value = adapters,
         .counted = {{"/up", Test::Equals, {"true"}}, {"/gateways", Test::HasItemOutside, {}}},
         .labels = {{"count", "", Unit::Integer}},
         .bands = {{1, Severity::Fine},
                   {0, Severity::Problem, "text.finding.network.no_gateway",
                    "有地址但没有默认网关：数据出不了这台电脑，多半是路由器或网络设置的问题。"}},
         .chain = "network"},
        {.action = "network.diagnose",
         .reading = Reading::Number,
         .value = "/checks/0/ok",
         .bands = {{1, Severity::Fine},
                   {0, Severity::Problem, "text.finding.network.dns_failed",
                    "网卡和地址正常，但域名解析（DNS）失败：网页打不开多半是这一步，可检查 DNS 或代理设置。"}},
         .chain = "network"},
        {.action = "network.diagnose",
         .reading = Reading::Number,
         .value = "/checks/1/ok",
         .labels = {{"dns_ms", "/checks/0/elapsed_ms", Unit::Integer}},
         .bands = {{1, Severity::Fine, "text.finding.network.fine",
                    "网络逐层正常：网卡、地址、域名解析（{dns_ms} 毫秒）和外部 HTTPS 都通。"},
                   {0, Severity::Problem, "text.finding.network.outside_failed",
                    "域名解析正常，但连不上外部 HTTPS 服务：可能是代理、防火墙或对方服务的问题。"}},
         .chain = "network"},
    };
}

// Bands know only lower bounds, so single codes are picked out by bracketing them: 29 and up is a
// general error, exactly 28 a missing driver, 23 to 27 general again, exactly 22 a disabled
// device, 1 to 21 general. Code 10 thus falls through to the last band. The general wording
// appears three times under one id and must stay the same in each. The second rule speaks only
// when no device has a positive code, so it never contradicts the first.
std::vector<Rule> driverRules() {
    return {
        {.action = "drivers.inspect",
         .each = "/devices",
         .where = {{"/error_code", Test::Positive}},
         .reading = Reading::Number,
         .value = "/error_code",
         .labels = {{"name", "/name"}, {"code", "", Unit::Integer}},
         .bands = {{29, Severity::Problem, "text.finding.driver.error", "设备「{name}」报告故障码 {code}：设备管理器里可以看到详情。",
                    "tools.launch", "device-manager"},
                   {28, Severity::Problem, "text.finding.driver.missing",
                    "设备「{name}」没有安装驱动（故障码 {code}）：需要装上对应型号的驱动才能用。", "tools.launch",
                    "device-manager"},
                   {23, Severity::Problem, "text.finding.driver.error", "设备「{name}」报告故障码 {code}：设备管理器里可以看到详情。",
                    "tools.launch", "device-manager"},
                   {22, Severity::Attention, "text.finding.driver.disabled",
                    "设备「{name}」被禁用了（故障码 {code}）：在设备管理器里启用即可。", "tools.launch", "device-manager"},
                   {1, Severity::Problem, "text.finding.driver.error", "设备「{name}」报告故障码 {code}：设备管理器里可以看到详情。",
                    "tools.launch", "device-manager"}}},
        {.action = "drivers.inspect",
         .reading = Reading::Count,
         .value = "/devices",
         .counted = {{"/error_code", Test::Positive}},
         .labels = {{"count", "", Unit::Integer}},
         .bands = {{1, Severity::Fine},
                   {0, Severity::Fine, "text.finding.driver.fine", "读到的网络设备都没有报告故障。"}}},
        {.action = "drivers.inspect",
         .reading = Reading::Count,
         .value = "/offline_files",
         .labels = {{"count", "", Unit::Integer}},
         .bands = {{1, Severity::Fine, "text.finding.driver.offline_files",
                    "本盘 drivers/ 里备有 {count} 个驱动文件：缺驱动时可在设备管理器里从这里手动安装。"},
                   {0, Severity::Fine, "text.finding.driver.no_offline_files",
                    "本盘 drivers/ 里没有驱动：断网时要装网卡驱动，需先在有网的电脑上下载，放到 drivers/<系统-架构>/<厂商-型号>/。"}}},
    };
}

// What the drive lacks, and where it belongs.
Rule resourceRule(std::string_view kind, std::string_view id, std::string_view missing) {
    // One file of the kind is enough for silence; none gives the `missing` sentence. The arguments
    // are kept as views, so callers must pass text that outlives the rules, such as literals.
    return {.action = "resources.scan",
            .reading = Reading::Count,
            .value = "/files",
            .counted = {{"/kind", Test::Equals, {kind}}},
            .labels = {{"count", "", Unit::Integer}},
            .bands = {{1, Severity::Fine}, {0, Severity::Attention, id, missing}}};
}

// The kinds have no chain, so each gap is reported by itself: a scan that finds two models and
// nothing else gives the driver and image notices, then the total of 2. The total stays silent at
// 0, where the three notices already say it. The two model rules exclude each other through
// `ready`: when it is true the first reports the service, and when it is false the second tells
// files that wait for a start from no files at all.
std::vector<Rule> driveRules() {
    return {
        resourceRule("models", "text.finding.resources.no_models",
                     "盘里没有模型文件：离线 AI 需要把 GGUF 模型放到 models/。"),
        resourceRule("drivers", "text.finding.resources.no_drivers",
                     "盘里没有驱动包：断网装网卡驱动要提前放到 drivers/<系统-架构>/<厂商-型号>/。"),
        resourceRule("images", "text.finding.resources.no_images",
                     "盘里没有救援镜像：电脑进不了系统时要用的 WinPE 或 Linux 镜像放在 images/。"),
        {.action = "resources.scan",
         .reading = Reading::Count,
         .value = "/files",
         .labels = {{"count", "", Unit::Integer}},
         .bands = {{1, Severity::Fine, "text.finding.resources.fine", "盘里共找到 {count} 个资源文件。"}, {0, Severity::Fine}}},
        {.action = "models.inspect",
         .reading = Reading::Number,
         .value = "/ready",
         .bands = {{1, Severity::Fine, "text.finding.models.ready", "本地模型服务可用，可以离线对话。"}, {0, Severity::Fine}}},
        {.action = "models.inspect",
         .where = {{"/ready", Test::Equals, {"false"}}},
         .reading = Reading::Count,
         .value = "/files",
         .labels = {{"count", "", Unit::Integer}},
         .bands = {{1, Severity::Attention, "text.finding.models.not_started",
                    "盘里有 {count} 个模型文件，但推理服务还没启动：切换到离线 AI 对话时会自动启动。"},
                   {0, Severity::Attention, "text.finding.models.missing",
                    "还没有模型：模型文件（GGUF）放到 models/，推理程序放到 runtime/。"}}},
    };
}

}  // namespace

const std::vector<Rule>& findingRules() {
    // Built once on the first call, which the language makes thread-safe for a static local;
    // callers may keep the returned reference.
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> all;
        // A new group of rules takes effect only once it is listed here. Appending keeps the order
        // inside each group, on which the chains depend.
        for (auto part : {systemRules(), processRules(), startupRules(), networkRules(), driverRules(), driveRules()})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return rules;
}

}  // namespace tamrik
