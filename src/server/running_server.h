#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "drive/record_lock.h"

namespace tamrik {

// One server per drive. The first `serve` holds the drive's server lock for its whole run and
// records its port and relaunch key in data/locks/server.json, a file of the owner alone; a later
// `serve` finds the lock held, reads the record and asks the running server for a new launch in
// the user's browser instead of starting a second server on the same files.
struct RunningServer {
    std::uint16_t port = 0;
    std::string relaunchKey;
};

// The lock, or nullopt when another process serves the drive now.
Expected<std::optional<RecordLock>> claimDriveServer(const std::filesystem::path& root);

// By the holder of the claim, once it listens; forgotten when it ends.
Expected<void> recordRunningServer(const std::filesystem::path& root, const RunningServer& server);
void forgetRunningServer(const std::filesystem::path& root);

// The record of the server that holds the claim.
Expected<RunningServer> runningServer(const std::filesystem::path& root);

// Asks it to open a new launch in the user's browser.
Expected<void> askForLaunch(const RunningServer& server, std::chrono::milliseconds timeout);

}  // namespace tamrik
