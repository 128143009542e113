#include "platform/end_request.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/process_internal.h"
#include "platform/unique_fd.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

constexpr std::array kEndSignals = {SIGINT, SIGTERM, SIGHUP};

// Any thread may take the signal, so the handler wakes the waiter through a descriptor.
std::atomic<int> requestFd{-1};

void onEndSignal(int) {
    int saved = errno;
    std::uint64_t one = 1;
    int fd = requestFd.load();
    if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
        // a full counter is raised already
    }
    errno = saved;
}

}  // namespace

Expected<bool> waitForEndRequest(const Context& context) {
    UniqueFd request(::eventfd(0, EFD_CLOEXEC));
    if (!request) return failSystem("eventfd");
    auto ended = WakeSignal::create();
    if (!ended) return passOn(ended);
    requestFd = request.get();
    std::array<struct sigaction, kEndSignals.size()> previous = {};
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    std::size_t installed = 0;
    Expected<bool> result;
    for (; installed < kEndSignals.size(); ++installed) {
        if (::sigaction(kEndSignals[installed], &action, &previous[installed]) != 0) {
            result = failSystem("sigaction");
            break;
        }
    }
    if (result) {
        Context::Subscription subscription = context.onDone([&ended] { ended->raise(); });
        pollfd fds[] = {{request.get(), POLLIN, 0}, {ended->fd(), POLLIN, 0}};
        while (::poll(fds, std::size(fds), -1) < 0) {
            if (errno == EINTR) continue;
            result = failSystem("poll");
            break;
        }
        if (result) result = (fds[0].revents & POLLIN) != 0;
    }
    while (installed > 0) {
        --installed;
        if (::sigaction(kEndSignals[installed], &previous[installed], nullptr) != 0 && result)
            result = failSystem("sigaction");
    }
    requestFd = -1;
    return result;
}

}  // namespace tamrik::platform
