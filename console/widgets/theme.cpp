#include "widgets/theme.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace ombrel::theme {

QString style_sheet() {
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
        .arg(HEADING_BG, TEXT_BOX_BG, MUTED, TEXT_BOX_FG, FOCUS);
}

QPalette palette() {
    QPalette p;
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
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText,
                            QPalette::PlaceholderText, QPalette::ToolTipText, QPalette::BrightText})
        p.setColor(QPalette::Disabled, role, QColor(MUTED));
    return p;
}

void apply(QApplication& app) {
    app.setPalette(palette());
    app.setStyleSheet(style_sheet());
}

double contrast_ratio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString flat_button(const char* background, const char* foreground, const char* padding) {
    return QString(
               "QPushButton { background: %1; color: %2; border: none; padding: %3; }"
               "QPushButton:focus { border: 2px solid %4; }")
        .arg(background, foreground, padding, FOCUS);
}

QString named_background(const char* object_name, const char* colour) {
    return QString("#%1 { background: %2; }").arg(object_name, colour);
}

QColor focus_colour() { return QColor(FOCUS); }

QString caption_style() {
    return QString("color: %1; font-family: 'Segoe UI'; font-size: 9pt; font-weight: bold;").arg(CAPTION);
}

}  // namespace ombrel::theme
