// The kernel's messages from the journal: the same records a system-log file
// gives, exactly once across passes, restarts, vacuums and failures, and the
// journal read only when no kernel log file exists.
#include "journal_ingest.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "captured_log.h"
#include "coverage_ledger.h"
#include "kernel_journal_fake.h"
#include "linux_ingestor.h"
#include "linux_log_parsers.h"
#include "ombrel_db.h"
#include "test_support.h"
#include "time_format.h"

namespace ombrel {
namespace {

using test::FakeJournalData;
using test::FakeKernelJournal;

// The fake journal adds a quarter of a second to the second it is given, so an entry added at T0
// is stamped 09:00:00.25 and the time bookmark after it is T0 + 0.25.
constexpr long long T0 = 1797238800;  // 2026-12-14 09:00:00 UTC

// ATTACH and DISK become event 2003 and DETACH becomes 2100. NOISE gives no event, so the row
// counts below leave it out.
const char* const ATTACH = "usb-storage 1-1:1.0: USB Mass Storage device detected";
const char* const DISK = "sd 6:0:0:0: [sdb] Attached SCSI removable disk";
const char* const DETACH = "usb 1-1: USB disconnect, device number 5";
const char* const NOISE = "usb 1-1: new high-speed USB device number 5 using xhci_hcd";

// Runs the journal collector over entries held in memory and a real store in a temporary folder.
// Each pass builds a new reader on the shared entries, so what one pass knows of the one before is
// only the cursor and time bookmark in the store. A test adds, drops or breaks entries in data_,
// calls pass(), then compares the stored details and state.
class JournalIngestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // from_local_fields and the time texts expected below depend on the process's zone, so it
        // is fixed before the first time is made; tzset makes the C library take up the change.
        setenv("TZ", "UTC", 1);
        tzset();
        db_ = dir_.str("data/ombrel_audit.db");
        init_db(db_);
    }
    // The slice limits how much is stored in one commit. The default is far larger than the
    // entries of any test here, so such a pass is one commit unless the test gives a smaller
    // slice.
    void pass(size_t slice = 20000) {
        FakeKernelJournal journal(data_);
        process_kernel_journal(db_, journal, from_local_fields(2026, 12, 20, 12, 0, 0), slice);
    }
    std::vector<std::string> details() {
        std::vector<std::string> out;
        for (const auto& row : Connection(db_).query("SELECT details FROM audit_events ORDER BY id"))
            out.push_back(row.at("details").value_or("NULL"));
        return out;
    }
    // Keeps what follows "Raw: ", which is the host, "kernel: " and the message. It relies on
    // every stored row having that mark, as kernel records do.
    std::vector<std::string> raw_messages() {
        std::vector<std::string> out;
        for (const auto& d : details())
            out.push_back(d.substr(d.find("Raw: ") + 5));
        return out;
    }

    test::TempDir dir_;
    std::string db_;
    std::shared_ptr<FakeJournalData> data_ = std::make_shared<FakeJournalData>();
};

TEST_F(JournalIngestTest, RecordsMatchTheSystemLogLinesOfTheSameMessages) {
    // Each message as the journal holds it and as a system-log file line
    // ("Dec 14 09:00:01 ws01 kernel: ...") gives the same record.
    const KernelClock clock = KernelClock::at(from_local_fields(2026, 12, 20, 12, 0, 0));
    // The second value is the expected event id; nullptr means that neither path may give an
    // event.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {ATTACH, "2003"}, {DISK, "2003"},   {"sr 2:0:0:0: Attached scsi CD-ROM sr0", "2003"},
        {DETACH, "2100"}, {NOISE, nullptr},
    };
    // The index is both the seconds added to T0 and the last digit of the line's time, so the list
    // must stay at ten cases or fewer for the two stamps to agree.
    for (size_t i = 0; i < cases.size(); ++i) {
        // The stamp is built from whole seconds and not through the fake's add(), whose quarter
        // second a system-log line cannot carry; the records would then differ in their ISO time.
        JournalEntry entry{"c", (T0 + static_cast<long long>(i)) * 1000000LL, "ws01", "kernel", cases[i].first};
        const auto from_journal = kernel_journal_event(entry);
        const std::string line = "Dec 14 09:00:0" + std::to_string(i) + " ws01 kernel: " + cases[i].first;
        const auto from_file = parse_kernel_line(line, clock, 0.0);
        ASSERT_TRUE(from_file) << line;
        // The file parser still returns a line without an event, while the journal function
        // returns nothing at all, so the two are checked in different ways.
        if (cases[i].second == nullptr) {
            EXPECT_FALSE(from_journal) << cases[i].first;
            EXPECT_FALSE(from_file->event);
            continue;
        }
        ASSERT_TRUE(from_journal) << cases[i].first;
        ASSERT_TRUE(from_file->event);
        EXPECT_EQ(from_journal->event_id, cases[i].second);
        EXPECT_EQ(*from_journal, *from_file->event) << cases[i].first;
    }
}

TEST_F(JournalIngestTest, MassStorageBusIdAndFractionOfTheEntryTime) {
    // With 987654 microseconds, rounding would give 09:00:01 in the plain timestamp, so this value
    // tells cutting from rounding.
    JournalEntry entry{"c", T0 * 1000000LL + 987654, "ws01", "kernel", ATTACH};
    const auto r = kernel_journal_event(entry);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->timestamp, "2026-12-14 09:00:00");  // cut, not rounded
    EXPECT_EQ(*r->timestamp_iso, "2026-12-14T09:00:00.987654");
    EXPECT_EQ(*r->details, std::string("Device: USB Mass Storage | InstanceID: 1-1:1.0 | Raw: ws01 kernel: ") + ATTACH);
    EXPECT_EQ(*r->source, "Kernel");
    EXPECT_EQ(*r->category, "USB/Driver");
}

TEST_F(JournalIngestTest, ExactlyOnceAcrossPassesRestartsAndAppends) {
    data_->add(T0, NOISE);
    data_->add(T0 + 1, ATTACH);
    const std::string last = data_->add(T0 + 2, DISK);
    pass();
    EXPECT_EQ(raw_messages().size(), 2u);
    // The cursor is that of the last entry read, and the bookmark carries the same entry's time
    // with the fake's quarter second.
    EXPECT_EQ(get_state(db_, KERNEL_CURSOR_KEY), last);
    EXPECT_EQ(get_state(db_, KERNEL_BOOKMARK_KEY), format_bookmark(static_cast<double>(T0 + 2) + 0.25));

    pass();  // a new reader, as after a restart: nothing new
    EXPECT_EQ(raw_messages().size(), 2u);

    const std::string detach = data_->add(T0 + 600, DETACH);
    pass();
    // The second pass has nothing to read and shows that the new cursor was stored along with the
    // event.
    pass();
    EXPECT_EQ(raw_messages(),
              (std::vector<std::string>{"ws01 kernel: " + std::string(ATTACH), "ws01 kernel: " + std::string(DISK),
                                        "ws01 kernel: " + std::string(DETACH)}));
    EXPECT_EQ(get_state(db_, KERNEL_CURSOR_KEY), detach);
}

TEST_F(JournalIngestTest, VacuumedCursorResumesFromTheTimeBookmark) {
    data_->add(T0, ATTACH);
    data_->add(T0 + 1, DETACH);
    pass();
    // The file holding the stored cursor is vacuumed; a newer entry arrives.
    data_->vacuum(2);
    // The bookmark stands at T0 + 1.25 from the dropped DETACH entry, and this entry has exactly
    // that stamp. With the cursor gone only time can decide, so DISK is left out and the entry at
    // T0 + 5.25 is stored.
    data_->add(T0 + 1, DISK);  // at the bookmark's very time: not newer
    data_->add(T0 + 5, ATTACH, "ws02");
    pass();
    pass();
    EXPECT_EQ(raw_messages(),
              (std::vector<std::string>{"ws01 kernel: " + std::string(ATTACH), "ws01 kernel: " + std::string(DETACH),
                                        "ws02 kernel: " + std::string(ATTACH)}));
}

TEST_F(JournalIngestTest, AfterTheCursorEveryEntryCountsWhateverItsStamp) {
    // A far-future stamp moves the time bookmark; the clock is then put right.
    data_->add(T0, ATTACH);
    // About three years ahead. The next entries are older than this bookmark, so filtering them by
    // time would lose both; they are stored because the cursor is still found and position alone
    // decides.
    data_->add(T0 + 100000000, DETACH);
    pass();
    data_->add(T0 + 5, DISK);
    data_->add(T0 + 6, DETACH, "ws02");
    pass();
    pass();
    EXPECT_EQ(raw_messages(),
              (std::vector<std::string>{"ws01 kernel: " + std::string(ATTACH), "ws01 kernel: " + std::string(DETACH),
                                        "ws01 kernel: " + std::string(DISK), "ws02 kernel: " + std::string(DETACH)}));
}

TEST_F(JournalIngestTest, EntriesNotNewerThanAFileBookmarkAreSkipped) {
    // The kernel log file was read up to T0+10 before it went away.
    set_state(db_, KERNEL_BOOKMARK_KEY, format_bookmark(static_cast<double>(T0 + 10)));
    data_->add(T0 + 5, ATTACH);
    data_->add(T0 + 20, DETACH);
    pass();
    EXPECT_EQ(raw_messages(), (std::vector<std::string>{"ws01 kernel: " + std::string(DETACH)}));
}

TEST_F(JournalIngestTest, FailurePartWayStoresNothingOfTheSliceAndTheNextPassStoresItOnce) {
    data_->add(T0, ATTACH);
    data_->add(T0 + 1, DETACH);
    const std::string broken = data_->add(T0 + 2, DISK);
    data_->add(T0 + 3, DETACH);
    // The fake clears this mark when it throws, so the failure happens once and the next pass
    // reads the same entry normally.
    data_->fail_at_cursor = broken;
    EXPECT_THROW(pass(), JournalError);
    // Two good entries were read before the failure, but they share its uncommitted slice. Had the
    // cursor been kept without them, the next pass would skip them.
    EXPECT_TRUE(details().empty());
    EXPECT_FALSE(get_state(db_, KERNEL_CURSOR_KEY));
    EXPECT_FALSE(get_state(db_, KERNEL_BOOKMARK_KEY));
    pass();
    EXPECT_EQ(details().size(), 4u);
}

TEST_F(JournalIngestTest, SlicesCommitWithTheirCursorSoAFailureKeepsWholeSlices) {
    std::vector<std::string> cursors;
    for (int i = 0; i < 7; ++i)
        cursors.push_back(data_->add(T0 + i, i % 2 ? DETACH : ATTACH));
    // In slices of two, entries 0-1 and 2-3 are committed. Entry 4 is read, then entry 5 fails, so
    // their slice is dropped and the cursor stays at entry 3; the second pass reads 4, 5 and 6.
    data_->fail_at_cursor = cursors[5];
    EXPECT_THROW(pass(2), JournalError);
    EXPECT_EQ(details().size(), 4u);  // two whole slices
    EXPECT_EQ(get_state(db_, KERNEL_CURSOR_KEY), cursors[3]);
    pass(2);
    EXPECT_EQ(details().size(), 7u);
}

TEST_F(JournalIngestTest, StoreFailureLeavesBookmarkAndCursorForTheNextPass) {
    data_->add(T0, ATTACH);
    data_->add(T0 + 1, DETACH);
    // The trigger rejects only the detach event, the second of the slice, so the attach event
    // inserted before it has to be rolled back too.
    Connection(db_).exec(
        "CREATE TRIGGER fail_once BEFORE INSERT ON audit_events WHEN NEW.event_id = '2100' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    EXPECT_THROW(pass(), DbError);
    EXPECT_TRUE(details().empty());
    EXPECT_FALSE(get_state(db_, KERNEL_CURSOR_KEY));
    Connection(db_).exec("DROP TRIGGER fail_once");
    pass();
    EXPECT_EQ(details().size(), 2u);
}

TEST_F(JournalIngestTest, BacklogOverflowsAndUnreadableEntriesGoToTheLedgerWithTheirEntriesOnce) {
    data_->add(T0, "audit: backlog limit exceeded");
    data_->add(T0 + 1, ATTACH);
    data_->add(T0 + 2, "audit: audit_backlog=8193 > audit_backlog_limit=8192");
    data_->add(T0 + 3, "");  // its message could not be read
    data_->add(T0 + 4, NOISE);
    pass();
    pass();  // nothing new: nothing found again
    // The bounds compare as text and take in every four-digit year, so the whole ledger is
    // returned.
    const auto rows = ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, GAP_KERNEL_LOST);
    EXPECT_EQ(rows[0].source, KERNEL_JOURNAL_SOURCE);
    // The two reports share one row that runs from the first to the last of them. It counts
    // reports, not lost messages, whose number the texts do not give.
    EXPECT_EQ(rows[0].count, 2);
    EXPECT_EQ(rows[0].start, "2026-12-14 09:00:00");
    EXPECT_EQ(rows[0].end, "2026-12-14 09:00:02");
    EXPECT_EQ(rows[0].detail, "2 reports, the first: audit: backlog limit exceeded");
    EXPECT_EQ(rows[1].kind, GAP_LINES_NOT_UNDERSTOOD);
    EXPECT_EQ(rows[1].count, 1);
    // This is the clock of the pass, not the entry's own stamp of 14 December.
    EXPECT_EQ(rows[1].start, "2026-12-20 12:00:00");
    EXPECT_EQ(details().size(), 1u);

    // A later unreadable entry the same day adds to that day's count.
    data_->add(T0 + 5, "");
    data_->add(T0 + 6, "");
    pass();
    const auto later = ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59");
    ASSERT_EQ(later.size(), 2u);
    // One from the first pass and two from this one. The clock has not moved, so they fall on the
    // same day and in the same row.
    EXPECT_EQ(later[1].count, 3);
}

TEST_F(JournalIngestTest, AFailedWriteKeepsItsLedgerFindingsForTheNextPass) {
    data_->add(T0, "audit: backlog limit exceeded");
    data_->add(T0 + 1, DETACH);
    Connection(db_).exec(
        "CREATE TRIGGER fail_once BEFORE INSERT ON audit_events WHEN NEW.event_id = '2100' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    EXPECT_THROW(pass(), DbError);
    EXPECT_TRUE(ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59").empty());
    Connection(db_).exec("DROP TRIGGER fail_once");
    pass();
    const auto rows = ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59");
    ASSERT_EQ(rows.size(), 1u);
    // The report was read in both passes but counts once, because the failed write rolled back its
    // ledger row together with the events.
    EXPECT_EQ(rows[0].count, 1);
}

// The ingestor's choice between a kernel log file and the journal.
class KernelSourceChoiceTest : public JournalIngestTest {
protected:
    // The log folder exists but holds no log file, and one attach entry waits in the journal, so
    // each test begins with the journal as the only source of kernel messages.
    void SetUp() override {
        JournalIngestTest::SetUp();
        paths_.audit_log = dir_.str("log/audit/audit.log");
        paths_.cups_log = dir_.str("log/cups/page_log");
        paths_.kernel_logs = {dir_.str("log/syslog"), dir_.str("log/messages"), dir_.str("log/kern.log")};
        std::filesystem::create_directories(dir_.path() / "log");
        ingestor_ = std::make_unique<LinuxEventIngestor>(
            db_, paths_, std::make_shared<FixedClock>(from_local_fields(2026, 12, 20, 12, 0, 0)));
        // The ingestor calls this each time it needs the journal, so opened counts the uses of the
        // journal and open_error_ can be changed between passes.
        ingestor_->use_kernel_journal([this]() -> std::unique_ptr<KernelJournal> {
            ++data_->opened;
            if (open_error_)
                throw JournalError("sd_journal_open_directory failed: Permission denied");
            return std::make_unique<FakeKernelJournal>(data_);
        });
        data_->add(T0, ATTACH);
    }
    LinuxLogPaths paths_;
    std::unique_ptr<LinuxEventIngestor> ingestor_;
    bool open_error_ = false;
    test::CapturedLog log_;
};

TEST_F(KernelSourceChoiceTest, JournalIsReadOnlyWhenNoKernelLogFileExists) {
    ingestor_->process_kernel_log();
    EXPECT_EQ(data_->opened, 1);
    EXPECT_EQ(details().size(), 1u);

    // A kernel log file appears: it is read and the journal is not.
    test::write_file(paths_.kernel_logs[2], "Dec 14 10:45:10 ws01 kernel: usb 1-1: USB disconnect, device number 5\n");
    ingestor_->process_kernel_log();
    EXPECT_EQ(data_->opened, 1);
    EXPECT_EQ(raw_messages().back(), "ws01 kernel: usb 1-1: USB disconnect, device number 5");
}

TEST_F(KernelSourceChoiceTest, JournalFailuresAreLoggedAsKernelLogErrors) {
    open_error_ = true;
    // The error must end up as a log line: if it left collect_logs, the test would fail with the
    // exception.
    ingestor_->collect_logs();
    EXPECT_TRUE(log_.contains("ERROR Error processing kernel log: sd_journal_open_directory failed: Permission denied"))
        << log_.text();
    set_state(db_, KERNEL_BOOKMARK_KEY, "not a number");
    open_error_ = false;
    ingestor_->process_kernel_log();
    EXPECT_TRUE(
        log_.contains("ERROR Error processing kernel log: could not convert bookmark to a number: 'not a number'"));
    EXPECT_TRUE(details().empty());
}

TEST_F(KernelSourceChoiceTest, NoJournalOnTheSystemEndsThePassSilently) {
    // A null reader means that the system has no journal, which is told apart from a journal that
    // fails to open and throws.
    ingestor_->use_kernel_journal([] { return std::unique_ptr<KernelJournal>(); });
    ingestor_->collect_logs();
    EXPECT_TRUE(details().empty());
    EXPECT_EQ(log_.text(), "");
}

}  // namespace
}  // namespace ombrel
