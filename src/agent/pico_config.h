#pragma once

#include <filesystem>
#include <string>

#include "agent/pico_manifest.h"
#include "cloud/cloud_client.h"
#include "core/error.h"
#include "core/json.h"
#include "settings/model_settings.h"

namespace tamrik {

inline constexpr const char* kPicoModelName = "tamrik-maintenance";

// data/pico/workspace with the six maintenance skills, each copied once so that edits on the
// drive survive; its absolute path.
Expected<std::filesystem::path> preparePicoWorkspace(const Drive& drive);

// The agent configuration with the cloud service's preferred model.
Json picoConfig(const std::filesystem::path& workspace, const CloudConfig& cloud);
// The same with the model entry and reply limit of the given settings.
Json picoConfigForModel(const std::filesystem::path& workspace, const ModelSettings& settings, const CloudConfig& cloud);
// The agent's key file; an empty key gives an empty key list.
Json picoKeyFile(const std::string& apiKey);

// Both files as written for the agent: two-space indented, members sorted by key.
std::string picoFileText(const Json& value);

// Writes the agent's home configuration for this key (the user's own key replaces it for the
// custom source) and the current model settings. A build or drive without the manifest's agent
// gets nothing and no error.
Expected<void> applyPicoCredentialWith(Drive& drive, const std::string& apiKey,
                                       const PicoManifest& manifest);
// The same for this build's agent; the credential hook.
Expected<void> applyPicoCredential(Drive& drive, const std::string& apiKey);

}  // namespace tamrik
