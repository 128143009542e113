#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "core/mutex.h"
#include "drive/clock.h"
#include "drive/keyed_mutexes.h"
#include "platform/file_faults.h"

namespace tamrik {

// One portable drive, opened once per process (the server, one `action run`) and handed to every
// action: its root, its clock, the fault its writes ask in tests, the locks of its records in this
// process, and the state the layers above keep for it. Nothing of one drive is found by the text of
// its path.
class Drive {
public:
    explicit Drive(std::filesystem::path root, std::unique_ptr<Clock> clock = std::make_unique<SystemClock>(),
                   platform::FileFault fileFault = {});
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const Clock& clock() const { return *clock_; }
    // Handed to the platform code that writes the drive's files (file_faults.h); empty outside tests.
    const platform::FileFault* fileFault() const { return &fileFault_; }

    // The locks of the drive's records, taken in this order when several are held: a
    // conversation's (or the set of conversations', under the empty id), the wallet's, then the
    // model settings' or the interface settings'. Each guards a read, change and replace of its
    // file; the record locks across processes are taken inside them.
    Mutex& chatLock(const std::string& sessionID) RETURN_CAPABILITY(chatLocks_) { return chatLocks_.of(sessionID); }
    Mutex& walletLock() RETURN_CAPABILITY(walletLock_) { return walletLock_; }
    Mutex& modelSettingsLock() RETURN_CAPABILITY(modelSettingsLock_) { return modelSettingsLock_; }
    Mutex& uiSettingsLock() RETURN_CAPABILITY(uiSettingsLock_) { return uiSettingsLock_; }

    // The one T that a layer above keeps for this drive (the conversations it caches, say): made
    // on first use, dropped with the drive. T is default-constructible and guards itself.
    template <typename T>
    T& state() {
        MutexLock lock(stateGuard_);
        std::shared_ptr<void>& slot = states_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    const std::filesystem::path root_;
    const std::unique_ptr<Clock> clock_;
    const platform::FileFault fileFault_;

    KeyedMutexes chatLocks_ ACQUIRED_BEFORE(walletLock_);
    Mutex walletLock_ ACQUIRED_BEFORE(modelSettingsLock_, uiSettingsLock_);
    Mutex modelSettingsLock_;
    Mutex uiSettingsLock_;

    Mutex stateGuard_;
    std::map<std::type_index, std::shared_ptr<void>> states_ GUARDED_BY(stateGuard_);
};

}  // namespace tamrik
