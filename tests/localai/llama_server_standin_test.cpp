// The llama-server stand-in is the partner of the drive runtime's tests: it must refuse what the
// real server would not be given.
#include <gtest/gtest.h>

#include "local_services.h"

namespace tamrik {
namespace {

// The status is empty when the process could not be started or did not end within the wait; error
// then holds the start failure or what the process wrote to standard error.
struct Exit {
    std::optional<int> status;
    std::string error;
};

Exit runStandIn(const testing::TempDrive& drive, const std::vector<std::string>& arguments, const std::string& key) {
    std::vector<std::string> environment = platform::environmentEntries();
    // The variable is set even for an empty key, so the "no key" case tests an empty value, not an
    // absent variable.
    environment.push_back("LLAMA_API_KEY=" + key);
    auto child = platform::startProcess({.program = testing::fixturePath("llama_server_standin"),
                                         .arguments = arguments,
                                         .workingDirectory = drive / "runtime/engine",
                                         .environment = environment,
                                         .captureOutput = true});
    if (!child) return {std::nullopt, child.error().message};
    auto status = (*child)->wait(Context::background().withTimeout(std::chrono::seconds(30)));
    if (!status) (*child)->kill();
    return {status, (*child)->standardError()};
}

TEST(LlamaServerStandIn, RefusesAnythingButTheDocumentedStart) {
    testing::TempDrive drive;
    drive.write("models/m.gguf", "GGUF");
    // In this mode a start whose arguments and key pass still ends by itself, with status 1, so no
    // case waits on a running server. Refusals end with 2, which keeps the two apart.
    drive.write("runtime/engine/standin-mode.txt", "exit");
    const std::string model = pathToUtf8(drive / "models/m.gguf");
    const std::vector<std::string> good = testing::llamaServerArguments(model, "M", testing::unusedPort());
    auto changed = [&](std::size_t index, const std::string& value) {
        std::vector<std::string> arguments = good;
        arguments[index] = value;
        return arguments;
    };
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string key;
        int status;
        std::string message;
    };
    // The right thread count is half the processors, held between 1 and 8, so "0" is wrong on
    // every computer; the expected text stops before the number because that varies. The
    // upper-case key is as long as the right one, so its length cannot be the reason for the
    // refusal.
    const Case cases[] = {
        {"loads, then fails as told", good, testing::kStandInKey, 1, "failed to load the model"},
        {"one argument short", std::vector<std::string>(good.begin(), good.end() - 1), testing::kStandInKey, 2,
         "expected 19 arguments, got 18"},
        {"other context size", changed(9, "8192"), testing::kStandInKey, 2, "argument 10: expected \"4096\""},
        {"thread count", changed(11, "0"), testing::kStandInKey, 2, "argument 12: expected"},
        {"another host", changed(5, "0.0.0.0"), testing::kStandInKey, 2, "argument 6: expected \"127.0.0.1\""},
        {"no model file", changed(1, model + ".missing"), testing::kStandInKey, 2, "no model file at"},
        {"no key", good, "", 2, "LLAMA_API_KEY"},
        {"upper-case key", good, std::string(64, 'A'), 2, "LLAMA_API_KEY"},
    };
    for (const Case& c : cases) {
        Exit exit = runStandIn(drive, c.arguments, c.key);
        EXPECT_EQ(exit.status, c.status) << c.name << ": " << exit.error;
        EXPECT_NE(exit.error.find(c.message), std::string::npos) << c.name << ": " << exit.error;
    }
}

}  // namespace
}  // namespace tamrik
