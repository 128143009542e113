#pragma once

#include <filesystem>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "drive/drive.h"

namespace tamrik {

// data/settings/model.json: which model the agent engine uses, on the maker's cloud (paid from the
// device wallet) or on an OpenAI-compatible service of the user's own.
struct ModelSettings {
    std::string Revision = "initial";
    std::string Source = "cloud";  // "cloud" or "custom"
    std::string Model;
    std::string BaseURL;  // custom only, without trailing slashes
    std::string APIKey;   // custom only
};

// The stored record onto the defaults. A damaged file is left as it is; a stored record that
// fails validation is an error too.
Expected<ModelSettings> loadModelSettings(const Drive& drive);

Expected<void> validateModelSettings(const std::string& revision, const std::string& source, const std::string& model,
                                     const std::string& baseURL, const std::string& apiKey);

// settings.model.get: the stored settings without the key.
Expected<Json> modelSettingsGet(Drive& drive);
// settings.model.save and settings.model.test: the stored settings with the input's changes, when its
// `expected_revision` names the stored settings; a test sends one request and saves nothing.
Expected<Json> modelSettingsSave(Drive& drive, const Json& input);
Expected<Json> modelSettingsTest(const Context& context, Drive& drive, const Json& input);

// The current settings under the model-settings lock, for the agent engine.
Expected<ModelSettings> selectedModel(Drive& drive);

}  // namespace tamrik
