/*
 * Reads, checks, saves and tries out the choice of model service. Reads go through
 * readStoredSettings, which keeps a decodable but invalid record together with its error, so that
 * the settings form can show it while loadModelSettings refuses it. Save and test share
 * checkedCandidate, which compares the revision, merges the input and validates the result; save
 * then writes it under a new revision, and the test sends it to the service instead. The key is
 * written to the file but leaves through view only as a yes or no.
 */
#include "settings/model_settings.h"

#include <optional>

#include "cloud/cloud_client.h"
#include "cloud/cloud_models.h"
#include "cloud/wallet.h"
#include "core/message_json.h"
#include "core/record_reader.h"
#include "core/text.h"
#include "core/utf8.h"
#include "drive/record_lock.h"
#include "drive/stored_record.h"
#include "drive/unique_id.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = 65536;
const PathElements kSettingsFile = {"data", "settings", "model.json"};
// Used both to offer the tool and to recognise the call in the reply; the prompt in testConnection
// spells the name out, so the two must change together.
constexpr const char* kProbeTool = "connection_check";

// ModelSettings leaves Model empty, which validation refuses, so the default choice has to fill it
// in.
ModelSettings defaults() { return {.Model = cloudConfig().Preferred}; }

// The explicit length 3 keeps the NUL in the search set; without it the string would end after the
// line feed.
bool hasLineBreakOrNul(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Decodes onto `settings`; a control character in the key, which goes into a request header,
// makes the file invalid too.
bool decodeSettingsOnto(std::string_view bytes, ModelSettings& settings) {
    return readStoredRecord(bytes, kMaxFileBytes, [&settings](RecordReader& fields) {
        fields.text("revision", settings.Revision);
        fields.text("source", settings.Source);
        fields.text("model", settings.Model);
        fields.text("base_url", settings.BaseURL);
        fields.credential("api_key", settings.APIKey);
    });
}

// The key a version of the settings file holds: a backup holding the only copy of one is kept.
std::vector<std::string> settingsSecrets(std::string_view bytes) {
    // A plain ModelSettings is enough here, as nothing but the key is used; bytes that do not
    // decode yield no secrets.
    ModelSettings settings;
    if (!decodeSettingsOnto(bytes, settings)) return {};
    return {settings.APIKey};
}

const StoredRecord kSettingsRecord{
    .path = kSettingsFile,
    .maxBytes = kMaxFileBytes,
    .unreadable = {ErrorKind::IO, "error.model_settings.unreadable", "无法读取本盘模型设置"},
    .damaged = {ErrorKind::Damaged, "error.model_settings.damaged", "模型设置损坏，已保留原文件，请从本盘备份恢复"},
    .secretsOf = settingsSecrets,
};

// The form for the file, with the key in clear. Keep it apart from view, whose result goes back to
// the caller of get and save.
Json stored(const ModelSettings& settings) {
    Json json = {{"revision", settings.Revision},
                 {"source", settings.Source},
                 {"model", settings.Model},
                 {"base_url", settings.BaseURL}};
    if (!settings.APIKey.empty()) json["api_key"] = settings.APIKey;
    return json;
}

Json view(const ModelSettings& settings) {
    return {{"revision", settings.Revision},
            {"source", settings.Source},
            {"model", settings.Model},
            {"base_url", settings.BaseURL},
            {"has_api_key", !settings.APIKey.empty()},
            {"portable", true}};
}

// The form's values over the loaded record; the stored key follows only an unchanged custom address.
ModelSettings candidate(const ModelSettings& loaded, const Json& input) {
    // Starts from the loaded record so that the revision and, where allowed, the key carry over. A
    // source other than the two known ones is left as it came, for validateModelSettings to
    // refuse.
    ModelSettings next = loaded;
    next.Source = inputText(input, "source");
    next.Model = trimSpace(inputText(input, "model"));
    next.BaseURL = trimSpace(inputText(input, "base_url"));
    while (next.BaseURL.ends_with('/')) next.BaseURL.pop_back();
    if (next.Source == "cloud") {
        // The cloud address and key come from cloudConfig and the wallet at the time of use, so
        // switching to the cloud drops the custom ones for good once saved.
        next.BaseURL.clear();
        next.APIKey.clear();
        if (next.Model.empty()) next.Model = cloudConfig().Preferred;
    } else if (next.Source == "custom") {
        // The order of these three lines matters. A changed address first drops the old key, so it
        // is not sent to a different service; then a key typed in the same input is taken; a
        // confirmed clear comes last and wins over both. Trailing slashes are already gone from
        // next.BaseURL, so adding one to the stored address does not count as a change.
        if (loaded.Source != "custom" || loaded.BaseURL != next.BaseURL) next.APIKey.clear();
        // An empty field means "keep the key", since the form is told only has_api_key and cannot
        // send the key back.
        if (std::string key = inputText(input, "api_key"); !key.empty()) next.APIKey = trimSpace(key);
        if (inputConfirmed(input, "clear_api_key")) next.APIKey.clear();
    }
    return next;
}

Expected<Json> save(Drive& drive, ModelSettings settings) {
    auto revision = uniqueID(drive.clock());
    if (!revision) return passOn(revision);
    // Each save gets a new revision, so a form opened before it fails the comparison in
    // checkedCandidate instead of overwriting this one.
    settings.Revision = *revision;
    auto written = saveRecord(drive, kSettingsRecord, storedJson(stored(settings)));
    if (!written) return passOn(written);
    return view(settings);
}

// Looks for choices[].message.tool_calls[].function.name equal to the probe's name. The reply
// comes from an outside service, so the shape is checked at each level, and a part of another type
// is skipped rather than failing the search; one matching call in one choice is enough.
bool namesProbeTool(const Json& reply) {
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array()) return false;
    for (const Json& choice : *choices) {
        const Json* calls = choice.is_object() && choice.contains("message") && choice["message"].is_object()
                                ? &choice["message"]
                                : nullptr;
        if (!calls || !calls->contains("tool_calls") || !(*calls)["tool_calls"].is_array()) continue;
        for (const Json& call : (*calls)["tool_calls"]) {
            if (!call.is_object() || !call.contains("function") || !call["function"].is_object()) continue;
            const Json& function = call["function"];
            if (function.contains("name") && function["name"] == kProbeTool) return true;
        }
    }
    return false;
}

// One chat request that asks the model to call a harmless tool; nothing is stored.
Expected<Json> testConnection(const Context& context, Drive& drive, const ModelSettings& settings) {
    std::string key = settings.APIKey;
    std::string base = settings.BaseURL;
    if (settings.Source == "cloud") {
        // The settings hold no key for the cloud, so a drive whose wallet key cannot be read fails
        // here, before a request is sent.
        auto walletCredential = walletKey(drive);
        if (!walletCredential) return passOn(walletCredential);
        key = *walletCredential;
        base = cloudConfig().API + "/v1";
    }
    Json tool = {{"type", "function"},
                 {"function",
                  {{"name", kProbeTool},
                   {"description", "Test the connection without performing any operation"},
                   {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}}};
    Json body = {{"model", settings.Model},
                 {"messages", Json::array({{{"role", "user"},
                                            {"content", "Call connection_check once. This is a connection test."}}})},
                 {"max_tokens", cloudResponseLimit(settings.Model)},
                 {"stream", false},
                 {"tools", Json::array({tool})}};
    auto reply = remoteJSON(context, base, "/chat/completions", CloudMethod::Post, key, body);
    if (!reply) return fail(ErrorKind::OutsideService, "error.model_settings.test_failed", "模型连接测试未通过：{detail}", detailOf(reply.error()));
    // A service that answers in plain text is reachable but cannot drive tools, so it gets an
    // error of its own, apart from a failed connection.
    if (!namesProbeTool(*reply))
        return fail(ErrorKind::OutsideService, "error.model_settings.no_tool_call",
                    "服务已响应，但模型未完成工具调用测试；请检查模型是否支持 function calling");
    Json passed = {{"connected", true}, {"tools_supported", true}, {"model", settings.Model}};
    putWording(passed, "note", wordingOf("text.model_settings.test_passed", "模型连接与工具调用测试通过；尚未保存设置。"));
    return passed;
}

// The path part of an address that serviceURL accepted.
std::string urlPath(const std::string& url) {
    std::size_t authority = url.find("//");
    std::size_t slash = authority == std::string::npos ? std::string::npos : url.find('/', authority + 2);
    return slash == std::string::npos ? std::string() : url.substr(slash);
}

// The stored record over the defaults, and why it fails validation when it does: such a record
// still names the revision that a valid save replaces.
struct StoredSettings {
    ModelSettings settings;
    std::optional<Error> invalid;
};

Expected<StoredSettings> readStoredSettings(const Drive& drive) {
    auto settings = loadRecord(drive, kSettingsRecord, defaults(), decodeSettingsOnto);
    if (!settings) return passOn(settings);
    StoredSettings stored{*settings};
    // A failed validation is kept as data, not returned as an error; only a record that cannot be
    // loaded fails the call.
    auto valid = validateModelSettings(settings->Revision, settings->Source, settings->Model, settings->BaseURL,
                                       settings->APIKey);
    if (!valid) stored.invalid = valid.error();
    return stored;
}

// The stored settings with the input's changes, once the input names the stored revision and the
// result is valid. Callers hold the settings lock.
Expected<ModelSettings> checkedCandidate(const Drive& drive, const Json& input) {
    auto loaded = readStoredSettings(drive);
    if (!loaded) return passOn(loaded);
    // Compared before anything is merged. With no stored file the revision is "initial", which the
    // first save must name. loaded->invalid is not consulted, since only the merged result has to
    // be valid.
    if (inputText(input, "expected_revision") != loaded->settings.Revision)
        return fail(ErrorKind::Conflict, "error.model_settings.revision", "模型设置已变化，请重新打开设置后再保存或测试");
    ModelSettings next = candidate(loaded->settings, input);
    auto valid = validateModelSettings(next.Revision, next.Source, next.Model, next.BaseURL, next.APIKey);
    if (!valid) return passOn(valid);
    return next;
}

}  // namespace

// Takes no lock itself; selectedModel is the variant that does.
Expected<ModelSettings> loadModelSettings(const Drive& drive) {
    auto stored = readStoredSettings(drive);
    if (!stored) return passOn(stored);
    if (stored->invalid) return std::unexpected(*stored->invalid);
    return stored->settings;
}

// The revision is accepted but not checked. These same rules apply to stored records and to form
// input, so tightening one also makes files saved earlier invalid.
Expected<void> validateModelSettings(const std::string&, const std::string& source, const std::string& model,
                                     const std::string& baseURL, const std::string& apiKey) {
    if (source != "cloud" && source != "custom") return fail(ErrorKind::InvalidInput, "error.model_settings.source", "请选择Tamrik云或自带 API");
    // The limit counts bytes, not characters: 66 three-byte characters make 198 and pass, 67 make
    // 201 and fail.
    if (model.empty() || model.size() > 200 || hasLineBreakOrNul(model)) return fail(ErrorKind::InvalidInput, "error.model_settings.model", "请填写有效模型 ID");
    // Any control character, not only line breaks: a stored key with one reads as damaged.
    if (apiKey.size() > 8192 || hasControlCharacter(apiKey)) return fail(ErrorKind::InvalidInput, "error.model_settings.api_key", "API Key 格式无效");
    // From here on only the custom address is checked; the cloud does not use BaseURL.
    if (source != "custom") return {};
    if (!serviceURL(baseURL, "")) return fail(ErrorKind::InvalidInput, "error.model_settings.address",
                                               "服务地址须为 HTTPS，或本机 localhost / 127.0.0.1 的 HTTP 地址");
    // testConnection appends "/chat/completions" to the base, so an address that already ends with
    // it would get it twice.
    if (urlPath(baseURL).ends_with("/chat/completions"))
        return fail(ErrorKind::InvalidInput, "error.model_settings.base_address",
                    "请填写 API 基础地址（通常以 /v1 结尾），不要包含 /chat/completions");
    return {};
}

Expected<Json> modelSettingsGet(Drive& drive) {
    MutexLock lock(drive.modelSettingsLock());
    auto loaded = readStoredSettings(drive);
    if (!loaded) return passOn(loaded);
    // A stored record that fails validation opens the form on what it holds, with the reason, so
    // that a valid save can replace it; nothing else uses it.
    Json shown = view(loaded->settings);
    if (loaded->invalid) putWording(shown, "problem", wordingOf(*loaded->invalid));
    return shown;
}

Expected<Json> modelSettingsSave(Drive& drive, const Json& input) {
    MutexLock lock(drive.modelSettingsLock());
    // A save holds the file against other processes from its read to its replace.
    auto held = lockRecord(drive.root(), kSettingsFile);
    if (!held) return passOn(held);
    auto next = checkedCandidate(drive, input);
    if (!next) return passOn(next);
    return save(drive, *next);
}

Expected<Json> modelSettingsTest(const Context& context, Drive& drive, const Json& input) {
    // The lambda ends the lock's scope before testConnection, so a slow service does not block
    // other users of the settings. Nothing is written, so the lock against other processes is not
    // taken.
    auto next = [&] {
        MutexLock lock(drive.modelSettingsLock());
        return checkedCandidate(drive, input);
    }();
    if (!next) return passOn(next);
    return testConnection(context, drive, *next);
}

Expected<ModelSettings> selectedModel(Drive& drive) {
    MutexLock lock(drive.modelSettingsLock());
    return loadModelSettings(drive);
}

}  // namespace tamrik
