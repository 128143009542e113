// Each kind of failure, reached through a real failure path and compared by kind, as the code that
// decides on failures does.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "actions/dispatcher.h"
#include "cloud/cloud_client.h"
#include "support/file_faults.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

// settings.ui.save on a drive of its own whose every write fails with `code`.
Result saveLanguageOnFailingDrive(int code) {
    // The hook gets each file step and answers with an error code; 0 lets the step go ahead, so
    // steps other than Write still work.
    testing::TempDrive failing([code](platform::FileStep step, const std::filesystem::path&) {
        return step == platform::FileStep::Write ? code : 0;
    });
    // The revision has to match that of a drive without saved settings, or the save would end
    // before it reaches the failing write.
    return runAction(Context::background(), failing, "settings.ui.save", {{"expected_revision", "initial"}, {"language", "en"}});
}

// Turns a kind into words so that a failed comparison prints something readable. The switch has no
// default, which lets a compiler warn when a new kind gets no name here.
const char* kindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotFound: return "not found";
        case ErrorKind::Damaged: return "damaged";
        case ErrorKind::Conflict: return "conflict";
        case ErrorKind::InvalidInput: return "invalid input";
        case ErrorKind::IO: return "I/O";
        case ErrorKind::DriveFull: return "drive full";
        case ErrorKind::Refused: return "refused";
        case ErrorKind::OutsideService: return "outside service";
        case ErrorKind::Cancelled: return "cancelled";
        case ErrorKind::TimedOut: return "timed out";
    }
    return "?";
}

class ErrorKindsTest : public ::testing::Test {
protected:
    // Calls within one test share the fixture's drive, so a conversation started by one call is
    // there for the next.
    Result run(const std::string& id, const Json& input = Json::object()) {
        return runAction(Context::background(), drive, id, input);
    }
    std::string startChat() { return run("chat.start").data["id"]; }
    // The failure of an action, with its kind as the caller in this process sees it.
    Error failure(const std::string& id, const Json& input = Json::object()) {
        Result result = run(id, input);
        EXPECT_FALSE(result.ok) << id;
        return result.failure();
    }
    // The faulty drive is separate from the fixture's, so the injected error cannot disturb the
    // other cases.
    Error saveLanguageWithFault(int code) {
        Result result = saveLanguageOnFailingDrive(code);
        EXPECT_FALSE(result.ok);
        return result.failure();
    }

    // GoogleTest builds a new fixture object for each test, so each starts on a new drive.
    testing::TempDrive drive;
};

TEST_F(ErrorKindsTest, EachKindHasARealFailurePath) {
    const std::string missingChat = "20250101-000000-000000000001";
    struct Case {
        const char* path;
        ErrorKind kind;
        std::function<Error()> fails;
    };
    // The cases run in this order on one drive, and the order matters: the first needs missingChat
    // to be absent, while the second puts a folder at that very path. The lambdas do nothing until
    // the loop below calls them.
    const std::vector<Case> cases = {
        {"a conversation that is not there", ErrorKind::NotFound,
         [&] { return failure("chat.read", {{"session_id", missingChat}}); }},
        {"a conversation file that cannot be read", ErrorKind::Damaged,
         [&] {
             // A folder under the conversation file's name exists but cannot be read as a file,
             // which gives a read failure without changing permissions.
             std::filesystem::create_directories(drive / ("data/chat/" + missingChat + ".json"));
             return failure("chat.read", {{"session_id", missingChat}});
         }},
        {"a conversation file that is not JSON", ErrorKind::Damaged,
         [&] {
             const std::string id = "20250101-000000-000000000002";
             // A lone opening brace can be read but not parsed, so this failure comes after the
             // read.
             drive.write("data/chat/" + id + ".json", "{");
             return failure("chat.read", {{"session_id", id}});
         }},
        {"a conversation changed by another page", ErrorKind::Conflict,
         [&] {
             // A conversation that has just been started is not at version 7, so the send is taken
             // for one based on an outdated copy.
             return failure("chat.send", {{"session_id", startChat()}, {"expected_version", 7}, {"message", "hi"}});
         }},
        {"an unknown action", ErrorKind::InvalidInput, [&] { return failure("System.Inspect"); }},
        {"a write the disk fails", ErrorKind::IO, [&] { return saveLanguageWithFault(testing::kIOErrorCode); }},
        {"a write onto a full drive", ErrorKind::DriveFull,
         [&] { return saveLanguageWithFault(testing::kDriveFullCode); }},
        {"an installation without confirmation", ErrorKind::Refused, [&] { return failure("tools.install"); }},
        {"a service that does not answer", ErrorKind::OutsideService,
         [] {
             // Port 1 on the loopback address normally has no listener, so the connection fails
             // without needing a network.
             return remoteJSON(Context::background(), "http://127.0.0.1:1", "/v1/models", CloudMethod::Get, "",
                               std::nullopt)
                 .error();
         }},
    };
    std::set<ErrorKind> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Error error = c.fails();
        // One side is a std::string so that the texts are compared, not the two pointers.
        EXPECT_EQ(kindName(error.kind), std::string(kindName(c.kind)));
        EXPECT_FALSE(error.message.empty());
        covered.insert(error.kind);
    }
    // Nine cases give eight kinds because Damaged occurs twice. The set collects the kinds really
    // returned, not the expected ones.
    EXPECT_EQ(covered.size(), 8u);
}

// Both conversation failures read the same Chinese words; only the kind and the id tell them apart.
TEST_F(ErrorKindsTest, AnUnreadableConversationIsDamagedWhereAMissingOneIsNotFound) {
    const std::string id = "20250101-000000-000000000003";
    // Has to run before the folder is created, because the same id is then no longer missing.
    Result missing = run("chat.read", {{"session_id", id}});
    std::filesystem::create_directories(drive / ("data/chat/" + id + ".json"));
    Result unreadable = run("chat.read", {{"session_id", id}});
    EXPECT_EQ(missing.error, "未找到此对话");
    EXPECT_EQ(unreadable.error, "未找到此对话");
    EXPECT_EQ(missing.errorId, "error.chat.not_found");
    EXPECT_EQ(unreadable.errorId, "error.chat.unreadable");
    EXPECT_EQ(unreadable.errorKind, ErrorKind::Damaged);
}

// A full drive names the file in the Chinese text and as a value of its own.
TEST_F(ErrorKindsTest, TheEnvelopeCarriesTheMessageIdAndItsValues) {
    // The file's path stands apart in error_args, so a reader can build the message in another
    // language from the id and this value without parsing the Chinese text.
    Json envelope = toJson(saveLanguageOnFailingDrive(testing::kDriveFullCode));
    EXPECT_EQ(envelope["error"], "本盘空间不足，未能保存 data/settings/ui.json；已有文件未改动");
    EXPECT_EQ(envelope["error_id"], "error.drive.full");
    EXPECT_EQ(envelope["error_args"], (Json{{"file", "data/settings/ui.json"}}));
}

}  // namespace
}  // namespace tamrik
