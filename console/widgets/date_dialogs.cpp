/*
 * Builds a month calendar and a date range dialog that uses it. SimpleCalendarDialog::run shows
 * the range dialog and waits in a local event loop; its calendar buttons go through pick, which
 * runs a CalendarPicker and gets the chosen day back through a setter that writes it into the
 * entry. Until on_ok parses them, the two dates live only as text in the entries. In the picker,
 * shown_ decides which month render_calendar draws, so a month change sets shown_ first and then
 * renders.
 */
#include "widgets/date_dialogs.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/slot_guard.h"
#include "widgets/theme.h"

namespace ombrel {

using namespace std::chrono;

namespace {

// Measures in digits of the widget's own font, so widths follow the font size instead of being
// fixed in pixels.
int char_width(const QWidget* w, int chars) { return w->fontMetrics().horizontalAdvance(QString(chars, QChar('0'))); }

QString date_text(Date d) { return QString::fromStdString(format_date(d)); }

}  // namespace

void apply_dialog_icon(QWidget* window, const QString& icon_path) {
    if (icon_path.isEmpty() || !QFileInfo::exists(icon_path))
        return;
    const QIcon icon(icon_path);
    if (!icon.isNull())
        window->setWindowIcon(icon);
}

// ---- CalendarPicker ----

CalendarPicker::CalendarPicker(QWidget* parent, std::function<void(Date)> callback, std::optional<Date> initial_date,
                               const QString& icon_path, const Clock& clock)
    : QDialog(parent), callback_(std::move(callback)), clock_(clock), shown_(initial_date.value_or(today(clock))) {
    setWindowTitle("Select Date");
    setModal(true);  // the input grab: no other console window reacts until it closes
    setObjectName("CalendarPicker");
    apply_dialog_icon(this, icon_path);
    // setup_ui must come first: it creates the label and grid that render_calendar fills, and the
    // layout that the size constraint is set on.
    setup_ui();
    render_calendar();
    // The window follows the layout's size hint, so it resizes itself when another month needs
    // more or fewer week rows.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void CalendarPicker::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName("PickerBar");
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(5, 5, 5, 5);
    auto* prev = new QPushButton("<", bar);
    auto* next = new QPushButton(">", bar);
    month_label_ = new QLabel(bar);
    month_label_->setTextFormat(Qt::PlainText);
    month_label_->setAlignment(Qt::AlignCenter);
    month_label_->setMinimumWidth(char_width(month_label_, 15));
    month_label_->setObjectName("PickerMonth");
    for (auto* b : {prev, next})
        theme::set_look(b, theme::look::PANEL_BUTTON);
    bar_layout->addWidget(prev);
    bar_layout->addWidget(month_label_, 1);
    bar_layout->addWidget(next);
    layout->addWidget(bar);
    connect(prev, &QPushButton::clicked, this, guarded([this](bool) { prev_month(); }));
    connect(next, &QPushButton::clicked, this, guarded([this](bool) { next_month(); }));

    grid_host_ = new QWidget(this);
    grid_ = new QGridLayout(grid_host_);
    grid_->setContentsMargins(5, 5, 5, 5);
    grid_->setSpacing(2);
    static const char* const DAY_NAMES[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    // The weekday names take grid row 0, which is why the day buttons start at row 1 and day_cell
    // subtracts one.
    for (int col = 0; col < 7; ++col) {
        auto* name = new QLabel(DAY_NAMES[col], grid_host_);
        name->setAlignment(Qt::AlignCenter);
        name->setMinimumWidth(char_width(name, 4));
        grid_->addWidget(name, 0, col);
    }
    layout->addWidget(grid_host_);
}

void CalendarPicker::render_calendar() {
    // Taking a button out of the layout frees its cell at once, while deleteLater keeps the object
    // alive until control is back in the event loop.
    for (auto* b : day_buttons_) {
        grid_->removeWidget(b);
        b->deleteLater();
    }
    // Forgets the buttons queued for deletion, so day_button finds those of the new month only.
    day_buttons_.clear();
    month_label_->setText(QString::fromStdString(month_title(shown_)));

    const year_month ym = shown_.year() / shown_.month();
    // The calendar type works out the month's last day, leap years included: 29 for February 2024.
    const unsigned days_in_month = static_cast<unsigned>((ym / std::chrono::last).day());
    // ISO weekdays run from 1 for Monday to 7 for Sunday, so subtracting one gives a column from 0
    // to 6.
    const unsigned first_column = weekday{local_days{ym / 1}}.iso_encoding() - 1;
    const Date now = today(clock_);
    for (unsigned d = 1; d <= days_in_month; ++d) {
        // Cells count from the Monday of the first week. May 2024 starts on a Wednesday, so
        // first_column is 2: day 1 is cell 2 (row 1, column 2) and day 31 is cell 32 (row 5,
        // column 4).
        const unsigned cell = first_column + d - 1;
        auto* b = new QPushButton(QString::number(d), grid_host_);
        b->setMinimumWidth(char_width(b, 4));
        // The whole date is compared, not just the day number, so the accent appears only in the
        // current month.
        const bool is_today = now == Date{ym / day{d}};
        theme::set_look(b, is_today ? theme::look::ACCENT_BUTTON : theme::look::PANEL_BUTTON);
        grid_->addWidget(b, 1 + static_cast<int>(cell / 7), static_cast<int>(cell % 7));
        // The button captures the day number alone; select_date takes year and month from shown_.
        // This holds because every month change replaces the buttons.
        connect(b, &QPushButton::clicked, this, guarded([this, d](bool) { select_date(d); }));
        day_buttons_.push_back(b);
    }
}

void CalendarPicker::prev_month() {
    // One day before the first of the month is the last day of the previous one, whatever its
    // length: from 2024-03-15 through 2024-03-01 to 2024-02-29. No invalid date such as 31
    // February can arise.
    shown_ = Date{local_days{shown_.year() / shown_.month() / 1} - days{1}};
    render_calendar();
}

void CalendarPicker::next_month() {
    // Month arithmetic on year and month carries into the year: 2024/12 plus one is 2025/1. shown_
    // then moves to day 1, which exists in every month.
    const year_month next = shown_.year() / shown_.month() + months{1};
    shown_ = Date{next / 1};
    render_calendar();
}

// Expects a day of the shown month. The callback runs before accept, so the receiver has the date
// by the time exec returns; an empty callback just closes the picker.
void CalendarPicker::select_date(unsigned d) {
    if (callback_)
        callback_(Date{shown_.year() / shown_.month() / day{d}});
    accept();
}

QString CalendarPicker::month_label_text() const { return month_label_->text(); }

QPushButton* CalendarPicker::day_button(unsigned d) const {
    // The lower bound also keeps d - 1 from wrapping around when d is 0.
    return d >= 1 && d <= day_buttons_.size() ? day_buttons_[d - 1] : nullptr;
}

std::optional<std::pair<int, int>> CalendarPicker::day_cell(unsigned d) const {
    QPushButton* b = day_button(d);
    if (b == nullptr)
        return std::nullopt;
    int row = 0, col = 0, rs = 0, cs = 0;
    grid_->getItemPosition(grid_->indexOf(b), &row, &col, &rs, &cs);
    // Leaves out the weekday heading row, so the first week is row 0 here although it sits in row
    // 1 of the grid.
    return std::make_pair(row - 1, col);
}

// ---- SimpleCalendarDialog ----

SimpleCalendarDialog::SimpleCalendarDialog(QWidget* parent, const QString& icon_path, const Clock& clock,
                                           Prompter& prompter)
    : QDialog(parent), icon_path_(icon_path), clock_(clock), prompter_(prompter) {
    setWindowTitle("Select Date Range");
    setModal(false);
    setObjectName("SimpleCalendarDialog");
    apply_dialog_icon(this, icon_path);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* grid = new QGridLayout();
    grid->setSpacing(5);
    const QString today_text = date_text(today(clock_));
    // Builds one line of the form. The entry parameter is a reference to a pointer, so the new
    // field lands in start_entry_ or end_entry_; pick_fn is copied into the click handler, which
    // outlives this constructor.
    auto add_row = [&](int row, const char* label_text, QLineEdit*& entry, void (SimpleCalendarDialog::*pick_fn)()) {
        grid->addWidget(new QLabel(label_text, this), row, 0, Qt::AlignLeft);
        entry = new QLineEdit(today_text, this);
        entry->setFixedWidth(char_width(entry, 15) + 10);
        grid->addWidget(entry, row, 1);
        auto* button = new QPushButton(QString::fromUtf8("\xF0\x9F\x93\x85"), this);  // calendar glyph
        theme::set_look(button, theme::look::PANEL_BUTTON);
        // Dialog buttons are auto-default unless told otherwise, and Enter in a date field would
        // then press one of them, such as this calendar button.
        button->setAutoDefault(false);
        grid->addWidget(button, row, 2);
        connect(button, &QPushButton::clicked, this, guarded([this, pick_fn](bool) { (this->*pick_fn)(); }));
    };
    add_row(0, "Start Date:", start_entry_, &SimpleCalendarDialog::pick_start);
    add_row(1, "End Date:", end_entry_, &SimpleCalendarDialog::pick_end);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 10, 0, 10);
    buttons->setSpacing(5);
    ok_ = new QPushButton("OK", this);
    cancel_ = new QPushButton("Cancel", this);
    theme::set_look(ok_, theme::look::ACCENT_BUTTON);
    theme::set_look(cancel_, theme::look::PANEL_BUTTON);
    for (auto* b : {ok_, cancel_}) {
        b->setMinimumWidth(char_width(b, 10));
        b->setAutoDefault(false);
    }
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, guarded([this](bool) { on_ok(); }));
    connect(cancel_, &QPushButton::clicked, this, guarded([this](bool) { on_cancel(); }));
}

std::optional<DateRange> SimpleCalendarDialog::run() {
    QEventLoop loop;
    // accept and reject both emit finished, so either way of closing ends the loop. on_ok and
    // on_cancel settle result_ before that, so it is ready to return.
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec();
    return result_;
}

void SimpleCalendarDialog::pick(QLineEdit* entry, void (SimpleCalendarDialog::*setter)(Date)) {
    const QByteArray text = entry->text().toUtf8();
    // The calendar opens on the date typed so far, or on today when the text does not parse.
    const Date initial = parse_entry_date(text.toStdString()).value_or(today(clock_));
    // The picker lives on the stack because exec returns only after it has closed. The setter runs
    // inside exec when a day is chosen; closing without a choice leaves the entry as it was.
    CalendarPicker picker(
        this, [this, setter](Date d) { (this->*setter)(d); }, initial, icon_path_, clock_);
    picker.exec();
}

void SimpleCalendarDialog::pick_start() { pick(start_entry_, &SimpleCalendarDialog::set_start); }
void SimpleCalendarDialog::pick_end() { pick(end_entry_, &SimpleCalendarDialog::set_end); }
void SimpleCalendarDialog::set_start(Date d) { start_entry_->setText(date_text(d)); }
void SimpleCalendarDialog::set_end(Date d) { end_entry_->setText(date_text(d)); }

void SimpleCalendarDialog::on_ok() {
    const auto start = parse_entry_date(start_entry_->text().toStdString());
    const auto end = parse_entry_date(end_entry_->text().toStdString());
    // Either field failing to parse gives the same message, and the dialog stays open with the
    // text kept for correction.
    if (!start || !end) {
        prompter_.show_error(this, "Invalid Date", "Please use YYYY-MM-DD format.");
        return;
    }
    // Widens the dates to whole days. With 2024-05-01 in both fields the range runs from 00:00:00
    // to 23:59:59 of that day, so equal dates pass the order check below.
    const DateRange range{at_time(*start, 0, 0, 0), at_time(*end, 23, 59, 59)};
    if (range.start > range.end) {
        prompter_.show_error(this, "Invalid Range", "Start date cannot be after end date.");
        return;
    }
    // Must be stored before accept, whose finished signal ends the loop in run.
    result_ = range;
    accept();
}

void SimpleCalendarDialog::on_cancel() {
    // Cancel discards any range held from an earlier OK before the dialog closes.
    result_.reset();
    reject();
}

}  // namespace ombrel
