/*
 * Builds the console's palette and its one style sheet from the colour constants, and gives
 * widgets their named looks. The sheet is three texts joined in order: general rules by widget
 * type, then the looks, then rules mostly for single object names; apply sets it on the
 * application with the palette. set_look writes the property that the look selectors match and has
 * the style read the widget again. Nothing here keeps state between calls, apart from what is set
 * on the application and the widgets.
 */
#include "widgets/theme.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "check_names.h"

namespace ombrel::theme {

namespace {

// The named looks; after the general rules, so a look wins over them.
QString looks_sheet() {
    // The first arg call fills %1 to %9 and the second goes on with the lowest numbers left, so BG
    // lands in %1, MUTED in %9, ERROR_TEXT in %10 and FOCUS in %13. Arguments go to the numbers
    // present in ascending order: if a number drops out of the text, the later colours shift by
    // one. The closing focus rule is needed because a look's "border: none" is as specific as the
    // general QPushButton:focus and comes later, so it would hide the focus border.
    return QString(R"css(
QPushButton[look="panel-button"] { background: %4; color: %2; border: none; padding: 3px 6px; }
QPushButton[look="accent-button"] { background: %3; color: %6; border: none; padding: 3px 6px; }
QPushButton[look="page-button"] { background: %4; color: %2; border: none; padding: 4px 10px; }
QPushButton[look="big-button"] { background: %3; color: %6; border: none; padding: 10px 20px; }
QPushButton[look="fix-button"] { background: %3; color: %6; border: none; padding: 5px 12px; }
QPushButton[look="fix-button"]:disabled { background: %5; color: %7; }
QLabel[look="caption"] { color: %8; font-family: 'Segoe UI'; font-size: 9pt; font-weight: bold; }
QLabel[look="popup-value"] { color: %2; font-family: 'Segoe UI'; font-size: 9pt; }
QLabel[look="page-title"] { color: %2; font-family: 'Segoe UI'; font-size: 12pt; font-weight: bold; }
QLabel[look="progress"] { color: %9; font-family: 'Segoe UI'; font-size: 9pt; padding-right: 10px; }
QLabel[look="page-number"] { color: %2; background-color: %1; padding: 0 20px; }
QLabel[look="empty-note"] { color: %9; background-color: %1; font-family: 'Segoe UI'; font-size: 11pt;
                            font-style: italic; padding: 20px; }
QLabel[look="error-note"] { color: %10; background-color: %1; padding: 20px 0; }
QLabel[look="scope-dates"] { background-color: %4; color: %2; font-size: 9pt; font-style: italic; }
QLabel[look="bold-label"] { color: %2; font-size: 10pt; font-weight: bold; }
QLabel[look="alert-note"] { color: %11; font-size: 10pt; font-weight: bold; }
QLabel[look="page-label"] { color: %2; background: %1; }
QLabel[look="alert-label"] { color: %11; background-color: %1; }
QLabel[look="alert-strong"] { color: %11; font-weight: bold; }
QCheckBox[look="review-check"] { color: %2; background-color: %1; font-size: 11pt; }
QLabel[look="addition-strong"] { color: %12; font-weight: bold; }
QPushButton[look]:focus { border: 2px solid %13; }
)css")
        .arg(BG, FG, ACCENT, PANEL, BORDER, WHITE, TAG_DISABLED, CAPTION, MUTED)
        .arg(ERROR_TEXT, ALERT_TEXT, ADDITION, FOCUS);
}

// Single widgets by their object names, and the text boxes and check cards.
QString named_sheet() {
    // Numbered apart from the other sheets: here %3 is PANEL, not ACCENT. A status look serves two
    // widgets under one name: on the frame named Stripe it fills the background, on a label it
    // colours the text. Pass and fail use a lighter shade for the text (%10, %11), while the other
    // status has %9 for both. Rules with an object name outweigh those by type or look, wherever
    // they stand in the sheet.
    return QString(R"css(
QPlainTextEdit[look="code-box"] { background-color: %5; color: %6; font-family: Consolas; font-size: 10pt; }
QPlainTextEdit[look="notes-box"] { background-color: %5; color: %6; font-family: 'Segoe UI'; font-size: 10pt; }
QPlainTextEdit#PopupBody { background: %5; color: %6; border: none; padding: 5px; }
#DetailPopup, #CalendarPicker, #SimpleCalendarDialog, #ReportPage, QWidget#ManualPanel,
QWidget#ValidScrollFrame, #StoryItemArea { background-color: %1; }
QScrollArea#ValidScroll { background-color: %1; }
QScrollArea#StoryCanvas { background-color: %1; border: none; }
#PopupHeader, #PickerBar { background-color: %3; }
QLabel#PickerMonth { background: %3; color: %2; font-family: 'Segoe UI'; font-size: 10pt; font-weight: bold; }
#SimpleCalendarDialog QLabel { background: %1; color: %2; }
QFrame#CheckCard { background-color: %3; border: 1px solid %4; }
QWidget#CheckContent { background-color: %3; }
QLabel[look="card-name"] { color: %2; font-size: 11pt; font-weight: bold; }
QLabel[look="card-text"] { color: %6; font-size: 9pt; }
QFrame#Stripe[look="status-pass"] { background-color: %7; border: none; }
QFrame#Stripe[look="status-fail"] { background-color: %8; border: none; }
QFrame#Stripe[look="status-other"] { background-color: %9; border: none; }
QLabel[look="status-pass"] { color: %10; font-size: 9pt; font-weight: bold; }
QLabel[look="status-fail"] { color: %11; font-size: 9pt; font-weight: bold; }
QLabel[look="status-other"] { color: %9; font-size: 9pt; font-weight: bold; }
QLabel#FixPending { background-color: %3; color: %9; font-weight: bold; }
)css")
        .arg(BG, FG, PANEL, BORDER, TEXT_BOX_BG, TEXT_BOX_FG, STATUS_PASS_COLOUR, STATUS_FAIL_COLOUR,
             STATUS_OTHER_COLOUR)
        .arg(STATUS_PASS_TEXT, STATUS_FAIL_TEXT);
}

}  // namespace

// The joining order matters: between rules of equal weight the later one wins, so a look overrides
// a general rule only because it is appended after it. Each of the three texts has its colours
// filled in before the joining, so their placeholder numbers do not mix.
QString style_sheet() {
    // Order counts within this text too: the disabled button rule comes after hover and pressed,
    // so a disabled button stays grey under the pointer. A focused tab gets a 2px border and its
    // padding drops from 5px 10px to 3px 8px; 2 + 3 and 2 + 8 give the same size, so the tabs do
    // not jump when the focus moves. A change to the tab padding must be made in both rules.
    return QString(R"css(
QMainWindow, QWidget#CentralArea, QTabWidget > QWidget { background-color: %1; }
QWidget { color: %2; font-family: "Segoe UI"; font-size: 10pt; }
QLabel { background: transparent; color: %2; font-size: 10pt; }
QLabel.Header { background-color: %4; color: %2; font-size: 14pt; font-weight: bold; }
QFrame#HeaderFrame { background-color: %4; }
QFrame#HeaderFrame QLabel { background-color: %4; }
QTabWidget::pane { border: none; background-color: %1; }
QTabBar::tab { background-color: %4; color: %2; padding: 5px 10px; font-size: 10pt; border: none; }
QTabBar::tab:selected { background-color: %3; color: %6; }
QPushButton { background-color: %3; color: %6; border: none; padding: 5px 12px; font-size: 10pt; }
QPushButton:hover { background-color: %7; }
QPushButton:pressed { background-color: %7; }
QTableView { background-color: %8; alternate-background-color: %8; color: %9; font-size: 9pt;
             border: none; gridline-color: %8; selection-background-color: %3; selection-color: %6; }
QHeaderView { background-color: %8; }
QHeaderView::section { background-color: %10; color: %9; font-size: 9pt; font-weight: bold;
                       border: none; border-right: 1px solid %8; padding: 4px; }
QComboBox { background-color: %1; color: %2; border: 1px solid %5; padding: 2px 6px; min-width: 9em; }
QComboBox QAbstractItemView { background-color: %1; color: %2; selection-background-color: %3; }
QCheckBox { background: transparent; color: %2; }
QCheckBox::indicator { width: 13px; height: 13px; background-color: %4; border: 1px solid %5; }
QCheckBox::indicator:checked { background-color: %3; }
QLineEdit { background-color: %11; color: %2; border: 1px solid %5; padding: 2px; }
QDialog, QMessageBox { background-color: %1; }
QScrollBar:vertical { background: %1; width: 12px; }
QScrollBar::handle:vertical { background: %4; min-height: 20px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar:horizontal { background: %1; height: 12px; }
QScrollBar::handle:horizontal { background: %4; min-width: 20px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }
QTabBar QToolButton { background-color: %4; color: %2; border: none; }
QPushButton:disabled { background-color: %5; color: %12; }
QWidget:disabled { color: %12; }
QPlainTextEdit, QTextEdit { background-color: %11; color: %13; border: 1px solid %5;
                            selection-background-color: %3; selection-color: %6; }
QMenu { background-color: %4; color: %2; border: 1px solid %5; }
QMenu::item { padding: 4px 20px; background: transparent; }
QMenu::item:selected { background-color: %3; color: %6; }
QMenu::item:disabled { color: %12; }
QMenu::separator { height: 1px; background: %5; margin: 3px 6px; }
QListView, QTreeView { background-color: %8; color: %9; alternate-background-color: %8;
                       selection-background-color: %3; selection-color: %6; }
QToolTip { background-color: %4; color: %2; border: 1px solid %5; }
QPushButton:focus, QComboBox:focus, QLineEdit:focus, QSpinBox:focus, QPlainTextEdit:focus, QTextEdit:focus,
QTableView:focus, QListView:focus, QTreeView:focus, QScrollArea:focus { border: 2px solid %14; }
QCheckBox:focus { border: 1px solid %14; }
QTabBar::tab:focus { border: 2px solid %14; padding: 3px 8px; }
QSpinBox { background-color: %11; color: %2; border: 1px solid %5; padding: 2px; }
)css")
               .arg(BG, FG, ACCENT, PANEL, BORDER, WHITE, BUTTON_ACTIVE, TABLE_BG, TABLE_FG)
               .arg(HEADING_BG, TEXT_BOX_BG, MUTED, TEXT_BOX_FG, FOCUS) +
           looks_sheet() + named_sheet();
}

// Fills the Active and Inactive groups first, then derives the Disabled group, whose surfaces are
// copied from Active; the order must stay. A role named in neither loop keeps the disabled colour
// it started with.
QPalette palette() {
    QPalette p;
    // Active and Inactive get the same colour, so a window does not change its shades when another
    // one comes to the front.
    const auto set = [&p](QPalette::ColorRole role, const char* colour) {
        p.setColor(QPalette::Active, role, QColor(colour));
        p.setColor(QPalette::Inactive, role, QColor(colour));
    };
    set(QPalette::Window, BG);
    set(QPalette::WindowText, FG);
    set(QPalette::Base, TEXT_BOX_BG);
    set(QPalette::AlternateBase, TABLE_BG);
    set(QPalette::Text, TEXT_BOX_FG);
    set(QPalette::PlaceholderText, MUTED);
    set(QPalette::Button, PANEL);
    set(QPalette::ButtonText, FG);
    set(QPalette::BrightText, WHITE);
    set(QPalette::Highlight, ACCENT);
    set(QPalette::HighlightedText, WHITE);
    set(QPalette::ToolTipBase, PANEL);
    set(QPalette::ToolTipText, FG);
    set(QPalette::Link, ACCENT);
    set(QPalette::Light, BORDER);
    set(QPalette::Midlight, BORDER);
    set(QPalette::Mid, PANEL);
    set(QPalette::Dark, TEXT_BOX_BG);
    set(QPalette::Shadow, TEXT_BOX_BG);
    // Disabled: the same surfaces, greyed text.
    for (const auto role :
         {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button, QPalette::Highlight,
          QPalette::ToolTipBase, QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    // Every role here is a text colour. HighlightedText is among them, so a selected row in a
    // disabled list is greyed as well.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText,
                            QPalette::PlaceholderText, QPalette::ToolTipText, QPalette::BrightText})
        p.setColor(QPalette::Disabled, role, QColor(MUTED));
    return p;
}

// Both calls replace what was set before, so a second call does not pile up rules. A sheet set on
// the application also restyles widgets that already exist, which costs less before the windows
// are built.
void apply(QApplication& app) {
    app.setPalette(palette());
    app.setStyleSheet(style_sheet());
}

// The order of the two colours does not matter and their alpha is ignored. White and black give (1
// + 0.05) / (0 + 0.05) = 21; two equal colours give 1.
double contrast_ratio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        // Undoes the sRGB coding of one channel (0 to 1), since luminance adds up only in linear
        // light; the darkest values lie on a straight line. A channel of 0.5 becomes about 0.214,
        // so that grey on black reaches 0.264 / 0.05, about 5.3.
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        // The weights add up to 1, so white has luminance 1; green counts most and blue least.
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, which keeps the ratio at 1 or more, and the 0.05 keeps black
    // from making the divisor zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void set_look(QWidget* widget, const char* look) {
    // Spares the restyling when nothing changes. A property never set reads as an empty string, so
    // an empty look on a new widget also ends here.
    if (widget->property("look").toString() == look)
        return;
    // The sheet's [look="..."] selectors compare with this text, so it must match a name there
    // exactly; an unknown name simply matches no rule.
    widget->setProperty("look", QString(look));
    // A polished widget takes a changed property only when polished again.
    widget->style()->unpolish(widget);
    // Goes through the selectors again with the new property; it has to come after setProperty, or
    // the old look would be found once more.
    widget->style()->polish(widget);
    widget->update();
}

// Compares the exact text, so an empty status or one in another letter case gets the look for
// other. The two sets of constants share their names: those in ombrel are the status texts, those
// in look the names used in the sheet. The result points to a constant string, so a caller may
// keep it.
const char* status_look(const std::string& status) {
    if (status == ombrel::STATUS_PASS)
        return look::STATUS_PASS;
    if (status == ombrel::STATUS_FAIL)
        return look::STATUS_FAIL;
    return look::STATUS_OTHER;
}

// Reads the constant that the sheet's focus borders use, so painted and styled controls show the
// same ring.
QColor focus_colour() { return QColor(FOCUS); }

}  // namespace ombrel::theme
