#include "system_changes_tab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "changes_view.h"
#include "tab_parts.h"
#include "logging.h"
#include "ombrel_db.h"
#include "slot_guard.h"
#include "state_keys.h"

namespace ombrel {

namespace {

QPlainTextEdit* make_pane(QWidget* parent, const QString& title, QSplitter* splitter) {
    auto* frame = new QGroupBox(title, parent);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(5, 5, 5, 5);
    auto* pane = new QPlainTextEdit(frame);
    pane->setFrameShape(QFrame::NoFrame);
    pane->setStyleSheet(text_box_style("Consolas"));
    pane->setFocusPolicy(Qt::ClickFocus);
    box->addWidget(pane);
    splitter->addWidget(frame);
    return pane;
}

// Writes the segments as plain text; only the headings carry a colour.
void write_pane(QPlainTextEdit* pane, const PaneText& text) {
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    for (const auto& segment : text) {
        QTextCharFormat format;
        if (segment.tag == PaneTag::Removal) format.setForeground(QColor(REMOVAL_COLOUR));
        if (segment.tag == PaneTag::Addition) format.setForeground(QColor(ADDITION_COLOUR));
        cursor.insertText(QString::fromStdString(segment.text), format);
    }
}

}  // namespace

SystemChangesTab::SystemChangesTab(QWidget* page, const TabContext& context) : context_(context) {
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
    refresh_button_ = new QPushButton("Refresh Comparison");
    update_button_ = new QPushButton("Update Baseline (Accept Changes)");
    buttons->addWidget(refresh_button_);
    buttons->addWidget(update_button_);

    QObject::connect(refresh_button_, &QPushButton::clicked, hw_text_,
                     guarded([this](bool) { refresh_changes_list(); }));
    QObject::connect(update_button_, &QPushButton::clicked, hw_text_,
                     guarded([this](bool) { request_baseline_update(); }));

    first_load([this] { refresh_changes_list(); },
               [this](const QString& error) {
                   for (QPlainTextEdit* pane : {hw_text_, pol_text_})
                       if (pane->document()->isEmpty()) pane->setPlainText("Could not read the stored lists: " + error);
               });
}

void SystemChangesTab::refresh_changes_list() {
    log_debug("Refreshing changes list");
    hw_text_->setReadOnly(false);
    pol_text_->setReadOnly(false);
    hw_text_->clear();
    pol_text_->clear();
    const std::string& db = context_.db_path;
    write_pane(hw_text_, hardware_pane(get_state(db, HARDWARE_BASELINE_KEY), get_state(db, HARDWARE_SNAPSHOT_KEY)));
    write_pane(pol_text_, policy_pane(get_state(db, POLICY_BASELINE_KEY), get_state(db, POLICY_SNAPSHOT_KEY)));
}

void SystemChangesTab::request_baseline_update() {
    if (!context_.prompter.ask_yes_no(context_.window, "Update Baseline",
                                      "Set CURRENT system state as new trusted baseline?"))
        return;
    set_state(context_.db_path, UPDATE_BASELINE_KEY, "true");
    context_.prompter.show_info(context_.window, "Request Sent", "Baseline update requested.");
}

}  // namespace ombrel
