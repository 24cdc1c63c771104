// The Windows host: the service dispatcher, the service's run and stop, and
// the command-line installation and control of the service.
#include "host_windows.h"

#include <windows.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "logging.h"
#include "ombrel_config.h"
#include "platform/accounts.h"
#include "platform/wide_text.h"
#include "step_assembly.h"
#include "windows_service_cli.h"

namespace ombrel {

namespace {

// The event id of the start-up entry in the Application log.
constexpr WORD SERVICE_STARTED_EVENT = 1;
// Sent with the start-pending report and also with the stop-pending one.
constexpr DWORD START_WAIT_HINT_MS = 30000;
constexpr auto CONTROL_WAIT = std::chrono::seconds(30);

// Converted once and kept for the life of the process, so the c_str() pointers handed to Windows
// calls stay valid.
const std::wstring& service_name() {
    static const std::wstring name = widen(SERVICE_NAME);
    return name;
}

// The service object while it runs, for the control handler. The lock keeps
// the object alive while a stop control is being handled.
std::mutex service_lock;
OmbrelAuditService* running_service = nullptr;

// Waits while control_handler holds the lock. Once the call with nullptr returns, no stop control
// is still using the object and it may be destroyed.
void set_running_service(OmbrelAuditService* service) {
    std::lock_guard<std::mutex> guard(service_lock);
    running_service = service;
}

// Reads the calling thread's last error, so call it directly after the failed Windows call, before
// another call can replace the value.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + windows_error_text(GetLastError()));
}

// The platform value set here makes assemble_steps choose the Windows event ingestor.
StepContext windows_context() {
    StepContext context;
    context.config = ServiceConfig::from_settings();
    context.runner = make_system_runner();
    context.clock = std::make_shared<SystemClock>();
    context.platform = Platform::Windows;
    context.windows_accounts = make_windows_accounts();
    return context;
}

// Runs on the dispatcher's control thread, not on the thread of the service loop. A stop with no
// running object is acknowledged and does nothing.
DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            std::lock_guard<std::mutex> guard(service_lock);
            if (running_service != nullptr)
                running_service->stop_service();
            return NO_ERROR;
        }
        // Needs no new report: the service control manager already holds the last status sent.
        case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
        default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Thread function of the service, entered through the dispatcher. It reports start pending, builds
// the service, runs it until a stop and reports stopped last, after the service object has been
// destroyed.
void WINAPI service_main(DWORD, LPWSTR*) {
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(service_name().c_str(), control_handler, nullptr);
    if (handle == nullptr) {
        log_error("RegisterServiceCtrlHandlerEx failed: " + windows_error_text(GetLastError()));
        return;
    }
    // A separate reporter, because a status is due before the service object exists and again
    // after it is gone, even when its construction throws.
    WindowsServiceFramework start_up;
    start_up.set_status_handle(handle);
    start_up.report_status(SERVICE_START_PENDING, START_WAIT_HINT_MS);
    DWORD exit_code = NO_ERROR;
    try {
        const StepContext context = windows_context();
        OmbrelAuditService service(context.config, make_platform_steps(context));
        service.set_status_handle(handle);
        // The pointer must be in place before SERVICE_RUNNING is reported, since that report is
        // what makes the manager accept stop controls.
        set_running_service(&service);
        service.report_status(SERVICE_RUNNING);
        // The pointer has to be cleared before the exception leaves this block and destroys the
        // service; otherwise the control handler could call a dead object.
        try {
            service.run_service();
        } catch (...) {
            set_running_service(nullptr);
            throw;
        }
        set_running_service(nullptr);
    } catch (const std::exception& e) {
        log_error(std::string("Service stopped on an error: ") + e.what());
        exit_code = ERROR_SERVICE_SPECIFIC_ERROR;
    }
    start_up.report_status(SERVICE_STOPPED, 0, exit_code);
}

// ---- command line ----

class ScHandle {
public:
    // Owns one service manager handle and closes it on destruction. Copying is deleted because two
    // owners would close the same handle twice; the open functions return it by value without a
    // copy.
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ~ScHandle() {
        if (h_ != nullptr)
            CloseServiceHandle(h_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return h_; }

private:
    SC_HANDLE h_;
};

ScHandle open_manager(DWORD access) {
    SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, access);
    if (h == nullptr)
        fail("cannot open the service control manager");
    return ScHandle(h);
}

ScHandle open_service(const ScHandle& manager, DWORD access) {
    SC_HANDLE h = OpenServiceW(manager.get(), service_name().c_str(), access);
    if (h == nullptr)
        fail("cannot open the service " + std::string(SERVICE_NAME));
    return ScHandle(h);
}

// The path of the running program in quotes, so that a folder name with spaces is not split into
// program and arguments. No argument is added, so a start by the manager reaches the dispatcher
// branch of run_host.
std::wstring binary_path() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            fail("cannot find this program's path");
        // A result equal to the buffer size means the path was cut off. With MAX_PATH at 260, a
        // path of 300 characters first returns 260, the buffer grows to 520, and the second call
        // returns 300.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return L"\"" + path + L"\"";
}

DWORD start_type_value(StartType type) {
    switch (type) {
        case StartType::Manual: return SERVICE_DEMAND_START;
        case StartType::Disabled: return SERVICE_DISABLED;
        case StartType::Auto: break;
    }
    return SERVICE_AUTO_START;
}

void set_description(const ScHandle& service) {
    // Not const, because the description structure takes a pointer to writable text; the string
    // must outlive the call below.
    std::wstring text = widen(SERVICE_DESCRIPTION);
    SERVICE_DESCRIPTIONW description{text.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description))
        fail("cannot set the service description");
}

DWORD current_state(const ScHandle& service) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status))
        fail("cannot query the service status");
    return status.dwCurrentState;
}

// Polls every 250 ms and returns false once CONTROL_WAIT has passed. A state the service enters
// and leaves between two polls goes unseen. A failed query throws.
bool wait_for_state(const ScHandle& service, DWORD wanted) {
    const auto end = std::chrono::steady_clock::now() + CONTROL_WAIT;
    while (current_state(service) != wanted) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

void install(const ServiceCommand& command) {
    const ScHandle manager = open_manager(SC_MANAGER_CREATE_SERVICE);
    const std::wstring display = widen(SERVICE_DISPLAY_NAME);
    SC_HANDLE h =
        CreateServiceW(manager.get(), service_name().c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, start_type_value(command.start_type.value_or(StartType::Auto)),
                       SERVICE_ERROR_NORMAL, binary_path().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (h == nullptr)
        fail("cannot install the service");
    const ScHandle service(h);
    set_description(service);
    std::printf("Service %s installed.\n", SERVICE_NAME);
}

void update(const ServiceCommand& command) {
    const ScHandle manager = open_manager(SC_MANAGER_CONNECT);
    const ScHandle service = open_service(manager, SERVICE_CHANGE_CONFIG);
    const std::wstring display = widen(SERVICE_DISPLAY_NAME);
    // Without --startup the service keeps its present start type, whereas install falls back to
    // automatic. The null arguments below likewise leave their settings as they are.
    const DWORD start = command.start_type ? start_type_value(*command.start_type) : SERVICE_NO_CHANGE;
    if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, binary_path().c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr, display.c_str()))
        fail("cannot update the service");
    set_description(service);
    std::printf("Service %s updated.\n", SERVICE_NAME);
}

void stop(const ScHandle& service) {
    // A stopped service counts as success, which lets remove and restart work on a service that is
    // not running.
    if (current_state(service) == SERVICE_STOPPED) {
        std::printf("Service %s is not running.\n", SERVICE_NAME);
        return;
    }
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
        fail("cannot stop the service");
    // ControlService returns once the request is handled, not when the service has ended, so the
    // state has to be polled.
    if (!wait_for_state(service, SERVICE_STOPPED))
        throw std::runtime_error("the service did not stop in time");
    std::printf("Service %s stopped.\n", SERVICE_NAME);
}

void start(const ScHandle& service) {
    if (!StartServiceW(service.get(), 0, nullptr))
        fail("cannot start the service");
    if (!wait_for_state(service, SERVICE_RUNNING))
        throw std::runtime_error("the service did not start in time");
    std::printf("Service %s started.\n", SERVICE_NAME);
}

void remove(const ScHandle& service) {
    // Throws if the service does not stop in time, and then the registration is left in place.
    stop(service);
    if (!DeleteService(service.get()))
        fail("cannot remove the service");
    std::printf("Service %s removed.\n", SERVICE_NAME);
}

// Runs one command and returns the exit status: 0 for success or help, 2 for a command line that
// cannot be parsed, 1 for a command that failed. Needs argc of at least 1, which run_host ensures
// by calling it only for argc above 1.
int handle_command_line(int argc, char** argv) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "ombrel_svc";
    const ServiceCommand command = parse_service_command(std::vector<std::string>(argv + 1, argv + argc));
    if (!command.error.empty()) {
        std::fprintf(stderr, "%s: %s\n\n%s", program.c_str(), command.error.c_str(), service_usage(program).c_str());
        return 2;
    }
    try {
        // The query right is needed by start and stop alike, as both poll the state; remove adds
        // DELETE.
        const DWORD control = SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS;
        switch (command.verb) {
            case ServiceVerb::Help: std::printf("%s", service_usage(program).c_str()); break;
            case ServiceVerb::Install: install(command); break;
            case ServiceVerb::Update: update(command); break;
            case ServiceVerb::Remove: remove(open_service(open_manager(SC_MANAGER_CONNECT), control | DELETE)); break;
            case ServiceVerb::Start: start(open_service(open_manager(SC_MANAGER_CONNECT), control)); break;
            case ServiceVerb::Stop: stop(open_service(open_manager(SC_MANAGER_CONNECT), control)); break;
            case ServiceVerb::Restart: {
                // The temporary manager handle closes at the end of this statement; the service
                // handle stays valid without it and serves both steps.
                const ScHandle service = open_service(open_manager(SC_MANAGER_CONNECT), control);
                stop(service);
                start(service);
                break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return 1;
    }
    return 0;
}

// The entry is optional: a failure is logged as a warning and the service starts all the same.
void write_started_entry() {
    HANDLE source = RegisterEventSourceW(nullptr, service_name().c_str());
    if (source == nullptr) {
        log_warning("Cannot open the event log: " + windows_error_text(GetLastError()));
        return;
    }
    const std::wstring empty;
    LPCWSTR strings[2] = {service_name().c_str(), empty.c_str()};
    if (!ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, SERVICE_STARTED_EVENT, nullptr, 2, 0, strings, nullptr))
        log_warning("Cannot write the start-up entry to the event log: " + windows_error_text(GetLastError()));
    DeregisterEventSource(source);
}

}  // namespace

void WindowsServiceFramework::report_status(unsigned long state, unsigned long wait_hint_ms, unsigned long exit_code) {
    if (status_handle_ == nullptr)
        return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop and shutdown are accepted only while running, so no second stop control arrives once
    // stop pending is reported.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exit_code;
    // The manager reads this field only when the exit code is ERROR_SERVICE_SPECIFIC_ERROR.
    status.dwServiceSpecificExitCode = exit_code == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // Start pending reports checkpoint 1, a repeat would report 2, and a state that is not pending
    // reports 0 and restarts the count.
    status.dwCheckPoint = pending ? ++checkpoint_ : 0;
    if (!pending)
        checkpoint_ = 0;
    status.dwWaitHint = wait_hint_ms;
    SetServiceStatus(static_cast<SERVICE_STATUS_HANDLE>(status_handle_), &status);
}

OmbrelAuditService::OmbrelAuditService(ServiceConfig config, ServiceSteps steps)
    : OmbrelAuditServiceBase(std::move(config), std::move(steps)) {
    hWaitStop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Throwing here ends the construction, so the destructor never gets a null handle to close.
    if (hWaitStop == nullptr)
        fail("CreateEvent failed");
}

OmbrelAuditService::~OmbrelAuditService() { CloseHandle(hWaitStop); }

void OmbrelAuditService::run_service() {
    write_started_entry();
    log_info("Service started.");
    main_windows();
}

// Called with service_lock held. It only asks for the stop: the event cuts the loop's wait short,
// the flag ends the loop after a cycle in progress, and service_main reports SERVICE_STOPPED
// later.
void OmbrelAuditService::stop_service() {
    report_status(SERVICE_STOP_PENDING, START_WAIT_HINT_MS);
    SetEvent(hWaitStop);
    running.store(false);
    log_info("Service stop requested.");
}

void OmbrelAuditService::main_windows() {
    std::filesystem::create_directories(config().vault_path);
    protect_and_check();
    const DWORD pause_ms = static_cast<DWORD>(config().pause.count());
    while (running.load()) {
        // The wait comes before the cycle, so the first cycle starts one pause after start-up. An
        // event set during a cycle stays signalled until a wait takes it, so the stop is not lost.
        if (WaitForSingleObject(hWaitStop, pause_ms) == WAIT_OBJECT_0)
            break;
        run_cycle();
    }
    finish();
}

// The Windows checks read service states from the service manager, and the
// vault's audit list goes through the file security calls.
ServiceSteps make_platform_steps(const StepContext& context) {
    return assemble_steps(context, {make_service_status_query(), make_windows_file_security()});
}

// With arguments it acts as the control tool, without them as the service. The dispatcher call
// blocks until the service has stopped.
int run_host(int argc, char** argv) {
    if (argc > 1)
        return handle_command_line(argc, argv);
    std::wstring name = service_name();
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table))
        return 0;
    const DWORD error = GetLastError();
    // The usual result of starting the program from a console without a command; it gets the usage
    // text and status 2 instead of a log entry.
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "ombrel_svc";
        std::fprintf(stderr, "%s: not started by the service control manager.\n\n%s", program.c_str(),
                     service_usage(program).c_str());
        return 2;
    }
    log_error("StartServiceCtrlDispatcher failed: " + windows_error_text(error));
    return 1;
}

}  // namespace ombrel
