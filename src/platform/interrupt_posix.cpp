/*
 * Turns SIGINT into a readable eventfd that waitForInterrupt blocks on. The handler finds the
 * descriptor in a global slot, so one wait at a time can be in progress.
 */
#include "platform/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace tamrik::platform {
namespace {

// Any thread may take the signal, so the handler wakes the waiter through a descriptor.
std::atomic<int> interruptFd{-1};

// Runs in signal context, where write is allowed and locks or allocation are not. errno is
// restored so that the interrupted code does not see a changed value.
void onInterrupt(int) {
    int saved = errno;
    std::uint64_t one = 1;
    int fd = interruptFd.load();
    if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
        // a full counter is raised already
    }
    errno = saved;
}

std::unexpected<Error> systemFailure(const char* call) {
    int code = errno;
    return std::unexpected(Error{std::string(call) + ": " + std::strerror(code), code});
}

}  // namespace

Expected<void> waitForInterrupt() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC));
    if (!fd) return systemFailure("eventfd");
    // Set before the handler is installed; a signal arriving before the read stays in the counter.
    interruptFd = fd.get();
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    if (sigemptyset(&action.sa_mask) != 0 || ::sigaction(SIGINT, &action, &previous) != 0) {
        interruptFd = -1;
        return systemFailure("sigaction");
    }
    Expected<void> result;
    std::uint64_t count = 0;
    while (::read(fd.get(), &count, sizeof count) < 0) {
        // A different signal can interrupt the read without the counter having been raised.
        if (errno == EINTR) continue;
        result = systemFailure("read");
        break;
    }
    if (::sigaction(SIGINT, &previous, nullptr) != 0 && result) result = systemFailure("sigaction");
    interruptFd = -1;
    return result;
}

}  // namespace tamrik::platform
