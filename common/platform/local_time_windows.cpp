/*
 * Converts through localtime_s, whose Windows form takes the result first.
 */
#include "local_time.h"

namespace ombrel {

std::tm local_tm_of(std::time_t secs) {
    std::tm out{};
    localtime_s(&out, &secs);
    return out;
}

}  // namespace ombrel
