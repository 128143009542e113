#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// glibc 2.36 declares these without C linkage for C++ (fixed in later versions).
extern "C" {
#include <sys/pidfd.h>
}

#include "core/utf8.h"
#include "platform/environment.h"
#include "platform/process_internal.h"

namespace tamrik::platform {

const std::size_t kMaxWatchedChildren = std::numeric_limits<std::size_t>::max();  // poll takes any number

namespace {

std::string systemError(const std::string& call, int code) { return call + ": " + std::strerror(code); }

// This side of a child's output pipe, read without blocking as data arrives.
struct OutputPipe {
    UniqueFd fd;
    std::string text;

    // Reads what is waiting; the end of the output, or a failed read, closes the pipe.
    void drain() {
        char buffer[65536];
        while (fd) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return;
            } else {
                fd.reset();
            }
        }
    }
};

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    UniqueFd pidfd;  // refers to this very process even after its id is reused
    std::optional<int> status;
    OutputPipe output;
    OutputPipe error;

    // Collects the exit status without blocking: false while the child runs.
    Expected<bool> reap() {
        if (status) return true;
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) != 0) {
            if (errno != EINTR) return std::unexpected(Error{systemError("waitid", errno), errno});
        }
        if (info.si_pid == 0) return false;
        status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        return true;
    }
};

Expected<WakeSignal> WakeSignal::create() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::unexpected(Error{systemError("eventfd", errno), errno});
    return WakeSignal(UniqueFd(fd));
}

void WakeSignal::raise() {
    std::uint64_t one = 1;
    // The only other failure is a full counter, which is raised already.
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeSignal::clear() {
    std::uint64_t count = 0;
    // The only other failure is EAGAIN: it was not raised.
    while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

Expected<void> waitForAnyChild(const std::vector<ChildProcess::Impl*>& children, const WakeSignal& wake) {
    std::vector<pollfd> fds = {{wake.fd(), POLLIN, 0}};
    for (ChildProcess::Impl* child : children) fds.push_back({child->pidfd.get(), POLLIN, 0});
    while (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno != EINTR) return std::unexpected(Error{systemError("poll", errno), errno});
    }
    return {};
}

bool reapIfEnded(ChildProcess::Impl& child) {
    auto ended = child.reap();
    return !ended || *ended;  // one that cannot be waited for is given up
}

void stopReading(ChildProcess::Impl& child) {
    child.output.fd.reset();
    child.error.fd.reset();
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

std::optional<int> ChildProcess::wait(const Context& context) {
    Impl& child = *impl_;
    if (child.status) return child.status;
    auto wake = WakeSignal::create();
    if (!wake) return std::nullopt;
    Context::Subscription cancelled = context.onDone([&wake] { wake->raise(); });
    for (;;) {
        if (context.done()) return std::nullopt;
        pollfd fds[] = {{child.pidfd.get(), POLLIN, 0},
                        {wake->fd(), POLLIN, 0},
                        {child.output.fd.get(), POLLIN, 0},  // a closed pipe (-1) is skipped
                        {child.error.fd.get(), POLLIN, 0}};
        auto left = timeUntilDeadline(context);
        int timeout = left ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(left->count(), INT_MAX)) : -1;
        if (::poll(fds, std::size(fds), timeout) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (fds[2].revents) child.output.drain();
        if (fds[3].revents) child.error.drain();
        if (fds[0].revents) {
            auto ended = child.reap();
            if (!ended) return std::nullopt;
            if (*ended) {
                // Everything the child wrote is in the pipes by now.
                child.output.drain();
                child.error.drain();
                return child.status;
            }
        }
    }
}

int ChildProcess::id() const { return impl_->pid; }

Expected<void> ChildProcess::kill() {
    if (::pidfd_send_signal(impl_->pidfd.get(), SIGKILL, nullptr, 0) == 0 || errno == ESRCH) return {};
    return std::unexpected(Error{systemError("kill", errno), errno});
}

const std::string& ChildProcess::standardOutput() const { return impl_->output.text; }
const std::string& ChildProcess::standardError() const { return impl_->error.text; }

Expected<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    int fd;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)) < 0) {
        if (errno != EINTR) return std::unexpected(Error{systemError("open " + pathToUtf8(path), errno), errno});
    }
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile::~OutputFile() { UniqueFd closing(static_cast<int>(handle_)); }

namespace {

struct SpawnFileActions {
    posix_spawn_file_actions_t value;
    bool ready = false;
    ~SpawnFileActions() {
        if (ready) posix_spawn_file_actions_destroy(&value);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    bool ready = false;
    ~SpawnAttributes() {
        if (ready) posix_spawnattr_destroy(&value);
    }
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close on exec; the child gets the write end as a standard handle through dup2.
Expected<Pipe> outputPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error{systemError("pipe", errno), errno});
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    int flags = ::fcntl(pipe.read.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.read.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(Error{systemError("fcntl", errno), errno});
    return pipe;
}

// The child gets /dev/null, the output file or the pipes as its standard handles, and every other descriptor is
// closed in it; signals that this process ignores or blocks are restored for it.
int prepareSpawn(SpawnFileActions& actions, SpawnAttributes& attributes, const ProcessOptions& options,
                 const Pipe* output, const Pipe* error) {
    if (int e = posix_spawn_file_actions_init(&actions.value)) return e;
    actions.ready = true;
    if (int e = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0)) return e;
    if (output && error) {
        if (int e = posix_spawn_file_actions_adddup2(&actions.value, output->write.get(), 1)) return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions.value, error->write.get(), 2)) return e;
    } else if (options.outputFile) {
        int fd = static_cast<int>(options.outputFile->handle());
        if (int e = posix_spawn_file_actions_adddup2(&actions.value, fd, 1)) return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions.value, fd, 2)) return e;
    } else {
        if (int e = posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0)) return e;
        if (int e = posix_spawn_file_actions_addopen(&actions.value, 2, "/dev/null", O_WRONLY, 0)) return e;
    }
    if (!options.workingDirectory.empty()) {
        if (int e = posix_spawn_file_actions_addchdir_np(&actions.value, options.workingDirectory.c_str())) return e;
    }
    if (int e = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3)) return e;

    if (int e = posix_spawnattr_init(&attributes.value)) return e;
    attributes.ready = true;
    sigset_t none, all;
    if (sigemptyset(&none) != 0 || sigfillset(&all) != 0) return errno;
    if (int e = posix_spawnattr_setsigmask(&attributes.value, &none)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attributes.value, &all)) return e;
    return posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

Expected<std::unique_ptr<ChildProcess>> startProcess(const ProcessOptions& options) {
    std::optional<Pipe> output, error;
    if (options.captureOutput) {
        for (std::optional<Pipe>* pipe : {&output, &error}) {
            auto created = outputPipe();
            if (!created) return std::unexpected(created.error());
            *pipe = std::move(*created);
        }
    }
    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (int e = prepareSpawn(actions, attributes, options, output ? &*output : nullptr, error ? &*error : nullptr))
        return std::unexpected(Error{systemError("posix_spawn", e), e});

    std::string program = pathToUtf8(options.program);
    std::vector<char*> argv = {program.data()};
    std::vector<std::string> arguments = options.arguments;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment ? *options.environment : environmentEntries();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    auto impl = std::make_unique<ChildProcess::Impl>();
    int result = ::posix_spawnp(&impl->pid, program.c_str(), &actions.value, &attributes.value, argv.data(),
                                envp.data());
    if (result != 0) return std::unexpected(Error{program + ": " + std::strerror(result), result});
    impl->pidfd.reset(::pidfd_open(impl->pid, 0));
    if (!impl->pidfd) {
        // Without a pidfd nobody could wait for it: end it here rather than leave it unreaped.
        int code = errno;
        if (::kill(impl->pid, SIGKILL) == 0) {
            while (::waitpid(impl->pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        return std::unexpected(Error{systemError("pidfd_open", code), code});
    }
    if (output) impl->output.fd = std::move(output->read);
    if (error) impl->error.fd = std::move(error->read);
    return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace tamrik::platform
