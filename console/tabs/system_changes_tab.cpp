/*
 * Shows two text panes side by side, both filled from a single read of the store. The constructor
 * builds the panes and buttons and ends by starting the first read. refresh_changes_list runs that
 * read as a task and hands the result to show_panes, which empties and rewrites both panes each
 * time. Sending a baseline request does not touch the panes, so they keep their text until the
 * next refresh.
 */
#include "tabs/system_changes_tab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/changes_view.h"
#include "core/slot_guard.h"
#include "logging.h"
#include "tabs/tab_parts.h"

namespace ombrel {

namespace {

QPlainTextEdit* make_pane(QWidget* parent, const QString& title, QSplitter* splitter) {
    auto* frame = new QGroupBox(title, parent);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(5, 5, 5, 5);
    auto* pane = new QPlainTextEdit(frame);
    pane->setFrameShape(QFrame::NoFrame);
    theme::set_look(pane, theme::look::CODE_BOX);
    pane->setFocusPolicy(Qt::StrongFocus);
    // Tab moves on to the next widget instead of being taken by the text box, so the keyboard can
    // leave the pane.
    pane->setTabChangesFocus(true);
    pane->setAccessibleName(title);
    box->addWidget(pane);
    splitter->addWidget(frame);
    return pane;
}

// Writes the segments as plain text; only the headings carry a colour.
void write_pane(QPlainTextEdit* pane, const PaneText& text) {
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    for (const auto& segment : text) {
        // Each segment starts from a fresh format, so the colour of a heading does not run on into
        // the text after it.
        QTextCharFormat format;
        if (segment.tag == PaneTag::Removal)
            format.setForeground(QColor(REMOVAL_COLOUR));
        if (segment.tag == PaneTag::Addition)
            format.setForeground(QColor(ADDITION_COLOUR));
        cursor.insertText(QString::fromStdString(segment.text), format);
    }
}

}  // namespace

SystemChangesTab::SystemChangesTab(QWidget* parent, const TabContext& context) : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    auto* layout = page_layout(page);
    auto* splitter = new QSplitter(Qt::Horizontal, page);
    splitter->setChildrenCollapsible(false);
    hw_text_ = make_pane(page, "Hardware Changes (Baseline vs Current)", splitter);
    pol_text_ = make_pane(page, "Audit Policy Changes", splitter);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    add_padded(layout, splitter);

    auto* buttons = add_button_row(page, layout);
    buttons->addStretch(1);
    // The buttons are made without a parent; adding them to the row's layout gives them to the row
    // widget.
    refresh_button_ = new QPushButton("Refresh Comparison");
    update_button_ = new QPushButton("Update Baseline (Accept Changes)");
    buttons->addWidget(refresh_button_);
    buttons->addWidget(update_button_);

    connect(refresh_button_, &QPushButton::clicked, this, guarded([this](bool) { refresh_changes_list(); }));
    connect(update_button_, &QPushButton::clicked, this, guarded([this](bool) { request_baseline_update(); }));

    refresh_changes_list();
}

void SystemChangesTab::refresh_changes_list() {
    log_debug("Refreshing changes list");
    // The path is copied into the task, so the read uses nothing of the tab while it runs.
    load_.start([db = context_.db_path](std::stop_token) { return read_changes_panes(db); },
                [this](const ChangesPanes& panes) { show_panes(panes); });
}

// Either pane's text may be absent, and an error may come together with one that was read. If the
// hardware was read and the policy was not, the left pane shows its segments and the right one,
// still empty, gets the error text. The empty-document test decides this, so text already written
// is not replaced.
void SystemChangesTab::show_panes(const ChangesPanes& panes) {
    hw_text_->setReadOnly(false);
    pol_text_->setReadOnly(false);
    hw_text_->clear();
    pol_text_->clear();
    if (panes.hardware)
        write_pane(hw_text_, *panes.hardware);
    if (panes.policy)
        write_pane(pol_text_, *panes.policy);
    if (!panes.error)
        return;
    report_handler_error(*panes.error);
    for (QPlainTextEdit* pane : {hw_text_, pol_text_})
        if (pane->document()->isEmpty())
            pane->setPlainText("Could not read the stored lists: " + QString::fromStdString(*panes.error));
}

void SystemChangesTab::request_baseline_update() {
    if (!context_.prompter.ask_yes_no(context_.window, "Update Baseline",
                                      "Set CURRENT system state as new trusted baseline?"))
        return;
    // The namespace must be spelled out: inside the class the plain name finds this method, which
    // takes no path.
    ombrel::request_baseline_update(context_.db_path);
    context_.prompter.show_info(context_.window, "Request Sent", "Baseline update requested.");
}

}  // namespace ombrel
