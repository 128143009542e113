#include "localai/bundled_server.h"

#include <chrono>
#include <utility>

namespace tamrik {

std::optional<BundledAddress> BundledServer::address() const {
    MutexLock hold(addressLock_);
    return address_;
}

void BundledServer::publish(BundledAddress address) {
    MutexLock hold(addressLock_);
    address_ = std::move(address);
}

bool BundledServer::withdraw(const BundledAddress& expected) {
    MutexLock hold(addressLock_);
    if (address_ != expected) return false;
    address_.reset();
    return true;
}

void BundledServer::stop() {
    MutexLock hold(lock);
    if (!process) return;
    if (!process->done()) process->kill();  // a failure shows as the wait running out
    process->waitDone(std::chrono::seconds(3));
    process.reset();
}

}  // namespace tamrik
