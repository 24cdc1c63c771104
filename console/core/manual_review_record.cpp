/*
 * Maps the manual review to three entries of the state store. Nothing is kept in memory between
 * calls, so each load reads the store afresh.
 */
#include "core/manual_review_record.h"

#include "ombrel_db.h"
#include "state_keys.h"
#include "text_util.h"

namespace ombrel {

namespace {

const char* encode(bool ticked) { return ticked ? "1" : "0"; }

}  // namespace

// Only an exact "1" reads as ticked. The media check lives under the VISITOR key, which
// save_checks must use as well.
ManualReview ManualReviewRecord::load() const {
    ManualReview review;
    review.tamper_checked = get_state(db_path_, MANUAL_CHECK_TAMPER_KEY) == "1";
    review.media_checked = get_state(db_path_, MANUAL_CHECK_VISITOR_KEY) == "1";
    review.notes = get_state(db_path_, MANUAL_CHECK_NOTES_KEY).value_or("");
    return review;
}

void ManualReviewRecord::save_checks(bool tamper_checked, bool media_checked) const {
    set_state(db_path_, MANUAL_CHECK_TAMPER_KEY, encode(tamper_checked));
    set_state(db_path_, MANUAL_CHECK_VISITOR_KEY, encode(media_checked));
}

void ManualReviewRecord::save_notes(const std::string& notes) const {
    set_state(db_path_, MANUAL_CHECK_NOTES_KEY, trim(notes));
}

// Writes cleared values over the old ones, so the keys stay present.
void ManualReviewRecord::reset() const {
    save_checks(false, false);
    set_state(db_path_, MANUAL_CHECK_NOTES_KEY, "");
}

}  // namespace ombrel
