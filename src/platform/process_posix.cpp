#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++ (fixed in later versions).
extern "C" {
#include <sys/pidfd.h>
}

#include "core/utf8.h"
#include "platform/environment.h"
#include "platform/process_internal.h"
#include "platform/system_error.h"

namespace tamrik::platform {

const std::size_t kMaxWatchedChildren = std::numeric_limits<std::size_t>::max();  // poll takes any number

namespace {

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
            if (errno != EINTR) return failSystem("waitid");
        }
        if (info.si_pid == 0) return false;
        status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        return true;
    }
};

Expected<WakeSignal> WakeSignal::create() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return failSystem("eventfd");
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
        if (errno != EINTR) return failSystem("poll");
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
    return failSystem("kill");
}

const std::string& ChildProcess::standardOutput() const { return impl_->output.text; }
const std::string& ChildProcess::standardError() const { return impl_->error.text; }

Expected<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    int fd;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)) < 0) {
        if (errno != EINTR) return failSystem("open " + pathToUtf8(path));
    }
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile::~OutputFile() { UniqueFd closing(static_cast<int>(handle_)); }

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Expected<Pipe> closeOnExecPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failSystem("pipe");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Both ends close on exec; the child gets the write end as a standard handle through dup2.
Expected<Pipe> outputPipe() {
    auto pipe = closeOnExecPipe();
    if (!pipe) return pipe;
    int flags = ::fcntl(pipe->read.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe->read.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return failSystem("fcntl");
    return pipe;
}

// A bare name is looked up on this process's PATH, as a shell would.
std::string programPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t end = std::min(folders.find(':', begin), folders.size());
        std::string folder(folders.substr(begin, end - begin));
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return program;  // exec then reports that it does not exist
}

// Everything the child needs, made before the fork: after it the child may only make
// async-signal-safe calls.
struct ForkPlan {
    std::string program;
    std::vector<char*> argv;
    std::vector<char*> envp;
    const char* workingDirectory = nullptr;
    int output = -1;  // -1: /dev/null
    int error = -1;
    bool endsWithParent = false;
    pid_t parent = 0;
};

// Ends the child after a failed step, reporting its errno to the parent.
[[noreturn]] void failInChild(int report) {
    int code = errno;
    while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child side of the fork. A failure is reported through `report` as the errno of the step.
[[noreturn]] void becomeChild(const ForkPlan& plan, int report) {
    auto fail = [report] { failInChild(report); };
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);  // some cannot be reset
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
    if (plan.endsWithParent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
        if (::getppid() != plan.parent) ::_exit(127);  // the parent ended before the signal was set
    }
    // Sources below 3 would be overwritten by the other dup2 calls: move them up first.
    int output = plan.output, error = plan.error;
    for (int* source : {&output, &error})
        if (*source >= 0 && *source < 3 && (*source = ::fcntl(*source, F_DUPFD_CLOEXEC, 3)) < 0) fail();
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) fail();
    if (null < 3 && (null = ::fcntl(null, F_DUPFD_CLOEXEC, 3)) < 0) fail();
    if (::dup2(null, 0) < 0 || ::dup2(output >= 0 ? output : null, 1) < 0 || ::dup2(error >= 0 ? error : null, 2) < 0)
        fail();
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0) fail();
    // Everything else closes at exec, the report pipe only once exec has succeeded.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail();
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    failInChild(report);
}

// Forks and execs; returns the child's id, or the errno of the step that failed.
std::expected<pid_t, int> forkAndExec(const ForkPlan& plan) {
    auto report = closeOnExecPipe();
    if (!report) return std::unexpected(report.error().systemCode);
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) becomeChild(plan, report->write.get());
    report->write.reset();
    int code = 0;
    ssize_t n;
    while ((n = ::read(report->read.get(), &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return pid;  // closed at exec: the program runs
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(code);
}

// The parent-death signal is sent when the thread that forked the child ends, not the process. So
// children that must end with this process are forked by one thread that lives as long as it does.
class ForkThread {
public:
    static ForkThread& instance() {
        static ForkThread thread;
        return thread;
    }

    ~ForkThread() {
        std::thread thread;
        {
            MutexLock lock(mutex_);
            stopping_ = true;
            thread = std::move(thread_);
        }
        changed_.notify_all();
        if (thread.joinable()) thread.join();
    }

    std::expected<pid_t, int> fork(const ForkPlan& plan) {
        MutexLock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error& failure) {
                return std::unexpected(failure.code().value());
            }
        }
        Request request{&plan};
        queue_.push_back(&request);
        changed_.notify_all();
        while (!request.result) changed_.wait(lock);
        return *request.result;
    }

private:
    struct Request {
        const ForkPlan* plan;
        std::optional<std::expected<pid_t, int>> result;
    };

    void run() {
        MutexLock lock(mutex_);
        for (;;) {
            while (!stopping_ && queue_.empty()) changed_.wait(lock);
            if (queue_.empty()) return;
            Request* request = queue_.front();
            queue_.pop_front();
            lock.unlock();
            auto result = forkAndExec(*request->plan);
            lock.lock();
            request->result = result;
            changed_.notify_all();
        }
    }

    Mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Request*> queue_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace

Expected<std::unique_ptr<ChildProcess>> startChild(const ProcessOptions& options, ChildLifetime lifetime) {
    std::optional<Pipe> output, error;
    if (options.captureOutput) {
        for (std::optional<Pipe>* pipe : {&output, &error}) {
            auto created = outputPipe();
            if (!created) return passOn(created);
            *pipe = std::move(*created);
        }
    }
    ForkPlan plan;
    plan.program = programPath(pathToUtf8(options.program));
    std::vector<std::string> arguments = options.arguments;
    std::string name = pathToUtf8(options.program);
    plan.argv.push_back(name.data());
    for (std::string& argument : arguments) plan.argv.push_back(argument.data());
    plan.argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment ? *options.environment : environmentEntries();
    for (std::string& entry : environment) plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    std::string workingDirectory = pathToUtf8(options.workingDirectory);
    if (!workingDirectory.empty()) plan.workingDirectory = workingDirectory.c_str();
    if (output) {
        plan.output = output->write.get();
        plan.error = error->write.get();
    } else if (options.outputFile) {
        plan.output = plan.error = static_cast<int>(options.outputFile->handle());
    }
    plan.endsWithParent = lifetime == ChildLifetime::EndsWithThisProcess;
    plan.parent = ::getpid();

    auto pid = plan.endsWithParent ? ForkThread::instance().fork(plan) : forkAndExec(plan);
    if (!pid) return failSystem(name, pid.error());
    auto impl = std::make_unique<ChildProcess::Impl>();
    impl->pid = *pid;
    impl->pidfd.reset(::pidfd_open(impl->pid, 0));
    if (!impl->pidfd) {
        // Without a pidfd nobody could wait for it: end it here rather than leave it unreaped.
        int code = errno;
        if (::kill(impl->pid, SIGKILL) == 0) {
            while (::waitpid(impl->pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        return failSystem("pidfd_open", code);
    }
    if (output) impl->output.fd = std::move(output->read);
    if (error) impl->error.fd = std::move(error->read);
    return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace tamrik::platform
