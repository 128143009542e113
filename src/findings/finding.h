#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// How much a finding matters: "fine" rules a cause out, which is half of a diagnosis.
enum class Severity { Fine, Attention, Problem };

std::string_view severityName(Severity severity);

// What to do about a finding: a read-only check runs at once, a write or a tool becomes the
// usual confirmation card.
struct NextStep {
    std::string action;
    Json input = Json::object();

    bool operator==(const NextStep&) const = default;
};

// One statement about an inspection's result, with the measured number it rests on.
struct Finding {
    std::string action;  // the inspection it reads
    Severity severity = Severity::Fine;
    Wording wording;  // the sentence; its values hold the number
    std::optional<NextStep> next;
};

Json toJson(const NextStep& next);
// {"action", "severity", "text", "text_id", "text_args", "next"}; `next` only when there is one.
Json toJson(const Finding& finding);
// Findings as stored beside an action's result, or none for another shape.
std::vector<Finding> findingsFromJson(const Json& json);

// The problems first, then what needs attention, then what is fine, each group in rule order.
std::vector<Finding> bySeverity(std::vector<Finding> findings);

}  // namespace tamrik
