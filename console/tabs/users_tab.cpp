/*
 * Lists the local accounts in a table, with a filter for interactive ones and a popup for a single
 * account. Each refresh, whether from the constructor, the check box or the button, fetches the
 * accounts in a task and passes them to show_listing, which replaces all the rows. Activating a
 * row reads its text back from the table, not from the account list.
 */
#include "tabs/users_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ombrel_utils.h"
#include "core/slot_guard.h"
#include "logging.h"
#include "widgets/detail_popup.h"
#include "widgets/qt_text.h"
#include "widgets/theme.h"

namespace ombrel {

namespace {

// The order here must match the cells built in show_listing and the labels below.
const std::vector<TableColumn> USER_COLUMNS = {
    {"Username", 150},          {"Status", 100},      {"Groups", 300}, {"Last Logon", 150},
    {"Pwd Never Expires", 120}, {"Interactive", 100},
};

// One label per column, picked by column number when the popup text is put together from the
// cells.
const char* const DESCRIPTION_LABELS[] = {
    "Username: ", "Status: ", "Groups: ", "Last Logon: ", "Password Never Expires: ", "Interactive: "};

}  // namespace

UsersTab::UsersTab(QWidget* parent, const TabContext& context) : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* filter_row = new QWidget(page);
    auto* filter_layout = new QHBoxLayout(filter_row);
    filter_layout->setContentsMargins(10, 10, 10, 0);
    interactive_only_ = new QCheckBox("Show only interactive accounts", filter_row);
    filter_layout->addWidget(interactive_only_);
    filter_layout->addStretch(1);
    layout->addWidget(filter_row);

    users_tree_ = new ReviewTable(USER_COLUMNS, page);
    // Colours are looked up by the tag text that show_listing puts on each row, so the spelling
    // must match the tags of the listing.
    users_tree_->rows().set_tag_colour("disabled", QColor(theme::TAG_DISABLED));
    users_tree_->rows().set_tag_colour("locked", QColor(theme::TAG_LOCKED));
    users_tree_->rows().set_tag_colour("noexpire", QColor(theme::TAG_NOEXPIRE));
    auto* table_box = new QVBoxLayout();
    table_box->setContentsMargins(10, 10, 10, 10);
    table_box->addWidget(users_tree_);
    layout->addLayout(table_box, 1);

    auto* button_row = new QWidget(page);
    auto* button_layout = new QHBoxLayout(button_row);
    button_layout->setContentsMargins(10, 5, 10, 5);
    button_layout->addStretch(1);
    refresh_button_ = new QPushButton("Refresh Users", button_row);
    button_layout->addWidget(refresh_button_);
    layout->addWidget(button_row);

    // The filter is applied while the accounts are listed, not to the rows on screen, so a toggle
    // needs a new fetch.
    connect(interactive_only_, &QCheckBox::toggled, this, guarded([this](bool) { refresh_users_list(); }));
    connect(refresh_button_, &QPushButton::clicked, this, guarded([this](bool) { refresh_users_list(); }));
    users_tree_->on_row_activated([this](int row) { on_user_double_click(row); });

    refresh_users_list();
}

void UsersTab::refresh_users_list() {
    log_debug("Refreshing users list");
    // The check box is read here and its state copied into the task, which then needs no widget
    // while it runs.
    load_.start([accounts = context_.accounts, interactive = interactive_only_->isChecked()](
                    std::stop_token) { return list_local_users(accounts, interactive); },
                [this](const UserListing& listing) { show_listing(listing); });
}

void UsersTab::show_listing(const UserListing& listing) {
    std::vector<TableRow> rows;
    // One more than the accounts, leaving room for the error row.
    rows.reserve(listing.rows.size() + 1);
    for (const auto& row : listing.rows) {
        rows.push_back({{q(row.username), q(row.status), q(safe_text(row.groups, 100)), q(row.last_logon),
                         q(row.no_expire), q(row.interactive)},
                        q(row.tag),
                        q(row.description())});
    }
    // An error does not discard the accounts that came with it: they stay, and the error follows
    // as the last row.
    if (listing.error) {
        const char* which = context_.accounts.platform == Platform::Windows ? "Windows" : "Linux";
        log_error(std::string("Error fetching ") + which + " users: " + *listing.error);
        // This row has no full text of its own, so its popup is made from the cells and begins
        // "Username: Error", then "Status: " and the message.
        rows.push_back({{"Error", q(*listing.error), "", "", "", ""}, {}, std::nullopt});
    }
    users_tree_->set_rows(std::move(rows));
}

void UsersTab::on_user_double_click(int row) {
    QString text;
    if (const auto details = users_tree_->rows().full_text(row)) {
        text = *details;
    } else {
        QStringList lines;
        // The bound must equal the number of columns and of labels; a new column means changing
        // all three.
        for (int col = 0; col < 6; ++col)
            lines << DESCRIPTION_LABELS[col] + users_tree_->rows().cell(row, col);
        text = lines.join('\n');
    }
    show_detail_popup(context_.window, "User Details", {}, text);
}

}  // namespace ombrel
