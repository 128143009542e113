#include "platform/consent_prompts.h"

#include <system_error>
#include <thread>

#include "platform/completion.h"

namespace tamrik::platform {

struct ConsentPrompts::Open {
    Completion answered;
    int value = 0;  // written before `answered` is finished
    std::thread thread;
};

ConsentPrompts::ConsentPrompts() = default;

ConsentPrompts::~ConsentPrompts() {
    MutexLock lock(mutex_);
    for (const auto& open : unanswered_) open->thread.join();
}

Expected<std::optional<int>> ConsentPrompts::ask(const Context& context, std::move_only_function<int()> prompt) {
    {
        MutexLock lock(mutex_);
        std::erase_if(unanswered_, [](const std::unique_ptr<Open>& open) {
            if (!open->answered.finished()) return false;
            open->thread.join();
            return true;
        });
    }
    auto open = std::make_unique<Open>();
    try {
        open->thread = std::thread([asked = open.get(), prompt = std::move(prompt)]() mutable {
            asked->value = prompt();
            asked->answered.finish();
        });
    } catch (const std::system_error& error) {
        return failOperation("open the consent prompt", error.what());
    }
    if (open->answered.wait(context)) {
        open->thread.join();
        return open->value;
    }
    MutexLock lock(mutex_);
    unanswered_.push_back(std::move(open));
    return std::nullopt;
}

}  // namespace tamrik::platform
