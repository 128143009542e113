#pragma once

#include <filesystem>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "drive/drive.h"
#include "localai/ai_manifest.h"

namespace tamrik {

// models.start: verifies the drive's model and engine files, starts llama-server on a free loopback
// port with a new key and waits, within the context, until it lists the model.
Expected<Json> startModel(const Context& context, Drive& drive, const Json& input);
// startModel after the confirmation, with the manifest given.
Expected<Json> startModelWith(const Context& context, Drive& drive,
                              const Expected<AIManifest>& manifest);

// models.stop: ends the model server this process started from the drive, if any.
Expected<Json> stopModel(Drive& drive);

// llama-server's thread count for this many logical processors: half of them, 1 to 8.
int modelThreads(int processors);

}  // namespace tamrik
