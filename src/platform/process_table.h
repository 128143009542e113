#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace tamrik::platform {

// A process told apart from any later one that is given the same id: its id and when it started.
struct ProcessIdentity {
    int id = 0;
    // The system's start time of the process as text: on Linux its clock ticks since boot with the
    // boot's id, on Windows its creation time.
    std::string started;
    bool operator==(const ProcessIdentity&) const = default;
};

// The process that runs with this id now; nullopt when none does (one that has ended but was not
// yet reaped has ended) or when this user may not look at it.
std::optional<ProcessIdentity> runningProcess(int id);

// This process; nullopt only where the system hides it.
std::optional<ProcessIdentity> thisProcess();

// Ends that very process at once. One that has ended, or whose id a later process has taken, is
// left alone: that is no failure.
Expected<void> endProcess(const ProcessIdentity& process);

}  // namespace tamrik::platform
