// Pieces the tabs share: the page's layout, a widget with the tab's usual
// margin, the button row along the bottom, plain-text labels.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

#include "core/slot_guard.h"
#include "widgets/qt_text.h"
#include "widgets/theme.h"

namespace ombrel {

// The compliance tabs' colours, from the theme.
inline constexpr const char* REMOVAL_COLOUR = theme::REMOVAL;
inline constexpr const char* ADDITION_COLOUR = theme::ADDITION;
inline constexpr const char* ALERT_COLOUR = theme::ALERT;

// The page's top-to-bottom layout, without margins of its own.
inline QVBoxLayout* page_layout(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Adds the widget with the margin on every side, taking the spare height.
inline void add_padded(QVBoxLayout* layout, QWidget* widget, int margin = 10) {
    auto* box = new QVBoxLayout();
    box->setContentsMargins(margin, margin, margin, margin);
    box->addWidget(widget);
    layout->addLayout(box, 1);
}

// The row of buttons along the bottom of a page: 10 pixels across, 5 up and
// down, 10 between the buttons.
inline QHBoxLayout* add_button_row(QWidget* page, QVBoxLayout* layout) {
    auto* row = new QWidget(page);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(10, 5, 10, 5);
    buttons->setSpacing(10);
    layout->addWidget(row);
    return buttons;
}

// A label of plain text, with a look of the theme when one is given.
inline QLabel* plain_label(const QString& text, QWidget* parent, const char* look = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (look != nullptr)
        theme::set_look(label, look);
    return label;
}

// A page heading in the console's header label style.
inline QLabel* header_label(const QString& text, QWidget* parent) {
    auto* label = plain_label(text, parent);
    label->setProperty("class", "Header");
    return label;
}

}  // namespace ombrel
