#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"

namespace tamrik::platform {

// Consent prompts, each opened on a thread of its own. ShellExecuteW cannot be called off, so a
// prompt the user leaves open outlives the request that opened it: its thread is kept here and
// joined by a later prompt once the user has answered, or by the destructor, which waits for the
// answer. Every member may be called from any thread.
class ConsentPrompts {
public:
    ConsentPrompts();
    ~ConsentPrompts();
    ConsentPrompts(const ConsentPrompts&) = delete;
    ConsentPrompts& operator=(const ConsentPrompts&) = delete;

    // Runs `prompt` on a new thread and waits for its value until `context` ends: then nullopt,
    // and the value the prompt gives later is dropped.
    Expected<std::optional<int>> ask(const Context& context, std::move_only_function<int()> prompt)
        EXCLUDES(mutex_);

private:
    struct Open;
    Mutex mutex_;
    std::vector<std::unique_ptr<Open>> unanswered_ GUARDED_BY(mutex_);
};

}  // namespace tamrik::platform
