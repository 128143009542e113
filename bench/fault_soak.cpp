// Kill soak: a writer replaces the conversation, the wallet and the model settings through the
// program's own writers, version after version, and is killed at a random moment, again and again.
// After every kill each file must load as one complete version; at the end the temporaries the
// killed writers left are aged past ten minutes and must be gone after one more round of writes.
//
//   fault_soak soak <empty folder> [kills]     (default 1000)
//   fault_soak writer <drive root> <first version>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_session.h"
#include "cloud/wallet.h"
#include "core/context.h"
#include "core/utf8.h"
#include "platform/executable_path.h"
#include "platform/process.h"
#include "platform/program_arguments.h"
#include "settings/model_settings.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

const std::string kChatID = "0123456789abcdef";
const std::vector<std::string> kDataFolders = {"data/chat", "data/wallet", "data/settings", "data/backups"};

// Large enough that a torn conversation would not parse.
std::string filler(int version) { return std::string(16384, static_cast<char>('a' + version % 26)); }

Expected<void> writeRound(Drive& drive, int version) {
    ChatSession session{.id = kChatID, .title = "v" + std::to_string(version)};
    session.messages.push_back({.id = "m1", .role = "user", .text = filler(version)});
    if (auto saved = saveChat(drive, session); !saved) return saved;
    WalletState wallet{.APIKey = "sk-soak" + std::to_string(version), .WalletID = "w" + std::to_string(version)};
    if (auto saved = saveWallet(drive, wallet); !saved) return saved;
    auto current = loadModelSettings(drive.root());
    if (!current) return std::unexpected(current.error());
    Json input = {{"expected_revision", current->Revision}, {"source", "cloud"}, {"model", "m" + std::to_string(version)}};
    auto settings = modelSettingsSave(drive, input);
    if (!settings) return std::unexpected(settings.error());
    return {};
}

int runWriter(const fs::path& root, int first) {
    Drive drive(root);
    for (int version = first;; ++version) {
        if (auto written = writeRound(drive, version); !written) {
            std::fprintf(stderr, "writer: %s\n", written.error().message.c_str());
            return 1;
        }
        if (version == first) std::ofstream(root / "ready");
    }
}

// The version a file holds when it loads as one complete version; 0 when it does not.
int chatVersion(const fs::path& root) {
    Drive reader(root);  // a drive of its own, so that nothing cached stands in for the file
    auto session = loadChat(reader, kChatID);
    if (!session || !session->title.starts_with("v") || session->messages.size() != 1) return 0;
    int version = std::atoi(session->title.c_str() + 1);
    return session->messages[0].text == filler(version) ? version : 0;
}

int walletVersion(const fs::path& root) {
    auto wallet = loadWallet(root);
    if (!wallet || !wallet->WalletID.starts_with("w")) return 0;
    int version = std::atoi(wallet->WalletID.c_str() + 1);
    return wallet->APIKey == "sk-soak" + std::to_string(version) ? version : 0;
}

int settingsVersion(const fs::path& root) {
    auto settings = loadModelSettings(root);
    if (!settings || !settings->Model.starts_with("m")) return 0;
    return std::atoi(settings->Model.c_str() + 1);
}

// The writers' temporaries in the data folders.
std::vector<fs::path> temporaries(const fs::path& root) {
    std::vector<fs::path> found;
    for (const std::string& folder : kDataFolders)
        for (const auto& entry : fs::directory_iterator(root / folder))
            if (pathToUtf8(entry.path().filename()).starts_with(".tamrik-")) found.push_back(entry.path());
    return found;
}

int countTemporaries(const fs::path& root) { return static_cast<int>(temporaries(root).size()); }

void ageTemporaries(const fs::path& root) {
    const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    for (const fs::path& temporary : temporaries(root)) fs::last_write_time(temporary, past);
}

int runSoak(const fs::path& root, int kills) {
    Drive drive(root);
    auto self = platform::executablePath();
    if (!self) return std::fprintf(stderr, "%s\n", self.error().message.c_str()), 2;
    if (auto written = writeRound(drive, 1); !written) return std::fprintf(stderr, "%s\n", written.error().message.c_str()), 2;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(0, 30);
    int damaged = 0, mostTemporaries = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int kill = 1; kill <= kills; ++kill) {
        const int first = kill * 100000;
        fs::remove(root / "ready");
        auto writer = platform::startProcess(
            {.program = *self, .arguments = {"writer", pathToUtf8(root), std::to_string(first)}});
        if (!writer) return std::fprintf(stderr, "%s\n", writer.error().message.c_str()), 2;
        // A round complete: from here on a kill can land anywhere in the writer's cycle.
        auto started = Context::background().withTimeout(std::chrono::seconds(30));
        while (!fs::exists(root / "ready") && !started.done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        (void)(*writer)->kill();
        if (!(*writer)->wait(Context::background().withTimeout(std::chrono::seconds(30)))) return 2;
        if (!fs::exists(root / "ready")) return std::fprintf(stderr, "writer %d never completed a round\n", kill), 2;

        for (int version : {chatVersion(root), walletVersion(root), settingsVersion(root)})
            if (version < first) ++damaged;
        mostTemporaries = std::max(mostTemporaries, countTemporaries(root));
        if (kill % 100 == 0) std::fprintf(stderr, "%d kills\n", kill);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int leftYoung = countTemporaries(root);
    ageTemporaries(root);
    if (auto written = writeRound(drive, 1); !written) return std::fprintf(stderr, "%s\n", written.error().message.c_str()), 2;
    const int leftOld = countTemporaries(root);

    std::printf("kills                                    %d (%.0f s)\n", kills, seconds);
    std::printf("torn, empty or missing files             %d\n", damaged);
    std::printf("most temporaries on the drive at once    %d\n", mostTemporaries);
    std::printf("temporaries left after the last kill     %d\n", leftYoung);
    std::printf("  of them left after aging + next write  %d\n", leftOld);
    return damaged == 0 && leftOld == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tamrik

int main(int argc, char** argv) {
    using namespace tamrik;
    auto arguments = platform::programArguments(argc, argv);
    if (arguments.size() == 3 && arguments[0] == "writer")
        return runWriter(utf8ToPath(arguments[1]), std::stoi(arguments[2]));
    if ((arguments.size() == 2 || arguments.size() == 3) && arguments[0] == "soak")
        return runSoak(utf8ToPath(arguments[1]), arguments.size() == 3 ? std::stoi(arguments[2]) : 1000);
    std::fprintf(stderr, "usage: fault_soak soak <empty folder> [kills] | fault_soak writer <root> <first version>\n");
    return 2;
}
