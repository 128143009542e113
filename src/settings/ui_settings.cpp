/*
 * Keeps the interface language in a small record on the drive and picks the language a model
 * answers in. Reads and saves take the drive's uiSettingsLock first; a save also locks the file,
 * then loads the current record, compares revisions and writes, so the comparison still holds when
 * the file is replaced. The inner save relies on its caller for both locks.
 */
#include "settings/ui_settings.h"


#include "core/record_reader.h"
#include "core/utf8.h"
#include "drive/record_lock.h"
#include "drive/stored_record.h"
#include "drive/unique_id.h"

namespace tamrik {
namespace {

const StoredRecord kUISettingsRecord{
    .path = {"data", "settings", "ui.json"},
    .maxBytes = 4096,
    .unreadable = {ErrorKind::IO, "error.ui_settings.unreadable", "无法读取界面语言设置"},
    .damaged = {ErrorKind::Damaged, "error.ui_settings.damaged", "界面语言设置损坏，原文件已保留"},
};

// The match is exact, so "en-US" or "EN" is refused.
bool isSupportedLanguage(const std::string& language) {
    return language == "auto" || language == "zh-CN" || language == "en";
}

// The stored record onto the defaults, which must then name a revision and a known language.
bool decodeUISettingsOnto(std::string_view bytes, UISettings& settings) {
    bool readable = readStoredRecord(bytes, kUISettingsRecord.maxBytes, [&settings](RecordReader& fields) {
        fields.text("revision", settings.revision);
        fields.text("language", settings.language);
    });
    // A record that parses but names an unknown language is treated like one that does not parse.
    return readable && !settings.revision.empty() && isSupportedLanguage(settings.language);
}

Expected<UISettings> save(Drive& drive, const UISettings& current, const Json& input) {
    // Checked before the language, so an outdated form gets the conflict even when it asks for the
    // language already stored.
    if (inputText(input, "expected_revision") != current.revision) return fail(ErrorKind::Conflict, "error.ui_settings.revision", "界面语言设置已变化，请刷新后重试");
    std::string language = inputText(input, "language");
    if (!isSupportedLanguage(language)) return fail(ErrorKind::InvalidInput, "error.ui_settings.language", "仅支持简体中文、English 或自动选择");
    // An unchanged choice is not written and keeps its revision, so other open forms stay valid.
    if (language == current.language) return current;
    auto revision = uniqueID(drive.clock());
    if (!revision) return passOn(revision);
    UISettings saved{*revision, language};
    auto written = saveRecord(drive, kUISettingsRecord, storedJson(toJson(saved)));
    if (!written) return passOn(written);
    return saved;
}

}  // namespace

Json toJson(const UISettings& settings) {
    return Json{{"revision", settings.revision}, {"language", settings.language}};
}

// Takes no lock; the functions below hold uiSettingsLock around it.
Expected<UISettings> loadUISettings(const Drive& drive) {
    return loadRecord(drive, kUISettingsRecord, UISettings{}, decodeUISettingsOnto);
}

Expected<UISettings> uiSettingsGet(Drive& drive) {
    MutexLock lock(drive.uiSettingsLock());
    return loadUISettings(drive);
}

Expected<UISettings> uiSettingsSave(Drive& drive, const Json& input) {
    MutexLock lock(drive.uiSettingsLock());
    // A save holds the file against other processes from its read to its replace.
    auto held = lockRecord(drive.root(), kUISettingsRecord.path);
    if (!held) return passOn(held);
    auto current = loadUISettings(drive);
    if (!current) return current;
    return save(drive, *current, input);
}

std::string requestLanguage(Drive& drive, const Json& input) {
    std::string locale = inputText(input, "locale");
    // A usable locale answers without the lock or the file. Others, "auto" included, fall through
    // to the stored choice.
    if (locale == "en" || locale == "zh-CN") return locale;
    MutexLock lock(drive.uiSettingsLock());
    auto settings = loadUISettings(drive);
    // A failed load is not reported: like a stored "auto", it gives "zh-CN", so a damaged file
    // does not stop a request.
    return settings && settings->language == "en" ? "en" : "zh-CN";
}

}  // namespace tamrik
