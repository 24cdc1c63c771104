// The activity chart at the top of a page: one lane per series (so a series
// is told by its place and its label, not by colour alone), one column per
// day (or hour), the ledger's gaps as hatched bands, painted in the theme's
// colours. It counts off the window thread through the page's task helper
// and redraws when the counts arrive. It takes the keyboard focus: Left and
// Right move between the columns, Enter (or a click) chooses one, Escape
// clears the choice; the page reads the choice through chosen_changed. Its
// accessible description lists the counts as text.
#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>

#include "core/activity_chart.h"
#include "models/task_runner.h"

namespace ombrel {

class ActivityChartView final : public QWidget {
    Q_OBJECT
public:
    ActivityChartView(TaskRunner& tasks, QWidget* parent = nullptr);

    // Counts the scope anew (stopping a count still running) and clears the
    // choice without chosen_changed: the page reloads for the new scope itself.
    void load(const std::string& db_path, const DateRange& range);
    // Shows counts already made (the load's result).
    void set_chart(ActivityChart chart);

    const ActivityChart& chart() const { return chart_; }
    bool loading() const { return task_.pending(); }
    const QString& error() const { return error_; }
    // The column under the keyboard focus.
    std::size_t current() const { return current_; }
    void set_current(std::size_t bucket);
    // The chosen column (by Enter or a click), while one is chosen.
    std::optional<std::size_t> chosen() const { return chosen_; }
    // The chosen column's bounds, both included, like every scope query.
    std::optional<QueryWindow> chosen_window() const;
    void choose(std::size_t bucket);
    void clear_choice();
    // The column at a point of the widget, if any.
    std::optional<std::size_t> bucket_at(const QPoint& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The choice was made, moved or cleared.
    void chosen_changed();
    // New counts arrived (or the count failed).
    void chart_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRectF plot_rect() const;
    QRectF column_rect(std::size_t bucket) const;
    void update_accessible_text();
    void show_failure(const QString& error);

    Task task_;
    ActivityChart chart_;
    QString error_;
    std::size_t current_ = 0;
    std::optional<std::size_t> chosen_;
};

}  // namespace ombrel
