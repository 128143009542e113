#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "localai/ai_manifest.h"

namespace tamrik {

// Whether the drive carries the model runtime of this build, and a note saying so for the page.
struct BundleStatus {
    bool present = false;
    std::string note;
};

// Looks only at presence and file type; nothing is hashed.
BundleStatus bundledAI(const std::filesystem::path& root);
BundleStatus bundleStatus(const Expected<AIManifest>& manifest, const std::filesystem::path& root);

}  // namespace tamrik
