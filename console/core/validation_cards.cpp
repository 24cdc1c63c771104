/*
 * Turns health check rows and a stored fix request into display cards, and writes such requests.
 * read_compliance_state fetches both inputs from the store, and build_check_cards works on those
 * values alone. request_fix writes the same key that read_compliance_state later passes through
 * pending_fix.
 */
#include "core/validation_cards.h"

#include "check_names.h"
#include "core/ombrel_utils.h"
#include "state_keys.h"

namespace ombrel {

namespace {

// Characters (code points) of a UTF-8 text.
std::size_t char_count(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9
    // count as one character.
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace

const char* status_colour(const std::string& status) {
    if (status == STATUS_PASS)
        return "#4caf50";
    if (status == STATUS_FAIL)
        return "#f44336";
    return "#ff9800";
}

std::optional<std::string> pending_fix(const std::optional<std::string>& fix_request) {
    if (!fix_request || fix_request->empty() || *fix_request == "false")
        return std::nullopt;
    return fix_request;
}

std::vector<CheckCard> build_check_cards(const std::vector<HealthCheckRow>& rows,
                                         const std::optional<std::string>& pending) {
    std::vector<CheckCard> cards;
    for (const auto& row : rows) {
        const std::string& name = row.check_name;
        if (is_vault_row(name))
            continue;
        const std::string& details = row.details;
        CheckCard card;
        card.name = safe_text(name, CARD_NAME_LIMIT);
        card.status = safe_text(row.status, CARD_STATUS_LIMIT);
        card.details = safe_text(details, CARD_DETAILS_LIMIT);
        // Measured in characters of the stored text, before cleaning.
        if (char_count(details) >= CARD_DETAILS_LIMIT)
            card.details += DETAILS_SUFFIX;
        // Colour and button follow the cleaned status held in the card. A status other than pass
        // or fail gets the third colour and still counts as fixable.
        card.colour = status_colour(card.status);
        card.fixable = card.status != STATUS_PASS;
        // Runs after fixable is set from the status, and takes the button away again; a card for
        // this check thus has none whatever its status.
        if (card.fixable && name == CONTINUITY_CHECK_NAME) {
            card.fixable = false;
            card.note = NO_FIX_FOR_GAPS;
        }
        // Compared with the cleaned, shortened name, since that is what a fix request sends.
        // Without a pending request no card matches.
        card.pending = pending && *pending == card.name;
        cards.push_back(std::move(card));
    }
    return cards;
}

void request_fix(const std::string& db_path, const std::string& check_name) {
    set_state(db_path, FIX_REQUEST_KEY, check_name);
}

ComplianceReading read_compliance_state(const std::string& db_path) {
    ComplianceReading reading;
    reading.rows = get_health_checks(db_path);
    reading.pending = pending_fix(get_state(db_path, FIX_REQUEST_KEY));
    return reading;
}

}  // namespace ombrel
