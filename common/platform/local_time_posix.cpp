/*
 * Converts through localtime_r, which fills the caller's buffer, not a shared one.
 */
#include "local_time.h"

namespace ombrel {

std::tm local_tm_of(std::time_t secs) {
    std::tm out{};
    localtime_r(&secs, &out);
    return out;
}

}  // namespace ombrel
