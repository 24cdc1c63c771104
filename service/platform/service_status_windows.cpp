/*
 * Looks up the state of a Windows service by name. Each current_state call opens the service
 * manager, then the service, asks for the status and maps its number to a ServiceRunState; nothing
 * is kept between calls. When one of these system calls fails, last_error turns the system's code
 * into the exception to throw, while ScHandle closes what was opened however the call ends.
 */
#include "service_status.h"

#include <windows.h>

namespace ombrel {

namespace {

std::wstring to_wide(const std::string& text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // This call only measures and the second one fills. As the length is passed explicitly, no
    // terminator is counted: "abc" gives a size of 3.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        throw ServiceStatusError("service name is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(const wchar_t* text, int length) {
    if (length <= 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// "what failed: the system's message (error N)".
ServiceStatusError last_error(const char* what) {
    // The code is read first, since later calls such as FormatMessageW may overwrite it.
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system writes the address of its own buffer into the pointer, hence
    // the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as they are,
    // because no arguments are passed. On failure the length is 0 and the message ends up as
    // "unknown error".
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = to_utf8(buffer, static_cast<int>(length));
    if (buffer)
        LocalFree(buffer);
    // System messages usually end in a line break, which would split the one-line error text.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty())
        message = "unknown error";
    return ServiceStatusError(std::string(what) + " failed: " + message + " (error " + std::to_string(code) + ")");
}

// A service-manager handle closed when it goes out of scope.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ScHandle() {
        if (handle_)
            CloseServiceHandle(handle_);
    }
    // A copy would close the same handle twice.
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

ServiceRunState to_run_state(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return ServiceRunState::Stopped;
        case SERVICE_START_PENDING: return ServiceRunState::StartPending;
        case SERVICE_STOP_PENDING: return ServiceRunState::StopPending;
        case SERVICE_RUNNING: return ServiceRunState::Running;
        case SERVICE_CONTINUE_PENDING: return ServiceRunState::ContinuePending;
        case SERVICE_PAUSE_PENDING: return ServiceRunState::PausePending;
        case SERVICE_PAUSED: return ServiceRunState::Paused;
        default: return ServiceRunState::Unknown;
    }
}

class WindowsServiceStatusQuery final : public ServiceStatusQuery {
public:
    ServiceRunState current_state(const std::string& service_name) override {
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager)
            throw last_error("OpenSCManager");
        const std::wstring name = to_wide(service_name);
        ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
        // The exception is built before the handles are destroyed, so closing the manager cannot
        // change the code it reports.
        if (!service)
            throw last_error("OpenService");
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.get(), &status))
            throw last_error("QueryServiceStatus");
        return to_run_state(status.dwCurrentState);
    }
};

}  // namespace

std::unique_ptr<ServiceStatusQuery> make_service_status_query() {
    return std::make_unique<WindowsServiceStatusQuery>();
}

}  // namespace ombrel
