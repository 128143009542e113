#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/message_json.h"
#include "drive/drive.h"

namespace tamrik {

// One model offered by one local backend, or a backend that is not used (no model, `available`
// false, and the reason why).
struct LocalService {
    std::string kind;
    std::string model;
    bool available = true;
    Wording reason;
};

Json toJson(const LocalService& service);

// The models a backend lists ("ollama": GET /api/tags, "llamacpp" and "bundled": GET /v1/models),
// each request bounded by 3 seconds. Fails when the kind has no address, the request fails, the
// answer is not 200 or not a JSON object, or it names no model.
Expected<std::vector<LocalService>> queryLocalModels(const Context& context, Drive& drive, const std::string& kind);

}  // namespace tamrik
