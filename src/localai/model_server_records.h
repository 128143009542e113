#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "drive/drive.h"
#include "platform/process_table.h"

namespace tamrik {

// A model server this program started from the drive, kept in data/locks/model-server-<id>.json
// while it runs: what lets a later start tell a server that a Tamrik left behind from one the user
// started, and either from a later process that was given the same id.
struct ModelServerRecord {
    platform::ProcessIdentity server;
    platform::ProcessIdentity starter;  // the Tamrik that started it
    std::string root;                   // the drive's folder then, for whoever reads the file
};

// Records the server with this id as started by this process. A server that has ended already
// needs no record and gets none.
Expected<void> recordModelServer(const Drive& drive, int serverId);

// Removes the record of the server with this id; a failure is left alone, as for any clean-up.
void forgetModelServer(const Drive& drive, int serverId);

// The records on the drive by server id; nullopt for a file that holds no valid record.
struct StoredModelServer {
    int serverId = 0;
    std::optional<ModelServerRecord> record;
};
std::vector<StoredModelServer> modelServerRecords(const Drive& drive);

}  // namespace tamrik
