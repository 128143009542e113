/*
 * Turns findings into JSON and rebuilds them from it. Writing and reading share the same keys and
 * severity names, so the two sides must change together. Reading is lenient: anything but an array
 * gives no findings, and odd parts of an item fall back to defaults. A separate stable sort puts
 * the gravest findings first.
 */
#include "findings/finding.h"

#include <algorithm>
#include <map>

#include "core/message_json.h"

namespace tamrik {

std::string_view severityName(Severity severity) {
    switch (severity) {
        case Severity::Problem: return "problem";
        case Severity::Attention: return "attention";
        case Severity::Fine: break;
    }
    return "fine";
}

Json toJson(const NextStep& next) { return Json{{"action", next.action}, {"input", next.input}}; }

Json toJson(const Finding& finding) {
    Json json{{"action", finding.action}, {"severity", severityName(finding.severity)}};
    putWording(json, "text", finding.wording);
    if (finding.next) json["next"] = toJson(*finding.next);
    return json;
}

std::vector<Finding> findingsFromJson(const Json& json) {
    std::vector<Finding> findings;
    if (!json.is_array()) return findings;
    for (const Json& item : json) {
        Finding finding;
        finding.action = inputText(item, "action");
        std::string severity = inputText(item, "severity");
        // Any text but these two reads as Fine, so a new severity needs a branch here as well as
        // in severityName.
        finding.severity = severity == "problem"     ? Severity::Problem
                           : severity == "attention" ? Severity::Attention
                                                     : Severity::Fine;
        finding.wording.text = inputText(item, "text");
        finding.wording.id = inputText(item, "text_id");
        // Values that are not strings are dropped: {"percent": "75", "n": 3} keeps only percent.
        if (const Json* args = jsonMember(item, "text_args"); args && args->is_object())
            for (const auto& [name, value] : args->items())
                if (value.is_string()) finding.wording.args.emplace_back(name, value.get<std::string>());
        if (const Json* next = jsonMember(item, "next"); next && next->is_object()) {
            const Json* input = jsonMember(*next, "input");
            // An input that is absent or no object becomes {}, so a rebuilt step keeps an object
            // there.
            finding.next = NextStep{inputText(*next, "action"), input && input->is_object() ? *input : Json::object()};
        }
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::vector<Finding> bySeverity(std::vector<Finding> findings) {
    // The enum rises from Fine to Problem, hence the greater-than; stability keeps rule order
    // among equals.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.severity > b.severity; });
    return findings;
}

}  // namespace tamrik
