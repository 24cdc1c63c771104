/*
 * Joins an activity chart, a search bar and an event table driven by one model. The search box,
 * the button, the check box and the chart's chosen day all lead to refresh_event_logs, which reads
 * the current state of the controls and starts a load. The model reports back through signals that
 * update the status label or log an error. refresh also reloads the chart for a new scope.
 */
#include "tabs/event_review_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/account_rules.h"
#include "core/slot_guard.h"
#include "logging.h"
#include "widgets/activity_chart_view.h"
#include "widgets/detail_popup.h"

namespace ombrel {

namespace {

// Serves both the model's headings and the table's columns, which keeps the two in step.
const std::vector<TableColumn> EVENT_COLUMNS = {
    {"Timestamp", 140}, {"Event_id", 60}, {"Category", 150}, {"Source", 150}, {"Details", 500},
};

}  // namespace

// Puts in the commas from right to left, so that an insertion does not shift the positions still
// to come. 1234567 has seven digits: a comma at 4 gives 1234,567, then one at 1 gives 1,234,567.
// The sign is added afterwards and so is not counted as a digit. The singular is for exactly 1;
// zero reads "0 events".
QString event_count_text(std::int64_t count) {
    std::string digits = std::to_string(count < 0 ? -count : count);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return QString::fromStdString((count < 0 ? "-" : "") + digits + (count == 1 ? " event" : " events"));
}

EventReviewTab::EventReviewTab(QWidget* parent, const TabContext& context) : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    chart_ = new ActivityChartView(context_.tasks, page);
    layout->addWidget(chart_);

    auto* bar = new QWidget(page);
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(10, 10, 10, 10);
    auto* search_label = new QLabel("Search:", bar);
    bar_layout->addWidget(search_label);
    search_ = new QLineEdit(bar);
    search_label->setBuddy(search_);
    search_->setAccessibleName("Search events");
    search_->setAccessibleDescription("Category and details; Return or Go runs the search");
    // Wide enough for thirty zeros in the box's own font, so the width follows the font size.
    search_->setFixedWidth(search_->fontMetrics().horizontalAdvance(QString(30, QChar('0'))));
    bar_layout->addSpacing(10);
    bar_layout->addWidget(search_);
    bar_layout->addSpacing(10);
    go_ = new QPushButton("Go", bar);
    bar_layout->addWidget(go_);
    status_ = new QLabel(bar);
    // Keeps Qt from guessing that a status text is rich text.
    status_->setTextFormat(Qt::PlainText);
    bar_layout->addSpacing(10);
    bar_layout->addWidget(status_);
    bar_layout->addStretch(1);
    show_system_ = new QCheckBox("Show successful non-interactive account activity", bar);
    // Ticked before the signal is connected, so this does not start a load while the page is still
    // being built.
    show_system_->setChecked(true);
    bar_layout->addWidget(show_system_);
    layout->addWidget(bar);

    // A local copy for the model's callback to capture, so that the callback does not depend on
    // the tab's own members.
    const AccountSource accounts = context_.accounts;
    model_ = std::make_unique<EventReviewModel>(
        headings_of(EVENT_COLUMNS), context_.db_path,
        [accounts](const std::string& user) { return is_system_account(accounts, user); }, context_.tasks);
    table_ = new ReviewTable(EVENT_COLUMNS, model_.get(), page);
    auto* table_box = new QVBoxLayout();
    table_box->setContentsMargins(10, 10, 10, 10);
    table_box->addWidget(table_);
    layout->addLayout(table_box, 1);

    go_->setAccessibleName("Go: run the search");
    // The table is the context object of these connections, so Qt drops them when the table is
    // destroyed.
    QObject::connect(go_, &QPushButton::clicked, table_, guarded([this](bool) { refresh_event_logs(); }));
    QObject::connect(search_, &QLineEdit::returnPressed, table_, guarded([this] { refresh_event_logs(); }));
    QObject::connect(show_system_, &QCheckBox::toggled, table_, guarded([this](bool) { refresh_event_logs(); }));
    QObject::connect(model_.get(), &EventReviewModel::status_changed, table_, guarded([this] { show_status(); }));
    QObject::connect(model_.get(), &EventReviewModel::failed, table_, guarded([](const QString& error) {
                         log_error("Error refreshing event logs: " + error.toStdString());
                     }));
    table_->on_row_activated([this](int row) { on_event_double_click(row); });
    connect(chart_, &ActivityChartView::chosen_changed, this, guarded([this] { refresh_event_logs(); }));

    // The first load needs the chart, the search box, the check box and the model, so it comes
    // after all of them are built and connected.
    refresh();
}

// Reached when the scope changes. The chart is given the new range before the listing asks it for
// a chosen day.
void EventReviewTab::refresh() {
    chart_->load(context_.db_path, context_.scope.range());
    refresh_event_logs();
}

QWidget* EventReviewTab::search_box() const { return search_; }

// The check box is passed inverted: ticked means show, while the model's flag is true when the box
// is unticked. With no day chosen on the chart, the window of the whole scope is used.
void EventReviewTab::refresh_event_logs() {
    log_debug("Refreshing event logs");
    // The term is lower-cased and kept as typed, blanks included.
    // A day chosen on the chart narrows the scope to that day.
    model_->load(chart_->chosen_window().value_or(context_.scope.window()), search_->text().toLower().toStdString(),
                 !show_system_->isChecked());
}

void EventReviewTab::show_status() {
    // Loading is tested before the error and the final count, so a running load decides what is
    // shown. Within it, a known count takes precedence over the loading text.
    if (model_->loading() && model_->counted()) {
        status_->setText(event_count_text(*model_->counted()));  // the count, before the listing ends
    } else if (model_->loading()) {
        status_->setText(QString::fromUtf8("Loading\u2026"));
    } else if (model_->error()) {
        // The error text is not shown here; the handler of the model's failed signal logs it.
        status_->clear();
    } else {
        status_->setText(event_count_text(model_->rowCount()));
        log_debug("Event logs fetched: " + std::to_string(model_->rowCount()) + " rows");
    }
}

void EventReviewTab::on_event_double_click(int row) {
    // Copied to a local so that the callback holds the main window and not this tab, as the full
    // text arrives through a callback.
    QWidget* window = context_.window;
    model_->request_full_text(row,
                              [window](const QString& text) { show_detail_popup(window, "Event Details", {}, text); });
}

}  // namespace ombrel
