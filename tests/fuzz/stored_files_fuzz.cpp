// The readers of the files Tamrik keeps on the drive, which may be damaged or edited by hand. The
// first byte picks the file, the rest is its content. The reader runs, and the action that would
// write the file next runs after it; when the stored file could not be read, that write must be
// refused and the file must still hold what it held. A file that reads but fails validation is not
// damaged: a valid save may replace it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "chat/chat_actions.h"
#include "chat/chat_session.h"
#include "cloud/wallet.h"
#include "fuzz/fuzz_support.h"
#include "inspect/reports.h"
#include "settings/model_settings.h"
#include "settings/ui_settings.h"

using namespace tamrik;

namespace {

const std::string kChatID = "0123abcd-0000-4000-8000-00000000cafe";

struct StoredFile {
    const char* path;
    // Reads the file, then tries the write that follows; whether that write may replace the file.
    bool (*run)(const Context& context, Drive& drive);
};

bool chat(const Context& context, Drive& drive) {
    ChatActions none;
    (void)chatList(drive);
    auto session = loadChat(drive, kChatID);
    if (session) (void)replyJson(toJson(*session));
    Json send = {{"session_id", kChatID}, {"expected_version", session ? session->version : 0}, {"message", "/help"}};
    (void)chatSend(context, drive, send, none);
    return session.has_value();
}

bool wallet(const Context&, Drive& drive) {
    auto state = loadWallet(drive);
    if (state) (void)replyJson(toJson(plainView(*state, {})));
    (void)walletKey(drive);
    (void)walletReset(drive, {{"confirmed", true}, {"backed_up", true}});
    return state.has_value();
}

bool modelSettings(const Context&, Drive& drive) {
    auto loaded = loadModelSettings(drive);
    (void)modelSettingsGet(drive);
    Json save = {{"expected_revision", loaded ? loaded->Revision : "initial"}, {"source", "cloud"}, {"model", "m"}};
    (void)modelSettingsSave(drive, save);
    return loaded.has_value() || loaded.error().kind == ErrorKind::InvalidInput;
}

bool uiSettings(const Context&, Drive& drive) {
    auto loaded = loadUISettings(drive);
    if (loaded) (void)replyJson(toJson(*loaded));
    (void)requestLanguage(drive, Json::object());
    Json save = {{"expected_revision", loaded ? loaded->revision : "initial"}, {"language", "en"}};
    (void)uiSettingsSave(drive, save);
    return loaded.has_value();
}

bool reports(const Context&, Drive& drive) {
    auto listed = listReports(drive.root());
    if (listed) (void)replyJson(*listed);
    return true;  // nothing writes a stored report again
}

const StoredFile kFiles[] = {
    {"data/chat/0123abcd-0000-4000-8000-00000000cafe.json", chat},
    {"data/wallet/device.json", wallet},
    {"data/settings/model.json", modelSettings},
    {"data/settings/ui.json", uiSettings},
    {"data/reports/20260101-120000-0001.json", reports},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::keepTrafficLocal();
    if (size == 0) return 0;
    testing::TempDrive& drive = fuzzing::fuzzDrive();
    std::error_code ignored;
    std::filesystem::remove_all(drive.root() / "data", ignored);

    const StoredFile& file = kFiles[data[0] % std::size(kFiles)];
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    drive.write(file.path, content);
    Context context = Context::background().withTimeout(std::chrono::seconds(30));
    bool replaceable = file.run(context, drive);
    context.cancel();
    if (!replaceable && drive.read(file.path) != content) std::abort();  // a damaged file was replaced
    return 0;
}
