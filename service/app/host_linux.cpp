/*
 * Runs the collector as a Linux foreground process: run_host builds the steps and the service,
 * whose main makes the folders, initialises the store and then repeats a cycle and a pause until
 * running is false. SIGINT and SIGTERM reach the object through signal_target and only clear that
 * flag; the loop's own thread logs the stop afterwards, once. A folder or store that cannot be set
 * up is logged and the run goes on.
 */
#include "host_linux.h"

#include <filesystem>
#include <signal.h>
#include <thread>

#include "logging.h"
#include "ombrel_db.h"
#include "step_assembly.h"

namespace ombrel {

namespace {

std::atomic<OmbrelAuditService*> signal_target{nullptr};

extern "C" void on_stop_signal(int signum) {
    if (OmbrelAuditService* service = signal_target.load())
        service->stop(signum, nullptr);
}

void create_folder(const std::string& path, const char* failure_prefix) {
    try {
        std::filesystem::create_directories(path);
    } catch (const std::exception& e) {
        log_error(failure_prefix + std::string(e.what()));
    }
}

}  // namespace

OmbrelAuditService::OmbrelAuditService(ServiceConfig config, ServiceSteps steps)
    : OmbrelAuditServiceBase(std::move(config), std::move(steps)) {
    // Set before the handlers are installed, so the first signal already finds the object.
    signal_target.store(this);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

OmbrelAuditService::~OmbrelAuditService() {
    OmbrelAuditService* self = this;
    // Clears the pointer only while it still names this object, so a service built later keeps its
    // signals.
    signal_target.compare_exchange_strong(self, nullptr);
}

void OmbrelAuditService::stop(int, void*) {
    // Only the flag: a signal handler may do nothing else safely.
    running.store(false);
}

void OmbrelAuditService::log_stop_once() {
    // The exchange lets just one call write the line; while running is true, stop_logged_ stays
    // untouched.
    if (!running.load() && !stop_logged_.exchange(true))
        log_info("Service stop requested.");
}

void OmbrelAuditService::pause() {
    // The whole pause runs even after a stop; the stop is logged as soon as
    // it is seen.
    const auto end = std::chrono::steady_clock::now() + config().pause;
    while (std::chrono::steady_clock::now() < end) {
        log_stop_once();
        const auto left = end - std::chrono::steady_clock::now();
        // Sleeps in slices of at most 100 ms: a 250 ms pause takes about 100, 100 and 50.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

void OmbrelAuditService::main() {
    create_folder(config().data_dir, "Failed to create data path: ");
    create_folder(config().vault_path, "Failed to create vault path: ");
    create_folder(config().log_dir, "Failed to create log path: ");
    try {
        init_db(config().db_path);
    } catch (const std::exception& e) {
        log_error(std::string("Failed to initialize database: ") + e.what());
    }
    protect_and_check();
    while (running.load()) {
        run_cycle();
        log_stop_once();
        pause();
    }
    // Covers a stop during protect_and_check, when the loop body is never entered; finish still
    // runs.
    log_stop_once();
    finish();
}

// Linux needs none of the Windows services.
ServiceSteps make_platform_steps(const StepContext& context) { return assemble_steps(context, {}); }

int run_host(int, char**) {
    StepContext context;
    context.config = ServiceConfig::from_settings();
    context.runner = make_system_runner();
    context.clock = std::make_shared<SystemClock>();
    context.posix_accounts = make_posix_accounts();
    OmbrelAuditService service(context.config, make_platform_steps(context));
    log_info("Service started (Linux).");
    service.main();
    return 0;
}

}  // namespace ombrel
