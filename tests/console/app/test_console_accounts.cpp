// The access gate, the system-account rule and the Users listing, for both
// platforms, over fake account databases.
#include <QtTest>

#include <cstdlib>

#include "app/access_gate.h"
#include "console_fakes.h"
#include "core/account_rules.h"

using namespace ombrel;
using ombrel::test::FakePosixAccounts;
using ombrel::test::FakeWindowsAccounts;
using ombrel::test::ScriptedPrompter;

namespace {

// Shared by bob's primary group, the auditors entry and the process's group list, so that the
// three agree on one id.
constexpr std::uint32_t AUDITORS_GID = 1500;

// The users differ in how they belong to auditors: alice through the member list, bob through his
// primary group id alone, carol not at all as far as the database knows.
FakePosixAccounts posix_host() {
    FakePosixAccounts a;
    a.user_list = {{"root", 0, 0, "", "/root", "/bin/bash"},
                   {"alice", 1000, 1000, "", "/home/alice", "/bin/bash"},
                   {"bob", 1001, AUDITORS_GID, "", "/home/bob", "/bin/bash"},
                   {"carol", 1002, 1002, "", "/home/carol", "/bin/bash"}};
    // Keep auditors last: posix_gate() drops it with pop_back() to get a host without the group.
    a.group_list = {{"root", 0, {}}, {"alice", 1000, {}}, {"carol", 1002, {}}, {"auditors", AUDITORS_GID, {"alice"}}};
    return a;
}

UserRow find_row(const UserListing& l, const std::string& name) {
    for (const auto& r : l.rows)
        if (r.username == name)
            return r;
    // An unknown name gives a row of empty fields, so a check for an empty field cannot tell a
    // missing row from an empty value. Check a filled field of the same row as well, as is done
    // for carol in windows_users().
    return {};
}

}  // namespace

// The slots share no members: those that need accounts build their own fakes. A slot ending in
// _data fills the table for its namesake, which QtTest then runs once per row.
class ConsoleAccountsTest : public QObject {
    Q_OBJECT
private slots:
    // As long as the group exists, the process's own group list decides admission, even for a user
    // the database does not know. The database only decides whether a refusal comes with a
    // warning: a member whose group is not active is warned, a stranger is not. Without the group
    // entry, an active id of 1500 does not help.
    void posix_gate_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("group_exists");
        QTest::addColumn<bool>("group_active");
        QTest::addColumn<bool>("admitted");
        QTest::addColumn<bool>("warned");
        QTest::newRow("member list, active") << "alice" << true << true << true << false;
        QTest::newRow("member list, not active") << "alice" << true << false << false << true;
        QTest::newRow("primary group, active") << "bob" << true << true << true << false;
        QTest::newRow("primary group, not active") << "bob" << true << false << false << true;
        QTest::newRow("supplementary group only") << "carol" << true << true << true << false;
        QTest::newRow("no membership at all") << "carol" << true << false << false << false;
        QTest::newRow("missing group") << "alice" << false << true << false << false;
        QTest::newRow("missing user, active") << "nobody" << true << true << true << false;
        QTest::newRow("missing user, not active") << "nobody" << true << false << false << false;
    }
    void posix_gate() {
        QFETCH(QString, user);
        QFETCH(bool, group_exists);
        QFETCH(bool, group_active);
        QFETCH(bool, admitted);
        QFETCH(bool, warned);
        FakePosixAccounts a = posix_host();
        // The environment name picks the user under test; uid and login stay at the fake's
        // defaults.
        a.user_env = user.toStdString();
        if (!group_exists)
            a.group_list.pop_back();
        // The session always holds 1000, which is not the auditors group, so the inactive rows
        // test a list without the right id rather than an empty list.
        a.group_ids = {1000};
        if (group_active)
            a.group_ids.push_back(AUDITORS_GID);
        // admitted and warned are never both true in the table, so the two flags name one of three
        // verdicts.
        const AccessVerdict verdict =
            admitted ? AccessVerdict::Allowed : (warned ? AccessVerdict::InactiveMember : AccessVerdict::Denied);
        QCOMPARE(check_auditor_access({Platform::Linux, &a, nullptr}), verdict);
        ScriptedPrompter prompter;  // the window's display of the verdict
        // The same accounts go through the variant that talks to the user: it must return true for
        // Allowed only and turn InactiveMember into a single warning.
        QCOMPARE(check_auditor_group({Platform::Linux, &a, nullptr}, prompter), admitted);
        // A failing QCOMPARE leaves the test here, so calls[0] below is read only when the entry
        // exists.
        QCOMPARE(prompter.calls.size(), size_t(warned ? 1 : 0));
        if (warned) {
            QCOMPARE(prompter.calls[0].kind, QString("warning"));
            QCOMPARE(prompter.calls[0].title, QString("Permission Issue"));
            QCOMPARE(prompter.calls[0].text,
                     QString("You are a member of the 'auditors' group, but it is not active in this session.\n\n"
                             "Please log out and log back in, or run 'newgrp auditors' to apply permissions."));
        }
    }

    void posix_user_name_falls_back_to_the_password_entry_then_the_login_name() {
        FakePosixAccounts a = posix_host();
        // An empty environment name counts as none, so uid 1000 is looked up and gives alice.
        a.user_env = "";
        a.uid = 1000;
        QCOMPARE(QString::fromStdString(current_posix_user(a)), QString("alice"));
        // No entry has uid 4242, so the lookup finds nothing and the login name answers.
        a.uid = 4242;
        a.login = "carol";
        QCOMPARE(QString::fromStdString(current_posix_user(a)), QString("carol"));
        // A password database that fails is handled like a miss: the login name still answers and
        // no exception gets out.
        a.fail_users = true;
        QCOMPARE(QString::fromStdString(current_posix_user(a)), QString("carol"));
        // A failing password database fails the gate without a warning.
        a.user_env = "bob";
        ScriptedPrompter prompter;
        a.group_ids = {};
        QVERIFY(!check_auditor_group({Platform::Linux, &a, nullptr}, prompter));
        QVERIFY(prompter.calls.empty());
    }

    // Windows membership goes by group name. No case here expects the inactive-member warning, and
    // one prompter collects the calls of all the steps, so the last check covers each of them.
    void windows_gate() {
        FakeWindowsAccounts w;
        w.me = "alice";
        w.groups_of["alice"] = {"Users", "Auditors"};
        ScriptedPrompter prompter;
        QVERIFY(check_auditor_group({Platform::Windows, nullptr, &w}, prompter));
        QCOMPARE(check_auditor_access({Platform::Windows, nullptr, &w}), AccessVerdict::Allowed);
        // Being an administrator does not stand in for membership of Auditors.
        w.groups_of["alice"] = {"Users", "Administrators"};
        QVERIFY(!check_auditor_group({Platform::Windows, nullptr, &w}, prompter));
        QCOMPARE(check_auditor_access({Platform::Windows, nullptr, &w}), AccessVerdict::Denied);
        w.groups_of.erase("alice");  // the group lookup fails
        QVERIFY(!check_auditor_group({Platform::Windows, nullptr, &w}, prompter));
        w.me.reset();  // the user name cannot be read
        QVERIFY(!check_auditor_group({Platform::Windows, nullptr, &w}, prompter));
        QVERIFY(prompter.calls.empty());
    }

    // Letter case and surrounding blanks are ignored, and a domain prefix may be present.
    void system_accounts_on_windows_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("system");
        QTest::newRow("SYSTEM") << "SYSTEM" << true;
        QTest::newRow("lower-case NT AUTHORITY") << "nt authority\\system" << true;
        QTest::newRow("blanks around") << "  SYSTEM  " << true;
        QTest::newRow("local service") << "Local Service" << true;
        QTest::newRow("network service") << "NT AUTHORITY\\NETWORK SERVICE" << true;
        QTest::newRow("anonymous") << "ANONYMOUS LOGON" << true;
        // Windows ends the names of computer accounts with a dollar sign, whatever stands before
        // it.
        QTest::newRow("computer account") << "WORKSTATION1$" << true;
        QTest::newRow("DWM") << "DWM-3" << true;
        QTest::newRow("UMFD") << "umfd-0" << true;
        QTest::newRow("ordinary user") << "alice" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "   " << false;
        // The whole name has to match; a name that merely starts with SYSTEM is an ordinary user.
        QTest::newRow("contains SYSTEM") << "SYSTEMS" << false;
    }
    void system_accounts_on_windows() {
        QFETCH(QString, name);
        QFETCH(bool, system);
        // Both account pointers are null, so the Windows rule has to decide from the name alone
        // without reaching for a database.
        QCOMPARE(is_system_account({Platform::Windows, nullptr, nullptr}, name.toStdString()), system);
    }

    void system_accounts_on_linux() {
        FakePosixAccounts a = posix_host();
        a.user_list.push_back({"daemon", 1, 1, "", "/", "/usr/sbin/nologin"});
        // svc has a normal login shell, so only its uid can mark it as a system account. Together
        // with alice this fixes the border: 999 is a system account, 1000 is not.
        a.user_list.push_back({"svc", 999, 999, "", "/", "/bin/bash"});
        const AccountSource src{Platform::Linux, &a, nullptr};
        QVERIFY(is_system_account(src, std::string("daemon")));
        QVERIFY(is_system_account(src, std::string("svc")));
        // uid 0 lies below the border too, yet root is not counted as a system account.
        QVERIFY(!is_system_account(src, std::string("root")));
        QVERIFY(!is_system_account(src, std::string("alice")));
        QVERIFY(!is_system_account(src, std::string("ghost")));    // not in the password database
        QVERIFY(!is_system_account(src, std::string(" daemon")));  // looked up unchanged
        QVERIFY(!is_system_account(src, std::nullopt));
        QVERIFY(!is_system_account(src, std::string()));
        // When the lookup fails, the answer is the same as for an unknown name: not a system
        // account.
        a.fail_users = true;
        QVERIFY(!is_system_account(src, std::string("daemon")));
        // The Windows rule does not apply on Linux.
        QVERIFY(!is_system_account(src, std::string("SYSTEM")));
    }

    void linux_users() {
        FakePosixAccounts a;
        // Each entry isolates one reason for the Interactive column: svc has a low uid with a good
        // shell, noshell a high uid with a nologin shell in capitals, and empty a high uid with no
        // shell at all.
        a.user_list = {{"root", 0, 0, "", "/root", "/bin/bash"},
                       {"daemon", 1, 1, "", "/", "/usr/sbin/nologin"},
                       {"svc", 999, 999, "", "/", "/bin/bash"},
                       {"alice", 1000, 1000, "", "/home/alice", "/bin/bash"},
                       {"noshell", 1001, 1000, "", "/", "/USR/SBIN/NOLOGIN"},
                       {"empty", 1002, 1002, "", "/", ""}};
        a.group_list = {{"root", 0, {}},
                        {"daemon", 1, {}},
                        {"svc", 999, {}},
                        {"wheel", 10, {"alice", "root"}},
                        {"alice", 1000, {"alice"}},
                        {"empty", 1002, {}},
                        {"auditors", 1500, {"alice"}}};
        const AccountSource src{Platform::Linux, &a, nullptr};
        UserListing all = list_local_users(src, false);
        QVERIFY(!all.error);
        QCOMPARE(all.rows.size(), size_t(6));
        QCOMPARE(QString::fromStdString(all.rows[0].username), QString("root"));  // enumeration order
        QCOMPARE(QString::fromStdString(find_row(all, "root").interactive), QString("Yes"));
        // The primary group comes from the gid, as root is not in that group's member list; wheel
        // comes from its member list.
        QCOMPARE(QString::fromStdString(find_row(all, "root").groups), QString("root, wheel"));
        QCOMPARE(QString::fromStdString(find_row(all, "svc").interactive), QString("No"));
        // The uid 1001 would pass, so the shell decides, and its path is compared without regard
        // to case.
        QCOMPARE(QString::fromStdString(find_row(all, "noshell").interactive), QString("No"));
        QCOMPARE(QString::fromStdString(find_row(all, "noshell").groups), QString("alice"));
        // An empty shell field counts as interactive; on Unix it stands for the default shell.
        QCOMPARE(QString::fromStdString(find_row(all, "empty").interactive), QString("Yes"));
        // The primary group that also lists the user shows once, in the database's order.
        const UserRow alice = find_row(all, "alice");
        QCOMPARE(QString::fromStdString(alice.groups), QString("wheel, alice, auditors"));
        QCOMPARE(QString::fromStdString(alice.status), QString("Active"));
        QCOMPARE(QString::fromStdString(alice.last_logon), QString("Unknown"));
        QCOMPARE(QString::fromStdString(alice.no_expire), QString("Unknown"));
        QVERIFY(alice.tag.empty());
        QCOMPARE(QString::fromStdString(alice.description()),
                 QString("Username: alice\nStatus: Active\nGroups: wheel, alice, auditors\nLast Logon: Unknown\n"
                         "Password Never Expires: Unknown\nInteractive: Yes"));

        // The filter keeps exactly the rows whose Interactive column says Yes, still in
        // enumeration order.
        const UserListing interactive = list_local_users(src, true);
        QStringList names;
        for (const auto& r : interactive.rows)
            names << QString::fromStdString(r.username);
        QCOMPARE(names, (QStringList{"root", "alice", "empty"}));

        // A primary group id without an entry stops the listing; earlier rows stay.
        a.user_list.insert(a.user_list.begin() + 1, {"orphan", 1003, 4242, "", "/", "/bin/bash"});
        // orphan sits right after root, so root's row is finished when the missing group 4242
        // stops the loop, and the four users after orphan are not listed.
        const UserListing broken = list_local_users(src, false);
        QCOMPARE(broken.rows.size(), size_t(1));
        QVERIFY(broken.error.has_value());
        QVERIFY(QString::fromStdString(*broken.error).contains("4242"));
    }

    void windows_users() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        FakeWindowsAccounts w;
        // The combined flags fix the order of precedence: disabled wins over locked, and locked
        // wins over a password that does not expire.
        w.user_list = {{"Administrator", UF_ACCOUNTDISABLE | UF_LOCKOUT, 0},
                       {"alice", UF_LOCKOUT | UF_DONT_EXPIRE_PASSWD, 1741600000},
                       {"bob", UF_DONT_EXPIRE_PASSWD, 0},
                       {"DefaultAccount", UF_ACCOUNTDISABLE, 0},
                       {"carol", 0, 1741600000}};
        // carol has no entry, which makes her group lookup fail. DefaultAccount has an entry with
        // an empty list, which is a successful lookup without groups.
        w.groups_of = {{"Administrator", {"Administrators"}},
                       {"alice", {"Users", "Auditors"}},
                       {"bob", {"Users"}},
                       {"DefaultAccount", {}}};
        const AccountSource src{Platform::Windows, nullptr, &w};
        const UserListing all = list_local_users(src, false);
        QVERIFY(!all.error);
        QCOMPARE(all.rows.size(), size_t(5));
        const UserRow admin = find_row(all, "Administrator");
        QCOMPARE(QString::fromStdString(admin.status), QString("Disabled"));
        QCOMPARE(QString::fromStdString(admin.tag), QString("disabled"));
        // A last logon of 0 means that there was none, not the first second of 1970.
        QCOMPARE(QString::fromStdString(admin.last_logon), QString("Never"));
        const UserRow alice = find_row(all, "alice");
        QCOMPARE(QString::fromStdString(alice.status), QString("Locked"));
        QCOMPARE(QString::fromStdString(alice.tag), QString("locked"));
        QCOMPARE(QString::fromStdString(alice.no_expire), QString("Yes"));
        QCOMPARE(QString::fromStdString(alice.groups), QString("Users, Auditors"));
        // 1741600000 is 09:46:40 in UTC, the zone set at the top of this test; the text stops at
        // the minutes and does not round up.
        QCOMPARE(QString::fromStdString(alice.last_logon), QString("2025-03-10 09:46"));
        const UserRow bob = find_row(all, "bob");
        QCOMPARE(QString::fromStdString(bob.status), QString("Active"));
        // The tag is not a copy of the status: bob is Active and still tagged, because his
        // password does not expire.
        QCOMPARE(QString::fromStdString(bob.tag), QString("noexpire"));
        QCOMPARE(QString::fromStdString(find_row(all, "DefaultAccount").interactive), QString("No"));
        QCOMPARE(QString::fromStdString(find_row(all, "carol").groups), QString("Error"));  // lookup failed
        QCOMPARE(QString::fromStdString(find_row(all, "carol").tag), QString());

        // The same account in another spelling must still be left out of the interactive list.
        // Four of the five rows remain, so being disabled or locked does not remove a user.
        w.user_list[3].name = "dEfAuLtAcCoUnT";
        w.groups_of["dEfAuLtAcCoUnT"] = {};
        QCOMPARE(list_local_users(src, true).rows.size(), size_t(4));

        // When the enumeration itself fails there are no rows to keep, and the error carries the
        // function's name and its code.
        w.fail_enum = true;
        const UserListing failed = list_local_users(src, false);
        QVERIFY(failed.rows.empty());
        QCOMPARE(QString::fromStdString(failed.error.value_or("")), QString("NetUserEnum failed: 5"));
    }
};

QTEST_MAIN(ConsoleAccountsTest)
#include "test_console_accounts.moc"
