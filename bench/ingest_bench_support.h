// What the collector's benchmarks share: a timer and the paths of a pass
// over one audit log and nothing else.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "linux_ingestor.h"

namespace ombrel::bench {

inline double seconds_of(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline LinuxLogPaths audit_only(const std::string& path) {
    LinuxLogPaths p;
    p.audit_log = path;
    return p;
}

}  // namespace ombrel::bench
