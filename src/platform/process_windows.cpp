#include "platform/process.h"

#include <windows.h>

#include <mutex>

#include "core/utf8.h"
#include "platform/command_line_quoting.h"
#include "platform/windows_error.h"

namespace tamrik::platform {

using namespace std::chrono_literals;

namespace {

std::wstring wide(const std::string& text) { return utf8ToPath(text).native(); }

void closeHandle(HANDLE& handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

// Pipe creation and CreateProcessW are serialised so that a child started on another thread
// never inherits the write end of this child's pipe (which would keep the pipe open).
std::mutex& inheritanceLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    std::optional<int> status;
    HANDLE outputPipe = nullptr;
    HANDLE errorPipe = nullptr;
    std::string output;
    std::string error;

    ~Impl() {
        closeHandle(process);
        closeHandle(outputPipe);
        closeHandle(errorPipe);
    }

    void drain() {
        char buffer[65536];
        for (auto [pipe, text] : {std::pair{&outputPipe, &output}, {&errorPipe, &error}}) {
            while (*pipe) {
                DWORD available = 0;
                if (!PeekNamedPipe(*pipe, nullptr, 0, nullptr, &available, nullptr)) {
                    closeHandle(*pipe);  // broken pipe: the writer has gone
                    break;
                }
                if (available == 0) break;
                DWORD n = 0;
                if (!ReadFile(*pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) {
                    closeHandle(*pipe);
                    break;
                }
                text->append(buffer, n);
            }
        }
    }

    bool reaped() {
        if (status) return true;
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        status = static_cast<int>(code);
        return true;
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
        WaitForSingleObject(impl_->process, 10);
    }
}

int ChildProcess::id() const { return static_cast<int>(GetProcessId(impl_->process)); }

void ChildProcess::kill() {
    if (!impl_->reaped()) TerminateProcess(impl_->process, 1);
}

const std::string& ChildProcess::standardOutput() const { return impl_->output; }
const std::string& ChildProcess::standardError() const { return impl_->error; }

Expected<std::unique_ptr<ChildProcess>> startProcess(const ProcessOptions& options) {
    auto impl = std::make_unique<ChildProcess::Impl>();
    std::vector<std::string> words = {pathToUtf8(options.program)};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::wstring commandLine = wide(quoteWindowsCommandLine(words));

    std::wstring environmentBlock;
    if (options.environment) {
        for (const std::string& entry : *options.environment) environmentBlock += wide(entry) + L'\0';
        environmentBlock += L'\0';
    }
    std::wstring workingDirectory = options.workingDirectory.empty() ? std::wstring() : options.workingDirectory.wstring();

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE childInput = nullptr, childOutput = nullptr, childError = nullptr;
    std::lock_guard lock(inheritanceLock());
    auto cleanup = [&] {
        closeHandle(childInput);
        closeHandle(childOutput);
        closeHandle(childError);
    };
    childInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr);
    if (options.captureOutput) {
        if (!CreatePipe(&impl->outputPipe, &childOutput, &inheritable, 0) ||
            !CreatePipe(&impl->errorPipe, &childError, &inheritable, 0)) {
            cleanup();
            return fail("CreatePipe: " + windowsErrorText(GetLastError()));
        }
        SetHandleInformation(impl->outputPipe, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(impl->errorPipe, HANDLE_FLAG_INHERIT, 0);
    } else {
        for (HANDLE* handle : {&childOutput, &childError})
            *handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr);
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childError;
    PROCESS_INFORMATION info = {};
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.hidden ? CREATE_NO_WINDOW : 0);
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags,
                                  options.environment ? environmentBlock.data() : nullptr,
                                  workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &info);
    DWORD code = GetLastError();
    cleanup();
    if (!started) return std::unexpected(Error{words[0] + ": " + windowsErrorText(code), static_cast<int>(code)});
    CloseHandle(info.hThread);
    impl->process = info.hProcess;
    return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace tamrik::platform
