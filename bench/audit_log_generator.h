// Writes audit logs in the audit daemon's enriched format with a realistic
// mix of record types: watched file access (SYSCALL with EXECVE, CWD, PATH
// and PROCTITLE records), sudo commands, log-ins (some failed), log-outs,
// service starts and stops, and now and then a user change.
#pragma once

#include <cstdint>
#include <string>

namespace ombrel::bench {

struct GeneratedLog {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    double last_stamp = 0.0;
};

// Appends records to path until it holds at least `lines` more lines, with
// stamps from start_stamp on. Deterministic for a given seed.
GeneratedLog append_audit_log(const std::string& path, std::uint64_t lines, double start_stamp,
                              std::uint32_t seed = 42);

}  // namespace ombrel::bench
