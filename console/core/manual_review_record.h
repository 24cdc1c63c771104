// The manual review as the store keeps it: the two checks the auditor
// confirms by hand ("1" ticked, anything else not) and the auditor's notes
// (trimmed). The one place that knows its keys, their encoding and what a
// new review clears; the Manual Review tab, the report and the main window
// all go through it.
#pragma once

#include <string>

namespace ombrel {

struct ManualReview {
    bool tamper_checked = false;
    bool media_checked = false;
    std::string notes;

    bool operator==(const ManualReview&) const = default;
};

class ManualReviewRecord {
public:
    explicit ManualReviewRecord(std::string db_path) : db_path_(std::move(db_path)) {}

    // What is stored now; absent keys read as unticked and no notes. Throws
    // DbError when the store cannot be read.
    ManualReview load() const;
    // Each throws DbError when the store cannot be written.
    void save_checks(bool tamper_checked, bool media_checked) const;
    void save_notes(const std::string& notes) const;  // stored trimmed
    // A new review: both checks unticked and no notes.
    void reset() const;

private:
    std::string db_path_;
};

}  // namespace ombrel
