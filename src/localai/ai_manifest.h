#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tamrik {

struct EngineFile {
    std::string path;
    std::string sha256;
};

// The drive's model runtime as the embedded catalog local-ai describes it. Paths are
// "/"-separated and relative to the portable root.
struct AIManifest {
    bool ready = false;
    std::string platform;  // "<os>/<arch>" the files are built for
    std::string modelName;
    std::string modelPath;
    std::string modelSHA;
    std::string enginePath;
    std::vector<EngineFile> engineFiles;  // every file that must verify before a start, the executable too
    std::int64_t gpuLayers = 0;
};

// Decodes a catalog; keys it does not know are ignored, a known key of the wrong type is an error.
Expected<AIManifest> decodeAIManifest(std::string_view text);

// The manifest of this build's platform catalog.
Expected<AIManifest> aiManifest();

// True when the manifest's files are built for this build's own operating system and architecture.
bool forThisPlatform(const AIManifest& manifest);

}  // namespace tamrik
