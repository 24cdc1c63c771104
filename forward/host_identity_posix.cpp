/*
 * Takes the machine id from the first line of /etc/machine-id.
 */
#include "host_identity.h"

#include "ombrel_config.h"

namespace ombrel::forward {

std::string machine_id() { return read_machine_id(host_path("/etc/machine-id")); }

}  // namespace ombrel::forward
