#pragma once

#include <string_view>
#include <vector>

#include "findings/finding.h"

namespace tamrik {

// How a rule reads its number from a result (pointers are JSON pointers; inside `each` they are
// relative to the element).
enum class Reading {
    Number,       // the number at `value` (true counts as 1, false as 0)
    UsedPercent,  // 100 × (total at `value` − free at `second`) / total
    Count,        // the elements of the array at `value` that pass `counted`
    MostCopies,   // the largest group of elements of the array at `value` sharing the text at `second`
    Matched,      // 1: the rule speaks of every element that passes `where`
};

enum class Test {
    Equals,          // the value's JSON text is one of `values` ("true", "2", "C:\\" without quotes)
    NotEquals,       // none of them
    ContainsAny,     // a text that contains one of `values`, ignoring case
    Positive,        // a number above 0
    HasItemOutside,  // an array with a text item that begins with none of `values`
};

struct Condition {
    std::string_view pointer;
    Test test;
    std::vector<std::string_view> values = {};
};

// How a value of a finding's text is written.
enum class Unit { Text, Integer, Bytes };

struct Label {
    std::string_view name;     // the place in the text
    std::string_view pointer;  // read from the element, or from the result without `each`;
                               // "" is the rule's own number; "@group" the name of the largest group
    Unit unit = Unit::Text;
};

// One level of a rule: it applies when the number is at least `atLeast`, the bands being listed
// from the highest down. A band without an id says nothing.
struct Band {
    double atLeast;
    Severity severity = Severity::Fine;
    std::string_view id = {};
    std::string_view text = {};  // the Chinese sentence, with {places}
    std::string_view next = {};  // the action of the next step
    std::string_view tool = {};  // with "tools.launch": the tool it opens
};

struct Rule {
    std::string_view action;
    std::string_view each = {};  // an array: the rule reads each element that passes `where`
    std::vector<Condition> where = {};
    std::string_view needs = {};  // the rule says nothing when this pointer is absent
    Reading reading = Reading::Number;
    std::string_view value = {};
    std::string_view second = {};
    std::vector<Condition> counted = {};
    std::vector<Label> labels = {};
    std::vector<Band> bands = {};
    // Rules of one chain read the same thing at finer steps (network layers): after a rule that is
    // not fine, the later rules of its chain say nothing for that result or element.
    std::string_view chain = {};
};

// Every rule, in the order their findings are given.
const std::vector<Rule>& findingRules();

// The findings that `rules` give for `data`, a result of `actionID`.
std::vector<Finding> evaluateRules(const std::vector<Rule>& rules, std::string_view actionID, const Json& data);

// The findings of the built-in rules for one inspection's result.
std::vector<Finding> findingsOf(std::string_view actionID, const Json& data);

}  // namespace tamrik
