// The start-up clean-up against real processes: sleeping children stand for model servers, and the
// records name them as a Tamrik writes them, with a starter that runs, has ended, or whose id now
// belongs to another process.
#include "localai/leftover_models.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using platform::ProcessIdentity;

// Owns a running child together with its identity. The id alone is not enough, because the system
// can give it to a later process; the start time tells the two apart.
struct Sleeper {
    std::unique_ptr<platform::ChildProcess> child;
    ProcessIdentity identity;
};

Sleeper startSleeper() {
    // The sleep of 60 seconds outlasts the 20 second waits below, so a child seen to end within a
    // wait was ended by someone and did not just run out.
    auto child = platform::startProcess({.program = testing::fixturePath("scripted_child"), .arguments = {"sleep", "60"}});
    // Throws because the ASSERT macros work only in functions that return void; the framework
    // reports the exception as a failure of the running test.
    if (!child) throw std::runtime_error(child.error().message);
    auto identity = platform::runningProcess((*child)->id());
    if (!identity) throw std::runtime_error("no identity of a running child");
    return {std::move(*child), *identity};
}

// The identity of a process that has ended.
ProcessIdentity endedProcess() {
    Sleeper sleeper = startSleeper();
    sleeper.child->kill();
    // Waiting makes sure the process is really gone before its identity is used as that of an
    // ended one; kill() alone need not have taken effect yet.
    sleeper.child->wait(Context::background().withTimeout(20s));
    return sleeper.identity;
}

bool ends(platform::ChildProcess& child) { return child.wait(Context::background().withTimeout(20s)).has_value(); }

// Named after the server's id, so a test can work out where the record of a given server lies.
std::string recordName(int id) { return "data/locks/model-server-" + std::to_string(id) + ".json"; }

// Both identities have the same type, so swapping them would compile: the server comes first, the
// Tamrik that started it second.
void writeRecord(const testing::TempDrive& drive, const ProcessIdentity& server, const ProcessIdentity& starter) {
    drive.write(recordName(server.id), storedJson(Json{{"pid", server.id},
                                                       {"started", server.started},
                                                       {"tamrik_pid", starter.id},
                                                       {"tamrik_started", starter.started},
                                                       {"root", pathToUtf8(drive.root())}}));
}

// A server is ended only when its record matches the running process in id and start time and the
// recorded starter no longer runs.
TEST(LeftoverModels, EndsOnlyRecordedServersWhoseTamrikIsGone) {
    struct Case {
        const char* name;
        // The server's record as the case has it, given the running server; a server nobody
        // recorded gets none.
        std::function<void(const testing::TempDrive&, const ProcessIdentity&)> record;
        bool serverEnds;
        // Separate from serverEnds because a record can go while the process lives on: a damaged
        // record, or one whose id now belongs to a later process, is removed without ending
        // anything. It stays only while its Tamrik runs.
        bool recordStays;
    };
    const Case cases[] = {
        {"its Tamrik has ended", [](auto& drive, auto& server) { writeRecord(drive, server, endedProcess()); }, true,
         false},
        {"its Tamrik's id belongs to another process now",
         [](auto& drive, auto& server) {
             // The id is that of this running test, but the start time, altered by the added "0",
             // is not, so the starter must be taken as gone.
             writeRecord(drive, server, {platform::thisProcess()->id, server.started + "0"});
         },
         true, false},
        {"its Tamrik still runs", [](auto& drive, auto& server) { writeRecord(drive, server, *platform::thisProcess()); },
         false, true},
        {"started by the user: no record", [](auto&, auto&) {}, false, false},
        {"the recorded server's id was given to this later process",
         [](auto& drive, auto& server) { writeRecord(drive, {server.id, server.started + "0"}, endedProcess()); },
         false, false},
        {"damaged", [](auto& drive, auto& server) { drive.write(recordName(server.id), "{\"pid\": \"one\""); }, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDrive drive;
        drive.write("data/locks/server.lock", "");
        Sleeper server = startSleeper();
        c.record(drive, server.identity);

        EXPECT_EQ(stopLeftoverModels(drive), c.serverEnds ? 1 : 0);
        if (c.serverEnds) {
            EXPECT_TRUE(ends(*server.child));
        } else {
            // The whole identity is compared, which shows that the same process is still running
            // and not another under its id. The child is then ended here, as nothing else in this
            // branch has done so.
            EXPECT_EQ(platform::runningProcess(server.identity.id), server.identity);
            server.child->kill();
            ends(*server.child);
        }
        EXPECT_EQ(std::filesystem::exists(drive / recordName(server.identity.id)), c.recordStays);
        EXPECT_TRUE(std::filesystem::exists(drive / "data/locks/server.lock")) << "only records are removed";
    }
}

TEST(LeftoverModels, RecordOfAServerThatEndedIsRemoved) {
    testing::TempDrive drive;
    ProcessIdentity server = endedProcess();
    // The starter is this test and still runs, yet the record goes because the server itself has
    // ended. The count is 0 since no process had to be stopped.
    writeRecord(drive, server, *platform::thisProcess());
    EXPECT_EQ(stopLeftoverModels(drive), 0);
    EXPECT_FALSE(std::filesystem::exists(drive / recordName(server.id)));
}

}  // namespace
}  // namespace tamrik
