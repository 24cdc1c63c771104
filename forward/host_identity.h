// Who this host is to the receiver: its name and its id (the machine id
// unless the settings give one).
#pragma once

#include <string>

namespace ombrel::forward {

std::string local_host_name();
// The first line of machine_id_path, trimmed; empty when unreadable.
std::string read_machine_id(const std::string& machine_id_path);

}  // namespace ombrel::forward
