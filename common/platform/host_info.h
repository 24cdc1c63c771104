// Facts about the machine and the process that the report states and that
// size the work: the host's name, its operating system, the local time
// zone, and how many CPUs the process may run on.
#pragma once

#include <ctime>
#include <string>

namespace ombrel {

// The machine's host name; empty when it cannot be read.
std::string host_name();

// The operating system, e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"
// or "Windows 10.0.19045"; "Unknown" when nothing can be read.
std::string os_description();

// The local zone at a moment: its abbreviation (when the system has one) and
// its offset from UTC, e.g. "CET, UTC+01:00".
std::string time_zone_at(std::time_t moment);

// The number of CPUs in the set this process may run on (its affinity), at
// least 1. A machine's core count overstates it under a CPU pin.
unsigned usable_cpu_count();

// "UTC+01:00", "UTC-03:30", "UTC+00:00" for an offset in seconds east of UTC.
std::string utc_offset_text(long seconds_east);

}  // namespace ombrel
