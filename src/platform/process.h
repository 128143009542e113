#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tamrik::platform {

struct ProcessOptions {
    std::filesystem::path program;  // a bare name is looked up on the PATH
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;               // empty: this process's own
    std::optional<std::vector<std::string>> environment;  // `NAME=value` entries; nullopt inherits
    bool captureOutput = false;                           // otherwise the output is discarded
    bool hidden = true;                                   // Windows: no console window
};

// A started child process. Destroying it neither waits for nor stops the child.
class ChildProcess {
public:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int id() const;

    // The exit status once the child has ended, or nullopt when the context ended first.
    std::optional<int> wait(const Context& context);
    void kill();

    // What the child wrote, complete once `wait` has returned its exit status.
    const std::string& standardOutput() const;
    const std::string& standardError() const;

private:
    std::unique_ptr<Impl> impl_;
};

// A failed start carries the system's error number in `Error::systemCode`.
Expected<std::unique_ptr<ChildProcess>> startProcess(const ProcessOptions& options);

// Starts a process nobody waits for: a background thread reaps it when it ends. Returns its id.
Expected<int> startDetached(const ProcessOptions& options);

}  // namespace tamrik::platform
