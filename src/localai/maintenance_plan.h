#pragma once

#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "drive/drive.h"
#include "localai/guide.h"

namespace tamrik {

// maintenance.plan: the guide's plan for input `message`; with `backend` and `model` naming a
// model that backend lists, the plan explained by that model in one chat request (55 seconds at most).
// The model's answer streams in; `onText`, when given, gets the explanation so far each time it grows,
// on the calling thread.
Expected<Plan> maintenancePlan(const Context& context, Drive& drive, const Json& input,
                               const std::function<void(const std::string& soFar)>& onText = {});

}  // namespace tamrik
