// Running a command on Windows: CreateProcessW without a console window,
// standard input from NUL, standard output (and error when asked) read by
// two reader threads, the child in a job so that a time-out ends whatever it
// started too.
#include "process.h"

#include <windows.h>
#include <shellapi.h>
#include <string>
#include <vector>

#include "wide_text.h"

namespace ombrel {

namespace {

// How long the readers may go on after the child has ended, while a
// grandchild still holds the pipes open.
constexpr DWORD DRAIN_GRACE_MS = 2000;

[[noreturn]] void fail(const std::string& what) {
    throw ProcessError(what + ": " + windows_error_text(GetLastError()));
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.h_;
            other.h_ = nullptr;
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    HANDLE* out() {
        reset();
        return &h_;
    }
    void reset() {
        if (h_ != nullptr)
            CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// A pipe whose write end the child inherits.
struct ChildPipe {
    Handle read;
    Handle write;
    ChildPipe() {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        if (!CreatePipe(read.out(), write.out(), &sa, 0))
            fail("CreatePipe failed");
        if (!SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0))
            fail("SetHandleInformation failed");
    }
};

Handle open_null(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (h.get() == nullptr)
        fail("cannot open NUL");
    return h;
}

// The attribute list that limits what a child inherits to the given handles.
class HandleList {
public:
    HandleList(HANDLE* handles, DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size))
            fail("InitializeProcThreadAttributeList failed");
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            fail("UpdateProcThreadAttribute failed");
        }
    }
    ~HandleList() { DeleteProcThreadAttributeList(list_); }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Reads one pipe to its end on its own thread.
class PipeReader {
public:
    explicit PipeReader(HANDLE pipe) : pipe_(pipe) {
        thread_ = Handle(CreateThread(nullptr, 0, &PipeReader::run, this, 0, nullptr));
        if (thread_.get() == nullptr)
            fail("CreateThread failed");
    }
    ~PipeReader() { finish(INFINITE); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Waits for the end of the pipe; after the grace time a blocked read is
    // cancelled. Returns the text read.
    std::string& finish(DWORD grace_ms) {
        if (thread_.get() != nullptr) {
            if (WaitForSingleObject(thread_.get(), grace_ms) == WAIT_TIMEOUT) {
                CancelSynchronousIo(thread_.get());
                WaitForSingleObject(thread_.get(), INFINITE);
            }
            thread_.reset();
        }
        return text_;
    }

private:
    static DWORD WINAPI run(LPVOID self) {
        auto* reader = static_cast<PipeReader*>(self);
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(reader->pipe_, buffer, sizeof buffer, &got, nullptr) && got > 0)
            reader->text_.append(buffer, got);
        return 0;
    }

    HANDLE pipe_;
    std::string text_;
    Handle thread_;
};

class WindowsRunner final : public CommandRunner {
public:
    CommandResult run(const Command& command) override {
        if (command.argv.empty())
            throw ProcessError("empty command");
        const std::string& program = command.argv[0];
        if (program.empty() || program.find('"') != std::string::npos)
            throw ProcessError("not a program name: " + program);
        if (is_batch_program(program))
            throw ProcessError(program + ": batch files are not run");

        ChildPipe out;
        std::unique_ptr<ChildPipe> err;
        if (command.capture_stderr)
            err = std::make_unique<ChildPipe>();
        Handle null_in = open_null(GENERIC_READ);
        Handle null_err;
        if (!err)
            null_err = open_null(GENERIC_WRITE);

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_in.get();
        startup.StartupInfo.hStdOutput = out.write.get();
        startup.StartupInfo.hStdError = err ? err->write.get() : null_err.get();

        // The child inherits these three handles and no other, whatever else
        // of the service is open and inheritable at this moment.
        HANDLE inherited[3] = {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                               startup.StartupInfo.hStdError};
        HandleList handle_list(inherited, 3);
        startup.lpAttributeList = handle_list.get();

        // The child and everything it starts share a job, which a time-out
        // ends as a whole.
        Handle job(CreateJobObjectW(nullptr, nullptr));

        std::wstring line = widen(windows_command_line(command.argv));
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(
                nullptr, line.data(), nullptr, nullptr, TRUE,
                CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                nullptr, nullptr, &startup.StartupInfo, &info))
            fail(program);
        Handle process(info.hProcess);
        Handle thread(info.hThread);
        // Without a job (for example inside a job that forbids nesting) a
        // time-out ends the child alone.
        const bool in_job = job.get() != nullptr && AssignProcessToJobObject(job.get(), process.get());
        ResumeThread(thread.get());

        // Only the child holds the write ends now, so the pipes end with it.
        out.write.reset();
        if (err)
            err->write.reset();
        null_in.reset();
        null_err.reset();

        PipeReader out_reader(out.read.get());
        std::unique_ptr<PipeReader> err_reader;
        if (err)
            err_reader = std::make_unique<PipeReader>(err->read.get());

        const auto ms = command.timeout.count();
        const DWORD limit = ms <= 0                                  ? 0
                            : ms >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                                     : static_cast<DWORD>(ms);
        // Waits in slices so a stop request ends the child promptly.
        bool timed_out = false;
        for (DWORD waited = 0;;) {
            const DWORD slice = limit - waited < 200 ? limit - waited : 200;
            if (WaitForSingleObject(process.get(), slice) != WAIT_TIMEOUT)
                break;
            waited += slice;
            if (waited >= limit || command.stop.stop_requested()) {
                timed_out = true;
                break;
            }
        }
        if (timed_out) {
            if (in_job)
                TerminateJobObject(job.get(), 1);
            else
                TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), INFINITE);
        }

        CommandResult result;
        result.out = std::move(out_reader.finish(DRAIN_GRACE_MS));
        if (err_reader)
            result.err = std::move(err_reader->finish(DRAIN_GRACE_MS));
        if (timed_out && command.stop.stop_requested())
            throw ProcessCancelled(describe_command(command.argv) + ": cancelled");
        if (timed_out)
            throw ProcessTimeout(describe_command(command.argv) + ": timed out after " +
                                 std::to_string(command.timeout.count() / 1000) + " s");
        DWORD code = 0;
        if (!GetExitCodeProcess(process.get(), &code))
            fail("GetExitCodeProcess failed");
        result.exit_code = static_cast<int>(code);
        return result;
    }
};

}  // namespace

std::unique_ptr<CommandRunner> make_system_runner() { return std::make_unique<WindowsRunner>(); }

std::vector<std::string> program_arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (wide == nullptr)
        return out;
    for (int i = 1; i < count; ++i)
        out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

std::string program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : narrow(std::wstring_view(path).substr(0, slash));
}

}  // namespace ombrel
