// ombrel_svc: the collector. Loads the settings, initialises the store, sets
// up the log and hands over to the host of the platform.
#include "logging.h"
#include "ombrel_config.h"
#include "ombrel_db.h"
#include "host.h"

int main(int argc, char** argv) {
    ombrel::init_db_on_load(ombrel::DB_PATH);
    const auto temp = ombrel::temp_dir(ombrel::BUILD_PLATFORM, ombrel::process_env);
    ombrel::setup_service_logging(ombrel::LOG_DIR, temp ? &*temp : nullptr, "ombrel_svc.log");
    return ombrel::run_host(argc, argv);
}
