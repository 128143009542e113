#include "localai/leftover_models.h"

#include "localai/model_server_records.h"
#include "platform/process_table.h"

namespace tamrik {

int stopLeftoverModels(const Drive& drive) {
    int ended = 0;
    for (const StoredModelServer& stored : modelServerRecords(drive)) {
        const std::optional<ModelServerRecord>& record = stored.record;
        if (record && platform::runningProcess(record->server.id) == record->server) {
            if (platform::runningProcess(record->starter.id) == record->starter) continue;  // its Tamrik runs
            // Kept when it cannot be ended, for the next start to try again.
            if (!platform::endProcess(record->server)) continue;
            ++ended;
        }
        forgetModelServer(drive, stored.serverId);
    }
    return ended;
}

}  // namespace tamrik
