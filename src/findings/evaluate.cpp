// The one evaluator of the finding rules: it reads numbers out of a result as the rules say and
// turns the band each number falls in into a finding.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "core/text.h"
#include "findings/rules.h"

namespace tamrik {
namespace {

// An empty pointer means the element itself. contains is asked first because at throws for a
// missing key, and the pointer is built inside the try because a malformed one throws as well.
const Json* at(const Json& json, std::string_view pointer) {
    if (pointer.empty()) return &json;
    try {
        Json::json_pointer path{std::string(pointer)};
        return json.contains(path) ? &json.at(path) : nullptr;
    } catch (const Json::exception&) {
        return nullptr;  // a pointer that does not fit this shape reads nothing
    }
}

// Missing and null both become empty text; other values that are not strings become their JSON
// text, so a rule can compare with "true" or "3".
std::string textOf(const Json* value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) return value->get<std::string>();
    return value->dump();
}

// Booleans count as 1 and 0. Strings are not parsed: "12" is no number here.
std::optional<double> numberOf(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return value->get<double>();
    return std::nullopt;
}

// Equals and NotEquals compare the exact text, while ContainsAny and HasItemOutside ignore ASCII
// letter case. A missing value is compared as empty text, so it passes NotEquals unless the rule
// lists the empty text, and it fails ContainsAny, Positive and HasItemOutside.
bool passes(const Json& element, const Condition& condition) {
    const Json* value = at(element, condition.pointer);
    auto listed = [&](std::string_view text) {
        return std::ranges::find(condition.values, text) != condition.values.end();
    };
    switch (condition.test) {
        case Test::Equals: return listed(textOf(value));
        case Test::NotEquals: return !listed(textOf(value));
        case Test::ContainsAny: {
            if (!value || !value->is_string()) return false;
            std::string text = lowerAscii(value->get<std::string>());
            return std::ranges::any_of(condition.values, [&](std::string_view part) {
                return text.find(lowerAscii(std::string(part))) != std::string::npos;
            });
        }
        case Test::Positive: return numberOf(value).value_or(0) > 0;
        case Test::HasItemOutside: {
            if (!value || !value->is_array()) return false;
            // One string item that starts with none of the prefixes is enough: with the prefix
            // "c:" the list "C:/a", "D:/b" passes because of the second. Items that are not
            // strings are passed over, and an empty list fails.
            return std::ranges::any_of(*value, [&](const Json& item) {
                if (!item.is_string()) return false;
                std::string text = lowerAscii(item.get<std::string>());
                return std::ranges::none_of(condition.values, [&](std::string_view prefix) {
                    return text.starts_with(lowerAscii(std::string(prefix)));
                });
            });
        }
    }
    return false;
}

// An empty list of conditions passes.
bool passesAll(const Json& element, const std::vector<Condition>& conditions) {
    return std::ranges::all_of(conditions, [&](const Condition& c) { return passes(element, c); });
}

struct Measured {
    double number = 0;
    std::string group;  // MostCopies: the shared text of the largest group
};

// Takes the rule's one number from an element. nullopt means there is nothing to judge and the
// rule stays silent; 0 is a real reading that can still fall in a band.
std::optional<Measured> read(const Rule& rule, const Json& element) {
    switch (rule.reading) {
        case Reading::Number: {
            auto number = numberOf(at(element, rule.value));
            if (!number) return std::nullopt;
            return Measured{*number};
        }
        case Reading::UsedPercent: {
            auto total = numberOf(at(element, rule.value)), free = numberOf(at(element, rule.second));
            // A total of 0 would divide by zero, so it gives no reading.
            if (!total || !free || *total <= 0) return std::nullopt;
            // A total of 200 with 50 free reads 75. More free than total would come out negative
            // and is held at 0.
            return Measured{std::clamp(100.0 * (*total - *free) / *total, 0.0, 100.0)};
        }
        case Reading::Count: {
            const Json* list = at(element, rule.value);
            if (!list || !list->is_array()) return std::nullopt;
            // A rule without counted conditions counts all items, and an empty list reads 0.
            auto count = std::ranges::count_if(*list, [&](const Json& item) { return passesAll(item, rule.counted); });
            return Measured{static_cast<double>(count)};
        }
        case Reading::MostCopies: {
            const Json* list = at(element, rule.value);
            if (!list || !list->is_array()) return std::nullopt;
            std::map<std::string, int> groups;
            Measured largest;
            for (const Json& item : *list) {
                std::string name = textOf(at(item, rule.second));
                if (name.empty()) continue;
                // Only a strictly larger group takes over, so on a tie the first to reach the
                // count stays: a, b, b, a gives b with 2.
                if (++groups[name] > largest.number) largest = {static_cast<double>(groups[name]), name};
            }
            return largest;
        }
        // A fixed 1, for rules whose conditions alone decide: a band at 1 or below takes it.
        case Reading::Matched: return Measured{1};
    }
    return std::nullopt;
}

std::string written(double number, Unit unit) {
    char text[48];
    if (unit == Unit::Bytes)
        std::snprintf(text, sizeof text, "%.1f GB", number / 1073741824.0);
    else
        std::snprintf(text, sizeof text, "%.0f", std::floor(number + 1e-9));  // 69.8 % used is not yet 70 %
    return text;
}

// Fills the placeholders of a finding's wording. An empty pointer stands for the number just read
// and "@group" for the text of the largest group; other pointers are looked up in the element.
MessageArgs valuesOf(const Rule& rule, const Json& element, const Measured& reading) {
    MessageArgs args;
    for (const Label& label : rule.labels) {
        if (label.pointer.empty()) {
            args.emplace_back(label.name, written(reading.number, label.unit));
        } else if (label.pointer == "@group") {
            args.emplace_back(label.name, reading.group);
        } else {
            const Json* value = at(element, label.pointer);
            // A value that is no number falls back to its text even under a number's unit. A
            // boolean is written "true" as Text but "1" under a plain number's unit.
            auto number = label.unit == Unit::Text ? std::nullopt : numberOf(value);
            args.emplace_back(label.name, number ? written(*number, label.unit) : textOf(value));
        }
    }
    return args;
}

}  // namespace

// Findings come out in the order of the rules, and within a rule in the order of its elements. The
// order also matters for chains: a rule can only silence those after it, so the coarser step must
// stand first.
std::vector<Finding> evaluateRules(const std::vector<Rule>& rules, std::string_view actionID, const Json& data) {
    std::vector<Finding> findings;
    std::set<std::string> stopped;  // chain + element: a coarser step there was not fine
    for (const Rule& rule : rules) {
        // needs asks only whether the value is present; null counts as present.
        if (rule.action != actionID || (!rule.needs.empty() && !at(data, rule.needs))) continue;
        std::vector<std::pair<std::string, const Json*>> elements;
        // Without each, the whole result is the one element, under an empty index. Its chain key
        // "c#" differs from "c#0", so stopping a chain for the whole result does not stop it for
        // list items.
        if (rule.each.empty()) {
            // The elements are pointers into data, which is not changed while they are used.
            elements.emplace_back("", &data);
        } else if (const Json* list = at(data, rule.each); list && list->is_array()) {
            for (std::size_t i = 0; i < list->size(); ++i) elements.emplace_back(std::to_string(i), &(*list)[i]);
        }
        for (const auto& [index, element] : elements) {
            std::string chainKey = std::string(rule.chain) + "#" + index;
            if (!passesAll(*element, rule.where) || (!rule.chain.empty() && stopped.contains(chainKey))) continue;
            auto reading = read(rule, *element);
            if (!reading) continue;
            // The first band whose threshold is reached wins, so bands must run from high to low:
            // with 90 before 70 a reading of 95 takes the 90, the other way round it would take
            // the 70. A reading below all of them gives no finding.
            auto band = std::ranges::find_if(rule.bands, [&](const Band& b) { return reading->number >= b.atLeast; });
            if (band == rule.bands.end()) continue;
            // This comes before the check for an id, so a band that reports nothing can still stop
            // the later steps of its chain for this element. A Fine band leaves the chain open.
            if (!rule.chain.empty() && band->severity != Severity::Fine) stopped.insert(chainKey);
            if (band->id.empty()) continue;
            Finding finding{std::string(actionID), band->severity,
                            wordingOf(band->id, band->text, valuesOf(rule, *element, *reading)), std::nullopt};
            // A next step without a tool gets an empty object as its arguments, not null.
            if (!band->next.empty())
                finding.next = NextStep{std::string(band->next),
                                        band->tool.empty() ? Json::object() : Json{{"tool_id", band->tool}}};
            findings.push_back(std::move(finding));
        }
    }
    return findings;
}

// Applies the program's own rule set; evaluateRules takes the rules as a parameter, so others can
// be passed to it directly.
std::vector<Finding> findingsOf(std::string_view actionID, const Json& data) {
    return evaluateRules(findingRules(), actionID, data);
}

}  // namespace tamrik
