// Fakes for the console tests: a prompter that records every box and answers
// questions from a script, and account databases of both platforms.
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "widgets/desktop_service.h"
#include "widgets/prompter.h"

namespace ombrel::test {

struct PromptCall {
    QString kind;  // "error", "warning", "info", "yes_no", "ok_cancel", "save"
    QString title;
    QString text;
};

class ScriptedPrompter final : public Prompter {
public:
    std::vector<PromptCall> calls;
    std::deque<bool> answers;        // for questions, in order; an empty script answers no
    std::deque<QString> save_paths;  // for save dialogs

    void show_error(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"error", title, text});
    }
    void show_warning(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"warning", title, text});
    }
    void show_info(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"info", title, text});
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"yes_no", title, text});
        return next_answer();
    }
    bool ask_ok_cancel(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"ok_cancel", title, text});
        return next_answer();
    }
    QString ask_save_path(QWidget*, const QString& title, const QString&, const QString& filter) override {
        calls.push_back({"save", title, filter});  // the text is the file-type filter
        if (save_paths.empty())
            return {};
        QString p = save_paths.front();
        save_paths.pop_front();
        return p;
    }

    QStringList titles() const {
        QStringList out;
        for (const auto& c : calls)
            out << c.title;
        return out;
    }

private:
    bool next_answer() {
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
};

// A desktop that records what it was asked to open, started or refused at
// will; nothing is launched.
class RecordingLauncher final : public DesktopLauncher {
public:
    std::vector<std::vector<std::string>> started;  // detached command lines
    std::vector<QUrl> urls;                         // addresses handed to the shell
    bool refuse = false;

    bool start_detached(const std::vector<std::string>& argv) override {
        started.push_back(argv);
        return !refuse;
    }
    bool open_url(const QUrl& url) override {
        urls.push_back(url);
        return !refuse;
    }
};

class FakePosixAccounts final : public PosixAccounts {
public:
    std::vector<PosixUser> user_list;
    std::vector<PosixGroup> group_list;
    std::uint32_t uid = 1000;
    std::vector<std::uint32_t> group_ids;
    std::optional<std::string> user_env;
    std::optional<std::string> login;
    bool fail_users = false;
    int users_calls = 0;

    std::vector<PosixUser> users() override {
        ++users_calls;
        if (fail_users)
            throw AccountError("cannot read passwd");
        return user_list;
    }
    std::vector<PosixGroup> groups() override { return group_list; }
    std::uint32_t process_uid() override { return uid; }
    std::vector<std::uint32_t> process_group_ids() override { return group_ids; }
    std::optional<std::string> env_user() override { return user_env; }
    std::optional<std::string> login_name() override { return login; }
};

class FakeWindowsAccounts final : public WindowsAccounts {
public:
    std::vector<WindowsUser> user_list;
    std::map<std::string, std::vector<std::string>> groups_of;  // a user missing here fails its group lookup
    std::optional<std::string> me;
    bool fail_enum = false;

    std::vector<WindowsUser> enum_users(int) override {
        if (fail_enum)
            throw AccountError("NetUserEnum failed: 5");
        return user_list;
    }
    std::vector<std::string> local_groups(const std::string& user) override {
        const auto it = groups_of.find(user);
        if (it == groups_of.end())
            throw AccountError("NetUserGetLocalGroups failed: 2221");
        return it->second;
    }
    std::optional<std::string> current_user() override { return me; }
};

}  // namespace ombrel::test
