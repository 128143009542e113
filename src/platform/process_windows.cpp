#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

#include "core/utf8.h"
#include "platform/command_line_quoting.h"
#include "platform/process_internal.h"
#include "platform/system_error.h"

namespace tamrik::platform {

const std::size_t kMaxWatchedChildren = MAXIMUM_WAIT_OBJECTS - 1;  // one slot is the wake-up event

namespace {

std::wstring wide(const std::string& text) { return utf8ToPath(text).native(); }

// This side of a child's output pipe: an overlapped named pipe with one read in flight, whose
// event the waits watch. It stays in place while a read is in flight.
struct OutputPipe {
    UniqueHandle pipe;
    UniqueHandle event;
    OVERLAPPED overlapped{};
    bool pending = false;
    std::string text;
    char buffer[65536];

    OutputPipe() = default;
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;
    ~OutputPipe() { close(); }

    // Starts the next read. The end of the output, or a failed read, closes the pipe.
    void startRead() {
        if (!pipe || pending) return;
        overlapped = {};
        overlapped.hEvent = event.get();
        if (ReadFile(pipe.get(), buffer, sizeof buffer, nullptr, &overlapped) || GetLastError() == ERROR_IO_PENDING)
            pending = true;  // a read done at once also signals the event
        else
            close();
    }

    // Takes the read in flight if it has finished (or, with `block`, once it has).
    void finishRead(bool block) {
        DWORD count = 0;
        if (GetOverlappedResult(pipe.get(), &overlapped, &count, block)) {
            pending = false;
            text.append(buffer, count);
            return;
        }
        DWORD code = GetLastError();
        if (code == ERROR_IO_INCOMPLETE) return;
        pending = false;
        if (code != ERROR_OPERATION_ABORTED) close();
    }

    // Reads what an ended child left in the pipe; a writer that outlives it is not waited for.
    void drainAfterExit() {
        if (pending) {
            if (!CancelIoEx(pipe.get(), &overlapped) && GetLastError() != ERROR_NOT_FOUND) return close();
            finishRead(true);  // the data if the read had finished, otherwise it was cancelled
        }
        while (pipe) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) return close();
            if (available == 0) return;
            startRead();
            if (pending) finishRead(true);  // returns at once: the data is there
        }
    }

    void close() {
        if (pending && (CancelIoEx(pipe.get(), &overlapped) || GetLastError() == ERROR_NOT_FOUND)) {
            DWORD count = 0;
            GetOverlappedResult(pipe.get(), &overlapped, &count, TRUE);  // only to know the buffer is free
        }
        pending = false;
        pipe.reset();
    }
};

std::atomic<unsigned> pipeSerial{0};

struct PipeEnds {
    UniqueHandle reader;  // overlapped, not inherited
    UniqueHandle writer;  // inheritable, for the child
};

// Anonymous pipes cannot be read with overlapped I/O, so this is a named pipe of this process.
Expected<PipeEnds> outputPipe() {
    std::wstring name = L"\\\\.\\pipe\\tamrik-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++pipeSerial);
    PipeEnds ends;
    ends.reader.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                       65536, 0, nullptr));
    if (!ends.reader) return failSystem("CreateNamedPipeW");
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    ends.writer.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!ends.writer) return failSystem("CreateFileW");
    return ends;
}

Expected<UniqueHandle> manualResetEvent() {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return failSystem("CreateEventW");
    return event;
}

// The attribute list that limits what a child inherits to the given handles and, given a job,
// creates the child in it: in one step, so that no moment exists in which this process could end
// and leave the child outside the job.
class StartAttributes {
public:
    static Expected<std::unique_ptr<StartAttributes>> create(std::vector<HANDLE> handles, HANDLE job) {
        const DWORD count = job ? 2 : 1;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);  // fails by design, giving the size
        if (size == 0) return failSystem("InitializeProcThreadAttributeList");
        auto result = std::unique_ptr<StartAttributes>(new StartAttributes(std::move(handles), job, size));
        if (!InitializeProcThreadAttributeList(result->list(), count, 0, &size))
            return failSystem("InitializeProcThreadAttributeList");
        result->initialised_ = true;
        if (!UpdateProcThreadAttribute(result->list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, result->handles_.data(),
                                       result->handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return failSystem("UpdateProcThreadAttribute");
        if (job && !UpdateProcThreadAttribute(result->list(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &result->job_,
                                              sizeof result->job_, nullptr, nullptr))
            return failSystem("UpdateProcThreadAttribute");
        return result;
    }
    ~StartAttributes() {
        if (initialised_) DeleteProcThreadAttributeList(list());
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    StartAttributes(std::vector<HANDLE> handles, HANDLE job, SIZE_T size)
        : handles_(std::move(handles)), job_(job), storage_(size) {}
    // The list points into these two.
    std::vector<HANDLE> handles_;
    HANDLE job_;
    std::vector<std::byte> storage_;
    bool initialised_ = false;
};

// Children that end with this process belong to one job, which the system ends as soon as its only
// handle, this process's, is closed: also when this process is killed or crashes.
Expected<HANDLE> lifetimeJob() {
    static const Expected<HANDLE> job = []() -> Expected<HANDLE> {
        UniqueHandle created(CreateJobObjectW(nullptr, nullptr));
        if (!created) return failSystem("CreateJobObjectW");
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
            return failSystem("SetInformationJobObject");
        return created.release();  // kept open until the process ends
    }();
    return job;
}

}  // namespace

struct ChildProcess::Impl {
    UniqueHandle process;
    DWORD id = 0;
    std::optional<int> status;
    OutputPipe output;
    OutputPipe error;

    // Collects the exit status without blocking: false while the child runs.
    Expected<bool> reap() {
        if (status) return true;
        DWORD state = WaitForSingleObject(process.get(), 0);
        if (state == WAIT_TIMEOUT) return false;
        if (state != WAIT_OBJECT_0) return failSystem("WaitForSingleObject");
        DWORD code = 0;
        if (!GetExitCodeProcess(process.get(), &code)) return failSystem("GetExitCodeProcess");
        status = static_cast<int>(code);
        return true;
    }
};

Expected<WakeSignal> WakeSignal::create() {
    auto event = manualResetEvent();
    if (!event) return passOn(event);
    return WakeSignal(std::move(*event));
}

// SetEvent and ResetEvent fail only for a handle that is not an event, which this one always is.
void WakeSignal::raise() { SetEvent(event_.get()); }
void WakeSignal::clear() { ResetEvent(event_.get()); }

Expected<void> waitForAnyChild(const std::vector<ChildProcess::Impl*>& children, const WakeSignal& wake) {
    std::vector<HANDLE> handles = {wake.handle()};
    for (ChildProcess::Impl* child : children) handles.push_back(child->process.get());
    if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE) == WAIT_FAILED)
        return failSystem("WaitForMultipleObjects");
    return {};
}

bool reapIfEnded(ChildProcess::Impl& child) {
    auto ended = child.reap();
    return !ended || *ended;  // one that cannot be waited for is given up
}

void stopReading(ChildProcess::Impl& child) {
    child.output.close();
    child.error.close();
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
        HANDLE handles[4] = {child.process.get(), wake->handle()};
        OutputPipe* pipes[4] = {};
        DWORD count = 2;
        for (OutputPipe* pipe : {&child.output, &child.error}) {
            pipe->startRead();
            if (!pipe->pending) continue;
            pipes[count] = pipe;
            handles[count++] = pipe->event.get();
        }
        auto left = timeUntilDeadline(context);
        DWORD timeout = left ? static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left->count(), INFINITE - 1))
                             : INFINITE;
        DWORD woken = WaitForMultipleObjects(count, handles, FALSE, timeout);
        if (woken == WAIT_TIMEOUT) continue;
        if (woken < WAIT_OBJECT_0 || woken >= WAIT_OBJECT_0 + count) return std::nullopt;
        DWORD index = woken - WAIT_OBJECT_0;
        if (index == 0) {  // the lowest index wins, so the child's end comes before more output
            auto ended = child.reap();
            if (!ended || !*ended) return std::nullopt;
            child.output.drainAfterExit();
            child.error.drainAfterExit();
            return child.status;
        }
        if (pipes[index]) pipes[index]->finishRead(false);
    }
}

int ChildProcess::id() const { return static_cast<int>(impl_->id); }

Expected<void> ChildProcess::kill() {
    if (TerminateProcess(impl_->process.get(), 1)) return {};
    DWORD code = GetLastError();
    // An ended process refuses with access denied.
    if (WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0) return {};
    return failSystem("TerminateProcess", code);
}

const std::string& ChildProcess::standardOutput() const { return impl_->output.text; }
const std::string& ChildProcess::standardError() const { return impl_->error.text; }

Expected<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    // Inheritable, so that the handle list of a start can pass it; appending only, so that the
    // child's two streams do not overwrite each other.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, &inheritable, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failSystem("CreateFileW " + pathToUtf8(path));
    return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))) {}

OutputFile::~OutputFile() { UniqueHandle closing(reinterpret_cast<HANDLE>(handle_)); }

Expected<std::unique_ptr<ChildProcess>> startChild(const ProcessOptions& options, ChildLifetime lifetime) {
    HANDLE job = nullptr;
    if (lifetime == ChildLifetime::EndsWithThisProcess) {
        auto created = lifetimeJob();
        if (!created) return passOn(created);
        job = *created;
    }
    std::vector<std::string> words = {pathToUtf8(options.program)};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::wstring commandLine = wide(quoteWindowsCommandLine(words));

    std::wstring environmentBlock;
    if (options.environment) {
        for (const std::string& entry : *options.environment) environmentBlock += wide(entry) + L'\0';
        environmentBlock += L'\0';
    }
    std::wstring workingDirectory = options.workingDirectory.empty() ? std::wstring() : options.workingDirectory.wstring();

    // The child's standard handles are inheritable, and the attribute list passes exactly these.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr));
    if (!nul) return failSystem("CreateFileW NUL");
    auto impl = std::make_unique<ChildProcess::Impl>();
    UniqueHandle outputWriter, errorWriter;
    std::vector<HANDLE> inherited = {nul.get()};
    HANDLE outputFile = options.outputFile ? reinterpret_cast<HANDLE>(options.outputFile->handle()) : nul.get();
    if (options.outputFile && !options.captureOutput) inherited.push_back(outputFile);
    if (options.captureOutput) {
        for (auto [pipe, writer] : {std::pair{&impl->output, &outputWriter}, {&impl->error, &errorWriter}}) {
            auto ends = outputPipe();
            if (!ends) return passOn(ends);
            auto event = manualResetEvent();
            if (!event) return passOn(event);
            pipe->pipe = std::move(ends->reader);
            pipe->event = std::move(*event);
            *writer = std::move(ends->writer);
            inherited.push_back(writer->get());
        }
    }
    auto attributes = StartAttributes::create(inherited, job);
    if (!attributes) return passOn(attributes);

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = options.captureOutput ? outputWriter.get() : outputFile;
    startup.StartupInfo.hStdError = options.captureOutput ? errorWriter.get() : outputFile;
    startup.lpAttributeList = (*attributes)->list();
    PROCESS_INFORMATION info = {};
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | (options.hidden ? CREATE_NO_WINDOW : 0);
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags,
                        options.environment ? environmentBlock.data() : nullptr,
                        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup.StartupInfo, &info)) {
        return failSystem(words[0]);
    }
    UniqueHandle unusedThread(info.hThread);  // the child runs from its creation on
    impl->process.reset(info.hProcess);
    impl->id = info.dwProcessId;
    impl->output.startRead();  // the child need not wait for a reader while nobody waits for it
    impl->error.startRead();
    return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace tamrik::platform
