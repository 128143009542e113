/*
 * Keeps the cloud wallet's key in one JSON file on the drive and carries out the wallet actions
 * against the service. Most actions pass through withWallet, which takes the locks, loads the
 * state and hands it to a single step; ensureWallet takes the wallet lock itself, then settles,
 * binds or just queries. A rotation is stored as pending before it is committed, so a later call
 * can finish one that was interrupted. Once a key is saved it goes to the credential hook, and the
 * usual answer is a view with a masked key and a live balance.
 */
#include "cloud/wallet.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>

#include "cloud/cloud_client.h"
#include "cloud/credential_hook.h"
#include "core/message_json.h"
#include "core/record_reader.h"
#include "core/text.h"
#include "core/utf8.h"
#include "drive/record_lock.h"
#include "drive/backups.h"
#include "drive/stored_record.h"
#include "platform/browser.h"
#include "platform/http_client.h"

#ifndef TAMRIK_WALLET_KEY_PREFIX
#error "the build sets the cloud service's key prefix"
#endif

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// Bounds the bind and a view's balance query separately, so binding and then querying can take up
// to 9 + 9 = 18 seconds unless the caller's own deadline comes sooner.
constexpr auto kLiveTimeout = std::chrono::seconds(9);
constexpr auto kRechargeCheckTimeout = std::chrono::seconds(10);
const PathElements kWalletFile = {"data", "wallet", "device.json"};
constexpr std::size_t kMaxFileBytes = 65536;

Wording backupNoSignup() { return wordingOf("text.wallet.backup_no_signup", "凭证就是钱包，请自行备份；无需注册"); }

const Wording kUnsynced = wordingOf("text.wallet.unsynced", "钱包已保存，原生引擎配置暂未同步");

// Held against other processes on the drive by whatever replaces the wallet file, from its read to
// its replace (a new wallet's bind: from the check that none was stored meanwhile), so that two of
// them never keep different wallets. Waiting is bounded: every holder's requests to the service
// have time-outs.
Expected<RecordLock> lockWalletFile(const fs::path& root) { return lockRecord(root, kWalletFile); }

// Without a hook this counts as success, so no caller has to ask whether one is set. An empty key
// is what a reset passes to unset the credential.
Expected<void> applyCredential(Drive& drive, const std::string& key) {
    if (!picoCredentialHook) return {};
    return picoCredentialHook(drive, key);
}

// The stored object onto the empty state. Every field is a key or names one, and keys go into
// request headers, so a control character in any of them makes the file damaged.
bool decodeWalletOnto(std::string_view bytes, WalletState& state) {
    return readStoredRecord(bytes, kMaxFileBytes, [&state](RecordReader& fields) {
        fields.credential("apiKey", state.APIKey);
        fields.credential("walletId", state.WalletID);
        fields.credential("pendingKey", state.PendingKey);
        fields.credential("pendingKind", state.PendingKind);
        fields.credential("pendingFrom", state.PendingFrom);
    });
}

// The keys a version of the wallet file holds: a backup holding the only copy of one is kept.
std::vector<std::string> walletSecrets(std::string_view bytes) {
    // Bytes that do not decode name no keys. Unset fields come back as empty strings, and the
    // wallet id is left out because it is not a key.
    WalletState state;
    if (!decodeWalletOnto(bytes, state)) return {};
    return {state.APIKey, state.PendingKey, state.PendingFrom};
}

const StoredRecord kWalletRecord{
    .path = kWalletFile,
    .maxBytes = kMaxFileBytes,
    .unreadable = {ErrorKind::IO, "error.wallet.unreadable", "无法读取本盘钱包；工具仍可使用"},
    .damaged = kWalletDamaged,
    .secretsOf = walletSecrets,
};

// Empty fields are left out, so the empty state that a reset saves is encoded as {}.
Json encode(const WalletState& state) {
    Json json = Json::object();
    // The first entry spells out std::pair to fix the list's element type; the bare braces after
    // it could not be deduced alone.
    for (auto [key, field] : {std::pair{"apiKey", &state.APIKey},
                              {"walletId", &state.WalletID},
                              {"pendingKey", &state.PendingKey},
                              {"pendingKind", &state.PendingKind},
                              {"pendingFrom", &state.PendingFrom}})
        if (!field->empty()) json[key] = *field;
    return json;
}

// The row of dots has a fixed length and so does not tell how long the key is: "ab12cd34" becomes
// "••••••••cd34". Below 8 bytes the last four would be more than half the key, so a fixed text
// stands in for it.
std::string maskKey(const std::string& key) {
    if (key.empty()) return {};
    if (key.size() < 8) return "已保存凭证";
    return "••••••••" + key.substr(key.size() - 4);
}

// Lengths from 12 to 256 bytes pass, prefix included. This is only a check of form; whether the
// service knows the key is found out by validateWallet.
bool validAdoptedKey(const std::string& key) {
    constexpr std::string_view prefix = TAMRIK_WALLET_KEY_PREFIX;
    return key.starts_with(prefix) && key.size() >= 12 && key.size() <= 256 && key.find(' ') == std::string::npos &&
           !hasControlCharacter(key);
}

// Go's url.QueryEscape: unreserved bytes stay, a space is "+", everything else %XX.
std::string queryEscape(const std::string& text) {
    // A slash, 0x2F, has the halves 2 and 15 and becomes "%2F"; a plus sign becomes "%2B", so it
    // cannot be read back as a space.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    // Unsigned, because a negative char would be undefined for isalnum and a wrong index into
    // kHex.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            escaped += static_cast<char>(c);
        else if (c == ' ')
            escaped += '+';
        else
            escaped += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return escaped;
}

// POSTs one device call (never with a key) and reads the string `field` of its answer.
Expected<std::string> deviceCall(const Context& context, const std::string& path, const Json& body,
                                 const char* field) {
    auto answer = remoteJSON(context, cloudConfig().API, path, CloudMethod::Post, "", body);
    if (!answer) return passOn(answer);
    return answerString(*answer, field);
}

// What the service issued, not yet checked for empty values or control characters; bindNewWallet
// does that before saving.
struct Bound {
    std::string apiKey;
    std::string walletID;
};

// The body holds fixed values only and an empty hardware hint. An answer lacking either the key or
// the id is malformed as a whole, so half a wallet is never returned.
Expected<Bound> bindDevice(const Context& context) {
    Json body = {{"hwHint", ""}, {"platform", "windows"}, {"channel", "tamrik-maintenance-usb"}};
    auto answer = remoteJSON(context, cloudConfig().API, "/device/bind", CloudMethod::Post, "", body);
    if (!answer) return passOn(answer);
    auto key = answerString(*answer, "apiKey");
    auto id = answerString(*answer, "walletId");
    if (!key || !id) return fail(kCloudMalformed);
    return Bound{*key, *id};
}

// Runs under the wallet lock that ensureWallet took. A failure up to and including the save
// returns the view of the empty state, with the reason as its note.
WalletView bindNewWallet(const Context& context, Drive& drive) {
    auto bound = bindDevice(context.withTimeout(kLiveTimeout));
    if (!bound) return plainView({}, wordingOf("text.wallet.offline", "联网后自动获取设备钱包；本地维护工具可继续使用"));
    // A key that could not be read back (a control character makes the file damaged) is none.
    if (bound->apiKey.empty() || bound->walletID.empty() || hasControlCharacter(bound->apiKey) ||
        hasControlCharacter(bound->walletID))
        return plainView({}, wordingOf("text.wallet.bind_incomplete", "钱包服务响应不完整，未保存"));
    WalletState state{.APIKey = bound->apiKey, .WalletID = bound->walletID};
    const Wording notSaved = wordingOf("text.wallet.not_saved", "U 盘不可写，未完成钱包保存；工具仍可使用");
    // Locked only now, so that a bind that fails leaves the drive as it was. Another process may
    // have bound a wallet meanwhile: the drive keeps that one, and this process uses it too.
    auto held = lockWalletFile(drive.root());
    if (!held) return plainView({}, notSaved);
    if (auto stored = loadWallet(drive); stored && !stored->APIKey.empty()) {
        if (!applyCredential(drive, stored->APIKey)) return plainView(*stored, kUnsynced);
        return queryWallet(context, backupNoSignup(), *stored);
    }
    // Saved before the hook runs, so the hook is not given a key the drive failed to keep. If the
    // hook then fails, the wallet stays and only the note tells of it.
    if (!saveWallet(drive, state)) return plainView({}, notSaved);
    if (!applyCredential(drive, state.APIKey)) return plainView(state, kUnsynced);
    return queryWallet(context, wordingOf("text.wallet.created", "新钱包已创建；余额以实时查询为准，可充值或填入已有钱包"),
                       state);
}

// The one action whose answer holds the whole key. A missing confirmation and a missing wallet get
// the same refusal.
Expected<Json> copyKey(const WalletState& state, const Json& input) {
    if (!inputConfirmed(input, "confirmed") || state.APIKey.empty()) return fail(ErrorKind::Refused, "error.wallet.confirm_copy", "请主动选择备份钱包凭证");
    return Json{{"api_key", state.APIKey}};
}

// The wallet an adoption asks for: a key the user typed, or one the backups kept, with its id.
Expected<WalletState> adoptedWallet(const Drive& drive, const Json& input) {
    // A backup name takes precedence: when one is given, `api_key` is not looked at, even if the
    // name matches nothing.
    if (std::string backup = inputText(input, "backup"); !backup.empty()) {
        // The name is only compared with the listed backups, never used as a path. The list
        // belongs to this loop, so its strings can be moved out.
        for (EarlierWallet& earlier : earlierWallets(drive))
            if (earlier.backup == backup) return WalletState{.APIKey = std::move(earlier.APIKey), .WalletID = std::move(earlier.walletID)};
        return fail(ErrorKind::NotFound, "error.wallet.no_earlier", "本盘备份中没有这个以前的钱包");
    }
    // Trimmed before the check, because validAdoptedKey refuses a space anywhere in the key.
    std::string key = trimSpace(inputText(input, "api_key"));
    if (!validAdoptedKey(key)) return fail(ErrorKind::InvalidInput, "error.wallet.bad_key", "请输入有效的钱包凭证");
    // The id of a typed key is unknown and stays empty, so views of this wallet carry no
    // wallet_id.
    return WalletState{.APIKey = std::move(key)};
}

// Nothing on the drive changes until the service has answered for the key, so a mistyped key or a
// lost connection leaves the stored wallet in place.
Expected<Json> adopt(const Context& context, Drive& drive, const WalletState& state, const Json& input) {
    // Saving replaces the whole state, pending fields included, and would drop a new key that the
    // service has already issued.
    if (!state.PendingKey.empty()) return fail(ErrorKind::Conflict, "error.wallet.pending", "请先完成未结束的钱包操作");
    auto adopted = adoptedWallet(drive, input);
    if (!adopted) return passOn(adopted);
    const std::string& key = adopted->APIKey;
    auto balance = validateWallet(context, key);
    if (!balance) return passOn(balance);
    auto saved = saveWallet(drive, *adopted);
    if (!saved) return passOn(saved);
    if (!applyCredential(drive, key)) return toJson(queryWallet(context, kUnsynced, *adopted));
    return toJson(queryWallet(context, wordingOf("text.wallet.adopted", "已使用已有钱包；余额没有搬动"), *adopted));
}

// Takes no context because it asks the service nothing: only the credential and the file on the
// drive are cleared.
Expected<Json> reset(Drive& drive, const WalletState& state, const Json& input) {
    if (!inputConfirmed(input, "confirmed") || !inputConfirmed(input, "backed_up"))
        return fail(ErrorKind::Refused, "error.wallet.confirm_reset", "先备份凭证，再确认移除；旧余额不会进入新钱包");
    if (!state.PendingKey.empty()) return fail(ErrorKind::Conflict, "error.wallet.pending_reset", "有未完成的钱包操作，不能移除");
    // The hook goes first, so its failure leaves the file untouched. If the save fails after it,
    // the wallet is still stored and the next ensureWallet hands its key to the hook again.
    auto unset = applyCredential(drive, "");
    if (!unset) return passOn(unset);
    auto saved = saveWallet(drive, {});
    if (!saved) return passOn(saved);
    return toJson(plainView({}, wordingOf("text.wallet.removed", "本盘钱包已移除；服务端钱包、凭证和余额保留")));
}

// Works in two stages: get a new key and store it as pending, then let settleWallet commit it.
// `state` is a copy so that the pending fields can be filled in here.
Expected<Json> rotate(const Context& context, Drive& drive, WalletState state, const Json& input) {
    if (!inputConfirmed(input, "confirmed")) return fail(ErrorKind::Refused, "error.wallet.confirm_rotate", "换一把会使旧凭证失效，请明确确认");
    if (state.APIKey.empty()) return fail(ErrorKind::NotFound, "error.wallet.none", "当前没有钱包");
    // A rotation already pending is resumed with its stored key instead of asking the service for
    // another.
    if (state.PendingKey.empty()) {
        auto issued = deviceCall(context, "/device/rotate", Json{{"currentKey", state.APIKey}}, "apiKey");
        if (!issued) return passOn(issued);
        if (issued->empty() || hasControlCharacter(*issued)) return fail(ErrorKind::OutsideService, "error.wallet.rotate_incomplete", "轮换响应不完整");
        // Written to the drive before any commit is sent. If the program stops in between, the
        // file holds both keys and the next ensureWallet or rotation carries on; if this save
        // fails, no commit follows.
        state.PendingKey = *issued;
        state.PendingKind = "rotate";
        state.PendingFrom = state.APIKey;
        auto saved = saveWallet(drive, state);
        if (!saved) return passOn(saved);
    }
    SettledWallet settled = settleWallet(context, drive, state);
    if (settled.error) return std::unexpected(*settled.error);
    if (settled.credentialUnsynced) return toJson(queryWallet(context, kUnsynced, settled.state));
    return toJson(
        queryWallet(context, wordingOf("text.wallet.rotated", "已换一把；余额仍在同一钱包，旧凭证已失效"), settled.state));
}

// `payment_made` is false in both answers, since opening or probing the page tells nothing about a
// payment.
Expected<Json> recharge(const Context& context, const WalletState& state, const Json& input) {
    if (state.APIKey.empty()) return fail(ErrorKind::NotFound, "error.wallet.none_to_recharge", "请联网获取钱包或填入已有钱包");
    auto page = serviceURL(cloudConfig().Pay, "/recharge");
    if (!page) return passOn(page);
    // Escaped because a character such as "&" or "#" in the key would otherwise end the parameter
    // early.
    std::string address = *page + "?key=" + queryEscape(state.APIKey);
    // Probes the page without opening a browser and passes on the HTTP status as it came; only a
    // request without an answer is an error.
    if (inputConfirmed(input, "check_only")) {
        auto answer = platform::sendHttpRequest(
            context, {.method = "GET", .url = address, .timeout = kRechargeCheckTimeout, .keepAlive = false});
        if (!answer) return fail(ErrorKind::OutsideService, "error.wallet.recharge_unreachable", "充值页面暂时无法连接");
        return Json{{"status", answer->status}, {"payment_made", false}};
    }
    // The opener gets a launch file that only this account can read, never the address with the key.
    platform::openBrowser(address);
    return Json{{"opened", true}, {"payment_made", false}};
}

// Chooses the locks withWallet takes and whether a damaged file stops the step.
enum class WalletUse {
    Read,
    Replace,             // holds the file against other processes from its read to its replace
    ReplaceEvenDamaged,  // the same, and a damaged file reads as the empty state: an adoption overrides it
};

// `backup` is the name walletAdopt accepts to take that wallet back; the key itself appears only
// masked.
Json toJson(const std::vector<EarlierWallet>& earlier) {
    Json list = Json::array();
    for (const EarlierWallet& wallet : earlier) {
        Json entry = {{"backup", wallet.backup}, {"masked_key", maskKey(wallet.APIKey)}, {"replaced_at", backupTime(wallet.backup)}};
        if (!wallet.walletID.empty()) entry["wallet_id"] = wallet.walletID;
        list.push_back(std::move(entry));
    }
    return list;
}

// A view answers with the earlier wallets beside it, still under the wallet lock, so that the
// list matches what the drive holds.
Expected<Json> withEarlierWallets(const Drive& drive, Expected<Json> view) {
    // The step has already run when this is called, so the backups are compared with the wallet it
    // left stored. A failed step passes through without a list.
    if (!view) return view;
    if (auto earlier = earlierWallets(drive); !earlier.empty()) (*view)["earlier_wallets"] = toJson(earlier);
    return view;
}

// Runs `step` on the stored wallet under the wallet lock.
Expected<Json> withWallet(Drive& drive, WalletUse use,
                          const std::function<Expected<Json>(const WalletState&)>& step) {
    // The wallet lock comes before the file lock, as in bindNewWallet; the opposite order in one
    // place could make two threads wait for each other. Both stay held while the step runs, its
    // requests included.
    MutexLock lock(drive.walletLock());
    std::optional<RecordLock> held;
    if (use != WalletUse::Read) {
        auto taken = lockWalletFile(drive.root());
        if (!taken) return passOn(taken);
        held.emplace(std::move(*taken));
    }
    auto state = loadWallet(drive);
    // Only damage is overridden. A file that could not be read may still hold a good wallet, so
    // that error stops an adoption too.
    if (!state && !(use == WalletUse::ReplaceEvenDamaged && state.error().kind == ErrorKind::Damaged))
        return passOn(state);
    // For an overridden damaged file the step sees the empty state, which has no pending key to
    // hold an adoption back.
    return step(state.value_or(WalletState{}));
}

}  // namespace

// Unknown values are left out, not sent as zero or empty: without `available_tokens` the balance
// is unknown, whereas 0 is a balance the service reported.
Json toJson(const WalletView& view) {
    Json json = {{"ready", view.ready}};
    if (!view.walletID.empty()) json["wallet_id"] = view.walletID;
    if (!view.maskedKey.empty()) json["masked_key"] = view.maskedKey;
    if (view.available) json["available_tokens"] = *view.available;
    if (view.used) json["used_tokens"] = *view.used;
    putWording(json, "note", view.note);
    json["pending"] = view.pending;
    if (!view.earlier.empty()) json["earlier_wallets"] = toJson(view.earlier);
    return json;
}

// Takes no lock of its own; the callers here already hold the wallet lock.
Expected<WalletState> loadWallet(const Drive& drive) { return loadRecord(drive, kWalletRecord, WalletState{}, decodeWalletOnto); }

// Replaces the whole record, so a field left empty in `state` is gone from the file. Whoever
// changes one field must carry the others over, as settleWallet does with the id.
Expected<void> saveWallet(Drive& drive, const WalletState& state) {
    return saveRecord(drive, kWalletRecord, storedJson(encode(state)));
}

std::vector<EarlierWallet> earlierWallets(const Drive& drive) {
    // When the stored file cannot be loaded, nothing counts as current and every key in a readable
    // backup is listed, which is what the user needs to recover from a damaged file.
    WalletState current = loadWallet(drive).value_or(WalletState{});
    std::vector<EarlierWallet> earlier;
    for (const EarlierVersion& version : earlierVersions(drive, kWalletRecord)) {
        WalletState state;
        // One unreadable backup is skipped and does not cost the user the rest of the list.
        if (!decodeWalletOnto(version.bytes, state)) continue;
        // A rotation's new key may be kept only in the backup of its pending state.
        for (const std::string& key : {state.APIKey, state.PendingKey}) {
            // Empty keys are dropped first, so an unset current.PendingKey can never match here.
            if (key.empty() || key == current.APIKey || key == current.PendingKey) continue;
            // The first backup seen with a key wins. With K3 stored and backups B3 {K2}, B2 {K1,
            // pending K2} and B1 {K1}, in that order, the result is K2 from B3 and K1 from B2.
            if (std::ranges::any_of(earlier, [&](const EarlierWallet& seen) { return seen.APIKey == key; })) continue;
            earlier.push_back({version.backup, key, state.WalletID});
        }
    }
    return earlier;
}

// Returns a copy for use after the lock is released, so a rotation may replace the key while the
// caller still works with it. During a pending rotation this is the old key.
Expected<std::string> walletKey(Drive& drive) {
    MutexLock lock(drive.walletLock());
    auto state = loadWallet(drive);
    if (!state) return passOn(state);
    if (state->APIKey.empty()) return fail(ErrorKind::NotFound, "error.wallet.none_for_cloud", "联网获取钱包，或填入已有钱包后再使用云端 AI");
    return state->APIKey;
}

// Takes the key as an argument because adoption and rotation test keys that are not yet the stored
// one.
Expected<Json> validateWallet(const Context& context, const std::string& key) {
    auto answer = remoteJSON(context, cloudConfig().API, "/api/usage/token/", CloudMethod::Get, key, std::nullopt);
    if (!answer) return passOn(answer);
    if (!answer->is_object()) return fail(kCloudMalformed);
    // Only an explicit false is a refusal; a missing or non-boolean `success` leaves the decision
    // to the balance check below.
    if (auto success = answer->find("success"); success != answer->end() && success->is_boolean() && !success->get<bool>())
        return fail(ErrorKind::Refused, "error.wallet.invalid", "钱包未通过只读验证");
    auto data = answer->find("data");
    // The balance may be wrapped or bare: {"data": {"total_available": 5}} and {"total_available":
    // 5} both yield the object holding 5.
    const Json& balance = data != answer->end() && data->is_object() ? *data : *answer;
    auto available = balance.find("total_available");
    // Zero passes as a real balance. A missing or non-numeric one is an error, so that a failed
    // query is not shown as an empty wallet.
    if (available == balance.end() || !available->is_number()) return fail(ErrorKind::OutsideService, "error.wallet.no_balance", "钱包响应缺少余额；未将查询失败当作零余额");
    return balance;
}

WalletView plainView(const WalletState& state, Wording note) {
    return {.ready = !state.APIKey.empty(),
            .walletID = state.WalletID,
            .maskedKey = maskKey(state.APIKey),
            .note = std::move(note),
            .pending = !state.PendingKey.empty()};
}

WalletView queryWallet(const Context& context, Wording note, const WalletState& state) {
    WalletView view = plainView(state, std::move(note));
    if (state.APIKey.empty()) return view;
    auto balance = validateWallet(context.withTimeout(kLiveTimeout), state.APIKey);
    // The view stays ready with its id and masked key, because a failed query says nothing against
    // the stored wallet; only the note is replaced.
    if (!balance) {
        view.note = wordingOf(balance.error());
        return view;
    }
    // validateWallet has made sure this number exists; `total_used` carries no such promise and is
    // checked here.
    view.available = (*balance)["total_available"];
    if (auto used = balance->find("total_used"); used != balance->end() && used->is_number()) view.used = *used;
    return view;
}

// Without a pending key the state comes back unchanged and no request is made. Otherwise the order
// is: test the new key, commit, save, run the hook. Up to the commit's answer a failure leaves the
// pending state on the drive for another try.
SettledWallet settleWallet(const Context& context, Drive& drive, const WalletState& state) {
    if (state.PendingKey.empty()) return {state};
    // The commit needs the old key, and only a rotation is understood, so anything else is kept as
    // it is.
    if (state.PendingKind != "rotate" || state.PendingFrom.empty())
        return {state, errorOf({ErrorKind::Damaged, "error.wallet.pending_unknown",
                                "有无法识别的未完成钱包操作，已保留状态；不会新建或覆盖"})};
    // Tested before the commit, so that the switch is not requested for a key the service does not
    // accept.
    auto valid = validateWallet(context, state.PendingKey);
    if (!valid) return {state, valid.error()};
    auto committed = remoteJSON(context, cloudConfig().API, "/device/rotate/commit", CloudMethod::Post, "",
                                Json{{"currentKey", state.PendingFrom}, {"newKey", state.PendingKey}});
    if (!committed) return {state, committed.error()};
    if (!committed->is_object()) return {state, errorOf(kCloudMalformed)};
    // The new key moves into place and the pending fields fall away: {K1, id W, pending K2 from
    // K1} becomes {K2, id W}.
    WalletState settled{.APIKey = state.PendingKey, .WalletID = state.WalletID};
    if (auto saved = saveWallet(drive, settled); !saved) return {settled, saved.error()};
    return {settled, std::nullopt, !applyCredential(drive, settled.APIKey)};
}

namespace {

// Expects the wallet lock to be held. A pending rotation is settled first, because it changes
// which key the hook and the query must use.
WalletView ensureLocked(const Context& context, Drive& drive) {
    auto loaded = loadWallet(drive);
    // An unreadable or damaged file ends here and does not count as "no wallet", so no new one is
    // bound over it.
    if (!loaded) return plainView({}, wordingOf(loaded.error()));
    WalletState state = *loaded;
    if (!state.PendingKey.empty()) {
        SettledWallet settled = settleWallet(context, drive, state);
        if (settled.error) return plainView(settled.state, wordingOf(*settled.error));
        state = settled.state;
    }
    if (state.APIKey.empty()) return bindNewWallet(context, drive);
    // Repeated on each call even for an unchanged key, which makes up for a hook that failed after
    // an earlier save.
    if (!applyCredential(drive, state.APIKey))
        return plainView(state, wordingOf("text.wallet.kept_unsynced", "钱包保留，但原生引擎配置未同步"));
    return queryWallet(context, backupNoSignup(), state);
}

}  // namespace

WalletView ensureWallet(const Context& context, Drive& drive) {
    MutexLock lock(drive.walletLock());
    WalletView view = ensureLocked(context, drive);
    // Read after ensureLocked, so a wallet it has just bound or settled counts as the current one.
    view.earlier = earlierWallets(drive);
    return view;
}

// Does not settle a pending rotation; the view only reports it as pending.
Expected<Json> walletRefresh(const Context& context, Drive& drive) {
    return withWallet(drive, WalletUse::Read, [&](const WalletState& state) -> Expected<Json> {
        return withEarlierWallets(drive, toJson(queryWallet(context, wordingOf("text.wallet.backup", "凭证就是钱包，请自行备份"), state)));
    });
}

Expected<Json> walletAdopt(const Context& context, Drive& drive, const Json& input) {
    return withWallet(drive, WalletUse::ReplaceEvenDamaged,
                      [&](const WalletState& state) { return withEarlierWallets(drive, adopt(context, drive, state, input)); });
}

Expected<Json> walletCopy(Drive& drive, const Json& input) {
    return withWallet(drive, WalletUse::Read, [&](const WalletState& state) { return copyKey(state, input); });
}

Expected<Json> walletRotate(const Context& context, Drive& drive, const Json& input) {
    return withWallet(drive, WalletUse::Replace,
                      [&](const WalletState& state) { return withEarlierWallets(drive, rotate(context, drive, state, input)); });
}

Expected<Json> walletReset(Drive& drive, const Json& input) {
    return withWallet(drive, WalletUse::Replace, [&](const WalletState& state) { return withEarlierWallets(drive, reset(drive, state, input)); });
}

// The wallet lock is held during a check_only request too, so other wallet calls may wait out its
// time-out of 10 seconds.
Expected<Json> walletRecharge(const Context& context, Drive& drive, const Json& input) {
    return withWallet(drive, WalletUse::Read,
                      [&](const WalletState& state) { return recharge(context, state, input); });
}

}  // namespace tamrik
