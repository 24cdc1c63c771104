// The system's conversion of a time to the local zone's calendar fields.
#pragma once

#include <ctime>

namespace ombrel {

// Broken-down local time of a Unix time, by the reentrant call of the system.
std::tm local_tm_of(std::time_t secs);

}  // namespace ombrel
