#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"

namespace tamrik::platform {

// An address that holds a secret (the launch secret, the wallet key) must not go on the browser
// opener's command line: every account on the computer can read command lines. The opener gets
// a launch file instead, a page that sends the browser on to the address, in a new folder that
// only this account can read (Linux: mode 0700 in the temporary folder, the file 0600; Windows:
// the user's own temporary folder).

// The page: a refresh to `address` at once, and a link to it for a browser that does not follow.
std::string launchPage(const std::string& address);

// Writes the launch page for `address` into a new folder of its own; returns the file's path.
Expected<std::filesystem::path> writeLaunchFile(const std::string& address);

// Writes the launch page into `folder`, which the caller has just made; the folder is removed
// again when that fails. Returns the file's path.
Expected<std::filesystem::path> fillLaunchFolder(const std::filesystem::path& folder, const std::string& address);

// Removes a launch file and its folder; one already gone is no error.
void removeLaunchFile(const std::filesystem::path& file);

// The launch files this process has written and not yet removed. Each goes once its use is over
// (`remove`) or after `lifetime`, whichever comes first, and every one left goes at `stop`.
// One thread, started with the first file and joined by `stop`, waits for the next time-out.
// Every member may be called from any thread.
class LaunchFiles {
public:
    static constexpr std::chrono::seconds kLifetime{60};

    explicit LaunchFiles(std::chrono::steady_clock::duration lifetime = kLifetime);
    ~LaunchFiles();
    LaunchFiles(const LaunchFiles&) = delete;
    LaunchFiles& operator=(const LaunchFiles&) = delete;

    static LaunchFiles& instance();

    struct Written {
        std::uint64_t id;
        std::filesystem::path file;
    };
    // Writes a launch file for `address` and keeps it until its time is up.
    Expected<Written> write(const std::string& address);
    // Removes the file now; an id already removed is ignored.
    void remove(std::uint64_t id);
    // Blocks until no file is left or `until` has passed; true when none is left.
    bool waitUntilEmpty(std::chrono::steady_clock::time_point until);
    // Removes every file left and joins the thread. Later files are removed at once.
    void stop();

private:
    struct Kept {
        std::uint64_t id;
        std::filesystem::path file;
        std::chrono::steady_clock::time_point expires;
    };
    void run();

    const std::chrono::steady_clock::duration lifetime_;
    Mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Kept> kept_ GUARDED_BY(mutex_);
    std::uint64_t lastId_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace tamrik::platform
