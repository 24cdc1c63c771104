// Faults, tried on the sandbox's real ombrel_svc as an attacker and as a
// clumsy admin would: links, hard links, pipes and names planted in the data
// root by an unprivileged member of the auditors group (setpriv), a kill -9
// in the middle of a large first pass, a far-future stamp, a deleted store,
// a huge request and a full disk. Nothing planted may steer the root
// service, and no event may be lost or stored twice.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ombrel_db.h"
#include "platform/process.h"
#include "service_sandbox.h"
#include "time_format.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

constexpr int AUDITOR_UID = 4711;
constexpr int AUDITORS_GID = 1500;
constexpr long long T0 = 1797238800;         // 2026-12-14 09:00:00 UTC
constexpr long long YEAR_2100 = 4102444800;  // 2100-01-01 00:00:00 UTC

std::string login(long long second, const std::string& account, int serial = 77) {
    return "type=USER_LOGIN msg=audit(" + std::to_string(second) + ".500:" + std::to_string(serial) +
           "): pid=1902 uid=0 auid=1000 ses=3 msg='op=login acct=\"" + account +
           "\" exe=\"/usr/sbin/sshd\" hostname=? addr=? terminal=ssh res=success'\n";
}

class FaultE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the service and an auditor under another user id";
        sb_ = std::make_unique<ServiceSandbox>();
        // The auditors group of the sandbox and one member who is nothing else.
        append_file(sb_->path("/etc/group"), "auditors:x:" + std::to_string(AUDITORS_GID) + ":audra\n");
        append_file(sb_->path("/etc/passwd"), "audra:x:4711:4711:Audra:/nonexistent:/bin/sh\n");
        // A root-only file and folder outside the data root.
        fs::create_directories(sb_->path("/root/private"));
        write_file(sb_->path("/root/private/keep"), "root's own\n");
        write_file(sb_->path("/etc/shadow"), "root:secret\n");
        ::chmod(sb_->path("/root/private").c_str(), 0700);
        ::chmod(sb_->path("/root/private/keep").c_str(), 0600);
        ::chmod(sb_->path("/etc/shadow").c_str(), 0600);
    }

    ServiceSandbox& sb() { return *sb_; }
    std::string db() { return sb().db_path().string(); }
    fs::path audit_log() { return sb().path("/var/log/audit/audit.log"); }

    // Starts the service and waits until its first cycle has run (that
    // cycle stores the schedule's start when it finds it empty).
    void start_and_wait_for_a_cycle() {
        if (fs::exists(sb().db_path()))
            set_state(db(), "last_rotation_timestamp", "");
        sb().start();
        ASSERT_TRUE(wait_until([&] { return !state("last_rotation_timestamp").value_or("").empty(); }, 30s))
            << sb().log_text();
    }
    // The stub audit daemon rotates the audit log, which holds one log-in.
    void audit_daemon_rotates() {
        sb().stub("service", "mv '" + audit_log().string() + "' '" + audit_log().string() + ".1'\n");
        write_file(audit_log(), login(T0, "alice"));
    }
    void stop() { ASSERT_EQ(sb().stop(), 0) << sb().log_text(); }

    std::optional<std::string> state(const std::string& key) {
        try {
            return get_state(db(), key);
        } catch (const DbError&) {
            return std::nullopt;
        }
    }

    std::vector<std::string> setpriv(const std::string& script) {
        return {"setpriv",
                "--reuid=" + std::to_string(AUDITOR_UID),
                "--regid=" + std::to_string(AUDITOR_UID),
                "--groups=" + std::to_string(AUDITORS_GID),
                "--",
                "sh",
                "-c",
                script};
    }

    // Runs a shell script as the group member; its result.
    CommandResult run_as_auditor(const std::string& script) {
        Command c{setpriv(script)};
        c.timeout = 60s;
        c.capture_stderr = true;
        return make_system_runner()->run(c);
    }
    // The same, a failure when it does not succeed; its status.
    int as_auditor(const std::string& script) {
        const auto r = run_as_auditor(script);
        if (r.exit_code != 0)
            ADD_FAILURE() << script << ": " << r.err;
        return r.exit_code;
    }

    // The SQL a member may run on the store the service shares with them.
    // It waits for the service's short writes as the console does.
    std::string sql(const std::string& statement) {
        return "sqlite3 -cmd '.timeout 5000' '" + db() + "' \"" + statement + "\"";
    }
    std::string request(const std::string& key, const std::string& value_sql) {
        return sql("INSERT OR REPLACE INTO service_state VALUES ('" + key + "', " + value_sql + ")");
    }

    long long stored(const std::string& where = "1") {
        try {
            Connection c(db());
            const auto rows = c.query("SELECT count(*) AS n FROM audit_events WHERE " + where);
            return std::stoll(rows.at(0).at("n").value_or("0"));
        } catch (const std::exception&) {
            return -1;
        }
    }

    std::unique_ptr<ServiceSandbox> sb_;
};

// A.1: the log swapped for a link to a root-only file, and a request that
// carries line breaks.
TEST_F(FaultE2E, ALogLinkIsMovedAsideAndARequestCannotForgeLines) {
    start_and_wait_for_a_cycle();
    stop();
    const fs::path log = sb().log_path();
    ASSERT_EQ(as_auditor("ln -sfn '" + sb().path("/etc/shadow").string() + "' '" + log.string() + "' && " +
                         request("fix_request", "'x' || char(10) || 'INJECTED: text' || char(10)")),
              0);

    sb().start();
    ASSERT_TRUE(wait_until([&] { return state("fix_request") == "false"; }, 30s)) << sb().log_text();
    stop();

    EXPECT_EQ(read_file(sb().path("/etc/shadow")), "root:secret\n");
    EXPECT_FALSE(fs::is_symlink(log));
    const std::string text = sb().log_text();
    EXPECT_NE(text.find("it was moved to " + log.string() + ".rejected-"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(Processing fix request for: x\nINJECTED: text\n)"), std::string::npos) << text;
    for (const auto& line : read_lines(log))
        EXPECT_NE(line.rfind("INJECTED", 0), 0u) << line;
}

// A.2: the log folder swapped for a link to a root-only folder.
TEST_F(FaultE2E, ALogFolderLinkIsMovedAsideAndItsTargetGetsNothing) {
    start_and_wait_for_a_cycle();
    stop();
    const fs::path logs = sb().log_path().parent_path();
    ASSERT_EQ(as_auditor("rm -rf '" + logs.string() + "' && ln -s '" + sb().path("/root/private").string() + "' '" +
                         logs.string() + "'"),
              0);

    start_and_wait_for_a_cycle();
    stop();

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sb().path("/root/private")))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"keep"});
    EXPECT_EQ(mode_of(sb().path("/root/private")).mode, 0700u);
    EXPECT_FALSE(fs::is_symlink(logs));
    const std::string text = sb().log_text();
    EXPECT_NE(text.find("it was moved to " + logs.string() + ".rejected-"), std::string::npos) << text;
}

// A.2: the vault swapped for a link to a root-only folder, then a forced
// rotation asked for by the member.
TEST_F(FaultE2E, AVaultLinkGetsNeitherPermissionsNorTheAuditLog) {
    audit_daemon_rotates();
    start_and_wait_for_a_cycle();
    stop();
    const fs::path vault = sb().vault_dir();
    ASSERT_EQ(as_auditor("rm -rf '" + vault.string() + "' && ln -s '" + sb().path("/root/private").string() + "' '" +
                         vault.string() + "' && " + request("force_rotation_request", "'true'")),
              0);

    sb().start();
    ASSERT_TRUE(wait_until([&] { return state("force_rotation_request") == "false"; }, 30s)) << sb().log_text();
    stop();

    EXPECT_EQ(mode_of(sb().path("/root/private")).mode, 0700u);
    EXPECT_EQ(mode_of(sb().path("/root/private/keep")).mode, 0600u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(sb().path("/root/private")))
        ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_TRUE(fs::exists(audit_log().string() + ".1"));
    EXPECT_NE(sb().log_text().find("Vault is not a directory: " + vault.string()), std::string::npos)
        << sb().log_text();
}

// A.2: a name in the data root swapped between a file and a link to a
// root-only file while the service starts, and a hard link planted (as on a
// host without protected hard links, where a member could make one).
TEST_F(FaultE2E, SwappedLinksAndHardLinksNeverHandAnOutsideFileToTheGroup) {
    start_and_wait_for_a_cycle();
    stop();
    const fs::path shadow = sb().path("/etc/shadow");
    ASSERT_EQ(::link(sb().path("/root/private/keep").c_str(), (sb().data_dir() / "hard").c_str()), 0);
    const std::string swap = (sb().data_dir() / "Logs" / "swap").string();
    ChildProcess swapper(setpriv("while :; do : > '" + swap + ".f'; mv -f '" + swap + ".f' '" + swap + "'; ln -sfn '" +
                                 shadow.string() + "' '" + swap + ".l'; mv -Tf '" + swap + ".l' '" + swap + "'; done"),
                         sb().root() / "swapper.txt");
    for (int restart = 0; restart < 3; ++restart) {
        start_and_wait_for_a_cycle();
        stop();
        const FileMode m = mode_of(shadow);
        EXPECT_EQ(m.mode, 0600u) << "restart " << restart;
        EXPECT_EQ(m.gid, 0u) << "restart " << restart;
    }
    swapper.signal(SIGKILL);
    const FileMode kept = mode_of(sb().path("/root/private/keep"));
    EXPECT_EQ(kept.mode, 0600u);
    EXPECT_EQ(kept.gid, 0u);
    EXPECT_NE(sb().log_text().find("Permission fix left " + (sb().data_dir() / "hard").string() +
                                   " alone: a file with more than one hard link"),
              std::string::npos);
    // The rest of the data root still has the modes the auditors need.
    EXPECT_EQ(mode_of(sb().db_path()).mode, 0660u);
    EXPECT_EQ(mode_of(sb().db_path()).gid, static_cast<unsigned>(AUDITORS_GID));
    EXPECT_EQ(mode_of(sb().data_dir()).mode, 02770u);
}

// A.3: the next minutes' vault names taken by the member before a rotation.
TEST_F(FaultE2E, PlantedVaultNamesDoNotStopTheRotation) {
    audit_daemon_rotates();
    start_and_wait_for_a_cycle();
    stop();
    std::string names;
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 180; ++s)
        names += " '" +
                 (sb().vault_dir() / (format_local(now + std::chrono::seconds(s), "%Y%m%d_%H%M%S") + "_audit.log"))
                     .string() +
                 "'";
    ASSERT_EQ(as_auditor("touch" + names + " && " + request("force_rotation_request", "'true'")), 0);

    sb().start();
    ASSERT_TRUE(wait_until([&] { return state("force_rotation_request") == "false"; }, 30s)) << sb().log_text();
    stop();

    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(sb().vault_dir()))
        if (fs::file_size(e.path()) > 0)
            saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u) << sb().log_text();
    EXPECT_NE(saved[0].filename().string().find("_audit-1.log"), std::string::npos) << saved[0];
    EXPECT_EQ(read_file(saved[0]), login(T0, "alice"));
    bool row = false;
    for (auto& r : get_health_checks(db()))
        row = row || r.check_name == "Vault: " + saved[0].filename().string();
    EXPECT_TRUE(row);
}

// A.5: what an outside command finds open when the service starts it.
TEST_F(FaultE2E, OutsideCommandsInheritNothingButTheirStandardDescriptors) {
    const fs::path listing = sb().root() / "auditctl-fds.txt";
    // The program the service starts replaces the stub's shell and lists its
    // own descriptors (the listing itself holds one more: the folder it reads).
    sb().stub("auditctl", "exec ls -l /proc/self/fd/ > '" + listing.string() + "'\n");
    start_and_wait_for_a_cycle();
    stop();
    const std::string fds = read_file(listing);
    ASSERT_FALSE(fds.empty());
    std::istringstream lines(fds);
    std::string line;
    while (std::getline(lines, line)) {
        // "lr-x------ 1 root root 64 Dec 21 06:20 3 -> /proc/1234/fd"
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;  // the "total" line
        const auto space = line.rfind(' ', arrow - 1);
        const int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
        const std::string target = line.substr(arrow + 4);
        if (fd <= 2)
            continue;
        // ls's own handle on the folder it lists is the only other one.
        EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd")) << "inherited: " << line << "\n" << fds;
    }
    EXPECT_EQ(fds.find("ombrel_svc.log"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("ombrel_audit.db"), std::string::npos) << fds;
}

// B.7: a pipe at the audit log path and the system log a link to it.
TEST_F(FaultE2E, APipeAtALogPathNeitherStallsTheCyclesNorTheStop) {
    ASSERT_EQ(::mkfifo(audit_log().c_str(), 0600), 0);
    fs::create_symlink(audit_log(), sb().path("/var/log/syslog"));
    write_file(sb().path("/var/log/cups/page_log"),
               "Office alice 1 [14/Dec/2026:09:00:00 +0000] total 1 - localhost doc.pdf - -\n");
    sb().start();
    ASSERT_TRUE(wait_until([&] { return stored("source = 'CUPS'") == 1; }, 30s)) << sb().log_text();
    ASSERT_TRUE(wait_until([&] { return !state("last_rotation_timestamp").value_or("").empty(); }, 30s));
    const auto start = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
    EXPECT_NE(sb().log_text().find("Error processing audit log: "), std::string::npos);
}

// B.8: one audit record stamped in the year 2100.
TEST_F(FaultE2E, AFarFutureStampDoesNotHideTheEventsAfterIt) {
    write_file(audit_log(), login(T0, "before") + login(YEAR_2100, "future"));
    sb().start();
    ASSERT_TRUE(wait_until([&] { return stored() == 2; }, 30s)) << sb().log_text();
    for (int i = 1; i <= 3; ++i) {
        append_file(audit_log(), login(T0 + i, "after" + std::to_string(i)));
        ASSERT_TRUE(wait_until([&] { return stored() == 2 + i; }, 20s)) << "after" << i << "\n" << sb().log_text();
    }
    stop();
    EXPECT_EQ(stored("details LIKE 'User: after%'"), 3);
}

// kill -9 at several points of a large first pass, then a restart: every
// line of the log in the store exactly once.
TEST_F(FaultE2E, KilledDuringALargeFirstPassNothingIsLostOrStoredTwice) {
    constexpr int LINES = 400000;
    {
        std::ofstream out(audit_log());
        for (int i = 0; i < LINES; ++i)
            out << login(T0 + i / 4, "u" + std::to_string(i), i);
    }
    long long lines_in_log = 0;
    {
        std::ifstream in(audit_log());
        for (std::string line; std::getline(in, line);)
            lines_in_log += line.find("type=USER_LOGIN") == 0;
    }
    ASSERT_EQ(lines_in_log, LINES);

    int kills = 0;
    long long before = 0;
    for (int round = 0; round < 3; ++round) {
        sb().start();
        // Killed as soon as the pass has stored more than it had before.
        const bool moved = wait_until([&] { return stored() > before; }, 30s, 5ms);
        const long long at_kill = stored();
        ASSERT_TRUE(sb().kill_now());
        if (!moved)
            break;
        if (at_kill < LINES)
            ++kills;
        before = stored();
        ASSERT_LE(before, LINES);
    }
    sb().start();
    ASSERT_TRUE(wait_until([&] { return stored() == LINES; }, 60s)) << stored() << "\n" << sb().log_text();
    std::this_thread::sleep_for(6s);  // one more cycle over the unchanged log
    stop();
    EXPECT_GT(kills, 0) << "no kill landed inside the pass";
    EXPECT_EQ(stored(), lines_in_log);
    Connection c(db());
    EXPECT_EQ(c.query("SELECT count(DISTINCT details) AS n FROM audit_events").at(0).at("n"), std::to_string(LINES));
}

// A.4: a link to a root-only file planted at the store's journal path.
TEST_F(FaultE2E, AJournalLinkIsRemovedAndWritesGoOn) {
    write_file(audit_log(), login(T0, "before"));
    sb().start();
    ASSERT_TRUE(wait_until([&] { return stored() == 1; }, 30s)) << sb().log_text();
    // Planted between two of the service's writes (while one runs, its own
    // journal is in the way).
    const std::string plant = "ln -s '" + sb().path("/etc/shadow").string() + "' '" + journal_path(db()) + "'";
    ASSERT_TRUE(wait_until([&] { return run_as_auditor(plant).exit_code == 0; }, 20s));
    append_file(audit_log(), login(T0 + 1, "after"));
    ASSERT_TRUE(wait_until([&] { return stored() == 2; }, 30s)) << sb().log_text();
    stop();
    EXPECT_EQ(read_file(sb().path("/etc/shadow")), "root:secret\n");
    EXPECT_NE(sb().log_text().find("Removed a link at the store's journal path: " + journal_path(db())),
              std::string::npos);
}

// A.6: a fix request of five million characters.
TEST_F(FaultE2E, AHugeRequestIsRefusedInOneShortLine) {
    start_and_wait_for_a_cycle();
    const auto log_before = fs::file_size(sb().log_path());
    ASSERT_EQ(as_auditor(request("fix_request", "'x' || replace(hex(zeroblob(2500000)), '0', 'A')")), 0);
    ASSERT_TRUE(wait_until([&] { return state("fix_request") == "false"; }, 30s)) << sb().log_text();
    stop();
    EXPECT_LT(fs::file_size(sb().log_path()) - log_before, 4096u);
    EXPECT_NE(sb().log_text().find("Refused a fix request of 5000001 bytes, longer than any check name: x" +
                                   std::string(99, 'A') + "\n"),
              std::string::npos);
}

// One record stamped in 2100, then, while the service is stopped, the audit
// log replaced by a new file of 20 records: a bookmark later than the present
// clock filters nothing, and the ledger says so.
TEST_F(FaultE2E, AFarFutureBookmarkHidesNoneOfAReplacedLog) {
    write_file(audit_log(), login(YEAR_2100, "future"));
    sb().start();
    ASSERT_TRUE(wait_until([&] { return stored() == 1; }, 30s)) << sb().log_text();
    stop();
    fs::remove(audit_log());
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += login(T0 + i, "new" + std::to_string(i), 100 + i);
    write_file(audit_log(), lines);
    sb().start();
    ASSERT_TRUE(wait_until([&] { return stored() == 21; }, 30s)) << stored() << "\n" << sb().log_text();
    stop();
    Connection c(db());
    const auto rows = c.query(
        "SELECT count(*) AS n FROM coverage_ledger WHERE kind = 'Clock changed' AND detail LIKE "
        "'The time bookmark % lies after the present clock%'");
    EXPECT_EQ(rows.at(0).at("n"), "1");
}

// The peak resident memory of a running process, in kilobytes.
long peak_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// A fix request of 300 MB is refused without being loaded.
TEST_F(FaultE2E, AThreeHundredMegabyteRequestKeepsTheCollectorUnderAHundredMegabytes) {
    start_and_wait_for_a_cycle();
    ASSERT_EQ(as_auditor(request("fix_request", "'y' || printf('%.*c', 300000000, 'z')")), 0);
    ASSERT_TRUE(wait_until([&] { return state("fix_request") == "false"; }, 60s)) << sb().log_text();
    const long peak = peak_kb(sb().pid());
    stop();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 100 * 1024) << "peak resident kB";
    EXPECT_NE(sb().log_text().find("Refused a fix request of 300000001 bytes"), std::string::npos);
}

// B.9: the store deleted while the service runs, as a clumsy admin might.
TEST_F(FaultE2E, ADeletedStoreIsCreatedAgainWithItsAccessAndRefilledFromTheLogs) {
    write_file(audit_log(), login(T0, "first"));
    sb().start();
    ASSERT_TRUE(wait_until([&] { return stored() == 1; }, 30s)) << sb().log_text();
    fs::remove(sb().db_path());
    append_file(audit_log(), login(T0 + 1, "second") + login(T0 + 2, "third"));
    ASSERT_TRUE(wait_until([&] { return stored() == 3; }, 30s)) << stored() << "\n" << sb().log_text();
    stop();
    const FileMode m = mode_of(sb().db_path());
    EXPECT_EQ(m.mode, 0660u);
    EXPECT_EQ(m.gid, static_cast<unsigned>(AUDITORS_GID));
    EXPECT_NE(sb().log_text().find("The store has lost its tables; creating them again"), std::string::npos);
}

// A full disk under the data root: a private tmpfs in a mount namespace of
// this test process, which the service inherits.
TEST_F(FaultE2E, AFullDiskDelaysEventsButLosesAndRepeatsNone) {
    if (::unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "mounts cannot be made private here: " << std::strerror(errno);
    fs::create_directories(sb().data_dir());
    if (::mount("tmpfs", sb().data_dir().c_str(), "tmpfs", 0, "size=2m,mode=2770") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);

    write_file(audit_log(), login(T0, "before"));
    sb().start();
    ASSERT_TRUE(wait_until([&] { return stored() == 1; }, 30s)) << sb().log_text();

    // Fill the disk to the last byte, then let 200 events arrive.
    const fs::path filler = sb().data_dir() / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {}
    }
    {
        std::ofstream small(sb().data_dir() / "filler-tail", std::ios::binary);
        while (small.put('x'))
            small.flush();
    }
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += login(T0 + 1 + i, "full" + std::to_string(i), i);
    append_file(audit_log(), burst);
    std::this_thread::sleep_for(12s);  // two cycles against the full disk
    const long long during = stored();
    EXPECT_EQ(during, 1);  // a pass is stored whole or not at all, and this one could not be

    fs::remove(filler);
    ASSERT_TRUE(wait_until([&] { return stored() == 201; }, 30s)) << stored() << "\n" << sb().log_text();
    std::this_thread::sleep_for(6s);
    stop();
    EXPECT_EQ(stored(), 201);
    Connection c(db());
    EXPECT_EQ(c.query("SELECT count(DISTINCT details) AS n FROM audit_events").at(0).at("n"), "201");
}

}  // namespace
}  // namespace ombrel::test
