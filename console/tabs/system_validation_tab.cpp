/*
 * Draws the stored check results as cards and sends fix requests, one at a time. Every read goes
 * through refresh_validation and ends in show_reading or, on failure, in show_failure. The member
 * pending_ ties the parts together: it sets whether the fix buttons are enabled, whether a failed
 * read keeps the old cards, and whether the timer recheck_ asks for another read. request_fix sets
 * it ahead of the store's answer, and each successful reading replaces it with what the store
 * holds.
 */
#include "tabs/system_validation_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "check_names.h"
#include "core/slot_guard.h"
#include "core/validation_cards.h"
#include "logging.h"
#include "tabs/tab_parts.h"

namespace ombrel {

namespace {

// Only the starting value; set_recheck_interval can change it later.
constexpr auto RECHECK_INTERVAL = std::chrono::seconds(3);

}  // namespace

SystemValidationTab::SystemValidationTab(QWidget* parent, const TabContext& context)
    : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    auto* layout = page_layout(page);
    auto* header = new QWidget(page);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(10, 10, 10, 10);
    auto* title = header_label("System Configuration Validation", header);
    header_row->addWidget(title);
    header_row->addStretch(1);
    refresh_button_ = new QPushButton("Refresh Checks", header);
    header_row->addWidget(refresh_button_);
    layout->addWidget(header);

    scroll_ = new QScrollArea(page);
    scroll_->setWidgetResizable(true);  // the cards always span the visible width
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setObjectName("ValidScroll");
    // Made without a parent because setWidget below hands it to the scroll area.
    valid_scroll_frame_ = new QWidget();
    valid_scroll_frame_->setObjectName("ValidScrollFrame");
    cards_ = new QVBoxLayout(valid_scroll_frame_);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(0);
    // This stretch stays the last item of the layout. Cards and messages are inserted just before
    // it, at count() - 1, which keeps them in order and packed at the top.
    cards_->addStretch(1);
    scroll_->setWidget(valid_scroll_frame_);
    add_padded(layout, scroll_);

    // The timer fires once per start, so another read follows only when show_reading, show_failure
    // or request_fix starts it again. Rechecking therefore ends by itself once nobody does.
    recheck_.setSingleShot(true);
    recheck_.setInterval(RECHECK_INTERVAL);
    connect(&recheck_, &QTimer::timeout, this, [this] { run_guarded([this] { refresh_validation(); }); });
    connect(refresh_button_, &QPushButton::clicked, this, guarded([this](bool) { refresh_validation(); }));

    refresh_validation();
}

// Empties the layout down to the trailing stretch. With that one item left, count() - 1 is 0, the
// place where the next card goes.
void SystemValidationTab::clear_cards() {
    // The card whose button is being pressed may be among them, so each goes
    // at the next turn of the event loop; it leaves the view at once.
    while (cards_->count() > 1) {
        // takeAt gives up the layout item but does not delete the widget in it, so the two are
        // disposed of separately.
        QLayoutItem* item = cards_->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void SystemValidationTab::show_message(const QString& text, const char* look) {
    auto* label = plain_label(text, valid_scroll_frame_, look);
    label->setWordWrap(true);
    label->setContentsMargins(0, 20, 0, 20);
    cards_->insertWidget(cards_->count() - 1, label);
}

void SystemValidationTab::refresh_validation() {
    log_debug("Refreshing validation checks");
    // The path is copied for the task; the other two functions take its result or its error, and
    // one of them redraws the view.
    load_.start([db = context_.db_path](std::stop_token) { return read_compliance_state(db); },
                [this](const ComplianceReading& reading) { show_reading(reading); },
                [this](const QString& error) { show_failure(error); });
}

void SystemValidationTab::show_failure(const QString& error) {
    // A failed read while a fix waits (the collector holding the store)
    // tries again later and keeps the cards shown.
    if (pending_) {
        recheck_.start();
        return;
    }
    // With no request waiting, the message takes the place of the cards and the timer is not
    // started, so the next read has to come from a refresh.
    clear_cards();
    show_message("Could not read the health checks: " + error, theme::look::ALERT_LABEL);
}

void SystemValidationTab::show_reading(const ComplianceReading& reading) {
    clear_cards();
    // The old state must be saved before the next line overwrites it, as the timer test at the end
    // needs both. Say a request waits in one reading and is gone in the next: the first starts the
    // timer because pending_ is set, the second because was_pending is true, and a third finds
    // neither and stops. A timer already running is left alone, so a reading does not push its
    // moment back.
    const bool was_pending = pending_.has_value();
    pending_ = reading.pending;
    const auto cards = build_check_cards(reading.rows, pending_);
    if (cards.empty()) {
        show_message(NO_HEALTH_DATA, theme::look::PAGE_LABEL);
    } else {
        for (const auto& card : cards)
            create_check_card(card);
    }
    // While the request waits, and once more after the collector took it (it
    // runs the checks right after resetting the key).
    if ((pending_ || was_pending) && !recheck_.isActive())
        recheck_.start();
}

// Adds one card at the end of the list. The right side or the bottom shows at most one extra,
// tried in this order: the waiting text, the fix button, the note. A check that is both pending
// and fixable thus shows only the waiting text.
void SystemValidationTab::create_check_card(const CheckCard& check) {
    auto* card = new QFrame(valid_scroll_frame_);
    card->setObjectName("CheckCard");
    card->setProperty("check_name", q(check.name));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    auto* stripe = new QFrame(card);
    stripe->setObjectName("Stripe");
    stripe->setFixedWidth(5);
    theme::set_look(stripe, theme::status_look(check.status));
    row->addWidget(stripe);

    auto* content = new QWidget(card);
    content->setObjectName("CheckContent");
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(10, 5, 10, 5);
    lines->setSpacing(2);
    auto* name = plain_label(q(check.name), content, theme::look::CARD_NAME);
    name->setObjectName("CheckName");
    auto* status = plain_label("Status: " + q(check.status), content, theme::status_look(check.status));
    status->setObjectName("CheckStatus");
    auto* details = plain_label(q(check.details), content, theme::look::CARD_TEXT);
    details->setObjectName("CheckDetails");
    details->setWordWrap(true);
    details->setMaximumWidth(800);
    details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lines->addWidget(name);
    lines->addWidget(status);
    lines->addWidget(details);
    // The content takes all the spare width, so the stripe and the button keep their own sizes.
    row->addWidget(content, 1);

    if (check.pending) {
        auto* waiting = plain_label(FIX_PENDING_TEXT, card);
        waiting->setObjectName("FixPending");
        row->addSpacing(10);
        row->addWidget(waiting);
        row->addSpacing(10);
    } else if (check.fixable) {
        // Whether the button is enabled is settled once, here; a later change of pending_ shows
        // only when the cards are built again.
        auto* fix = new QPushButton("Fix Now", card);
        fix->setObjectName("FixNow");
        fix->setAccessibleName("Fix Now: " + q(check.name));
        fix->setFlat(true);
        theme::set_look(fix, theme::look::FIX_BUTTON);
        // One request at a time: while one waits for the collector, no other is sent.
        fix->setEnabled(!pending_);
        // The name is copied because the card data belongs to a local list in show_reading, which
        // is gone by the time of a click.
        const std::string check_name = check.name;
        QObject::connect(fix, &QPushButton::clicked, refresh_button_,
                         guarded([this, check_name](bool) { request_fix(check_name); }));
        row->addSpacing(10);
        row->addWidget(fix);
        row->addSpacing(10);
    } else if (!check.note.empty()) {
        auto* note = plain_label(q(check.note), content, theme::look::CARD_TEXT);
        note->setObjectName("NoFix");
        note->setWordWrap(true);
        lines->addWidget(note);
    }

    // The holder supplies the gap around the card, since the list itself has no spacing. It is
    // also what clear_cards removes, and the card goes with it as its child.
    auto* holder = new QWidget(valid_scroll_frame_);
    auto* margins = new QVBoxLayout(holder);
    margins->setContentsMargins(5, 5, 5, 5);
    margins->addWidget(card);
    cards_->insertWidget(cards_->count() - 1, holder);
}

void SystemValidationTab::request_fix(const std::string& check_name) {
    const QString question = "Attempt to automatically fix '" + q(check_name) +
                             "'?\n\nNote: This may require a system reboot or service restart.";
    if (!context_.prompter.ask_yes_no(context_.window, "Confirm Fix", question))
        return;
    // Qualified to reach the free function, which the method of the same name hides.
    ombrel::request_fix(context_.db_path, check_name);
    // The cards show the waiting request as soon as they are read again.
    pending_ = check_name;
    // pending_ is already set here, so if this read fails the cards stay and the read is tried
    // again. If it succeeds but finds no request any more, the old value still earns one further
    // read.
    refresh_validation();
    recheck_.start();
    context_.prompter.show_info(context_.window, "Request Sent",
                                "Fix request sent to the collector service.\n"
                                "Please wait a moment and click 'Refresh Checks'.");
}

}  // namespace ombrel
