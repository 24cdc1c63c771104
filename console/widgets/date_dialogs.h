// The two date dialogs of the custom scope: the range dialog, which leaves
// the main window usable while it is open, and the month calendar, which
// takes the input grab until a day is chosen or it is closed.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "core/ombrel_utils.h"
#include "widgets/prompter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGridLayout;

namespace ombrel {

// Sets a dialog's icon when the path names an existing file; a failure is ignored.
void apply_dialog_icon(QWidget* window, const QString& icon_path);

class CalendarPicker final : public QDialog {
    Q_OBJECT
public:
    CalendarPicker(QWidget* parent, std::function<void(Date)> callback, std::optional<Date> initial_date,
                   const QString& icon_path, const Clock& clock);

    void prev_month();
    void next_month();
    void select_date(unsigned day);

    Date shown_date() const { return shown_; }
    QString month_label_text() const;
    // The button of a day of the shown month; null for days outside it.
    QPushButton* day_button(unsigned day) const;
    // Grid position (row, column) of a day's button; column 0 is Monday.
    std::optional<std::pair<int, int>> day_cell(unsigned day) const;

private:
    void setup_ui();
    void render_calendar();

    std::function<void(Date)> callback_;
    const Clock& clock_;
    Date shown_;
    QLabel* month_label_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QWidget* grid_host_ = nullptr;
    std::vector<QPushButton*> day_buttons_;  // index day - 1
};

class SimpleCalendarDialog final : public QDialog {
    Q_OBJECT
public:
    SimpleCalendarDialog(QWidget* parent, const QString& icon_path, const Clock& clock, Prompter& prompter);

    // Shows the dialog without a grab and waits until it closes.
    std::optional<DateRange> run();
    const std::optional<DateRange>& result() const { return result_; }

    void pick_start();
    void pick_end();
    void set_start(Date d);
    void set_end(Date d);
    void on_ok();
    void on_cancel();

    QLineEdit* start_entry() const { return start_entry_; }
    QLineEdit* end_entry() const { return end_entry_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    void pick(QLineEdit* entry, void (SimpleCalendarDialog::*setter)(Date));

    QString icon_path_;
    const Clock& clock_;
    Prompter& prompter_;
    std::optional<DateRange> result_;
    QLineEdit* start_entry_ = nullptr;
    QLineEdit* end_entry_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace ombrel
