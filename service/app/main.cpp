// ombrel_svc: the collector. Loads the settings, initialises the store, sets
// up the log and hands over to the host of the platform.
#include <iostream>

#include "host.h"
#include "logging.h"
#include "ombrel_config.h"
#include "ombrel_db.h"
#include "svc_command_line.h"

int main(int argc, char** argv) {
    if (const auto status = ombrel::answer_svc_options({argv + 1, argv + argc}, ombrel::BUILD_PLATFORM, std::cout))
        return *status;
    ombrel::init_db_on_load(ombrel::DB_PATH);
    const auto temp = ombrel::temp_dir(ombrel::BUILD_PLATFORM, ombrel::process_env);
    ombrel::setup_service_logging(ombrel::LOG_DIR, temp ? &*temp : nullptr, "ombrel_svc.log");
    const int status = ombrel::run_host(argc, argv);
    ombrel::flush_log_repeats();  // the counts of errors still repeating at the stop
    return status;
}
