#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "drive/drive.h"

namespace tamrik {

// data/wallet/device.json. The pending fields hold the second half of a key rotation that the
// service has issued but that is not yet committed.
struct WalletState {
    std::string APIKey;
    std::string WalletID;
    std::string PendingKey;
    std::string PendingKind;
    std::string PendingFrom;
};

// A wallet this drive held before, found again in data/backups.
struct EarlierWallet {
    std::string backup;  // the backup that holds it, newest of those that do
    std::string APIKey;
    std::string walletID;
};

// What the wallet actions show: never the key itself.
struct WalletView {
    bool ready = false;
    std::string walletID;
    std::string maskedKey;
    std::optional<Json> available;  // numbers of the live balance query, when it gave them
    std::optional<Json> used;
    Wording note;
    bool pending = false;
    std::vector<EarlierWallet> earlier;  // shown masked, so that the user can take one back
};

Json toJson(const WalletView& view);

// A missing file is the empty state. A damaged file is left in place and is the error
// kWalletDamaged, which only an adoption overrides.
Expected<WalletState> loadWallet(const Drive& drive);
Expected<void> saveWallet(Drive& drive, const WalletState& state);
inline constexpr Message kWalletDamaged{ErrorKind::Damaged, "error.wallet.damaged", "钱包文件损坏，已保留原文件；可填入备份的凭证"};

// The distinct wallets the backups hold besides the stored one, most recently replaced first.
std::vector<EarlierWallet> earlierWallets(const Drive& drive);

// The stored key for the cloud callers; takes the wallet lock.
Expected<std::string> walletKey(Drive& drive);

// The balance object of the service's read-only usage query.
Expected<Json> validateWallet(const Context& context, const std::string& key);

// The state's view with `note`, completed by a live balance query when a key is stored; a failed
// query's text becomes the note.
WalletView plainView(const WalletState& state, Wording note);
WalletView queryWallet(const Context& context, Wording note, const WalletState& state);

// Finishes a pending rotation. `state` is what the drive holds afterwards; once the new key is
// saved, a failing credential hook only sets `credentialUnsynced`.
struct SettledWallet {
    WalletState state;
    std::optional<Error> error;
    bool credentialUnsynced = false;
};
SettledWallet settleWallet(const Context& context, Drive& drive, const WalletState& state);

// wallet.ensure: binds a new wallet when none is stored; every problem becomes the note.
WalletView ensureWallet(const Context& context, Drive& drive);

// wallet.refresh, wallet.adopt (of `api_key`, or of the earlier wallet of the backup named `backup`), wallet.copy, wallet.rotate, wallet.reset and wallet.recharge, each
// on the stored wallet under the wallet lock.
Expected<Json> walletRefresh(const Context& context, Drive& drive);
Expected<Json> walletAdopt(const Context& context, Drive& drive, const Json& input);
Expected<Json> walletCopy(Drive& drive, const Json& input);
Expected<Json> walletRotate(const Context& context, Drive& drive, const Json& input);
Expected<Json> walletReset(Drive& drive, const Json& input);
Expected<Json> walletRecharge(const Context& context, Drive& drive, const Json& input);

}  // namespace tamrik
