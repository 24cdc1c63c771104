/*
 * Counts a date range in a background task and paints the result as lanes of small bars that
 * answer to mouse and keyboard. load starts the task, which ends in set_chart or show_failure;
 * both refresh the accessible text, ask for a repaint and emit chart_changed. Two column indexes
 * live beside the chart: current_ follows the keys, and chosen_ is the pick announced through
 * chosen_changed. Painting and hit testing share plot_rect, so a click lands on the column drawn
 * there.
 */
#include "widgets/activity_chart_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>

#include <algorithm>

#include "logging.h"
#include "widgets/qt_text.h"
#include "widgets/theme.h"

namespace ombrel {

namespace {

constexpr double LABELS = 170;  // the lane labels on the left
constexpr double RIGHT = 10;
constexpr double TOP = 22;   // below the caption
// The 4 pixels beyond BAR_MAX keep lanes apart: 2 below the base line and 2 above the tallest bar.
constexpr double LANE = 14;  // a lane's height, its bars at most BAR_MAX
constexpr double BAR_MAX = 10;
constexpr double AXIS = 16;    // the column labels
constexpr double LEGEND = 20;  // the legend row

double lanes_bottom() { return TOP + LANE * static_cast<double>(ACTIVITY_SERIES_COUNT); }

// "12-14" under a day's column, "09" under an hour's.
QString column_label(const ActivityChart& chart, const ActivityBucket& bucket) {
    // Cut by position: "2024-12-14 09" gives "09" and "2024-12-14" gives "12-14". substr throws
    // when the label is shorter than the start position.
    return q(chart.hourly ? bucket.label.substr(11, 2) : bucket.label.substr(5));
}

// Scales each lane to its own tallest bar, so a rare series stays visible but heights do not
// compare between lanes. A result of 0 makes paintEvent skip the bars, and with them the division
// by it.
std::int64_t lane_max(const ActivityChart& chart, std::size_t series) {
    std::int64_t m = 0;
    for (const auto& b : chart.buckets)
        m = std::max(m, b.counts[series]);
    return m;
}

QBrush gap_brush() { return QBrush(QColor(theme::CHART_GAP), Qt::BDiagPattern); }

}  // namespace

ActivityChartView::ActivityChartView(TaskRunner& tasks, QWidget* parent) : QWidget(parent), task_(tasks, this) {
    setObjectName("ActivityChart");
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Qt no longer clears the background, so paintEvent must fill the whole widget itself before
    // drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    update_accessible_text();
}

QSize ActivityChartView::sizeHint() const { return {720, static_cast<int>(lanes_bottom() + AXIS + LEGEND + 4)}; }

QSize ActivityChartView::minimumSizeHint() const { return {static_cast<int>(LABELS) + 200, sizeHint().height()}; }

void ActivityChartView::load(const std::string& db_path, const DateRange& range) {
    error_.clear();
    chosen_.reset();  // the page reloads with the new scope anyway
    task_.start([db_path, range](std::stop_token stop) { return compute_activity_chart(db_path, range, stop); },
                [this](ActivityChart chart) { set_chart(std::move(chart)); },
                [this](const QString& error) { show_failure(error); });
    // The old chart stays on screen while the new count runs; this repaint puts "Counting…" in its
    // caption.
    update();
}

void ActivityChartView::set_chart(ActivityChart chart) {
    chart_ = std::move(chart);
    error_.clear();
    // The keyboard's column survives a reload but is held to the last one: 29 becomes 6 when only
    // 7 columns arrive.
    current_ = chart_.buckets.empty() ? 0 : std::min(current_, chart_.buckets.size() - 1);
    // A column chosen on the old chart during the count may not exist in the new one. It is
    // dropped, not clamped, so that no column is chosen that the user did not pick.
    if (chosen_ && *chosen_ >= chart_.buckets.size()) {
        chosen_.reset();
        emit chosen_changed();
    }
    update_accessible_text();
    update();
    emit chart_changed();
}

void ActivityChartView::show_failure(const QString& error) {
    log_error("Error counting the activity chart: " + error.toStdString());
    // Stale counts must not stay under an error. The indexes may now lie past the end, so painting
    // and chosen_window check them against the bucket count.
    chart_ = {};
    error_ = "Activity unavailable: " + error;
    update_accessible_text();
    update();
    emit chart_changed();
}

// paintEvent draws the accessible name as its caption, so chart_ and error_ must be up to date
// before this is called.
void ActivityChartView::update_accessible_text() {
    setAccessibleName(chart_.hourly ? "Activity by hour" : "Activity by day");
    if (!error_.isEmpty()) {
        setAccessibleDescription(error_);
        return;
    }
    QStringList lines;
    for (const auto& line : activity_lines(chart_))
        lines << q(line);
    setAccessibleDescription(lines.join('\n'));
}

// Moves the keyboard's column without a signal. The range check also covers Home on an empty
// chart, where even 0 is out of range.
void ActivityChartView::set_current(std::size_t bucket) {
    if (bucket >= chart_.buckets.size() || bucket == current_)
        return;
    current_ = bucket;
    update();
}

std::optional<QueryWindow> ActivityChartView::chosen_window() const {
    if (!chosen_ || *chosen_ >= chart_.buckets.size())
        return std::nullopt;
    return chart_.buckets[*chosen_].window;
}

// Takes the keyboard's column along, so the arrows go on from a clicked column. Choosing the same
// column again still emits the signal.
void ActivityChartView::choose(std::size_t bucket) {
    if (bucket >= chart_.buckets.size())
        return;
    current_ = bucket;
    chosen_ = bucket;
    update();
    emit chosen_changed();
}

void ActivityChartView::clear_choice() {
    if (!chosen_)
        return;
    chosen_.reset();
    update();
    emit chosen_changed();
}

QRectF ActivityChartView::plot_rect() const {
    // The floor of 1 keeps the column width above zero in a very narrow widget. At 720 wide the
    // plot gets 720 - 170 - 10 = 540.
    return {LABELS, TOP, std::max(1.0, width() - LABELS - RIGHT), lanes_bottom() - TOP};
}

QRectF ActivityChartView::column_rect(std::size_t bucket) const {
    const QRectF plot = plot_rect();
    const double column = plot.width() / static_cast<double>(std::max<std::size_t>(1, chart_.buckets.size()));
    return {plot.left() + column * static_cast<double>(bucket), plot.top(), column, plot.height()};
}

std::optional<std::size_t> ActivityChartView::bucket_at(const QPoint& pos) const {
    const QRectF plot = plot_rect();
    // The area reaches AXIS below the plot, so a click on a column's label counts as well.
    if (chart_.buckets.empty() || pos.x() < plot.left() || pos.x() >= plot.right() || pos.y() < plot.top() ||
        pos.y() >= plot.bottom() + AXIS)
        return std::nullopt;
    const double column = plot.width() / static_cast<double>(chart_.buckets.size());
    const auto i = static_cast<std::size_t>((pos.x() - plot.left()) / column);
    // With 30 columns in 540 pixels each is 18 wide, so x = 200 gives 30 / 18, column 1. The min
    // guards against rounding up to n at the right edge.
    return std::min(i, chart_.buckets.size() - 1);
}

void ActivityChartView::keyPressEvent(QKeyEvent* event) {
    const std::size_t n = chart_.buckets.size();
    switch (event->key()) {
        case Qt::Key_Left:
            if (current_ > 0)
                set_current(current_ - 1);
            break;
        case Qt::Key_Right:
            // Written as a sum because n is unsigned: n - 1 would wrap to a huge number on an
            // empty chart.
            if (current_ + 1 < n)
                set_current(current_ + 1);
            break;
        case Qt::Key_Home: set_current(0); break;
        case Qt::Key_End:
            if (n > 0)
                set_current(n - 1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: choose(current_); break;
        case Qt::Key_Escape:
            // With nothing to clear, Escape goes to the base class, which lets it travel on to a
            // parent such as a dialog.
            if (!chosen_) {
                QWidget::keyPressEvent(event);
                return;
            }
            clear_choice();
            break;
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void ActivityChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (const auto bucket = bucket_at(event->position().toPoint()))
        choose(*bucket);
    event->accept();
}

void ActivityChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(theme::BG));
    const QColor fg(theme::FG);
    QFont font = p.font();
    font.setPointSizeF(8);
    p.setFont(font);

    // The caption: the title, and what the chart is doing or showing.
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(fg);
    const QRectF caption(6, 2, width() - 12, TOP - 6);
    p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, accessibleName());
    p.setFont(font);
    QString state;
    if (!error_.isEmpty())
        state = error_;
    else if (loading())
        state = QString::fromUtf8("Counting\u2026");
    else if (chosen_window())
        state = "Chosen: " + q(chart_.buckets[*chosen_].label) + (chart_.hourly ? ":00" : "") + " (Escape clears)";
    p.drawText(caption, Qt::AlignRight | Qt::AlignVCenter, state);

    const auto& series = activity_series();
    const QRectF plot = plot_rect();
    const std::size_t n = chart_.buckets.size();

    // Behind the bars: the chosen column, then the gaps' hatched bands.
    if (chosen_ && *chosen_ < n)
        p.fillRect(column_rect(*chosen_), QColor(theme::PANEL));
    // The hatching leaves the space between its lines unpainted, so a chosen column still shows
    // through its gap band.
    for (std::size_t i = 0; i < n; ++i)
        if (chart_.buckets[i].gap)
            p.fillRect(column_rect(i), gap_brush());

    // One lane per series: its label with its total, a base line, its bars.
    for (std::size_t s = 0; s < series.size(); ++s) {
        // The same index s reads activity_series, totals and counts, so all three must keep one
        // order.
        const auto& info = series[s];
        const double base = TOP + LANE * static_cast<double>(s + 1) - 2;
        p.setPen(fg);
        p.drawText(QRectF(0, base - LANE + 2, LABELS - 6, LANE), Qt::AlignRight | Qt::AlignVCenter,
                   QString("%1: %2").arg(info.name).arg(chart_.totals[s]));
        p.setPen(QColor(theme::BORDER));
        p.drawLine(QPointF(plot.left(), base), QPointF(plot.right(), base));
        const auto top = lane_max(chart_, s);
        const QColor colour(info.fail ? theme::CHART_FAIL : theme::CHART_BAR);
        for (std::size_t i = 0; i < n && top > 0; ++i) {
            const auto count = chart_.buckets[i].counts[s];
            if (count == 0)
                continue;
            const QRectF column = column_rect(i);
            // At least one pixel, so a small count never looks like none: 1 against a top of 200
            // would be 0.05 high.
            const double h = std::max(1.0, BAR_MAX * static_cast<double>(count) / static_cast<double>(top));
            p.fillRect(QRectF(column.left() + column.width() * 0.15, base - h, column.width() * 0.7, h), colour);
        }
    }

    // The column labels; for many columns every other, for hours every third.
    p.setPen(fg);
    // 24 hours get 8 labels and 30 days get 15. The label boxes below are 20 wider on each side,
    // since text may be wider than its column.
    const std::size_t step = chart_.hourly ? 3 : (n > 16 ? 2 : 1);
    for (std::size_t i = 0; i < n; i += step) {
        const QRectF column = column_rect(i);
        p.drawText(QRectF(column.left() - 20, plot.bottom(), column.width() + 40, AXIS), Qt::AlignCenter,
                   column_label(chart_, chart_.buckets[i]));
    }

    // The keyboard's column, while the chart has the focus.
    if (hasFocus() && current_ < n) {
        QPen pen(fg, 1, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the one-pixel pen on pixel centres; the bottom edge is moved
        // down to take in the column's label.
        p.drawRect(column_rect(current_).adjusted(0.5, 0.5, -0.5, AXIS - 0.5));
    }

    // The legend: bar colour, fail colour and hatching, each with its words.
    double x = LABELS;
    const double y = lanes_bottom() + AXIS + 4;
    // Each call moves x past its own words, so the entries line up in call order whatever the
    // font's width.
    const auto entry = [&](const QBrush& fill, const QString& label) {
        const QRectF swatch(x, y + 3, 14, 10);
        p.fillRect(swatch, QColor(theme::BG));
        p.fillRect(swatch, fill);
        p.setPen(QColor(theme::CHART_GAP));
        p.drawRect(swatch);
        p.setPen(fg);
        const double w = p.fontMetrics().horizontalAdvance(label);
        p.drawText(QRectF(x + 18, y, w + 4, 16), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += 18 + w + 24;
    };
    entry(QBrush(QColor(theme::CHART_BAR)), "Events per column");
    entry(QBrush(QColor(theme::CHART_FAIL)), "Failed logons and vault alerts");
    entry(gap_brush(), "Coverage gap in the ledger");
}

}  // namespace ombrel
