#include "platform/process.h"

#include <thread>

namespace tamrik::platform {

Expected<int> startDetached(const ProcessOptions& options) {
    auto started = startProcess(options);
    if (!started) return std::unexpected(started.error());
    std::shared_ptr<ChildProcess> child = std::move(*started);
    int id = child->id();
    std::thread([child] { child->wait(Context::background()); }).detach();
    return id;
}

}  // namespace tamrik::platform
