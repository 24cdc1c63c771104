/*
 * Builds a separate window showing one entry: labelled values on top, the raw text below and, when
 * an item is given, a row with two action buttons. The constructor wires everything, and
 * show_detail_popup creates the window, shows it and hands back the pointer. Escape and both
 * buttons end in close, which also deletes the popup.
 */
#include "widgets/detail_popup.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "core/slot_guard.h"
#include "widgets/theme.h"

namespace ombrel {

namespace {

// Forces plain text, because a QLabel otherwise guesses the format and would render a value that
// looks like HTML as markup.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

DetailPopup::DetailPopup(QWidget* parent, const QString& title, const InfoList& info_list, const QString& full_details,
                         std::optional<StoryItemActions> item)
    : QWidget(parent, Qt::Window), item_(std::move(item)) {
    // Closing schedules the deletion of the popup, so it must be created with new and never placed
    // on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    resize(600, 400);
    setObjectName("DetailPopup");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName("PopupHeader");
    auto* grid = new QGridLayout(header_);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setVerticalSpacing(4);
    // A shared minimum of 15 digit widths keeps the captions in an even column; longer captions
    // can still widen it.
    const int label_width = header_->fontMetrics().horizontalAdvance(QString(15, QChar('0')));
    int row = 0;
    for (const auto& [label_text, value] : info_list) {
        auto* label = plain_label(label_text + ":", header_);
        theme::set_look(label, theme::look::CAPTION);
        label->setMinimumWidth(label_width);
        auto* value_label = plain_label(value, header_);
        theme::set_look(value_label, theme::look::POPUP_VALUE);
        value_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, 0, Qt::AlignLeft);
        grid->addWidget(value_label, row, 1, Qt::AlignLeft);
        ++row;
    }
    // The value column takes the spare width, so the captions stay put when the window is resized.
    grid->setColumnStretch(1, 1);
    layout->addWidget(header_);

    auto* body_frame = new QWidget(this);
    auto* body_layout = new QVBoxLayout(body_frame);
    body_layout->setContentsMargins(10, 10, 10, 10);
    auto* caption = plain_label("Raw Details:", body_frame);
    theme::set_look(caption, theme::look::CAPTION);
    body_layout->addWidget(caption, 0, Qt::AlignLeft);
    body_ = new QPlainTextEdit(body_frame);
    // Lines wrap at any character: the default, which looks for a word
    // boundary first, takes minutes to lay out one long word (a 1 MB value).
    body_->setWordWrapMode(QTextOption::WrapAnywhere);
    body_->setPlainText(full_details);
    body_->setReadOnly(true);
    body_->setAccessibleName("Raw Details");
    body_->setAccessibleDescription(title);
    // Tab leaves the text box for the buttons rather than typing into it.
    body_->setTabChangesFocus(true);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono("Consolas", 9);
    // Where Consolas is not installed, the hint asks Qt for another fixed-pitch font, so aligned
    // text stays aligned.
    mono.setStyleHint(QFont::Monospace);
    body_->setFont(mono);
    body_->setObjectName("PopupBody");
    body_layout->addWidget(body_, 1);
    layout->addWidget(body_frame, 1);

    // Without an item this block is skipped and buttons_ stays null, as button_row tells its
    // callers.
    if (item_) {
        buttons_ = new QWidget(this);
        auto* row_layout = new QHBoxLayout(buttons_);
        row_layout->setContentsMargins(10, 10, 10, 10);
        row_layout->setSpacing(10);
        auto* hide = new QPushButton("Hide Similar Events", buttons_);
        auto* unhide = new QPushButton("Unhide All Events", buttons_);
        for (auto* b : {hide, unhide}) {
            theme::set_look(b, theme::look::PAGE_BUTTON);
            row_layout->addWidget(b);
        }
        row_layout->addStretch(1);
        // Reading item_ is valid here because the button exists only when item_ holds a value. The
        // action runs before close, and an empty action just closes the popup.
        connect(hide, &QPushButton::clicked, this, guarded([this](bool) {
                    if (item_->hide_similar_events)
                        item_->hide_similar_events();
                    close();
                }));
        connect(unhide, &QPushButton::clicked, this, guarded([this](bool) {
                    if (item_->unhide_all_events)
                        item_->unhide_all_events();
                    close();
                }));
        layout->addWidget(buttons_);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Window context makes Escape work whichever child has the focus, including the text box.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // Gives the text the keyboard from the start, so it can be scrolled without a click first.
    body_->setFocus();
}

DetailPopup* show_detail_popup(QWidget* parent, const QString& title, const InfoList& info_list,
                               const QString& full_details, std::optional<StoryItemActions> item) {
    auto* popup = new DetailPopup(parent, title, info_list, full_details, std::move(item));
    popup->show();
    popup->activateWindow();
    // The pointer is good only until the popup closes; a caller that keeps it must watch for the
    // deletion, for instance with a QPointer.
    return popup;
}

}  // namespace ombrel
