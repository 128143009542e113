#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "drive/drive.h"
#include "inspect/resource_scan.h"
#include "localai/local_models.h"

namespace tamrik {

// What models.inspect reports: model files on the drive and the models of the services that answered.
struct ModelState {
    std::vector<Resource> files;  // GGUF files under models/, in scan order
    std::vector<LocalService> services;
    bool ready = false;  // some backend listed at least one model: an available service
    std::string advice;
    bool bundled = false;  // the drive's model runtime is present
    std::string bundleNote;
};

Json toJson(const ModelState& state);

// Scans the drive and asks "ollama", "llamacpp" and "bundled", in this order, for their models;
// a backend that does not answer is left out, one that another user listens with is listed
// unavailable with the reason. Never fails.
ModelState inspectModels(const Context& context, Drive& drive);

}  // namespace tamrik
