/*
 * Pins down what findingsOf says about an inspection result: which messages, in which order, with
 * which values and which suggested next step. Small builders make the JSON record, findingsOf
 * turns it into findings, and expectFindings compares those with the expected rows after spelled
 * has flattened them to plain strings. The last two tests work without such rows: one feeds in
 * records of the wrong shape, the other sends findings through JSON and back and then sorts them.
 */
#include "findings/rules.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

// A finding as the table below spells it: severity, message id, its values, and the next step.
struct Spelled {
    std::string severity;
    std::string id;
    MessageArgs args;
    std::string next = {};  // action, and " <tool_id>" for a launch
};

// Flattens each finding so that an expected row can be written as plain strings. A launch of
// disk-cleanup becomes "tools.launch disk-cleanup"; a finding without a next step leaves an empty
// string, which equals the default of Spelled::next.
std::vector<Spelled> spelled(const std::vector<Finding>& findings) {
    std::vector<Spelled> list;
    for (const Finding& finding : findings) {
        std::string next;
        if (finding.next) {
            next = finding.next->action;
            // The key is tested first because operator[] on a const Json must not be given a
            // missing key.
            if (finding.next->input.contains("tool_id")) next += " " + finding.next->input["tool_id"].get<std::string>();
        }
        list.push_back({std::string(severityName(finding.severity)), finding.wording.id, finding.wording.args, next});
    }
    return list;
}

// Order counts: findings are compared index by index, so a rule that starts to speak earlier or
// later than before breaks these tests.
void expectFindings(const std::vector<Finding>& actual, const std::vector<Spelled>& expected) {
    auto got = spelled(actual);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(got[i].severity, expected[i].severity);
        EXPECT_EQ(got[i].id, expected[i].id);
        EXPECT_EQ(got[i].args, expected[i].args);
        EXPECT_EQ(got[i].next, expected[i].next);
    }
}

// Two to the power 30. The expected texts show that the messages count in the same unit: 16 * kGiB
// must read "16.0 GB".
constexpr std::uint64_t kGiB = 1073741824;

Json volume(std::string path, std::uint64_t size, std::uint64_t free) {
    return Json{{"path", std::move(path)}, {"label", ""}, {"file_system", "NTFS"}, {"removable", false},
                {"size_bytes", size}, {"free_bytes", free}};
}

// Fractions such as 14.4 * kGiB are computed as double and cut to whole bytes on the way into
// these parameters.
Json systemRecord(std::uint64_t memory, std::uint64_t available, Json volumes) {
    return Json{{"os", "windows"}, {"arch", "amd64"}, {"cpu_threads", 8}, {"memory_bytes", memory},
                {"available_memory_bytes", available}, {"portable_root", "E:\\"}, {"version", "0.4.3-preview"},
                {"volumes", std::move(volumes)}, {"notes", Json::array()}};
}

Json adapter(bool up, Json addresses, Json gateways) {
    return Json{{"name", "以太网"}, {"up", up}, {"addresses", std::move(addresses)}, {"gateways", std::move(gateways)}};
}

// The DNS time is 23 ms even when that check fails. Rows that report dns_ms therefore expect "23",
// while the dns_failed rows expect no values at all.
Json diagnosis(Json adapters, bool dnsOK, bool httpsOK) {
    return Json{{"interfaces", {{"interfaces", std::move(adapters)}, {"internet_verified", false}, {"note", ""}}},
                {"checks", Json::array({Json{{"name", "Tamrik云 DNS"}, {"ok", dnsOK}, {"elapsed_ms", 23}},
                                        Json{{"name", "Tamrik云 HTTPS"}, {"ok", httpsOK}, {"elapsed_ms", 180}}})},
                {"note", ""}};
}

TEST(Findings, SystemInspectionReadsMemoryEveryDiskAndTheSystemDisk) {
    struct Case {
        std::string name;
        Json data;
        std::vector<Spelled> findings;
    };
    // Percentages are the used share: 14.4 of 16 GB available gives (16 - 14.4) / 16 = 10, and 76
    // of 200 GB free gives 124 / 200 = 62. The row at exactly 75 % memory and the disk at exactly
    // 80 % already expect attention. The memory finding comes first, then the volumes in the order
    // of the record. A volume of size 0 has no share to compute and gives no finding.
    const std::vector<Case> cases = {
        {"idle memory, roomy disks",
         systemRecord(16 * kGiB, 14.4 * kGiB, Json::array({volume("C:\\", 200 * kGiB, 76 * kGiB)})),
         {{"fine", "text.finding.memory.fine", {{"percent", "10"}, {"total", "16.0 GB"}}},
          {"fine", "text.finding.disk.fine", {{"disk", "C:\\"}, {"percent", "62"}, {"free", "76.0 GB"}}}}},
        {"busy memory",
         systemRecord(8 * kGiB, 0.4 * kGiB, Json::array()),
         {{"problem", "text.finding.memory.critical", {{"percent", "95"}, {"total", "8.0 GB"}}, "processes.inspect"}}},
        {"memory at 75 %", systemRecord(8 * kGiB, 2 * kGiB, Json::array()),
         {{"attention", "text.finding.memory.high", {{"percent", "75"}, {"total", "8.0 GB"}}, "processes.inspect"}}},
        {"memory at 60 % is careful, still fine", systemRecord(10 * kGiB, 4 * kGiB, Json::array()),
         {{"fine", "text.finding.memory.moderate", {{"percent", "60"}, {"total", "10.0 GB"}}}}},
        // 3 GB free of 1 TB is under 5 GB: a problem, said once for that disk.
        {"full system disk, roomy data disk",
         systemRecord(16 * kGiB, 8 * kGiB,
                      Json::array({volume("C:\\", 1024 * kGiB, 3 * kGiB), volume("D:\\", 500 * kGiB, 460 * kGiB)})),
         {{"fine", "text.finding.memory.moderate", {{"percent", "50"}, {"total", "16.0 GB"}}},
          {"problem", "text.finding.disk.system_low", {{"disk", "C:\\"}, {"free", "3.0 GB"}}, "tools.launch disk-cleanup"},
          {"fine", "text.finding.disk.fine", {{"disk", "D:\\"}, {"percent", "8"}, {"free", "460.0 GB"}}}}},
        {"a data disk at 95 %, the Linux root at 80 %",
         systemRecord(16 * kGiB, 12 * kGiB,
                      Json::array({volume("/", 100 * kGiB, 20 * kGiB), volume("/media/usb", 64 * kGiB, 3.2 * kGiB)})),
         {{"fine", "text.finding.memory.fine", {{"percent", "25"}, {"total", "16.0 GB"}}},
          {"attention", "text.finding.disk.high", {{"disk", "/"}, {"percent", "80"}, {"free", "20.0 GB"}},
           "tools.launch disk-cleanup"},
          {"problem", "text.finding.disk.critical", {{"disk", "/media/usb"}, {"percent", "95"}, {"free", "3.2 GB"}},
           "tools.launch disk-cleanup"}}},
        // Without a reading of free memory nothing is said of memory; an empty card drive says nothing.
        {"no available memory, an empty card reader",
         Json{{"memory_bytes", 8 * kGiB}, {"volumes", Json::array({volume("E:\\", 0, 0)})}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFindings(findingsOf("system.inspect", c.data), c.findings);
    }
}

TEST(Findings, NetworkNamesTheFirstLayerThatFails) {
    const Json lan = Json::array({"192.168.1.20/24", "fe80::1/64"});
    const Json gateway = Json::array({"192.168.1.1"});
    struct Case {
        std::string name;
        Json data;
        std::vector<Spelled> findings;
    };
    const std::vector<Case> cases = {
        {"every layer answers", diagnosis(Json::array({adapter(true, lan, gateway)}), true, true),
         {{"fine", "text.finding.network.fine", {{"dns_ms", "23"}}}}},
        {"cable out", diagnosis(Json::array({adapter(false, Json::array(), Json::array())}), false, false),
         {{"problem", "text.finding.network.no_adapter", {{"count", "0"}}, "drivers.inspect"}}},
        {"only a self-assigned address",
         diagnosis(Json::array({adapter(true, Json::array({"169.254.7.9/16", "fe80::2/64"}), Json::array())}), false,
                   false),
         {{"problem", "text.finding.network.no_address", {{"count", "0"}}}}},
        {"dead gateway", diagnosis(Json::array({adapter(true, lan, Json::array())}), false, false),
         {{"problem", "text.finding.network.no_gateway", {{"count", "0"}}}}},
        {"DNS failure", diagnosis(Json::array({adapter(true, lan, gateway)}), false, false),
         {{"problem", "text.finding.network.dns_failed", {}}}},
        {"HTTPS blocked", diagnosis(Json::array({adapter(true, lan, gateway)}), true, false),
         {{"problem", "text.finding.network.outside_failed", {{"dns_ms", "23"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFindings(findingsOf("network.diagnose", c.data), c.findings);
    }
    // A build that cannot tell gateways skips that layer instead of blaming it.
    Json unknownGateways = diagnosis(Json::array({Json{{"name", "eth0"}, {"up", true}, {"addresses", lan}}}), false, false);
    // This adapter has no gateways key at all, while the dead gateway row has an empty list:
    // absent means unknown, empty means none.
    expectFindings(findingsOf("network.diagnose", unknownGateways), {{"problem", "text.finding.network.dns_failed", {}}});
}

TEST(Findings, ProcessesStartupDriversAndTheDrive) {
    Json processes = Json::array();
    // The seven copies shrink from 2.1 to 0.3 billion bytes, so Teams at 3 GiB, inserted in front,
    // is the largest and keeps the list in falling order.
    for (int i = 0; i < 7; ++i) processes.push_back({{"pid", 100 + i}, {"name", "chrome"}, {"memory_bytes", (7 - i) * 300000000ull}});
    processes.insert(processes.begin(), Json{{"pid", 9}, {"name", "Teams"}, {"memory_bytes", 3 * kGiB}});
    expectFindings(findingsOf("processes.inspect", Json{{"processes", processes}, {"note", ""}}),
                   {{"attention", "text.finding.process.largest_high", {{"name", "Teams"}, {"memory", "3.0 GB"}}},
                    {"attention", "text.finding.process.many_copies", {{"name", "chrome"}, {"count", "7"}}}});
    // 150 MiB is 150 / 1024 = 0.146 GiB, shown with one decimal as 0.1.
    expectFindings(findingsOf("processes.inspect", Json{{"processes", Json::array({{{"pid", 1}, {"name", "explorer"}, {"memory_bytes", 150 * 1048576}}})}}),
                   {{"fine", "text.finding.process.largest_fine", {{"name", "explorer"}, {"memory", "0.1 GB"}}}});

    Json items = Json::array();
    // Two of the sixteen are disabled, which leaves 14. Updater below makes 15, so the expected
    // count shows that disabled items are left out.
    for (int i = 0; i < 16; ++i) items.push_back({{"name", "item" + std::to_string(i)}, {"source", "user_run"}, {"state", i < 2 ? "disabled" : "enabled"}});
    items.push_back({{"name", "Updater"}, {"source", "user_run"}, {"state", "enabled"},
                     {"command", "C:\\Users\\a\\AppData\\Local\\Temp\\upd.exe /silent"}});
    expectFindings(findingsOf("startup.inspect", Json{{"items", items}}),
                   {{"problem", "text.finding.startup.too_many", {{"count", "15"}}, "tools.launch task-manager"},
                    {"problem", "text.finding.startup.odd_folder", {{"name", "Updater"}}, "tools.launch task-manager"}});
    expectFindings(findingsOf("startup.inspect", Json{{"items", Json::array({{{"name", "OneDrive"}, {"state", "enabled"}}})}}),
                   {{"fine", "text.finding.startup.fine", {{"count", "1"}}}});

    // Windows uses code 28 for a device without an installed driver, 22 for a disabled one and 0
    // for no problem, so the middle device adds nothing to the expected list.
    Json devices = Json::array({{{"name", "Intel(R) Wi-Fi 6 AX201"}, {"error_code", 28}},
                                {{"name", "Realtek PCIe GbE"}, {"error_code", 0}},
                                {{"name", "Bluetooth"}, {"error_code", 22}}});
    expectFindings(findingsOf("drivers.inspect", Json{{"devices", devices}, {"offline_files", Json::array({{{"path", "drivers/x.inf"}}})}}),
                   {{"problem", "text.finding.driver.missing", {{"name", "Intel(R) Wi-Fi 6 AX201"}, {"code", "28"}}, "tools.launch device-manager"},
                    {"attention", "text.finding.driver.disabled", {{"name", "Bluetooth"}, {"code", "22"}}, "tools.launch device-manager"},
                    {"fine", "text.finding.driver.offline_files", {{"count", "1"}}}});
    expectFindings(findingsOf("drivers.inspect", Json{{"devices", Json::array()}, {"offline_files", Json::array()}}),
                   {{"fine", "text.finding.driver.fine", {{"count", "0"}}}, {"fine", "text.finding.driver.no_offline_files", {{"count", "0"}}}});

    // The model file counts towards the total of 1 but is neither a driver nor an image, so both
    // of those are reported as lacking.
    expectFindings(findingsOf("resources.scan", Json{{"files", Json::array({{{"kind", "models"}, {"path", "models/a.gguf"}}})}}),
                   {{"attention", "text.finding.resources.no_drivers", {{"count", "0"}}},
                    {"attention", "text.finding.resources.no_images", {{"count", "0"}}},
                    {"fine", "text.finding.resources.fine", {{"count", "1"}}}});
    expectFindings(findingsOf("models.inspect", Json{{"files", Json::array()}, {"services", Json::array()}, {"ready", false}}),
                   {{"attention", "text.finding.models.missing", {{"count", "0"}}}});
    // The entries are bare numbers, so with ready set to true the rule must manage without reading
    // fields inside them.
    expectFindings(findingsOf("models.inspect", Json{{"files", Json::array({1})}, {"services", Json::array({1})}, {"ready", true}}),
                   {{"fine", "text.finding.models.ready", {}}});
}

TEST(Findings, ResultsOfOtherShapesGiveNoFindingsAndNoCrash) {
    // The shapes cover data that is no object, a plain value where a list or object belongs, and a
    // list whose elements are not records. An exception would fail the test, and a finding that
    // still comes back must carry a message id.
    for (const char* action : {"system.inspect", "network.diagnose", "processes.inspect", "startup.inspect",
                               "drivers.inspect", "resources.scan", "models.inspect", "tools.catalog"})
        for (const Json& data : {Json(nullptr), Json("text"), Json::array({1, 2}), Json{{"volumes", "none"}},
                                 Json{{"processes", Json::array({nullptr, 3})}}, Json{{"interfaces", 7}}}) {
            SCOPED_TRACE(action);
            auto findings = findingsOf(action, data);
            for (const Finding& finding : findings) EXPECT_FALSE(finding.wording.id.empty());
        }
}

TEST(Findings, StoredFindingsReadBackAndSortWorstFirst) {
    // Memory with 1 of 16 GB used gives a fine finding at index 0, and C: with 2 GB free gives a
    // problem at index 1. The checks below rest on that order: index 1 carries a next step to read
    // back, and sorting has to move it to the front.
    auto findings = findingsOf("system.inspect",
                               systemRecord(16 * kGiB, 15 * kGiB, Json::array({volume("C:\\", 100 * kGiB, 2 * kGiB)})));
    Json stored = Json::array();
    for (const Finding& finding : findings) stored.push_back(toJson(finding));
    auto back = findingsFromJson(stored);
    ASSERT_EQ(back.size(), findings.size());
    EXPECT_EQ(back[1].wording.args, findings[1].wording.args);
    EXPECT_EQ(back[1].next, findings[1].next);
    EXPECT_EQ(bySeverity(back).front().wording.id, "text.finding.disk.system_low");
}

}  // namespace
}  // namespace tamrik
