// The Manual Review tab: the two checks the auditor confirms by hand and the
// auditor's notes, kept in service_state for the report. The notes are saved
// a moment after every change of the text, however it was made (typing, a
// paste with the mouse, a drop, an input method), and at once when the
// report asks; a write that fails is shown under the notes.
#pragma once

#include <QTimer>

#include <chrono>

#include "core/manual_review_record.h"
#include "models/task_runner.h"
#include "tabs/console_tab.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace ombrel {

inline constexpr const char* TAMPER_CHECK_TEXT =
    "[PE-3] Tamper Evidence: Physical chassis seals are intact and show no signs of tampering.";
inline constexpr const char* VISITOR_CHECK_TEXT =
    "[MP-4] Media Transfer: USB/Optical events detected in logs match associate Assured File Transfer logs.";
inline constexpr const char* NEW_REVIEW_QUESTION =
    "Start a new review? The manual checks and notes of this scope will be cleared.";

class ManualReviewTab final : public ConsoleTab {
public:
    ManualReviewTab(QWidget* parent, const TabContext& context);

    // Not reloaded by the console's refresh of all views.
    void refresh() override {}
    // Clears both boxes and the notes without saving them (the main window
    // has cleared the stored keys); a save still waiting is dropped.
    void start_new_review() override;

    // Writes both check keys from the boxes. Throws on a store failure.
    void save_manual_checks();
    // Writes the trimmed notes. Throws on a store failure.
    void save_manual_notes();
    // Writes the notes now when a change is not saved yet (waiting, or its
    // write failed); the
    // report calls this before it reads the store. False when the write
    // failed (the failure is shown on the tab).
    bool flush_notes();
    // Whether clearing would discard notes the auditor typed.
    bool has_typed_notes() const;

    void set_save_delay(std::chrono::milliseconds delay) { save_timer_.setInterval(delay); }
    // Whether the stored review is still being read.
    bool loading() const override { return load_.pending(); }
    bool save_waiting() const { return notes_unsaved_; }

    QCheckBox* var_tamper() const { return var_tamper_; }
    QCheckBox* var_visitor() const { return var_visitor_; }
    QPlainTextEdit* manual_notes() const { return manual_notes_; }
    // Empty while every write succeeded; otherwise says what was not saved.
    QLabel* save_status() const { return save_status_; }

private:
    // Shows the stored review, unless the auditor changed the boxes or the
    // notes while it was read.
    void show_stored(const ManualReview& review);
    // Runs a save; a failure shows under the notes and is logged.
    bool save_shown(void (ManualReviewTab::*save)(), const char* what);

    TabContext context_;
    ManualReviewRecord record_{context_.db_path};
    Task load_{context_.tasks, this};
    bool touched_ = false;  // a box or the notes changed since the page was built
    QCheckBox* var_tamper_ = nullptr;
    QCheckBox* var_visitor_ = nullptr;
    QPlainTextEdit* manual_notes_ = nullptr;
    QLabel* save_status_ = nullptr;
    QTimer save_timer_;
    bool notes_unsaved_ = false;
};

}  // namespace ombrel
