/*
 * Takes a small record through loading and saving, with kNote giving its place, size limit and
 * errors, and decodeNote turning bytes into a Note. The load test sets up one state of the file
 * per case on a fresh drive and expects either a text or one of the two errors. The save test
 * writes twice and checks what is loaded and what is backed up.
 */
#include "drive/stored_record.h"

#include <gtest/gtest.h>

#include "core/record_reader.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

using testing::TempDrive;

// The two messages differ so that a test can tell from the message alone which failure was
// reported.
const StoredRecord kNote{
    .path = {"data", "notes", "note.json"},
    .maxBytes = 64,
    .unreadable = {ErrorKind::IO, "error.test.unreadable", "unreadable"},
    .damaged = {ErrorKind::Damaged, "error.test.damaged", "damaged"},
};

struct Note {
    // No stored record in the tests holds this text, so seeing it means the fallback value was
    // used.
    std::string text = "default";
};

bool decodeNote(std::string_view bytes, Note& note) {
    return readStoredRecord(bytes, kNote.maxBytes, [&note](RecordReader& fields) { fields.text("text", note.text); });
}

// Every way a record file can be found: each caller only names its messages and its decoder.
TEST(StoredRecord, LoadsWhatIsThereAndTellsEveryOtherCaseApart) {
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // nullopt: no file; "/": a folder in its place
        std::string text;                   // what loads, when it loads
        std::string error;
    };
    // The record past the limit is valid JSON of 91 bytes, 80 letters plus 11 around them, so only
    // the limit of 64 makes it fail.
    const Case cases[] = {
        {"no file: the defaults", std::nullopt, "default", ""},
        {"a record", R"({"text":"kept"})", "kept", ""},
        {"null: the defaults", "null", "default", ""},
        {"not JSON", "{", "", "damaged"},
        {"a field of another type", R"({"text":7})", "", "damaged"},
        {"past the limit", R"({"text":")" + std::string(80, 'a') + R"("})", "", "damaged"},
        {"a folder in its place", "/", "", "unreadable"},
    };
    for (const Case& c : cases) {
        TempDrive drive;
        // An empty optional never equals "/", so the case without a file skips both branches and
        // writes nothing.
        if (c.bytes == "/") std::filesystem::create_directories(drive / "data/notes/note.json");
        else if (c.bytes) drive.write("data/notes/note.json", *c.bytes);
        auto loaded = loadRecord(drive, kNote, Note{}, decodeNote);
        if (c.error.empty()) {
            ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().message;
            EXPECT_EQ(loaded->text, c.text) << c.what;
        } else {
            ASSERT_FALSE(loaded) << c.what;
            EXPECT_EQ(loaded.error().message, c.error) << c.what;
            // The folder case has no bytes to compare; the other failing cases all hold some, so
            // the dereference is valid.
            if (c.bytes != "/") {
                EXPECT_EQ(drive.read("data/notes/note.json"), *c.bytes) << c.what;  // left as it was
            }
        }
    }
}

TEST(StoredRecord, ASaveReplacesTheFileAndKeepsTheVersionBefore) {
    TempDrive drive;
    ASSERT_TRUE(saveRecord(drive, kNote, R"({"text":"one"})"));
    ASSERT_TRUE(saveRecord(drive, kNote, R"({"text":"two"})"));
    EXPECT_EQ(loadRecord(drive, kNote, Note{}, decodeNote)->text, "two");
    int backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(drive / "data/backups")) {
        ++backups;
        EXPECT_NE(entry.path().filename().string().find("note.json"), std::string::npos);
    }
    // The first save had nothing to keep and the second kept "one", so two saves leave one backup.
    EXPECT_EQ(backups, 1);
}

}  // namespace
}  // namespace tamrik
