/*
 * Builds one complete line about the error, writes it to standard error and flushes at once.
 */
#include "core/slot_guard.h"

#include <cstdio>
#include <string>

namespace ombrel {

void report_handler_error(std::string_view what) noexcept {
    const std::string line = "Exception in console handler: " + std::string(what) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace ombrel
