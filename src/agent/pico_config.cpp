/*
 * Builds the agent's configuration and key file and prepares the workspace its skills live in.
 * applyPicoCredentialWith takes the steps in order: check the manifest and the program on the
 * drive, fill the workspace, read the model settings, then replace config.json and after it the
 * key file. The JSON builders touch no files, which lets a single chat turn use them for its own
 * run folder as well.
 */
#include "agent/pico_config.h"

#include <algorithm>
#include <array>

#include "cloud/cloud_models.h"
#include "core/json.h"
#include "core/utf8.h"
#include "drive/atomic_files.h"
#include "drive/portable_path.h"
#include "embedded/embedded_files.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// Every tool of the agent that could reach past the maintenance endpoint stays off.
constexpr std::array kDisabledTools = {"exec",      "write_file",  "edit_file",   "append_file",  "spawn",
                                       "spawn_status", "subagent", "cron",        "mcp",          "skills",
                                       "install_skill", "find_skills", "web",     "web_fetch",    "message",
                                       "send_file", "send_tts",    "i2c",         "spi",          "serial",
                                       "media_cleanup"};

// The model name is fixed whatever provider and model are chosen: the agent defaults and the key
// file refer to the entry by it, so the three places must keep using the same constant.
Json modelEntry(const std::string& provider, const std::string& model, const std::string& apiBase) {
    return Json{{"model_name", kPicoModelName},
                {"provider", provider},
                {"model", model},
                {"api_base", apiBase},
                {"enabled", true}};
}

// Works from the inside out: arrays keep their element order, since it carries meaning, while each
// object is rebuilt by inserting its members in byte order of their keys.
// {"b":1,"a":[{"d":1,"c":2}]} becomes {"a":[{"c":2,"d":1}],"b":1}.
Json sortedKeys(const Json& value) {
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& element : value) array.push_back(sortedKeys(element));
        return array;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    for (auto member = value.begin(); member != value.end(); ++member) keys.push_back(member.key());
    std::sort(keys.begin(), keys.end());
    Json object = Json::object();
    for (const std::string& key : keys) object[key] = sortedKeys(value.at(key));
    return object;
}

// The agent's files are small; one larger is damaged, and too large to be read for a backup.
constexpr std::size_t kMaxPicoFileBytes = 65536;
constexpr Message kPicoFileOversize{ErrorKind::Damaged, "error.pico.oversize",
                                    "本盘代理配置文件异常过大，未能更新；原文件已保留"};

// The keys a version of the agent's key file holds: a backup holding the only copy of one is kept.
std::vector<std::string> keyFileSecrets(std::string_view bytes) {
    std::vector<std::string> keys;
    // Bytes that do not parse, or whose model_list is not an object, give an empty list rather
    // than an error.
    auto file = readJson(bytes, bytes.size());
    if (!file || !file->is_object() || !file->contains("model_list") || !file->at("model_list").is_object())
        return keys;
    for (const Json& model : file->at("model_list")) {
        // An entry of another shape is passed over, so one odd model does not hide the keys of the
        // others.
        const Json* listed = model.is_object() && model.contains("api_keys") ? &model["api_keys"] : nullptr;
        if (!listed || !listed->is_array()) continue;
        for (const Json& key : *listed)
            if (key.is_string()) keys.push_back(key.get<std::string>());
    }
    return keys;
}

}  // namespace

// Stops at the first failure and leaves the skills already copied in place; a later call skips
// those and goes on with the rest.
Expected<fs::path> preparePicoWorkspace(const Drive& drive) {
    auto workspace = writablePath(drive.root(), {"data", "pico", "workspace"});
    if (!workspace) return workspace;
    if (auto made = platform::makeDirectories(*workspace); !made) return passOn(made);
    for (const std::string& skill : skillPaths()) {
        const PathElements elements = splitPortablePath("data/pico/workspace/" + skill);
        auto path = writablePath(drive.root(), elements);
        if (!path) return passOn(path);
        auto kind = platform::lookupNoFollow(*path);
        if (!kind) return passOn(kind);
        // An entry of whatever kind under the skill's name counts as present and is not replaced.
        if (*kind != platform::EntryKind::Missing) continue;
        // The dereference relies on each path from skillPaths naming an embedded file.
        if (auto copied = newFileAtomic(drive, elements, *embeddedFile(skill)); !copied)
            return passOn(copied);
    }
    return workspace;
}

Json picoConfig(const fs::path& workspace, const CloudConfig& cloud) {
    // BaseURL and APIKey stay empty, which is enough: the cloud source takes its address from the
    // cloud configuration, and the key goes into the key file instead.
    return picoConfigForModel(workspace, {.Source = "cloud", .Model = cloud.Preferred}, cloud);
}

Json picoConfigForModel(const fs::path& workspace, const ModelSettings& settings, const CloudConfig& cloud) {
    Json tools = Json{{"filter_sensitive_data", true}, {"filter_min_length", 1}};
    // Each tool gets an explicit entry, so that none is left to the agent's own default. A chat
    // turn later overwrites the mcp entry in its own copy to switch the maintenance endpoint on.
    for (const char* tool : kDisabledTools) tools[tool] = Json{{"enabled", false}};
    // Only the exact source "custom" uses the user's address; every other value goes to the cloud
    // service, with "/v1" appended to its address.
    const Json model = settings.Source == "custom" ? modelEntry("openai", settings.Model, settings.BaseURL)
                                                   : modelEntry("deepseek", settings.Model, cloud.API + "/v1");
    return Json{{"version", 3},
                {"agents", Json{{"defaults", Json{{"workspace", pathToUtf8(workspace)},
                                                  {"restrict_to_workspace", true},
                                                  {"model_name", kPicoModelName},
                                                  {"max_llm_retries", 0},
                                                  {"max_tokens", cloudResponseLimit(settings.Model)},
                                                  {"max_tool_iterations", 6}}}}},
                {"model_list", Json::array({model})},
                {"tools", tools}};
}

Json picoKeyFile(const std::string& apiKey) {
    // An empty key must become [] and not [""], which would list an empty string as a key.
    Json keys = apiKey.empty() ? Json::array() : Json::array({apiKey});
    return Json{{"channel_list", Json::object()},
                {"model_list", Json{{std::string(kPicoModelName) + ":0", Json{{"api_keys", keys}}}}},
                {"web", Json::object()},
                {"skills", Json{{"registries", Json::object()}}}};
}

std::string picoFileText(const Json& value) { return storedJson(sortedKeys(value)); }

Expected<void> applyPicoCredentialWith(Drive& drive, const std::string& apiKey, const PicoManifest& manifest) {
    if (!usableHere(manifest)) return {};
    auto program = runtimeResourcePath(drive.root(), manifest.path);
    if (!program) return passOn(program);
    if (auto kind = platform::lookupNoFollow(*program); kind && *kind == platform::EntryKind::Missing) return {};
    auto workspace = preparePicoWorkspace(drive);
    if (!workspace) return passOn(workspace);
    auto settings = selectedModel(drive);
    if (!settings) return passOn(settings);
    // With the custom source the caller's key is ignored even when the user's own is empty; the
    // key file then gets an empty list.
    const std::string& key = settings->Source == "custom" ? settings->APIKey : apiKey;
    auto config = replaceLocalFile(drive, {"data", "pico", "config.json"},
                                   picoFileText(picoConfigForModel(*workspace, *settings, cloudConfig())),
                                   {kMaxPicoFileBytes, kPicoFileOversize});
    // Leaving here keeps the key file as it was when the configuration could not be replaced.
    if (!config) return config;
    // Only this file passes keyFileSecrets, because the configuration holds no key. The content is
    // JSON despite the file's name, which YAML 1.2 accepts.
    return replaceLocalFile(drive, {"data", "pico", ".security.yml"}, picoFileText(picoKeyFile(key)),
                            {kMaxPicoFileBytes, kPicoFileOversize, keyFileSecrets});
}

Expected<void> applyPicoCredential(Drive& drive, const std::string& apiKey) {
    return applyPicoCredentialWith(drive, apiKey, picoManifest());
}

}  // namespace tamrik
