// The System Validation cards: one per health check row (the vault's hash
// rows left out), in the store's name order, with the texts cut to their
// limits, the status colour, the "Fix Now" button and the pending fix.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ombrel_db.h"

namespace ombrel {

inline constexpr const char* NO_HEALTH_DATA = "No health check data available yet.";
inline constexpr const char* FIX_PENDING_TEXT = "Fix requested \u2014 waiting for the collector\u2026";
inline constexpr const char* DETAILS_SUFFIX = "... (See report for full details)";

inline constexpr std::size_t CARD_NAME_LIMIT = 100;
inline constexpr std::size_t CARD_STATUS_LIMIT = 20;
inline constexpr std::size_t CARD_DETAILS_LIMIT = 150;

struct CheckCard {
    std::string name;      // displayed, and the name a fix request sends
    std::string status;    // displayed
    std::string details;   // displayed, with the suffix when cut
    std::string colour;    // of the stripe and the status line
    bool fixable = false;  // carries "Fix Now"
    bool pending = false;  // the fix request waiting for the collector names this card
};

// "#4caf50" for "PASS", "#f44336" for "FAIL", "#ff9800" for any other status.
const char* status_colour(const std::string& status);

// The check name a stored fix_request value still waits for: none when the
// key is absent, empty or "false".
std::optional<std::string> pending_fix(const std::optional<std::string>& fix_request);

// What the tab shows, read from the store at once: the health rows and the
// fix request still waiting. Throws DbError when the store cannot be read.
struct ComplianceReading {
    std::vector<HealthCheckRow> rows;
    std::optional<std::string> pending;
};
ComplianceReading read_compliance_state(const std::string& db_path);

// The cards of the rows in the order given. pending is the waiting request.
std::vector<CheckCard> build_check_cards(const std::vector<HealthCheckRow>& rows,
                                         const std::optional<std::string>& pending = std::nullopt);

}  // namespace ombrel
