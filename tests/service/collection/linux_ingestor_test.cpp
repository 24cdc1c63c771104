// Passes of the Linux ingestor over real files into a real store: exactly
// once across passes, appends, truncation, renaming rotation, half-written
// lines, bad bytes, long lines and failures part-way.
#include "linux_ingestor.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "captured_log.h"
#include "coverage_ledger.h"
#include "logging.h"
#include "ombrel_config.h"
#include "ombrel_db.h"
#include "test_support.h"
#include "time_format.h"

namespace ombrel {
namespace {

using test::append_file;
using test::read_file;
using test::write_file;

// The group separator, which audit_line puts between a record's own fields and the resolved names
// after it.
constexpr char GS = '\x1d';

// Every record is stamped a quarter second after the given second, which is why the audit
// bookmarks below end in .25.
std::string audit_line(long long second, int serial, const std::string& type, const std::string& fields) {
    return "type=" + type + " msg=audit(" + std::to_string(second) + ".250:" + std::to_string(serial) + "): " + fields +
           GS + "UID=\"root\" AUID=\"alice\"\n";
}

// A log-in record whose account name tells the lines apart.
std::string login(long long second, const std::string& account, int serial = 1) {
    // The resolved AUID is alice in every record, so a stored user that equals the given account
    // can only come from the acct field.
    return audit_line(second, serial, "USER_LOGIN",
                      "pid=1902 uid=0 auid=1000 ses=3 msg='op=login acct=\"" + account +
                          "\" exe=\"/usr/sbin/sshd\" hostname=? addr=192.168.1.20 terminal=ssh res=success'");
}

constexpr long long T0 = 1797238800;  // 2026-12-14 09:00:00 UTC

// Runs the ingestor on log files in a temporary folder and a real store. A test writes, appends,
// renames or damages a file, runs one source or all of them through collect_logs(), then reads
// back events, ledger rows, stored state and the service log. The ingestor lives through the whole
// test while its clock stands still unless advanced, so ledger stamps are exact.
class LinuxIngestorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Log lines without a zone are read as local time and the expected texts are in UTC, so
        // the zone must be set before the first line is parsed.
        setenv("TZ", "UTC", 1);
        tzset();
        db_ = dir_.str("data/ombrel_audit.db");
        init_db(db_);
        paths_.audit_log = dir_.str("log/audit/audit.log");
        paths_.cups_log = dir_.str("log/cups/page_log");
        paths_.kernel_logs = {dir_.str("log/syslog"), dir_.str("log/messages"), dir_.str("log/kern.log")};
        // Only the folders are made. The files stay absent until a test writes them, which lets
        // the missing-file tests start from this same set-up.
        std::filesystem::create_directories(dir_.path() / "log/audit");
        std::filesystem::create_directories(dir_.path() / "log/cups");
        // The date lies some days after the sample lines. System-log lines carry no year, and
        // ledger rows for findings without a time of their own are stamped from this clock.
        clock_ = std::make_shared<FixedClock>(from_local_fields(2026, 12, 20, 12, 0, 0));
        ingestor_ = std::make_unique<LinuxEventIngestor>(db_, paths_, clock_);
    }
    // The first argument may be any SQL expression, not just a column name, and the default
    // condition "1" is true for each row. Joining texts with || gives NULL as soon as one part is
    // NULL, which then shows up as the word NULL.
    std::vector<std::string> column(const std::string& column, const std::string& where = "1") {
        Connection c(db_);
        std::vector<std::string> out;
        for (const auto& row : c.query("SELECT " + column + " AS v FROM audit_events WHERE " + where + " ORDER BY id"))
            out.push_back(row.at("v").value_or("NULL"));
        return out;
    }
    // The account names of the stored log-ins, in storing order.
    std::vector<std::string> logins() {
        // The details begin with "User: ", six characters, and the name ends at the first " | ".
        // For "User: bob | Exe: ..." the bar is found at 9, so three characters are taken from
        // position 6.
        std::vector<std::string> out;
        for (const auto& d : column("details", "event_id = '4624'"))
            out.push_back(d.substr(6, d.find(" | ") - 6));
        return out;
    }
    size_t count() { return column("id").size(); }
    // The bounds are compared as text and are wide enough for every four-digit year, so no row is
    // filtered out.
    std::vector<LedgerEntry> ledger() { return ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59"); }
    // The ledger as "kind | source | count", oldest first.
    std::vector<std::string> ledger_kinds() {
        // A row without a count shows "-", so that a missing count is not mistaken for zero.
        std::vector<std::string> out;
        for (const auto& e : ledger())
            out.push_back(e.kind + " | " + e.source + " | " + (e.count ? std::to_string(*e.count) : "-"));
        return out;
    }
    // An empty result means that the key was not stored, which the failure tests tell apart from a
    // stored value.
    std::optional<std::string> state(const char* key) { return get_state(db_, key); }
    std::string service_log() { return log_.text(); }

    test::TempDir dir_;
    test::CapturedLog log_;
    std::string db_;
    LinuxLogPaths paths_;
    std::shared_ptr<FixedClock> clock_;
    std::unique_ptr<LinuxEventIngestor> ingestor_;
};

TEST_F(LinuxIngestorTest, SampleLogsAreStoredOnceAndASecondPassAddsNothing) {
    const auto data = test::data_dir() / "linux";
    std::filesystem::copy_file(data / "audit.log", paths_.audit_log);
    std::filesystem::copy_file(data / "page_log", paths_.cups_log);
    std::filesystem::copy_file(data / "syslog", paths_.kernel_logs[0]);

    ingestor_->collect_logs();
    const auto rows = column("source || ' ' || event_id || ' ' || category || ' ' || timestamp || ' ' || details");
    ingestor_->collect_logs();
    EXPECT_EQ(count(), rows.size());

    // A multiset compares how often each id occurs without fixing the order of the records. A
    // plain set would let a lost or doubled record pass as long as its id occurred elsewhere.
    const std::multiset<std::string> ids = [&] {
        auto v = column("event_id", "source = 'LinuxAudit'");
        return std::multiset<std::string>(v.begin(), v.end());
    }();
    EXPECT_EQ(ids, (std::multiset<std::string>{"6005", "6005", "4625", "4625", "4624", "0",    "4624", "4624",
                                               "4688", "4624", "4647", "0",    "4688", "4663", "4688", "4727",
                                               "4720", "4738", "4726", "4728", "4647", "4647", "6006", "6006"}));
    // Only membership is checked here, so the listed rows stand for typical records of each
    // source; the counts around them cover the rest.
    const std::set<std::string> have(rows.begin(), rows.end());
    for (const std::string expected : {
             "LinuxAudit 4625 Logon Failed 2026-12-14 09:10:00 User: mallory | Exe: /usr/sbin/sshd | Outcome: Failure",
             "LinuxAudit 4727 ADD_GROUP 2026-12-14 09:30:00 User: bob | Exe: /usr/sbin/useradd",
             "LinuxAudit 0 CRED_DISP 2026-12-14 09:20:01 User: root | Exe: /usr/bin/sudo",
             "LinuxAudit 4663 File Access 2026-12-14 09:23:20 Syscall: 257 | Exe: /usr/bin/cat | User: Unknown",
             "CUPS 307 Printing 2026-12-14 11:02:47 Doc: Job 13 | User: bob | Printer: Office_Color | Action: Printed",
             "Kernel 2003 USB/Driver 2026-12-14 10:20:02 Device: Removable Disk (sdb) | InstanceID: sdb | Raw: ws01 "
             "kernel: [ 5124.701234] sd 6:0:0:0: [sdb] Attached SCSI removable disk",
             "Kernel 2003 USB/Driver 2026-12-15 08:30:12 Device: USB Mass Storage | InstanceID: 2-1:1.0 | Raw: ws01 "
             "kernel: [  412.123456] usb-storage 2-1:1.0: USB Mass Storage device detected",
         })
        EXPECT_TRUE(have.count(expected)) << expected;
    EXPECT_EQ(column("event_id", "source = 'CUPS'").size(), 3u);  // both lines of job 12
    EXPECT_EQ(column("event_id", "source = 'Kernel'").size(), 6u);

    // Each bookmark is the newest stamp its source has read. For CUPS, 1797246167 is T0 + 7367
    // seconds, or 11:02:47, the time of job 13. For the kernel log, 1797323500 is 08:31:40 on 15
    // December.
    EXPECT_EQ(state(AUDIT_BOOKMARK_KEY), "1797268801.2");
    EXPECT_EQ(state(CUPS_BOOKMARK_KEY), "1797246167.0");
    EXPECT_EQ(state(KERNEL_BOOKMARK_KEY), "1797323500.0");
    EXPECT_TRUE(state(AUDIT_POSITION_KEY));
    EXPECT_EQ(service_log().find("Error"), std::string::npos) << service_log();
}

TEST_F(LinuxIngestorTest, BookmarkRulesWithinAndAcrossPasses) {
    // Same-second records are all taken in one pass; records of unlisted
    // types still move the bookmark.
    write_file(paths_.audit_log,
               login(T0, "a") + login(T0, "b") + audit_line(T0 + 5, 2, "PROCTITLE", "proctitle=6964"));
    ingestor_->process_audit_log();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "b"}));
    // This is T0 + 5.25, the stamp of the PROCTITLE record, which stores no event. A bookmark that
    // followed only stored events would stand at T0 + 0.25.
    EXPECT_EQ(state(AUDIT_BOOKMARK_KEY), "1797238805.25");

    // Appended later: the read position decides, so a record of the
    // bookmark's own second and one stamped earlier (a clock set back) are
    // new too; the bookmark only moves forward.
    append_file(paths_.audit_log, audit_line(T0 + 5, 3, "USER_START", "acct=\"same\" res=success") +
                                      login(T0 - 1, "old") + login(T0 + 6, "c"));
    ingestor_->process_audit_log();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "b", "same", "old", "c"}));
    EXPECT_EQ(state(AUDIT_BOOKMARK_KEY), "1797238806.25");

    // A pass with nothing new writes nothing.
    const auto position = state(AUDIT_POSITION_KEY);
    ingestor_->process_audit_log();
    EXPECT_EQ(count(), 5u);
    // An unchanged position shows that the file was not read again from an earlier point.
    EXPECT_EQ(state(AUDIT_POSITION_KEY), position);

    // A file that replaced the one read before has no position: there the
    // bookmark keeps out what is not newer.
    write_file(paths_.audit_log + ".new", login(T0 + 6, "again") + login(T0 + 7, "d"));
    std::filesystem::rename(paths_.audit_log + ".new", paths_.audit_log);
    ingestor_->process_audit_log();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "b", "same", "old", "c", "d"}));
}

TEST_F(LinuxIngestorTest, OneStampFarInTheFutureDoesNotHideWhatFollows) {
    // The year 2100 in one record of each source, then ordinary lines.
    write_file(paths_.audit_log, login(T0, "a") + login(4102444800, "future"));
    write_file(paths_.cups_log,
               "p alice 1 [14/Dec/2026:09:25:04 +0000] total 1 - host doc\n"
               "p alice 2 [01/Jan/2100:00:00:00 +0000] total 1 - host doc\n");
    // The ISO form carries its own year. The short "Dec 14" form used below has none and could not
    // put a stamp in 2100.
    write_file(paths_.kernel_logs[2],
               "2100-01-01T00:00:00+00:00 ws01 kernel: usb 1-1: USB disconnect, device number 1\n");
    ingestor_->collect_logs();
    // Two log-ins, two print jobs and one kernel event.
    EXPECT_EQ(count(), 5u);
    EXPECT_EQ(state(AUDIT_BOOKMARK_KEY), "4102444800.25");

    // Each round appends one line to every file, all stamped long before the 2100 bookmarks, so
    // only the read positions can show that they are new. Three rounds of three events bring the
    // count from 5 to 14.
    for (int i = 1; i <= 3; ++i) {
        append_file(paths_.audit_log, login(T0 + i, "after" + std::to_string(i)));
        append_file(paths_.cups_log, "p alice " + std::to_string(10 + i) + " [14/Dec/2026:09:30:0" + std::to_string(i) +
                                         " +0000] total 1 - host doc\n");
        append_file(paths_.kernel_logs[2], "Dec 14 10:00:0" + std::to_string(i) + " ws01 kernel: usb 1-" +
                                               std::to_string(i + 1) + ": USB disconnect, device number 2\n");
        ingestor_->collect_logs();
    }
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "future", "after1", "after2", "after3"}));
    EXPECT_EQ(column("source", "source = 'CUPS'").size(), 5u);
    EXPECT_EQ(column("source", "source = 'Kernel'").size(), 4u);
    EXPECT_EQ(state(AUDIT_BOOKMARK_KEY), "4102444800.25");
    EXPECT_EQ(count(), 14u);
}

TEST_F(LinuxIngestorTest, APipeAtALogPathNeitherBlocksNorStopsTheOtherSources) {
    // Opening a pipe for reading normally waits until something opens it for writing, and nothing
    // does here. The collector has to notice the file type without such a wait.
    ASSERT_EQ(::mkfifo(paths_.audit_log.c_str(), 0600), 0);
    // The print log reaches the same pipe through a link, so the check must look at what the link
    // leads to.
    std::filesystem::create_symlink(paths_.audit_log, paths_.cups_log);
    write_file(paths_.kernel_logs[0], "Dec 14 10:00:00 ws01 kernel: usb 1-1: USB disconnect, device number 1\n");
    // The pass runs on its own thread so that a blocked open becomes a failed test and not a hung
    // test run.
    auto pass = std::async(std::launch::async, [&] { ingestor_->collect_logs(); });
    // The future returned by std::async waits for its thread when it is destroyed, so leaving the
    // test with the pass still stuck would hang as well.
    if (pass.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the stuck open so the test can end, then fail.
        const int writer = ::open(paths_.audit_log.c_str(), O_WRONLY | O_NONBLOCK);
        pass.wait();
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the pass blocked on the pipe";
    }
    // The kernel log is the one readable source, and it is still read although the two others
    // failed.
    EXPECT_EQ(column("source"), (std::vector<std::string>{"Kernel"}));
    EXPECT_NE(service_log().find("ERROR Error processing audit log: " + paths_.audit_log + ": not a regular file"),
              std::string::npos)
        << service_log();
    EXPECT_NE(service_log().find("ERROR Error processing CUPS log: "), std::string::npos);
}

TEST_F(LinuxIngestorTest, TruncatedFileIsReadFromTheStart) {
    write_file(paths_.audit_log, login(T0, "a") + login(T0 + 1, "b") + login(T0 + 2, "c"));
    ingestor_->process_audit_log();
    // Cleared, then a shorter file with one old and one new line.
    write_file(paths_.audit_log, login(T0 + 2, "c") + login(T0 + 3, "d"));
    ingestor_->process_audit_log();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "b", "c", "d"}));

    // Rewritten in place to at least the old length with new content.
    write_file(paths_.audit_log, login(T0 + 4, "eeeeeeee") + login(T0 + 5, "ffffffff") + login(T0 + 6, "gggggggg"));
    ingestor_->process_audit_log();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "b", "c", "d", "eeeeeeee", "ffffffff", "gggggggg"}));
}

TEST_F(LinuxIngestorTest, RenamedFileIsFinishedBeforeTheNewOne) {
    write_file(paths_.audit_log, login(T0, "a"));
    ingestor_->process_audit_log();
    // Lines written just before the daemon rotates, then its new file.
    append_file(paths_.audit_log, login(T0 + 1, "before-rotation-1") + login(T0 + 2, "before-rotation-2"));
    std::filesystem::rename(paths_.audit_log, paths_.audit_log + ".1");
    write_file(paths_.audit_log, login(T0 + 3, "after-rotation"));
    ingestor_->process_audit_log();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "before-rotation-1", "before-rotation-2", "after-rotation"}));

    // The same for the system log, which the kernel pass finds again.
    const std::string syslog = paths_.kernel_logs[0];
    write_file(syslog, "Dec 14 10:00:00 ws01 kernel: usb 1-1: USB disconnect, device number 1\n");
    ingestor_->process_kernel_log();
    append_file(syslog, "Dec 14 10:00:01 ws01 kernel: usb 1-2: USB disconnect, device number 2\n");
    std::filesystem::rename(syslog, syslog + ".1");
    write_file(syslog, "Dec 14 10:00:02 ws01 kernel: usb 1-3: USB disconnect, device number 3\n");
    ingestor_->process_kernel_log();
    // The extra pass shows that neither the renamed file nor the new one is read twice.
    ingestor_->process_kernel_log();
    EXPECT_EQ(
        column("substr(details, 1, 37)", "event_id = '2100'"),
        (std::vector<std::string>{"Device: USB Device | InstanceID: 1-1 ", "Device: USB Device | InstanceID: 1-2 ",
                                  "Device: USB Device | InstanceID: 1-3 "}));
}

TEST_F(LinuxIngestorTest, HalfWrittenLastLineWaitsForItsEnd) {
    const std::string full = login(T0 + 1, "complete-name");
    // The cut falls after "comp", so the line already has a readable time and type but no line end
    // and only part of the name.
    write_file(paths_.audit_log, login(T0, "a") + full.substr(0, full.find("complete") + 4));
    ingestor_->process_audit_log();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a"}));
    // The half line's own stamp, T0 + 1, must not move the bookmark, because the line has not been
    // taken yet.
    EXPECT_EQ(state(AUDIT_BOOKMARK_KEY), "1797238800.25");

    // Only the rest of the line is written. The stored name is whole because the position was left
    // at the start of the line and not at the end of the file.
    append_file(paths_.audit_log, full.substr(full.find("complete") + 4));
    ingestor_->process_audit_log();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "complete-name"}));
}

TEST_F(LinuxIngestorTest, InvalidUtf8IsReplacedAndThePassGoesOn) {
    write_file(paths_.audit_log, login(T0, "caf\xC3\xA9") + login(T0 + 1, "bad\xFF\xC3(") + login(T0 + 2, "next"));
    ingestor_->process_audit_log();
    // The valid two-byte letter is kept. The byte FF and the lone lead byte C3 each become one
    // replacement character, EF BF BD, and the bracket after C3 is kept because it is not part of
    // a sequence.
    EXPECT_EQ(logins(), (std::vector<std::string>{"caf\xC3\xA9", "bad\xEF\xBF\xBD\xEF\xBF\xBD(", "next"}));
    EXPECT_EQ(service_log().find("Error"), std::string::npos);
}

TEST_F(LinuxIngestorTest, TenMegabyteLineIsStoredWhole) {
    // Far longer than a usual read buffer, so the line has to be put together from many reads.
    const std::string command(10 * 1024 * 1024, 'A');
    write_file(paths_.audit_log,
               audit_line(T0, 1, "USER_CMD", "msg='cwd=\"/\" cmd=" + command + " exe=\"/usr/bin/sudo\" res=success'") +
                   login(T0 + 1, "after"));
    ingestor_->process_audit_log();
    // The details hold the whole command plus 46 characters of other text: 10485760 + 46 =
    // 10485806. A cut at any limit would give a smaller number.
    EXPECT_EQ(column("length(details)", "event_id = '4688'"),
              (std::vector<std::string>{std::to_string(command.size() + 46)}));
    // The record after the long line is read from its proper start, so the long line did not
    // disturb the position.
    EXPECT_EQ(logins(), (std::vector<std::string>{"after"}));
}

TEST_F(LinuxIngestorTest, MissingFilesEndThePassSilently) {
    ingestor_->collect_logs();
    EXPECT_EQ(count(), 0u);
    // No key is written for a file that is absent, so its first appearance later is still a first
    // read.
    for (const char* key : {AUDIT_BOOKMARK_KEY, CUPS_BOOKMARK_KEY, KERNEL_BOOKMARK_KEY, AUDIT_POSITION_KEY})
        EXPECT_FALSE(state(key)) << key;
    EXPECT_EQ(service_log(), "");
}

TEST_F(LinuxIngestorTest, KernelPassReadsTheFirstLogThatExists) {
    // kern.log comes last in the list and is read only while the two before it are missing.
    write_file(paths_.kernel_logs[2], "Dec 14 10:00:00 ws01 kernel: usb 1-9: USB disconnect, device number 9\n");
    ingestor_->process_kernel_log();
    EXPECT_EQ(count(), 1u);
    write_file(paths_.kernel_logs[1], "Dec 14 10:00:01 ws01 kernel: usb 1-8: USB disconnect, device number 8\n");
    // Once messages exists it is chosen over kern.log, so this line for port 1-7 is not stored.
    append_file(paths_.kernel_logs[2], "Dec 14 10:00:02 ws01 kernel: usb 1-7: USB disconnect, device number 7\n");
    ingestor_->process_kernel_log();
    // The port begins at character 34, after the 33 characters of "Device: USB Device |
    // InstanceID: ".
    EXPECT_EQ(column("substr(details, 34, 3)"), (std::vector<std::string>{"1-9", "1-8"}));
}

TEST_F(LinuxIngestorTest, FailurePartWayStoresNothingAndTheNextPassStoresEachOnce) {
    // The failing record stands between two good ones, so the test covers both an insert that has
    // to be undone and a record not yet reached.
    write_file(paths_.audit_log, login(T0, "a") + login(T0 + 1, "boom") + login(T0 + 2, "c"));
    {
        // The block closes this connection before the ingestor writes to the same database.
        Connection c(db_);
        c.exec(
            "CREATE TRIGGER fail_once BEFORE INSERT ON audit_events WHEN NEW.details LIKE '%boom%' "
            "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    }
    write_file(paths_.cups_log, "p alice 7 [14/Dec/2026:09:25:04 +0000] total 1 - host doc\n");
    ingestor_->collect_logs();
    EXPECT_EQ(column("source"), (std::vector<std::string>{"CUPS"}));  // the next source still ran
    // Had either value been stored without its events, the next pass would start after "a" or
    // later and lose records.
    EXPECT_FALSE(state(AUDIT_BOOKMARK_KEY));
    EXPECT_FALSE(state(AUDIT_POSITION_KEY));
    EXPECT_NE(service_log().find("ERROR Error processing audit log: injected failure"), std::string::npos)
        << service_log();

    Connection(db_).exec("DROP TRIGGER fail_once");
    ingestor_->collect_logs();
    // The second pass would show repeats if the retry had stored events without their position.
    ingestor_->collect_logs();
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "boom", "c"}));
}

TEST_F(LinuxIngestorTest, LargeBacklogCommitsInSlicesWithoutLosingOrRepeating) {
    // More events than two slices, records sharing their second in pairs. A
    // store fails once in a slice stored while the pass reads on, once in the
    // last one.
    const int total = static_cast<int>(LinuxEventIngestor::SLICE_EVENTS) * 2 + 501;
    std::string text;
    for (int i = 0; i < total; ++i)
        text += login(T0 + i / 2, "u" + std::to_string(i), i);
    write_file(paths_.audit_log, text);
    size_t stored_before = 0;
    // The first failure lies ten events into the second slice, the other in the last slice, ten
    // events before the end.
    for (const int failing : {static_cast<int>(LinuxEventIngestor::SLICE_EVENTS) + 10, total - 10}) {
        {
            Connection c(db_);
            // The " |" after the number ends the name, so u10 does not also match u100 or u1000.
            c.exec("CREATE TRIGGER fail_late BEFORE INSERT ON audit_events WHEN NEW.details LIKE 'User: u" +
                   std::to_string(failing) + " |%' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        }
        ingestor_->process_audit_log();
        const size_t stored = count();
        // Whole slices before the failure stay stored, so each failed pass must still get further
        // than the one before it. The failing event itself is not stored, so with indexes from 0
        // at most that many events can be.
        EXPECT_GT(stored, stored_before);
        EXPECT_LE(stored, static_cast<size_t>(failing));
        stored_before = stored;
        Connection(db_).exec("DROP TRIGGER fail_late");
    }
    EXPECT_NE(service_log().find("Error processing audit log: injected failure"), std::string::npos);

    ingestor_->process_audit_log();
    ingestor_->process_audit_log();
    const auto names = logins();
    // The count and then each name in order are checked, so a lost, doubled or misplaced record
    // cannot be hidden by another.
    ASSERT_EQ(names.size(), static_cast<size_t>(total));
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(names[i], "u" + std::to_string(i));
}

TEST_F(LinuxIngestorTest, StoredStateThatDoesNotRead) {
    write_file(paths_.audit_log, login(T0, "a"));
    write_file(paths_.cups_log, "p alice 7 [14/Dec/2026:09:25:04 +0000] total 1 - host doc\n");
    // Both sources get the same bad text, which shows that they treat it differently.
    set_state(db_, AUDIT_BOOKMARK_KEY, "not a number");
    set_state(db_, CUPS_BOOKMARK_KEY, "not a number");
    ingestor_->collect_logs();
    // The audit pass fails and keeps its bookmark; the CUPS bookmark reads as 0.
    EXPECT_EQ(column("source"), (std::vector<std::string>{"CUPS"}));
    EXPECT_EQ(state(AUDIT_BOOKMARK_KEY), "not a number");
    // This is T0 + 1504 seconds, or 09:25:04, the time of job 7: the bad bookmark was replaced
    // once the line had been stored.
    EXPECT_EQ(state(CUPS_BOOKMARK_KEY), "1797240304.0");
    EXPECT_NE(service_log().find("Error processing audit log: "), std::string::npos);

    // A read position that does not read means reading from the start; the
    // bookmark still keeps out what was stored.
    set_state(db_, AUDIT_BOOKMARK_KEY, " 1797238800.25 ");
    set_state(db_, AUDIT_POSITION_KEY, "garbage");
    append_file(paths_.audit_log, login(T0 + 1, "b"));
    ingestor_->process_audit_log();
    // "a" was not stored by the failed pass, so its absence here shows that the file was read from
    // the start and that the bookmark, not the position, left it out.
    EXPECT_EQ(logins(), (std::vector<std::string>{"b"}));
}

TEST_F(LinuxIngestorTest, UnreadableSourceFailsAloneWithItsMessage) {
    // A folder can exist at the path and even be opened, so the failure must come from the kind of
    // file and not from a missing one.
    std::filesystem::create_directories(paths_.audit_log);  // a folder where the log should be
    write_file(paths_.kernel_logs[0], "Dec 14 10:00:00 ws01 kernel: usb 1-1: USB disconnect, device number 1\n");
    ingestor_->collect_logs();
    EXPECT_EQ(column("source"), (std::vector<std::string>{"Kernel"}));
    EXPECT_NE(service_log().find("ERROR Error processing audit log: "), std::string::npos);
}

// The sample page log holds two lines its parser rejects; nothing else is a gap.
TEST_F(LinuxIngestorTest, TheSampleLogsAndTheirOwnRotationRecordOnlyTheRejectedLines) {
    // The same samples are then rotated by renaming, with a line added first, which must not look
    // like a lost or replaced log.
    const auto data = test::data_dir() / "linux";
    std::filesystem::copy_file(data / "audit.log", paths_.audit_log);
    std::filesystem::copy_file(data / "page_log", paths_.cups_log);
    std::filesystem::copy_file(data / "syslog", paths_.kernel_logs[0]);
    ingestor_->collect_logs();
    append_file(paths_.audit_log, login(T0, "before-rotation"));
    // The old file stays beside the new one under its ".1" name, so its last lines can still be
    // read and the change of file leaves no gap.
    std::filesystem::rename(paths_.audit_log, paths_.audit_log + ".1");
    write_file(paths_.audit_log, login(T0 + 1, "after-rotation"));
    ingestor_->collect_logs();
    EXPECT_TRUE(ingestor_->last_collection_complete());
    EXPECT_EQ(ledger_kinds(), std::vector<std::string>{"Lines not understood | " + paths_.cups_log + " | 2"});
}

// Both cases make the file that was read before impossible to finish: one overwrites it, the other
// deletes it. Unlike a rename, that may have lost lines, so the ledger must say so.
TEST_F(LinuxIngestorTest, ALogCutShortOrReplacedBehindItsBackIsAForeignClear) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"truncated in place", [](const std::string& p) { write_file(p, login(T0 + 9, "z")); }},
        {"replaced by a new file",
         [](const std::string& p) {
             // Three lines make the new file longer than the two already read, so its length alone
             // would not show the change.
             std::filesystem::remove(p);
             write_file(p, login(T0 + 9, "z") + login(T0 + 10, "zz") + login(T0 + 11, "zzz"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without ledger rows, bookmarks or positions. Otherwise writing the
        // first file of the second case would itself count as a cleared log.
        Connection(db_).exec("DELETE FROM coverage_ledger; DELETE FROM service_state;");
        write_file(paths_.audit_log, login(T0, "a") + login(T0 + 1, "b"));
        ingestor_->process_audit_log();
        EXPECT_TRUE(ledger().empty());  // a first pass finds nothing missing
        c.change(paths_.audit_log);
        ingestor_->process_audit_log();
        const auto rows = ledger();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, GAP_FOREIGN_CLEAR);
        EXPECT_EQ(rows[0].source, paths_.audit_log);
        // The entry is stamped with the time of the pass that noticed the change, since the moment
        // of the change is not known.
        EXPECT_EQ(rows[0].start, "2026-12-20 12:00:00");
        EXPECT_NE(rows[0].detail.find("without a rotation of ours"), std::string::npos);
        ingestor_->process_audit_log();
        EXPECT_EQ(ledger().size(), 1u);  // the next pass goes on from the new position
    }
}

TEST_F(LinuxIngestorTest, ASourceUnreadableForThreeCyclesIsOneEntryFromFirstToLast) {
    write_file(paths_.audit_log, login(T0, "a"));
    ingestor_->collect_logs();
    std::filesystem::remove(paths_.audit_log);
    // A folder at the path makes every pass fail, where a missing file would be passed over
    // silently.
    std::filesystem::create_directories(paths_.audit_log);
    for (int cycle = 0; cycle < 3; ++cycle) {
        ingestor_->collect_logs();
        EXPECT_FALSE(ingestor_->last_collection_complete());
        // The clock moves after each pass, so the three failures fall at 12:00:00, 12:00:05 and
        // 12:00:10 and the recovery comes at 12:00:15.
        clock_->advance(std::chrono::seconds(5));
    }
    auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, GAP_SOURCE_UNREADABLE);
    EXPECT_EQ(rows[0].start, "2026-12-20 12:00:00");
    EXPECT_EQ(rows[0].end, "2026-12-20 12:00:10");
    EXPECT_NE(rows[0].detail.find("not a regular file"), std::string::npos) << rows[0].detail;
    // The row stays open while the source keeps failing, and later failures move its end instead
    // of adding rows.
    EXPECT_TRUE(rows[0].open);

    std::filesystem::remove(paths_.audit_log);
    write_file(paths_.audit_log, login(T0 + 1, "b"));
    ingestor_->collect_logs();
    EXPECT_TRUE(ingestor_->last_collection_complete());
    rows = ledger();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].open);
    // The end stays at the last failed pass and is not moved to 12:00:15, when the source was read
    // again.
    EXPECT_EQ(rows[0].end, "2026-12-20 12:00:10");
    EXPECT_EQ(rows[1].kind, GAP_FOREIGN_CLEAR);  // the file read before is gone
    EXPECT_EQ(logins(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LinuxIngestorTest, DropAndSuppressionMessagesInTheSystemLogAreLosses) {
    write_file(paths_.kernel_logs[0],
               "Dec 20 11:00:00 ws01 kernel: [ 10.1] audit: backlog limit exceeded\n"
               "Dec 20 11:00:01 ws01 kernel: [ 10.2] audit: audit_backlog=8193 > audit_backlog_limit=8192\n"
               "Dec 20 11:00:02 ws01 systemd-journald[312]: Suppressed 120 messages from sshd.service\n"
               "Dec 20 11:00:03 ws01 systemd-journald[312]: Missed 7 kernel messages\n"
               "Dec 20 11:00:04 ws01 systemd-journald[312]: Journal started\n"
               "Dec 20 11:00:05 ws01 rsyslogd: imjournal: 30 messages lost due to rate-limiting (20000 allowed within "
               "600 seconds)\n");
    ingestor_->collect_logs();
    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, GAP_KERNEL_LOST);
    // Two reports were seen. The 8193 and 8192 in the second are queue sizes, not losses, and are
    // not added.
    EXPECT_EQ(rows[0].count, 2);
    EXPECT_EQ(rows[0].start, "2026-12-20 11:00:00");
    EXPECT_EQ(rows[0].end, "2026-12-20 11:00:01");
    EXPECT_EQ(rows[1].kind, GAP_JOURNAL_SUPPRESSED);
    // The journal's losses are summed from the messages: 120 suppressed, 7 missed and 30 lost to
    // rate limiting. "Journal started" adds nothing, and neither do the 20000 and 600 that
    // describe the limit.
    EXPECT_EQ(rows[1].count, 157);
    EXPECT_EQ(rows[1].source, paths_.kernel_logs[0]);
    EXPECT_NE(rows[1].detail.find("Suppressed 120 messages from sshd.service"), std::string::npos) << rows[1].detail;
    ingestor_->collect_logs();
    EXPECT_EQ(ledger().size(), 2u);  // read once, counted once
}

TEST_F(LinuxIngestorTest, RecordsThatDoNotParseAreCountedPerSourceAndDay) {
    // Two lines count as not understood: one whose stamp is not a number and one whose seconds
    // have twenty digits, more than a 64-bit integer can hold. The empty line at the end is not
    // counted.
    write_file(paths_.audit_log, login(T0, "a") + "type=USER_LOGIN msg=audit(garbled): pid=1\n" +
                                     "type=USER_LOGIN msg=audit(99999999999999999999.1:2): pid=1\n" + "\n");
    write_file(paths_.cups_log, "not a page log line\n");
    ingestor_->collect_logs();
    append_file(paths_.audit_log, "type=USER_LOGIN msg=audit(also-garbled): pid=1\n");
    ingestor_->collect_logs();
    // The audit count is two from the first pass and one from the second, added to one row because
    // both ran on the same day of the fixed clock.
    EXPECT_EQ(ledger_kinds(), (std::vector<std::string>{"Lines not understood | " + paths_.audit_log + " | 3",
                                                        "Lines not understood | " + paths_.cups_log + " | 1"}));
    EXPECT_EQ(logins(), (std::vector<std::string>{"a"}));
}

TEST_F(LinuxIngestorTest, AFutureBookmarkFiltersNothingInAFileReadFromItsStart) {
    write_file(paths_.audit_log, login(4102444800, "future"));
    ingestor_->process_audit_log();
    // The collector stopped, the log replaced by a new file with 20 records.
    std::filesystem::remove(paths_.audit_log);
    // Without its position the new file cannot be compared with the old one, so no cleared log is
    // recorded; the bookmark of 2100 is all that remains.
    Connection(db_).exec("DELETE FROM service_state WHERE key = 'read_position_audit_log'");
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += login(T0 + i, "n" + std::to_string(i));
    write_file(paths_.audit_log, lines);
    ingestor_->process_audit_log();
    // One future record and all 20 new ones. Used as a filter, the bookmark would have hidden
    // every record of the new file, since each is older than 2100.
    EXPECT_EQ(logins().size(), 21u);
    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, GAP_CLOCK_CHANGED);
    // The detail names the time of the bookmark that was set aside, so a reader of the ledger can
    // see which stamp caused it.
    EXPECT_NE(rows[0].detail.find("2100-01-01 00:00:00"), std::string::npos) << rows[0].detail;
}

TEST(LinuxWiring, TheLinuxStepsCollectFromTheSettingsPaths) {
    StepContext context;
    // Nothing is collected in this test, so the path only has to be present; its folder is not
    // created.
    context.config.db_path = "/nowhere/ombrel_audit.db";
    context.platform = Platform::Linux;
    ServiceSteps steps = make_platform_steps(context);
    const auto* linux_ingestor = dynamic_cast<const LinuxEventIngestor*>(steps.ingestor.get());
    // Stops the test here on a wrong type, because the checks below go through the pointer.
    ASSERT_NE(linux_ingestor, nullptr);
    // The expected paths go through host_path as well, so the test holds wherever that function
    // places them.
    EXPECT_EQ(linux_ingestor->paths().audit_log, host_path("/var/log/audit/audit.log"));
    EXPECT_EQ(linux_ingestor->paths().cups_log, host_path("/var/log/cups/page_log"));
    EXPECT_EQ(linux_ingestor->paths().kernel_logs,
              (std::vector<std::string>{host_path("/var/log/syslog"), host_path("/var/log/messages"),
                                        host_path("/var/log/kern.log")}));

    context.platform = Platform::Windows;
    // Replacing the steps releases the ingestor that linux_ingestor points to, so that pointer
    // must not be used after this line.
    steps = make_platform_steps(context);
    EXPECT_EQ(dynamic_cast<const LinuxEventIngestor*>(steps.ingestor.get()), nullptr);
}

// A whole number still gets ".0", and a fraction gets only the digits needed to read the same
// value back.
TEST(Bookmarks, ShortestTextWithAFraction) {
    EXPECT_EQ(format_bookmark(1797238800.0), "1797238800.0");
    EXPECT_EQ(format_bookmark(1797238800.25), "1797238800.25");
    EXPECT_EQ(format_bookmark(1797238800.123), "1797238800.123");
    EXPECT_EQ(format_bookmark(0.1), "0.1");
    EXPECT_EQ(format_bookmark(1797316212.345678), "1797316212.345678");
    // The values are compared for exact equality: a bookmark that came back slightly lower would
    // let a stored record through again, and a slightly higher one could hide a new record.
    for (const double v : {1797238800.1, 1797316212.345678, 1e-7, 123456789.000001})
        EXPECT_EQ(parse_bookmark(format_bookmark(v)), v);
    EXPECT_EQ(parse_bookmark(" 12.5\n"), 12.5);
    EXPECT_EQ(parse_bookmark("+3"), 3.0);
    EXPECT_EQ(parse_bookmark("1e3"), 1000.0);
    // The whole text has to be one number apart from blanks around it, so trailing letters, a
    // decimal comma and a doubled sign give no value instead of a partly read one.
    for (const char* bad : {"", " ", "abc", "12.5x", "1,5", "--1"})
        EXPECT_FALSE(parse_bookmark(bad)) << bad;
}

}  // namespace
}  // namespace ombrel
