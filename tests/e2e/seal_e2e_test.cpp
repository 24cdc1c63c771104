// The evidence seal end to end: the sandbox's real ombrel_svc seals what it
// stores, a member of the auditors group (setpriv, not root) tampers with a
// copy of the data root made with its real modes, and the real ombrel_verify,
// run by that member, finds every tamper. The untouched store verifies after
// twenty kill -9 of the collector at random points of a large first pass.
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <unistd.h>

#include "check_names.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "seal_record.h"
#include "service_sandbox.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

// SetUp spells the same 4712 out in the sandbox's passwd line, so a change here must be made there
// too.
constexpr int MEMBER_UID = 4712;
// The group line, the member's supplementary group and the group owner of early.db all take this
// number, so they cannot drift apart.
constexpr int AUDITORS_GID = 1500;
// The report test asks for 2026-12-14 to 2026-12-20, so events stamped from T0 must stay inside
// that week.
constexpr long long T0 = 1797238800;  // 2026-12-14 09:00:00 UTC

// The serial goes into both the event id and the account name, so lines with different serials
// differ even within one second. With T0 + 7 and 7 the line carries audit(1797238807.250:7) and
// acct "user7".
std::string audit_login(long long second, int serial) {
    return "type=USER_LOGIN msg=audit(" + std::to_string(second) + ".250:" + std::to_string(serial) +
           "): pid=2001 uid=0 auid=1000 ses=5 msg='op=login acct=\"user" + std::to_string(serial) +
           "\" exe=\"/usr/sbin/sshd\" hostname=? addr=? terminal=ssh res=success'\n";
}

struct Tamper {
    const char* name;
    std::string script;  // run in the copy of the data root, as the group member
    // Text looked for anywhere in the verifier's output, so it may leave out parts such as a
    // generated file name.
    const char* finding;
};

class SealE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also skips the test body, so sb_ stays null and sb() is not called.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the collector and a group member under another uid";
        sb_ = std::make_unique<ServiceSandbox>();
        append_file(sb_->path("/etc/group"), "auditors:x:" + std::to_string(AUDITORS_GID) + ":vera\n");
        append_file(sb_->path("/etc/passwd"), "vera:x:4712:4712:Vera:/nonexistent:/bin/sh\n");
    }
    ServiceSandbox& sb() { return *sb_; }
    std::string db() { return sb().db_path().string(); }
    fs::path audit_log() { return sb().path("/var/log/audit/audit.log"); }

    // A store that cannot be read yet and a store without the row both give nullopt, so callers
    // can poll from the moment the collector starts.
    std::optional<HealthCheckRow> seal_row() {
        try {
            for (const auto& row : get_health_checks(db()))
                if (row.check_name == CHECK_EVIDENCE_SEAL)
                    return row;
        } catch (const DbError&) {}
        return std::nullopt;
    }
    // Matches exactly n, not "at least n": once the row says 42, sealed_through(40) is false. The
    // space after the number keeps 4 from matching "40".
    bool sealed_through(long long n) {
        const auto row = seal_row();
        return row && row->status == "PASS" &&
               row->details.rfind("Intact through event " + std::to_string(n) + " ", 0) == 0;
    }

    // A script run as the group member; its status and standard output.
    CommandResult as_member(const std::string& script) {
        // The uid, gid and supplementary groups are all replaced, so nothing of root's remains and
        // the script's group access comes through the auditors group alone.
        Command c{{"setpriv", "--reuid=" + std::to_string(MEMBER_UID), "--regid=" + std::to_string(MEMBER_UID),
                   "--groups=" + std::to_string(AUDITORS_GID), "--", "sh", "-c", script}};
        c.timeout = 120s;
        c.capture_stderr = true;
        return make_system_runner()->run(c);
    }
    // The seal directory is the sandbox's own whatever data root is given, so a tampered copy is
    // measured against the original seal. The result is shell text for as_member, and callers
    // append further arguments to it.
    std::string verify_command(const fs::path& data_root) {
        return "'" + (binary_dir() / "verify" / "ombrel_verify").string() + "' --data-root '" + data_root.string() +
               "' --seal-dir '" + sb().seal_dir().string() + "'";
    }

    // The collector stores and seals 42 events and rotates one vault file;
    // an earlier copy of the store (40 events) is left at early.db. Gives
    // the vault file's name.
    void seal_events_and_a_vault_file(std::string& vault_file) {
        {
            // The enclosing block closes the stream, so all forty lines are on disk before the
            // collector starts. Counting from 1 makes serial and seq agree for these events.
            std::ofstream out(audit_log());
            for (int i = 1; i <= 40; ++i)
                out << audit_login(T0 + i, i);
        }
        // The stub audit daemon rotates into the vault on the forced rotation.
        sb().stub("service", "mv '" + audit_log().string() + "' '" + audit_log().string() + ".1'\n: > '" +
                                 audit_log().string() + "'\n");
        sb().start();
        // The copy must wait for this: the rollback tamper expects the store to end at exactly
        // event 40.
        ASSERT_TRUE(wait_until([&] { return sealed_through(40); }, 60s)) << sb().log_text();
        // An earlier copy of the store, for the rollback.
        const fs::path early = sb().root() / "early.db";
        // The rollback script reads this copy as the group member, hence the auditors group and
        // the group read bit set on it below.
        fs::copy_file(sb().db_path(), early);
        ::chown(early.c_str(), 0, AUDITORS_GID);
        ::chmod(early.c_str(), 0640);
        // Serials 50 and 51 become events 41 and 42, so from here on seq and serial differ. The
        // temporary stream is closed at the end of the statement, which flushes both lines.
        std::ofstream(audit_log(), std::ios::app) << audit_login(T0 + 50, 50) << audit_login(T0 + 51, 51);
        ASSERT_TRUE(wait_until([&] { return sealed_through(42); }, 60s)) << sb().log_text();
        // Requested only once all 42 events are sealed, so the log is not moved away while lines
        // are still unread. The flag turning back to "false" is taken as the sign that the request
        // was handled.
        set_state(db(), "force_rotation_request", "true");
        ASSERT_TRUE(wait_until([&] { return get_state(db(), "force_rotation_request") == "false"; }, 60s));
        std::this_thread::sleep_for(6s);  // the cycle that seals the vault file
        // The collector must be down before the tests copy the data root, or the store could
        // change under cp.
        ASSERT_EQ(sb().stop(), 0) << sb().log_text();
        // Keeps the last name seen, which is enough because callers check that the seal covers one
        // vault file.
        for (const auto& e : fs::directory_iterator(sb().vault_dir()))
            vault_file = e.path().filename().string();
        // A failed ASSERT only returns from this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE. ASSERT also needs a void function, which is why the name comes
        // back through a reference.
        ASSERT_FALSE(vault_file.empty());
    }

    // Each tamper on a fresh copy of the data root, then ombrel_verify (with
    // the extra arguments) as the group member: exit 1, the finding named.
    void expect_every_tamper_found(const std::vector<Tamper>& tampers, const std::string& verify_arguments) {
        for (const auto& t : tampers) {
            SCOPED_TRACE(t.name);
            const fs::path copy = sb().root() / "copy";
            // With an old copy still there, cp would put the data root inside it as a subdirectory
            // and the script would run in the wrong place.
            fs::remove_all(copy);
            // The copy keeps the owners and modes the collector gave the data root.
            ASSERT_EQ(
                make_system_runner()->run(Command{{"cp", "-a", sb().data_dir().string(), copy.string()}}).exit_code, 0);
            // The && keeps the script from running elsewhere if cd fails. Exit 0 is required
            // because a tamper the member could not carry out would prove nothing about the
            // verifier.
            const auto done = as_member("cd '" + copy.string() + "' && " + t.script);
            ASSERT_EQ(done.exit_code, 0) << done.err;
            const auto v = as_member(verify_command(copy) + verify_arguments);
            // These checks are EXPECT, so one missed tamper does not hide the results of the rest.
            EXPECT_EQ(v.exit_code, 1) << v.out << v.err;
            EXPECT_EQ(v.out.rfind("TAMPERED: ", 0), 0u) << v.out;
            EXPECT_NE(v.out.find(t.finding), std::string::npos) << v.out;
        }
    }

    std::unique_ptr<ServiceSandbox> sb_;
};

TEST_F(SealE2E, EveryTamperByAGroupMemberIsFoundByTheVerifier) {
    std::string vault_file;
    ASSERT_NO_FATAL_FAILURE(seal_events_and_a_vault_file(vault_file));
    const fs::path early = sb().root() / "early.db";
    // The control run: the untouched store must verify as this member, or a later exit 1 could not
    // be put down to the tamper.
    const auto intact = as_member(verify_command(sb().data_dir()));
    ASSERT_EQ(intact.exit_code, 0) << intact.out << intact.err;
    EXPECT_EQ(intact.out.rfind("Intact: 42 events and 1 vault files, sealed up to ", 0), 0u) << intact.out;
    {
        // The two ledger tampers at the end of the table need this row. The block closes the
        // connection before the data root is copied.
        Connection c(db());
        const auto rows = c.query("SELECT kind, seq FROM coverage_ledger WHERE seq = 1");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at("kind"), "Log cleared by a rotation");
    }

    // The path is relative because each script starts with a cd into the copy.
    const std::string q = "sqlite3 ombrel_audit.db ";
    // The findings follow from the 42 events: without row 42 the store ends at 41, without rows
    // above 38 at 38, and early.db ends at 40. The swap uses 7 - seq to turn 3 into 4 and 4 into
    // 3, and reads from a temporary table because the UPDATE would otherwise read rows it had
    // already changed. The rollback writes through cat, which keeps the database file's owner and
    // mode. The scripts embed vault_file, so it must be filled in before this table is built.
    const std::vector<Tamper> tampers = {
        {"delete the first row", q + "'DELETE FROM audit_events WHERE seq = 1'", "event seq 1 is missing"},
        {"delete a middle row", q + "'DELETE FROM audit_events WHERE seq = 20'", "event seq 20 is missing"},
        {"delete the last row", q + "'DELETE FROM audit_events WHERE seq = 42'", "events after seq 41 are missing"},
        {"alter one field", q + "\"UPDATE audit_events SET details = 'User: nobody' WHERE seq = 7\"",
         "event seq 7 has been changed"},
        {"swap two rows' contents",
         q + "'CREATE TEMP TABLE p AS SELECT seq, details FROM audit_events WHERE seq IN (3, 4); "
             "UPDATE audit_events SET details = (SELECT details FROM p WHERE p.seq = 7 - audit_events.seq) "
             "WHERE seq IN (3, 4)'",
         "event seq 3 has been changed"},
        {"delete the last rows and lower sqlite_sequence",
         q + "\"DELETE FROM audit_events WHERE seq > 38; UPDATE sqlite_sequence SET seq = 38 WHERE name = "
             "'audit_events'\"",
         "events after seq 38 are missing"},
        {"replace a vault file and its hash row",
         "rm -f Vault/" + vault_file + " && echo forged > Vault/" + vault_file + " && " + q +
             "\"UPDATE system_health SET details = 'Hash: ' || '" + std::string(64, 'a') +
             "' WHERE check_name = 'Vault: " + vault_file + "'\"",
         "has been changed"},
        {"plant a file in the vault", "echo planted > Vault/20991231_000000_audit.log",
         "vault file 20991231_000000_audit.log is not in the seal"},
        {"remove a vault file and its row",
         "rm Vault/" + vault_file + " && " + q +
             "\"DELETE FROM system_health WHERE check_name = 'Vault: " + vault_file + "'\"",
         "is missing"},
        {"roll the store back to an earlier copy", "cat '" + early.string() + "' > ombrel_audit.db",
         "events after seq 40 are missing"},
        {"delete the store's checkpoint rows", q + "'DELETE FROM seal_checkpoints'", "is missing from the store"},
        {"replace the public key copy in the data root",
         "rm -f seal_public.key && "
         "echo 3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29 > seal_public.key",
         "public key copy in the data root differs"},
        // The rotation's own ledger row, sealed with the vault file.
        {"alter a ledger row", q + "\"UPDATE coverage_ledger SET detail = 'Nothing was saved.' WHERE seq = 1\"",
         "ledger row seq 1 has been changed"},
        {"delete the ledger's rows", q + "'DELETE FROM coverage_ledger'", "ledger rows after seq 0 are missing"},
    };
    expect_every_tamper_found(tampers, "");
}

bool browser_installed() {
    // "command -v" is built into the shell, hence sh -c; it exits 0 when the name is found, and
    // one hit is enough.
    for (const char* name : {"chromium-browser", "google-chrome", "chromium"})
        if (make_system_runner()->run(Command{{"sh", "-c", std::string("command -v ") + name}}).exit_code == 0)
            return true;
    return false;
}

TEST_F(SealE2E, AReportsManifestIsCheckedAgainstTheStoreAndTheSeal) {
    const fs::path report_program = binary_dir() / "console" / "ombrel_report";
    // Both skips come before the slow sealing run.
    if (!fs::exists(report_program))
        GTEST_SKIP() << "the console is not built";
    if (!browser_installed())
        GTEST_SKIP() << "no Chromium installed (scripts/deps installs it)";
    std::string vault_file;
    ASSERT_NO_FATAL_FAILURE(seal_events_and_a_vault_file(vault_file));

    // The real report, printed by the real Chromium.
    const fs::path pdf = sb().root() / "week.pdf";
    // Only the supplementary groups change, so the report program still runs as root. The output
    // path must stay the last argument, because next_report replaces argv.back().
    Command make{{"setpriv", "--groups=" + std::to_string(AUDITORS_GID), "env", "USER=root", report_program.string(),
                  "--from", "2026-12-14", "--to", "2026-12-20", "--output", pdf.string()}};
    make.timeout = 180s;
    make.capture_stderr = true;
    const auto made = make_system_runner()->run(make);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    // The verifier runs as the group member, who must be able to open the PDF.
    fs::permissions(pdf, fs::perms::others_read, fs::perm_options::add);
    // The leading space matters, as this is appended directly to the verify command.
    const std::string with_report = " --report '" + pdf.string() + "'";

    const auto intact = as_member(verify_command(sb().data_dir()) + with_report);
    EXPECT_EQ(intact.exit_code, 0) << intact.out << intact.err;
    EXPECT_EQ(intact.out.rfind("Intact: 42 events and 1 vault files, sealed up to ", 0), 0u) << intact.out;
    EXPECT_NE(intact.out.find("Report intact: its 1 vault files and closing checkpoint "), std::string::npos)
        << intact.out;

    // The same report without its manifest cannot be checked.
    const fs::path bare = sb().root() / "bare.pdf";
    ASSERT_EQ(make_system_runner()
                  ->run(Command{{"qpdf", "--remove-attachment=ombrel-manifest.json", pdf.string(), bare.string()}})
                  .exit_code,
              0);
    fs::permissions(bare, fs::perms::others_read, fs::perm_options::add);
    const auto no_manifest = as_member(verify_command(sb().data_dir()) + " --report '" + bare.string() + "'");
    // Exit 2 means the check could not be made, as distinct from 0 for intact and 1 for tampered.
    EXPECT_EQ(no_manifest.exit_code, 2) << no_manifest.out;
    EXPECT_NE(no_manifest.out.find("Could not verify: the report " + bare.string() + " carries no manifest"),
              std::string::npos)
        << no_manifest.out;

    // The next report, given this one: it states that its chain extends this
    // one's, and its manifest says so for the verifier. A report without a
    // manifest cannot be given.
    auto next_report = [&](const fs::path& previous, const fs::path& out) {
        // The copy keeps the timeout and the captured standard error, which the refusal check
        // below reads. Only the output path is replaced, then the previous report is added after
        // it.
        Command c = make;
        c.argv.back() = out.string();
        c.argv.push_back("--previous-report");
        c.argv.push_back(previous.string());
        return make_system_runner()->run(c);
    };
    const fs::path next = sb().root() / "next.pdf";
    const auto next_made = next_report(pdf, next);
    ASSERT_EQ(next_made.exit_code, 0) << next_made.out << next_made.err;
    const auto text = make_system_runner()->run(Command{{"pdftotext", "-raw", next.string(), "-"}});
    EXPECT_NE(text.out.find("This chain extends the previous report's: its closing checkpoint "), std::string::npos)
        << text.out;
    fs::permissions(next, fs::perms::others_read, fs::perm_options::add);
    const auto next_verified = as_member(verify_command(sb().data_dir()) + " --report '" + next.string() + "'");
    EXPECT_EQ(next_verified.exit_code, 0) << next_verified.out;
    const auto refused = next_report(bare, sb().root() / "refused.pdf");
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("--previous-report: the report " + bare.string() + " carries no manifest"),
              std::string::npos)
        << refused.err;

    // Tampered after the report: the verifier names what no longer matches.
    const std::vector<Tamper> tampers = {
        {"replace a vault file and its hash row",
         "rm -f Vault/" + vault_file + " && echo forged > Vault/" + vault_file +
             " && sqlite3 ombrel_audit.db \"UPDATE system_health SET details = 'Hash: ' || '" + std::string(64, 'a') +
             "' WHERE check_name = 'Vault: " + vault_file + "'\"",
         "has been changed"},
        {"delete the last rows", "sqlite3 ombrel_audit.db 'DELETE FROM audit_events WHERE seq > 41'",
         "events after seq 41 are missing"},
    };
    expect_every_tamper_found(tampers, with_report);
}

TEST_F(SealE2E, NoFalseAlarmAfterTwentyKillsDuringALargeFirstPass) {
    // Large enough that kills within about a second of the start can land before everything is
    // stored, which is checked after the loop.
    constexpr int LINES = 300000;
    {
        std::ofstream out(audit_log());
        // Eight lines share each second, so 300000 lines span 37500 seconds, and the serial tells
        // them apart. Serials run from 0 to 299999 while the last seq expected is 300000.
        for (int i = 0; i < LINES; ++i)
            out << audit_login(T0 + i / 8, i);
    }
    // An unreadable or not yet created store gives -1, which is below LINES and so counts as a
    // kill inside the pass.
    auto stored = [&]() -> long long {
        try {
            return last_event_seq(db());
        } catch (const DbError&) {
            return -1;
        }
    };
    // The fixed seed repeats the same delays from run to run with the same standard library,
    // though where each kill lands still depends on the machine.
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> delay_ms(0, 1200);
    int inside_the_pass = 0;
    for (int kill = 0; kill < 20; ++kill) {
        sb().start();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ASSERT_TRUE(sb().kill_now());
        // The comparison adds 1 when events were still missing at the kill and 0 when the pass had
        // already finished.
        inside_the_pass += stored() < LINES;
    }
    EXPECT_GT(inside_the_pass, 0) << "no kill landed inside the pass";
    // The seal's row of a killed run must not answer for the last one.
    if (fs::exists(sb().db_path())) {
        Connection c(db());
        // If an earlier run got as far as event 300000, its PASS row would satisfy the wait below
        // at once, before the last run had checked anything.
        c.execute("DELETE FROM system_health WHERE check_name = ?", {std::string(CHECK_EVIDENCE_SEAL)});
    }
    sb().start();
    // The exact match on LINES means lines lost or stored twice across the restarts would keep
    // this from coming true.
    ASSERT_TRUE(wait_until([&] { return sealed_through(LINES); }, 120s))
        << stored() << " " << (seal_row() ? seal_row()->details : "") << "\n"
        << sb().log_text();
    ASSERT_EQ(sb().stop(), 0);
    const auto v = as_member(verify_command(sb().data_dir()));
    EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    // The verifier's own count must also be 300000, a check independent of the collector's health
    // row.
    EXPECT_EQ(v.out.rfind("Intact: " + std::to_string(LINES) + " events", 0), 0u) << v.out;
}

}  // namespace
}  // namespace ombrel::test
