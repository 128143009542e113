#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/utf8.h"
#include "platform/environment.h"

namespace tamrik::platform {

using namespace std::chrono_literals;

struct ChildProcess::Impl {
    pid_t pid = -1;
    std::optional<int> status;
    int outputFd = -1;
    int errorFd = -1;
    std::string output;
    std::string error;

    ~Impl() {
        for (int fd : {outputFd, errorFd})
            if (fd >= 0) ::close(fd);
    }

    // Reads whatever is waiting in the pipes without blocking.
    void drain() {
        char buffer[65536];
        for (auto [fd, text] : {std::pair{&outputFd, &output}, {&errorFd, &error}}) {
            while (*fd >= 0) {
                ssize_t n = ::read(*fd, buffer, sizeof buffer);
                if (n > 0) {
                    text->append(buffer, static_cast<std::size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    if (n == 0) {  // end of file
                        ::close(*fd);
                        *fd = -1;
                    }
                    break;
                }
            }
        }
    }

    bool reaped() {
        if (status) return true;
        int raw = 0;
        pid_t result = ::waitpid(pid, &raw, WNOHANG);
        if (result == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status.has_value();
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

std::optional<int> ChildProcess::wait(const Context& context) {
    for (;;) {
        impl_->drain();
        if (impl_->reaped()) {
            impl_->drain();
            return impl_->status;
        }
        if (context.done()) return std::nullopt;
        pollfd fds[2] = {{impl_->outputFd, POLLIN, 0}, {impl_->errorFd, POLLIN, 0}};
        if (impl_->outputFd >= 0 || impl_->errorFd >= 0) ::poll(fds, 2, 10);
        else if (!context.sleepFor(10ms)) return std::nullopt;
    }
}

int ChildProcess::id() const { return impl_->pid; }

void ChildProcess::kill() {
    if (!impl_->reaped()) ::kill(impl_->pid, SIGKILL);
}

const std::string& ChildProcess::standardOutput() const { return impl_->output; }
const std::string& ChildProcess::standardError() const { return impl_->error; }

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        for (int fd : {read, write})
            if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Expected<std::unique_ptr<ChildProcess>> startProcess(const ProcessOptions& options) {
    auto impl = std::make_unique<ChildProcess::Impl>();
    Pipe output, error;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput) {
        for (Pipe* pipe : {&output, &error}) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                posix_spawn_file_actions_destroy(&actions);
                return fail(std::string("pipe: ") + std::strerror(errno));
            }
            pipe->read = fds[0];
            pipe->write = fds[1];
            ::fcntl(pipe->read, F_SETFL, O_NONBLOCK);
        }
        posix_spawn_file_actions_adddup2(&actions, output.write, 1);
        posix_spawn_file_actions_adddup2(&actions, error.write, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    std::string program = pathToUtf8(options.program);
    std::vector<char*> argv = {program.data()};
    std::vector<std::string> arguments = options.arguments;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment ? *options.environment : environmentEntries();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int result = ::posix_spawnp(&impl->pid, program.c_str(), &actions, nullptr, argv.data(),
                                envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return std::unexpected(Error{program + ": " + std::strerror(result), result});
    impl->outputFd = std::exchange(output.read, -1);
    impl->errorFd = std::exchange(error.read, -1);
    return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace tamrik::platform
