// The Users tab: the local accounts with their state, groups, last logon,
// password-expiry flag and whether they are interactive, read from the
// account databases at each refresh.
#pragma once

#include <QWidget>

#include "console_tab.h"
#include "review_table.h"

class QCheckBox;
class QPushButton;

namespace ombrel {

class UsersTab final : public ConsoleTab {
public:
    UsersTab(QWidget* page, const TabContext& context);

    void refresh() override { refresh_users_list(); }
    void refresh_users_list();
    void on_user_double_click(int row);

    ReviewTable* users_tree() const { return users_tree_; }
    QCheckBox* interactive_only() const { return interactive_only_; }
    QPushButton* refresh_button() const { return refresh_button_; }

private:
    TabContext context_;
    ReviewTable* users_tree_ = nullptr;
    QCheckBox* interactive_only_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace ombrel
