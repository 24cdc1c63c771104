// The Event Review tab: every event of the scope in one sortable table,
// newest first, with a search over category and details ("Go", or Return in
// the field) and the
// account filter's check box. The table is the lazy EventReviewModel, so a
// scope of millions of events never holds the window: it shows "Loading…",
// then the number of listed events.
#pragma once

#include <QWidget>

#include <memory>

#include "models/event_review_model.h"
#include "tabs/console_tab.h"
#include "widgets/review_table.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ombrel {
class ActivityChartView;
}

namespace ombrel {

// "12,345 events": the count with a comma every three digits.
QString event_count_text(std::int64_t count);

class EventReviewTab final : public ConsoleTab {
public:
    EventReviewTab(QWidget* parent, const TabContext& context);

    // A change of scope: the chart counts anew (its day choice cleared), the table reloads.
    void refresh() override;
    void refresh_event_logs();
    void on_event_double_click(int row);

    ReviewTable* events_tree() const { return table_; }
    EventReviewModel& model() { return *model_; }
    bool loading() const override { return model_->loading(); }
    QLineEdit* search_entry() const { return search_; }
    QPushButton* go_button() const { return go_; }
    QCheckBox* show_system() const { return show_system_; }
    QLabel* status_label() const { return status_; }
    // The chart above the table: a chosen day filters the table to that day.
    ActivityChartView* activity_chart() const { return chart_; }
    QWidget* search_box() const override;

private:
    void show_status();

    TabContext context_;
    std::unique_ptr<EventReviewModel> model_;
    ReviewTable* table_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* go_ = nullptr;
    QCheckBox* show_system_ = nullptr;
    QLabel* status_ = nullptr;
    ActivityChartView* chart_ = nullptr;
};

}  // namespace ombrel
