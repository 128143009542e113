#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"

namespace tamrik::platform {

class WakeSignal;

// A new file that receives a child's output, created only if nothing is at its path, readable and
// writable by its owner only. Writes append, so both output streams can share it.
class OutputFile {
public:
    static Expected<OutputFile> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();

    std::intptr_t handle() const { return handle_; }

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

struct ProcessOptions {
    std::filesystem::path program;  // a bare name is looked up on the PATH
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;               // empty: this process's own
    std::optional<std::vector<std::string>> environment;  // `NAME=value` entries; nullopt inherits
    bool captureOutput = false;                           // otherwise the output is discarded
    const OutputFile* outputFile = nullptr;               // both output streams, unless captured
    bool hidden = true;                                   // Windows: no console window
};

// A started child process. It gets the three standard handles and nothing else of this process.
// Destroying it neither waits for nor stops the child.
// One thread at a time may wait; `id` and `kill` may be called from any thread, also during a wait.
class ChildProcess {
public:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int id() const;

    // Blocks until the child ends and returns its exit status, reading its output meanwhile.
    // Returns nullopt at once when the context is cancelled or reaches its deadline first, or when
    // the system cannot wait.
    std::optional<int> wait(const Context& context);
    // Ends the child at once; a child that has already ended is no failure.
    Expected<void> kill();

    // What the child wrote, complete once `wait` has returned its exit status.
    const std::string& standardOutput() const;
    const std::string& standardError() const;

private:
    friend class BackgroundChildren;
    std::unique_ptr<Impl> impl_;
};

// Starts a child that ends with this process, however this process ends (the model server, the agent,
// the inspections' shells): the system ends it, so it cannot keep the drive busy after Tamrik.
// A failed start carries the system's error number in `Error::systemCode`.
Expected<std::unique_ptr<ChildProcess>> startProcess(const ProcessOptions& options);

// Starts a program of the user's that outlives this process (a launched tool, the browser) and that
// nobody waits for: the process-wide BackgroundChildren reaps it when it ends. Returns its id.
Expected<int> startDetached(const ProcessOptions& options);

// One thread that waits for all adopted children at once and reaps each as it ends. The thread
// starts with the first adoption and is joined by `stop`, which the program calls on its way out
// (and the destructor, for programs that do not).
// On Windows one wait covers at most 63 children; further ones queue and join the wait as earlier
// ones end, so an ended child at the back of the queue may keep its handle until then.
// Every member may be called from any thread.
class BackgroundChildren {
public:
    BackgroundChildren();
    ~BackgroundChildren();
    BackgroundChildren(const BackgroundChildren&) = delete;
    BackgroundChildren& operator=(const BackgroundChildren&) = delete;

    static BackgroundChildren& instance();

    // Takes over a child that nobody else waits for. Its output is no longer read.
    void adopt(std::unique_ptr<ChildProcess> child);
    // Blocks until every adopted child has been reaped or the context ends; true when none is left.
    bool waitUntilEmpty(const Context& context);
    // Stops waiting and joins the thread without waiting for the children: those still running
    // are handed back, and dropping them leaves them running. Later adoptions are not waited for.
    std::vector<std::unique_ptr<ChildProcess>> stop();

private:
    void run();

    Mutex mutex_;
    std::condition_variable_any reaped_;
    std::vector<std::unique_ptr<ChildProcess>> children_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::unique_ptr<WakeSignal> wake_ GUARDED_BY(mutex_);
    std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace tamrik::platform
