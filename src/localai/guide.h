#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tamrik {

struct ModelMetrics {
    std::int64_t elapsedMs = 0;  // from just before the request was sent until the answer was decoded
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
};

// A maintenance plan: the guide's fixed plan, optionally explained by a local model.
struct Plan {
    std::string title;
    std::string summary;
    std::vector<std::string> steps;  // always three
    std::string action;              // the read-only action that starts the plan
    std::string mode;                // "guide" or "local-model"
    std::string reply;               // the model's explanation; left out of the JSON when empty
    std::optional<ModelMetrics> metrics;
    std::string id;  // the guide plan's message id: its texts are `<id>.summary` and `<id>.steps`; not written
    bool cutAtLimit = false;  // the explanation reached the token limit and stops mid-way
};

Json toJson(const ModelMetrics& metrics);
Json toJson(const Plan& plan);

// A message as the keyword tables read it: ASCII letters in lower case, full-width forms as their
// ASCII letters, digits and signs, and every run of white space (the ideographic space too) as
// one space. "ＷＩＦＩ", "WiFi" and "wifi" are then one word.
std::string matchingForm(std::string_view text);

// True when any keyword occurs in the matching form of `text`, trying them in list order.
bool containsAny(std::string_view text, const std::vector<std::string_view>& keywords);
// The same with a second list, the English phrasings of the same row.
bool containsAny(std::string_view text, const std::vector<std::string_view>& keywords,
                 const std::vector<std::string_view>& englishKeywords);

// The id of the plan given when no row matched.
inline constexpr std::string_view kDefaultPlanID = "text.plan.default";

// The plan of the first guide row whose keywords the message contains, else the default plan.
Plan guide(std::string_view message);

}  // namespace tamrik
