// The Users tab: the local accounts with their state, groups, last logon,
// password-expiry flag and whether they are interactive, read from the
// account databases at each refresh.
#pragma once

#include <QWidget>

#include "models/task_runner.h"
#include "tabs/console_tab.h"
#include "widgets/review_table.h"

class QCheckBox;
class QPushButton;

namespace ombrel {

class UsersTab final : public ConsoleTab {
public:
    UsersTab(QWidget* parent, const TabContext& context);

    void refresh() override { refresh_users_list(); }
    // Reads the accounts off the window thread; the table follows when read.
    void refresh_users_list();
    bool loading() const override { return load_.pending(); }
    void on_user_double_click(int row);

    ReviewTable* users_tree() const { return users_tree_; }
    QCheckBox* interactive_only() const { return interactive_only_; }
    QPushButton* refresh_button() const { return refresh_button_; }

private:
    void show_listing(const UserListing& listing);

    TabContext context_;
    Task load_{context_.tasks, this};
    ReviewTable* users_tree_ = nullptr;
    QCheckBox* interactive_only_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace ombrel
