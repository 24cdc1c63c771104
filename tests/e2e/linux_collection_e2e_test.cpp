// The sandbox's real ombrel_svc collecting the three Linux logs while they
// grow and the audit log is rotated by renaming: every appended event is in
// the store exactly once.
#include <gtest/gtest.h>
#include <map>
#include <thread>

#include "ombrel_db.h"
#include "service_sandbox.h"

namespace ombrel {
namespace {

using namespace std::chrono_literals;
using test::append_file;
using test::write_file;

std::string login(long long second, const std::string& account) {
    return "type=USER_LOGIN msg=audit(" + std::to_string(second) + ".500:77): pid=1902 uid=0 auid=1000 ses=3 " +
           "subj=unconfined msg='op=login acct=\"" + account +
           "\" exe=\"/usr/sbin/sshd\" hostname=? addr=192.168.1.20 terminal=ssh res=success'\x1dUID=\"root\" "
           "AUID=\"alice\"\n";
}

std::string print_job(int job, const std::string& time) {
    return "Office_Color alice " + std::to_string(job) + " [" + time + " +0000] total 1 - localhost doc.pdf - -\n";
}

std::string disconnect(const std::string& stamp, const std::string& bus) {
    return stamp + " ws01 kernel: [ 6633.100000] usb " + bus + ": USB disconnect, device number 5\n";
}

constexpr long long T0 = 1797238800;  // 2026-12-14 09:00:00 UTC

class LinuxCollectionE2E : public ::testing::Test {
protected:
    std::map<std::string, int> counts(const std::string& expression) {
        std::map<std::string, int> out;
        try {
            Connection c(sandbox_.db_path().string());
            for (const auto& row :
                 c.query("SELECT " + expression + " AS k, count(*) AS n FROM audit_events GROUP BY k"))
                out[row.at("k").value_or("NULL")] = std::stoi(row.at("n").value_or("0"));
        } catch (const DbError&) {}
        return out;
    }
    std::map<std::string, int> all() {
        // The account of a log-in, the job of a print, the bus of a disconnect.
        return counts(
            "CASE source WHEN 'LinuxAudit' THEN substr(details, 7, instr(details, ' |') - 7) "
            "WHEN 'CUPS' THEN substr(details, 6, instr(details, ' |') - 6) "
            "ELSE substr(details, 34, instr(substr(details, 34), ' |') - 1) END");
    }

    test::ServiceSandbox sandbox_;
};

TEST_F(LinuxCollectionE2E, GrowingAndRotatedLogsAreStoredExactlyOnce) {
    const auto audit = sandbox_.path("/var/log/audit/audit.log");
    const auto cups = sandbox_.path("/var/log/cups/page_log");
    const auto syslog = sandbox_.path("/var/log/syslog");
    write_file(audit, login(T0, "first"));
    write_file(cups, print_job(1, "14/Dec/2026:09:00:00"));
    write_file(syslog, disconnect("Dec 14 09:00:00", "1-1"));

    sandbox_.start();
    ASSERT_TRUE(test::wait_until([&] { return all().size() == 3; }, 30s)) << sandbox_.log_text();

    // Appended while the service runs, in several steps across its cycles;
    // the audit log is renamed away with unread lines and a new one started.
    append_file(audit, login(T0 + 1, "second") + login(T0 + 1, "second-same-time"));
    append_file(cups, print_job(2, "14/Dec/2026:09:00:01"));
    append_file(syslog, disconnect("2026-12-14T09:00:01.250000+00:00", "1-2"));
    // Once a pass has read them, lines that no pass has read yet are renamed away.
    ASSERT_TRUE(test::wait_until([&] { return all().count("second-same-time") == 1; }, 30s)) << sandbox_.log_text();
    append_file(audit, login(T0 + 2, "before-rotation"));
    std::filesystem::rename(audit, audit.string() + ".1");
    write_file(audit, login(T0 + 3, "after-rotation"));
    append_file(cups, print_job(3, "14/Dec/2026:09:00:02"));
    append_file(syslog, disconnect("Dec 14 09:00:02", "1-3"));

    const std::map<std::string, int> expected = {
        {"first", 1},
        {"second", 1},
        {"second-same-time", 1},
        {"before-rotation", 1},
        {"after-rotation", 1},
        {"Job 1", 1},
        {"Job 2", 1},
        {"Job 3", 1},
        {"1-1", 1},
        {"1-2", 1},
        {"1-3", 1},
    };
    ASSERT_TRUE(test::wait_until([&] { return all().size() == expected.size(); }, 30s)) << sandbox_.log_text();
    std::this_thread::sleep_for(7s);  // at least one more cycle over unchanged logs
    ASSERT_EQ(sandbox_.stop(), 0);
    EXPECT_EQ(all(), expected);
    EXPECT_EQ(sandbox_.log_text().find("Error processing"), std::string::npos) << sandbox_.log_text();
}

}  // namespace
}  // namespace ombrel
