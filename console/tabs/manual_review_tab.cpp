/*
 * Builds the page with two check boxes and a notes box, fills it from the store in the background,
 * and writes changes back. A click on a box saves both checks at once, while a change of the notes
 * sets notes_unsaved_ and restarts save_timer_, so a burst of typing becomes one write. These
 * saves go through save_shown(), which turns an exception into a message under the notes. touched_
 * settles the race between the background load and the auditor: once it is set, the stored review
 * is no longer put on the page.
 */
#include "tabs/manual_review_tab.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "logging.h"
#include "tabs/tab_parts.h"
#include "text_util.h"

namespace ombrel {

namespace {

// Long enough to take a burst of keys as one write, short enough that the
// store follows the box.
constexpr auto SAVE_DELAY = std::chrono::milliseconds(300);

QCheckBox* make_check(const char* text, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    // Text and indicator colours come from the console's style.
    theme::set_look(box, theme::look::REVIEW_CHECK);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

}  // namespace

ManualReviewTab::ManualReviewTab(QWidget* parent, const TabContext& context) : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(page);
    panel->setObjectName("ManualPanel");
    outer->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* heading = header_label("Physical & Procedural Checks", panel);
    layout->addWidget(heading, 0, Qt::AlignLeft);
    layout->addSpacing(20);

    var_tamper_ = make_check(TAMPER_CHECK_TEXT, panel);
    var_visitor_ = make_check(VISITOR_CHECK_TEXT, panel);
    for (QCheckBox* box : {var_tamper_, var_visitor_}) {
        layout->addSpacing(10);
        layout->addWidget(box, 0, Qt::AlignLeft);
        layout->addSpacing(10);
    }

    layout->addSpacing(20);
    auto* notes_label = plain_label("Auditor Notes (Manual Review):", panel, theme::look::BOLD_LABEL);
    layout->addWidget(notes_label, 0, Qt::AlignLeft);
    layout->addSpacing(5);

    manual_notes_ = new QPlainTextEdit(panel);
    manual_notes_->setFrameShape(QFrame::NoFrame);
    theme::set_look(manual_notes_, theme::look::NOTES_BOX);
    manual_notes_->setFocusPolicy(Qt::StrongFocus);
    // Tab moves on to the next control and does not put a tab character into the notes.
    manual_notes_->setTabChangesFocus(true);
    manual_notes_->setAccessibleName("Auditor Notes (Manual Review)");
    notes_label->setBuddy(manual_notes_);
    const int line = manual_notes_->fontMetrics().lineSpacing();
    // Ten lines of text plus 12 pixels: a line spacing of 16 gives a height of 172.
    manual_notes_->setFixedHeight(line * 10 + 12);
    auto* notes_box = new QVBoxLayout();
    notes_box->setContentsMargins(5, 0, 5, 0);
    notes_box->addWidget(manual_notes_);
    layout->addLayout(notes_box);

    save_status_ = plain_label({}, panel, theme::look::ALERT_NOTE);
    save_status_->setWordWrap(true);
    save_status_->hide();
    layout->addSpacing(5);
    layout->addWidget(save_status_);
    layout->addStretch(1);  // everything stays at the top

    save_timer_.setSingleShot(true);
    save_timer_.setInterval(SAVE_DELAY);
    // The boxes save on the auditor's clicks and keys only, never when the
    // tab sets them itself.
    for (QCheckBox* box : {var_tamper_, var_visitor_})
        connect(box, &QCheckBox::clicked, this, [this](bool) {
            // Set before the save, so even when the write fails a load that finishes later cannot
            // undo the click.
            touched_ = true;
            save_shown(&ManualReviewTab::save_manual_checks, "manual checks");
        });
    connect(manual_notes_, &QPlainTextEdit::textChanged, this, [this] {
        touched_ = true;
        notes_unsaved_ = true;
        // Starting a running timer begins its wait again: with the 300 ms delay, changes at 0, 100
        // and 200 ms give one save at about 500 ms.
        save_timer_.start();
    });
    connect(&save_timer_, &QTimer::timeout, this, [this] { save_shown(&ManualReviewTab::save_manual_notes, "notes"); });

    // The job works on its own copy of the record, so the worker thread does not use the tab's
    // member.
    load_.start([record = record_](std::stop_token) { return record.load(); },
                [this](const ManualReview& review) { show_stored(review); },
                [this](const QString& error) {
                    save_status_->setText("Could not load the manual review: " + error);
                    save_status_->show();
                });
}

void ManualReviewTab::show_stored(const ManualReview& review) {
    if (touched_)
        return;
    // setChecked() does not emit clicked(), the signal the saves hang on, so showing the stored
    // state writes nothing back.
    var_tamper_->setChecked(review.tamper_checked);
    var_visitor_->setChecked(review.media_checked);
    if (!review.notes.empty()) {
        // Without the blocker, textChanged would set touched_ and schedule a write of the text
        // just loaded.
        const QSignalBlocker quiet(manual_notes_);  // loading is no change to save
        manual_notes_->setPlainText(QString::fromStdString(review.notes));
    }
}

void ManualReviewTab::save_manual_checks() { record_.save_checks(var_tamper_->isChecked(), var_visitor_->isChecked()); }

void ManualReviewTab::save_manual_notes() {
    // The timer is stopped first because this write covers what it was waiting for. notes_unsaved_
    // is cleared only after save_notes() returns; if that throws, the flag stays set and the next
    // flush_notes() tries again.
    save_timer_.stop();
    record_.save_notes(manual_notes_->toPlainText().toStdString());
    notes_unsaved_ = false;
}

// Takes the save as a member pointer so that checks and notes share one way of reporting failure;
// what names the part in the log and in the message. The result is false when the save threw.
bool ManualReviewTab::save_shown(void (ManualReviewTab::*save)(), const char* what) {
    try {
        (this->*save)();
        save_status_->clear();
        save_status_->hide();
        return true;
    } catch (const std::exception& e) {
        log_error(std::string("Failed to save the ") + what + ": " + e.what());
        save_status_->setText(QString("Not saved: the %1 could not be written to the database (%2). "
                                      "They are kept here and saved with the next change.")
                                  .arg(what, QString::fromUtf8(e.what())));
        save_status_->show();
        return false;
    }
}

bool ManualReviewTab::flush_notes() {
    // Nothing waiting counts as success, and the store is not touched.
    if (!notes_unsaved_)
        return true;
    return save_shown(&ManualReviewTab::save_manual_notes, "notes");
}

// Notes of nothing but white space count as empty.
bool ManualReviewTab::has_typed_notes() const { return !trim(manual_notes_->toPlainText().toStdString()).empty(); }

void ManualReviewTab::start_new_review() {
    // Cancelling the load and setting touched_ keep the old review from coming back into the
    // cleared page. The timer and notes_unsaved_ are reset so that neither a waiting save nor a
    // later flush_notes() writes the old notes again.
    load_.cancel();
    touched_ = true;  // the stored review is the cleared one now
    save_timer_.stop();
    notes_unsaved_ = false;
    var_tamper_->setChecked(false);
    var_visitor_->setChecked(false);
    // Keeps clear() from emitting textChanged, which would mark the empty notes as unsaved and
    // start the timer.
    const QSignalBlocker quiet(manual_notes_);
    manual_notes_->clear();
    save_status_->clear();
    save_status_->hide();
}

}  // namespace ombrel
