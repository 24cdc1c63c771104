/*
 * Turns the store's path into the place of its seal, and a finished verification into one line of
 * text with a failure flag.
 */
#include "core/seal_status.h"

#include <filesystem>

namespace ombrel {

SealLocation seal_location_of_store(const std::string& db_path, Platform platform) {
    const std::string root = std::filesystem::path(db_path).parent_path().string();
    return {root, seal_dir_beside(platform, root)};
}

SealStatusLine seal_status_line(const SealVerification& v) {
    switch (v.verdict) {
        case SealVerdict::Intact:
            return {"Evidence seal: intact through event " + std::to_string(v.closing ? v.closing->events : 0) +
                        " (sealed " + (v.closing ? v.closing->time : std::string("?")) + ")",
                    false};
        case SealVerdict::Tampered: return {"Evidence seal: TAMPERED \u2014 " + v.findings.front(), true};
        // Leaves the switch for the last return, which sets failed too: a seal that could not be
        // checked is not shown as intact.
        case SealVerdict::CannotVerify: break;
    }
    return {"Evidence seal: could not verify \u2014 " + (v.findings.empty() ? std::string() : v.findings.front()),
            true};
}

}  // namespace ombrel
