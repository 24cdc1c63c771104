// The coverage ledger end to end: the sandbox's real ombrel_svc stopped,
// killed, starved of its audit log, with a kernel that loses records, a log
// cut short, a journal that suppresses messages and a clock set back. Each
// case checks the ledger, the "System Integrity: Log Continuity" card and the
// "Coverage" section of the real ombrel_report.
#include <gtest/gtest.h>
#include <iostream>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "coverage_ledger.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "service_sandbox.h"
#include "time_format.h"
#include "time_parse.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* CONTINUITY = "System Integrity: Log Continuity";

std::string login(long long second, const std::string& account) {
    return "type=USER_LOGIN msg=audit(" + std::to_string(second) + ".500:77): pid=1902 uid=0 auid=1000 ses=3 " +
           "msg='op=login acct=\"" + account +
           "\" exe=\"/usr/sbin/sshd\" hostname=? addr=? terminal=ssh res=success'\n";
}

// Seconds of a stored local time, for lengths between two of them.
std::optional<long long> read_stored_seconds(const std::string& text) {
    const auto t = read_stored_time(text);
    if (!t)
        return std::nullopt;
    return t->time_since_epoch().count();
}

long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class LedgerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the report with the auditors group";
        sb_ = std::make_unique<ServiceSandbox>();
        write_file(sb_->path("/etc/group"), "root:x:0:\ndaemon:x:1:\nalice:x:1000:\nauditors:x:1500:root\n");
        write_file(audit_log(), login(now_seconds() - 60, "alice"));
    }

    ServiceSandbox& sb() { return *sb_; }
    std::string db() { return sb().db_path().string(); }
    fs::path audit_log() { return sb().path("/var/log/audit/audit.log"); }

    std::vector<LedgerEntry> ledger() {
        try {
            return ledger_entries(db(), "0000-00-00 00:00:00", "9999-12-31 23:59:59");
        } catch (const std::exception&) {
            return {};
        }
    }
    std::vector<LedgerEntry> of_kind(const char* kind) {
        std::vector<LedgerEntry> out;
        for (auto& e : ledger())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    bool wait_for_kind(const char* kind, std::chrono::seconds timeout = 40s) {
        return wait_until([&] { return !of_kind(kind).empty(); }, timeout);
    }
    std::pair<std::string, std::string> continuity() {
        try {
            for (auto& row : get_health_checks(db()))
                if (row.check_name == CONTINUITY)
                    return {row.status, row.details};
        } catch (const std::exception&) {}
        return {};
    }
    // Waits until the card shows the status after the first events (the
    // start-up checks run before any, with "No events processed yet.") and
    // returns its details.
    std::string wait_for_card(const std::string& status, std::chrono::seconds timeout = 30s) {
        wait_until(
            [&] {
                const auto card = continuity();
                return card.first == status && card.second != "No events processed yet.";
            },
            timeout);
        EXPECT_EQ(continuity().first, status) << continuity().second << "\n" << sb().log_text();
        return continuity().second;
    }
    std::optional<std::string> state(const std::string& key) {
        try {
            return get_state(db(), key);
        } catch (const DbError&) {
            return std::nullopt;
        }
    }
    // The service has completed a cycle since this call.
    void wait_for_a_cycle() {
        const auto before = state("collector_last_cycle");
        ASSERT_TRUE(wait_until(
            [&] {
                const auto now = state("collector_last_cycle");
                return now && now != before;
            },
            30s))
            << sb().log_text();
    }
    void stop() { ASSERT_EQ(sb().stop(), 0) << sb().log_text(); }

    // The stub audit daemon's rotation renames the log, as auditd does.
    void daemon_rotates() {
        sb().stub("service", "[ \"$2\" = rotate ] && mv '" + audit_log().string() + "' '" + audit_log().string() +
                                 ".1' && : > '" + audit_log().string() + "'\nexit 0");
    }
    void request_rotation() {
        set_state(db(), "force_rotation_request", "true");
        ASSERT_TRUE(wait_until([&] { return state("force_rotation_request") == "false"; }, 30s)) << sb().log_text();
    }
    // Stored log-ins, of accounts matching a LIKE pattern.
    long long logins(const std::string& account = "%") {
        Connection c(db());
        return std::stoll(c.query("SELECT count(*) AS n FROM audit_events WHERE event_id = '4624' AND details LIKE ?",
                                  {"User: " + account + " |%"})
                              .at(0)
                              .at("n")
                              .value_or("0"));
    }

    // The "Coverage" section of today's report, from its heading to section 1.
    std::string coverage_section() {
        const std::string html = (sb().root() / "report.html").string();
        const std::string today = format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
        Command c{{"setpriv", "--groups=1500", "env", "USER=root",
                   (binary_dir() / "console" / "ombrel_report").string(), "--from", today, "--to", today, "--output",
                   html}};
        c.timeout = 120s;
        c.capture_stderr = true;
        const auto r = make_system_runner()->run(c);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string text = read_file(html);
        const auto begin = text.find("<h2>Coverage</h2>");
        const auto end = text.find("<h2>1. Log Files in Scope</h2>");
        if (begin == std::string::npos || end == std::string::npos || end < begin) {
            ADD_FAILURE() << "no Coverage section before section 1";
            return {};
        }
        return text.substr(begin, end - begin);
    }

    std::unique_ptr<ServiceSandbox> sb_;
};

TEST_F(LedgerE2E, ACleanRunWithRotationsRecordsOnlyTheRotationsClears) {
    daemon_rotates();
    sb().start();
    wait_for_a_cycle();
    EXPECT_EQ(wait_for_card("PASS"), "No gaps in the last 24 hours.");
    for (int rotation = 0; rotation < 2; ++rotation) {
        append_file(audit_log(), login(now_seconds(), "r" + std::to_string(rotation)));
        request_rotation();
        wait_for_a_cycle();
    }
    EXPECT_EQ(wait_for_card("PASS"), "No gaps in the last 24 hours.");
    stop();
    const auto entries = ledger();
    ASSERT_EQ(entries.size(), 2u) << sb().log_text();
    for (const auto& e : entries) {
        EXPECT_EQ(e.kind, GAP_ROTATION_CLEAR);
        EXPECT_EQ(e.source, audit_log().string());
        EXPECT_TRUE(e.detail.starts_with("Saved to the vault as ")) << e.detail;
    }
    EXPECT_EQ(logins(), 3);
    const std::string section = coverage_section();
    EXPECT_NE(section.find("Coverage: 0 gaps (0 with lost events)"), std::string::npos) << section;
    EXPECT_NE(section.find("No gaps were recorded in this scope."), std::string::npos) << section;
    EXPECT_NE(section.find("<td class=\"pass\">Log cleared by a rotation</td>"), std::string::npos) << section;
}

// Ten minutes of the collector's own time in about one minute: Debian's
// faketime library runs its clocks (wall and monotonic alike) ten times as
// fast. A rotation every collector minute, a log-in before each: the ledger
// holds the rotations' clears and nothing else.
TEST_F(LedgerE2E, TenMinutesOfCollectorTimeWithRotationsRecordOnlyTheRotationsClears) {
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!fs::exists(faketime))
        GTEST_SKIP() << "faketime is not installed";
    daemon_rotates();
    sb().start({"env", "LD_PRELOAD=" + faketime, "FAKETIME=+0 x10"});
    wait_for_a_cycle();
    // The collector's epoch seconds at the end of its last cycle.
    const auto cycle_seconds = [&] { return std::stod(state("collector_last_cycle").value_or("0")); };
    const double first = cycle_seconds();
    ASSERT_GT(first, 0.0);
    int rotations = 0;
    double collector_seconds = 0;
    while (collector_seconds < 600) {
        append_file(audit_log(), login(now_seconds(), "r" + std::to_string(rotations)));
        request_rotation();
        ++rotations;
        std::this_thread::sleep_for(6s);  // about a minute of the collector's time
        collector_seconds = cycle_seconds() - first;
        ASSERT_LT(rotations, 40) << "the collector's clock did not run ahead: " << collector_seconds << " s";
    }
    wait_for_a_cycle();
    EXPECT_EQ(wait_for_card("PASS"), "No gaps in the last 24 hours.");
    stop();
    std::vector<std::string> others;
    long long clears = 0;
    for (const auto& e : ledger()) {
        if (e.kind == GAP_ROTATION_CLEAR)
            ++clears;
        else
            others.push_back(e.kind + ": " + e.detail);
    }
    EXPECT_EQ(others, std::vector<std::string>{}) << sb().log_text();
    EXPECT_EQ(clears, rotations);
    EXPECT_EQ(logins(), rotations + 1);
    std::cout << "collector time " << collector_seconds << " s, " << rotations << " rotations\n";
}

// A member holds the store's write lock for 30 s right after asking for a
// rotation: the rotation waits, and no event is lost or stored twice.
TEST_F(LedgerE2E, ARotationAskedForWhileTheStoreIsLockedLosesNoEvent) {
    daemon_rotates();
    sb().start();
    wait_for_a_cycle();
    wait_for_a_cycle();  // now in the pause after a cycle
    std::string lines;
    for (int i = 0; i < 458; ++i)
        lines += login(now_seconds(), "locked" + std::to_string(i));
    append_file(audit_log(), lines);
    set_state(db(), "force_rotation_request", "true");
    ChildProcess holder({"sh", "-c", "(echo 'BEGIN IMMEDIATE;'; sleep 30; echo 'COMMIT;') | sqlite3 '" + db() + "'"},
                        sb().root() / "holder.txt");
    ASSERT_TRUE(wait_until([&] { return state("force_rotation_request") == "false"; }, 90s)) << sb().log_text();
    stop();
    // The request was taken while the lock was held and the rotation waited.
    const std::string log = sb().log_text();
    const auto refused = log.find("ERROR Error checking force rotation: ");
    EXPECT_NE(refused, std::string::npos) << log;
    EXPECT_LT(refused, log.find("Rotating logs...")) << log;
    EXPECT_EQ(logins("locked%"), 458);
    EXPECT_EQ(logins(), 459);
    std::size_t vault_rows = 0;
    for (auto& row : get_health_checks(db()))
        vault_rows += row.check_name.starts_with("Vault: ");
    EXPECT_EQ(vault_rows, 1u);
    EXPECT_EQ(of_kind(GAP_ROTATION_CLEAR).size(), 1u);
    EXPECT_TRUE(of_kind(GAP_FOREIGN_CLEAR).empty());
}

TEST_F(LedgerE2E, FortySecondsDownAfterACleanStopAndAfterAKill) {
    struct Case {
        const char* name;
        bool clean;
        const char* detail;
    };
    const Case cases[] = {
        {"SIGTERM", true, "The collector was stopped cleanly."},
        {"kill -9", false, "The collector ended without a clean stop (killed, crashed or the power lost)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sb().start();
        wait_for_a_cycle();
        // The start itself records the short stop that ended the case before.
        const std::size_t before = of_kind(GAP_COLLECTOR_DOWN).size();
        if (c.clean)
            stop();
        else
            ASSERT_TRUE(sb().kill_now());
        std::this_thread::sleep_for(40s);
        sb().start();
        ASSERT_TRUE(wait_until([&] { return of_kind(GAP_COLLECTOR_DOWN).size() == before + 1; }, 30s))
            << sb().log_text();
        const LedgerEntry down = of_kind(GAP_COLLECTOR_DOWN).back();
        EXPECT_EQ(down.detail, c.detail);
        const auto length = *read_stored_seconds(down.end) - *read_stored_seconds(down.start);
        EXPECT_GE(length, 40) << down.start << " to " << down.end;
        EXPECT_LT(length, 60) << down.start << " to " << down.end;
        // The card of the cycles before the start may still show the earlier gap.
        const std::string expected = "Collector not running from " + down.start + " to " + down.end + ".";
        wait_until([&] { return continuity().second == expected; }, 30s);
        EXPECT_EQ(continuity(), std::make_pair(std::string("WARNING"), expected));
        stop();
        const std::string section = coverage_section();
        EXPECT_NE(section.find("<td class=\"warn\">Collector not running</td>"), std::string::npos) << section;
        EXPECT_NE(section.find(c.detail), std::string::npos) << section;
    }
}

TEST_F(LedgerE2E, TheKernelLostCounterRisingFrom17To42) {
    const fs::path counter = sb().root() / "lost.txt";
    write_file(counter, "17");
    sb().stub("auditctl",
              "[ \"$1\" = -s ] && echo enabled 1 && echo \"lost $(cat '" + counter.string() + "')\"\nexit 0");
    sb().start();
    wait_for_a_cycle();
    wait_for_a_cycle();
    write_file(counter, "42");
    ASSERT_TRUE(wait_for_kind(GAP_KERNEL_LOST)) << sb().log_text();
    const LedgerEntry lost = of_kind(GAP_KERNEL_LOST).front();
    EXPECT_EQ(lost.count, 25);
    EXPECT_EQ(lost.detail, "The kernel's lost counter rose from 17 to 42.");
    EXPECT_EQ(wait_for_card("FAIL"), "Audit records lost by the kernel: 25 since " + lost.start + ".");
    stop();
    const std::string section = coverage_section();
    EXPECT_NE(section.find("Coverage: 1 gap (1 with lost events)"), std::string::npos) << section;
    EXPECT_NE(section.find("<td class=\"fail\">Audit records lost by the kernel</td>"), std::string::npos);
    EXPECT_NE(section.find("<td>25</td>"), std::string::npos);
}

TEST_F(LedgerE2E, TheAuditLogTruncatedInPlace) {
    append_file(audit_log(), login(now_seconds() - 50, "bob") + login(now_seconds() - 40, "carol"));
    sb().start();
    wait_for_a_cycle();
    wait_for_a_cycle();
    // Cut to a shorter file by someone else (no rotation asked for).
    write_file(audit_log(), login(now_seconds(), "dave"));
    ASSERT_TRUE(wait_for_kind(GAP_FOREIGN_CLEAR)) << sb().log_text();
    const LedgerEntry cleared = of_kind(GAP_FOREIGN_CLEAR).front();
    EXPECT_EQ(cleared.source, audit_log().string());
    EXPECT_EQ(wait_for_card("FAIL"),
              "Log cleared outside a rotation: " + audit_log().string() + " at " + cleared.start + ".");
    stop();
    const std::string section = coverage_section();
    EXPECT_NE(section.find("<td class=\"fail\">Log cleared outside a rotation</td>"), std::string::npos) << section;
}

TEST_F(LedgerE2E, TheAuditLogReplacedByAFolderForThreeCycles) {
    sb().start();
    wait_for_a_cycle();
    wait_for_a_cycle();
    fs::remove(audit_log());
    fs::create_directories(audit_log());
    for (int i = 0; i < 3; ++i)
        wait_for_a_cycle();
    const auto unreadable = of_kind(GAP_SOURCE_UNREADABLE);
    ASSERT_EQ(unreadable.size(), 1u) << sb().log_text();
    EXPECT_TRUE(unreadable[0].open);
    EXPECT_GE(*read_stored_seconds(unreadable[0].end) - *read_stored_seconds(unreadable[0].start), 8);
    EXPECT_NE(unreadable[0].detail.find("not a regular file"), std::string::npos) << unreadable[0].detail;
    const std::string details = wait_for_card("WARNING");
    EXPECT_TRUE(details.starts_with("Source unreadable: " + audit_log().string() + " from " + unreadable[0].start))
        << details;
    // The file back: the row closes where the outage ended.
    fs::remove(audit_log());
    write_file(audit_log(), login(now_seconds(), "erin"));
    ASSERT_TRUE(wait_until([&] { return !of_kind(GAP_SOURCE_UNREADABLE).front().open; }, 30s));
    stop();
    const std::string section = coverage_section();
    EXPECT_NE(section.find("<td class=\"warn\">Source unreadable</td>"), std::string::npos) << section;
}

TEST_F(LedgerE2E, AJournalSuppressionMessageInTheSystemLog) {
    const std::string stamp = format_local(std::chrono::system_clock::now(), "%b %d %H:%M:%S");
    write_file(sb().path("/var/log/syslog"),
               stamp + " ws01 systemd-journald[312]: Suppressed 120 messages from sshd.service\n");
    sb().start();
    ASSERT_TRUE(wait_for_kind(GAP_JOURNAL_SUPPRESSED)) << sb().log_text();
    const LedgerEntry suppressed = of_kind(GAP_JOURNAL_SUPPRESSED).front();
    EXPECT_EQ(suppressed.count, 120);
    EXPECT_EQ(wait_for_card("FAIL"), "Journal messages suppressed: 120 since " + suppressed.start + ".");
    stop();
    const std::string section = coverage_section();
    EXPECT_NE(section.find("Suppressed 120 messages from sshd.service"), std::string::npos) << section;
}

TEST_F(LedgerE2E, AStartWithTheClockSetBackAnHour) {
    // Debian's faketime library, preloaded straight into the collector (the
    // faketime program would stand between the test and the collector's exit).
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!fs::exists(faketime))
        GTEST_SKIP() << "faketime is not installed";
    sb().start();
    wait_for_a_cycle();
    stop();
    // Only the collector's own clock is set back, through faketime.
    sb().start({"env", "LD_PRELOAD=" + faketime, "FAKETIME=-3600"});
    ASSERT_TRUE(wait_for_kind(GAP_CLOCK_CHANGED)) << sb().log_text();
    const LedgerEntry changed = of_kind(GAP_CLOCK_CHANGED).front();
    EXPECT_NE(changed.detail.find("earlier than the last stored cycle"), std::string::npos) << changed.detail;
    EXPECT_NE(changed.detail.find("by 3600 seconds"), std::string::npos) << changed.detail;
    EXPECT_EQ(of_kind(GAP_COLLECTOR_DOWN).size(), 1u);
    // Seen from the clock set back, the last day holds the clock change only.
    EXPECT_EQ(wait_for_card("WARNING"), "Clock changed: System clock at " + changed.start + ".");
    stop();
    const std::string section = coverage_section();
    EXPECT_NE(section.find("<td class=\"warn\">Clock changed</td>"), std::string::npos) << section;
}

}  // namespace
}  // namespace ombrel::test
