#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "drive/drive.h"

namespace tamrik {

struct UISettings {
    std::string revision = "initial";
    std::string language = "auto";  // "auto", "zh-CN" or "en"
};

Json toJson(const UISettings& settings);

// The stored interface language, or the defaults when none is stored. A damaged file is an
// error and is left as it is.
Expected<UISettings> loadUISettings(const Drive& drive);

// settings.ui.get: the stored settings under the settings lock.
Expected<UISettings> uiSettingsGet(Drive& drive);
// settings.ui.save: the input's `language`, when its `expected_revision` names the stored settings.
Expected<UISettings> uiSettingsSave(Drive& drive, const Json& input);

// The language a model answers in: the input's `locale` when it is "zh-CN" or "en", else the
// stored choice when it is "en", else "zh-CN".
std::string requestLanguage(Drive& drive, const Json& input);

}  // namespace tamrik
