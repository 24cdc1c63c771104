// The evidence seal as the console shows it: where the seal of the console's
// store is, and the one line above the Log Archive's table. The verdict
// comes from the one verifier (seal_verify.h).
#pragma once

#include <string>

#include "ombrel_config.h"
#include "seal_verify.h"

namespace ombrel {

// The data root holding the store, and the seal folder beside it.
SealLocation seal_location_of_store(const std::string& db_path, Platform platform = BUILD_PLATFORM);

struct SealStatusLine {
    std::string text;     // "Evidence seal: intact through event N (sealed <time>)" or "... TAMPERED — <finding>"
    bool failed = false;  // shown in the fail colour
};
SealStatusLine seal_status_line(const SealVerification& verification);

}  // namespace ombrel
