// Who this host is to the receiver: its name and its id (the machine id
// unless the settings give one).
#pragma once

#include <string>

namespace ombrel::forward {

// The host's name; "localhost" when it cannot be read.
std::string local_host_name();
// The first line of machine_id_path, trimmed; empty when unreadable.
std::string read_machine_id(const std::string& machine_id_path);
// This machine's id: /etc/machine-id (sandbox-prefixed in a test build) on
// Linux, the MachineGuid the system keeps in its registry on Windows; empty
// when it cannot be read.
std::string machine_id();

}  // namespace ombrel::forward
