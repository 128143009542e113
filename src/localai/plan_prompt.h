#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inspect/system_info.h"
#include "localai/guide.h"

namespace tamrik {

// "Windows 10.0 / amd64" style when the version is known, else "<os>/<arch>" ("windows/amd64").
std::string systemDescription(const SystemInfo& info);

// The maintenance skill that backs the explanation of a plan, chosen by the plan's title.
std::string planSkill(const std::string& title);

// Every span between two backticks, backticks included, becomes "对应的检测按钮", so that the
// model names the page's buttons rather than action ids or commands. An unpaired backtick stays.
std::string withoutCodeSpans(const std::string& skill);

// The system message that asks a local model to explain `plan`: six pieces, one a line, and
// before the last one what this turn's checks found, when they found anything, so that the model
// explains measured facts rather than a generic plan.
std::string planPrompt(const SystemInfo& info, const Plan& plan, std::string_view skill,
                       const std::vector<std::string>& findings = {});

}  // namespace tamrik
