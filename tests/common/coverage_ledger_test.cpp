/*
 * Checks the coverage ledger, which notes the stretches where events may be missing, against a
 * real SQLite store in a temporary folder. Tests fill a LedgerWrite with finished entries, ongoing
 * entries or keys to close, pass it to record_ledger or store_pass, and read the rows back. A
 * finished entry is stored closed at once, while an ongoing one stays open and grows until
 * something closes it. Rows are numbered as they close, and the last tests fix that numbering, the
 * leaf hashes and the text form of a row.
 */
#include "coverage_ledger.h"

#include <functional>
#include <gtest/gtest.h>

#include "sha256.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;

// GoogleTest builds a new fixture for each test, so no rows carry over. dir must stay declared
// before db, since members are initialised in that order and the path in db is taken from dir.
class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override { init_db(db); }
    // The bounds lie below and above every timestamp used here, so the overlap query returns the
    // whole ledger.
    std::vector<LedgerEntry> all() { return ledger_entries(db, "0000-00-00 00:00:00", "9999-12-31 23:59:59"); }
    long long events() {
        Connection c(db);
        return std::stoll(c.query("SELECT count(*) AS n FROM audit_events").at(0).at("n").value_or("0"));
    }
    TempDir dir;
    std::string db = dir.str("data/ombrel_audit.db");
};

// The final false is the open flag. It does not decide how the row is stored: an entry put in
// ongoing reads back as open all the same.
LedgerEntry entry(const char* kind, std::string start, std::string end, std::optional<std::int64_t> count = {},
                  std::string source = "audit.log", std::string detail = "d") {
    return LedgerEntry{kind, std::move(source), std::move(start), std::move(end), count, std::move(detail), false};
}

EventRecord event() {
    EventRecord r;
    r.event_id = "4624";
    r.timestamp = "2026-12-14 09:00:00";
    r.source = "LinuxAudit";
    r.category = "Logon Success";
    r.details = "User: alice";
    return r;
}

TEST_F(LedgerTest, KindsSplitIntoGapsAndLosses) {
    struct Case {
        const char* kind;
        bool gap;
        bool loses;
    };
    // Being a gap and losing events are separate answers: a collector that was down is a gap that
    // does not count as losing events, and a rotation clear is neither.
    const Case cases[] = {
        {GAP_COLLECTOR_DOWN, true, false},      {GAP_KERNEL_LOST, true, true},
        {GAP_JOURNAL_SUPPRESSED, true, true},   {GAP_EVENT_LOG_DROPPED, true, true},
        {GAP_FOREIGN_CLEAR, true, true},        {GAP_ROTATION_CLEAR, false, false},
        {GAP_CLOCK_CHANGED, true, false},       {GAP_SOURCE_UNREADABLE, true, false},
        {GAP_LINES_NOT_UNDERSTOOD, true, true}, {GAP_FORWARDING_STALLED, false, false},
    };
    // A kind added to ledger_kinds() fails here until the table has a row for it.
    EXPECT_EQ(ledger_kinds().size(), std::size(cases));
    for (const auto& c : cases) {
        EXPECT_EQ(is_gap(c.kind), c.gap) << c.kind;
        EXPECT_EQ(loses_events(c.kind), c.loses) << c.kind;
    }
}

TEST_F(LedgerTest, EntriesOverlappingARangeComeOldestFirst) {
    LedgerWrite w;
    // Written out of time order, so the order checked below comes from the read.
    w.entries = {entry(GAP_KERNEL_LOST, "2026-12-14 10:00:00", "2026-12-14 10:00:05", 25),
                 entry(GAP_COLLECTOR_DOWN, "2026-12-13 22:00:00", "2026-12-14 02:00:00"),
                 entry(GAP_CLOCK_CHANGED, "2026-12-16 08:00:00", "2026-12-16 08:00:00")};
    record_ledger(db, w);
    const auto day = ledger_entries(db, "2026-12-14 00:00:00", "2026-12-14 23:59:59");
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0].kind, GAP_COLLECTOR_DOWN);  // began the day before, still overlaps
    EXPECT_FALSE(day[0].count);
    EXPECT_EQ(day[1].kind, GAP_KERNEL_LOST);
    EXPECT_EQ(day[1].count, 25);
    EXPECT_EQ(day[1].end, "2026-12-14 10:00:05");
    EXPECT_TRUE(ledger_entries(db, "2026-12-15 00:00:00", "2026-12-15 23:59:59").empty());
}

TEST_F(LedgerTest, AnOngoingGapGrowsInOneOpenRowUntilClosed) {
    for (const char* t : {"2026-12-14 10:00:00", "2026-12-14 10:00:05", "2026-12-14 10:00:10"}) {
        LedgerWrite w;
        // The detail carries the time, which shows that each later pass replaces it along with the
        // end, while the start stays that of the first.
        w.ongoing.push_back(entry(GAP_SOURCE_UNREADABLE, t, t, {}, "audit.log", std::string("Is a directory ") + t));
        record_ledger(db, w);
    }
    auto rows = all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].start, "2026-12-14 10:00:00");
    EXPECT_EQ(rows[0].end, "2026-12-14 10:00:10");
    EXPECT_EQ(rows[0].detail, "Is a directory 2026-12-14 10:00:10");
    EXPECT_TRUE(rows[0].open);

    LedgerWrite close;
    // An open row is found by its kind and source. No end time is given, so the row keeps the one
    // from its last pass, 10:00:10.
    close.close.emplace_back(GAP_SOURCE_UNREADABLE, "audit.log");
    record_ledger(db, close);
    LedgerWrite again;
    again.ongoing.push_back(entry(GAP_SOURCE_UNREADABLE, "2026-12-14 11:00:00", "2026-12-14 11:00:00"));
    record_ledger(db, again);
    rows = all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].open);
    EXPECT_EQ(rows[0].end, "2026-12-14 10:00:10");  // a closed row never changes again
    EXPECT_TRUE(rows[1].open);
}

TEST_F(LedgerTest, LinesNotUnderstoodAreCountedPerSourceAndDay) {
    // Each add counts 2 lines. The two for audit.log on the 14th merge into one row with 2 + 2 =
    // 4, while the other source and the next day get rows of their own, three in all.
    const std::pair<const char*, const char*> adds[] = {{"2026-12-14 10:00:00", "audit.log"},
                                                        {"2026-12-14 12:00:00", "audit.log"},
                                                        {"2026-12-14 12:00:00", "page_log"},
                                                        {"2026-12-15 00:00:05", "audit.log"}};
    for (const auto& [t, source] : adds) {
        LedgerWrite w;
        w.ongoing.push_back(entry(GAP_LINES_NOT_UNDERSTOOD, t, t, 2, source));
        record_ledger(db, w);
    }
    const auto rows = all();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].source, "audit.log");
    EXPECT_EQ(rows[0].count, 4);
    EXPECT_EQ(rows[0].end, "2026-12-14 12:00:00");
    EXPECT_FALSE(rows[0].open);  // the next day's row closed it
    EXPECT_EQ(rows[1].source, "page_log");
    EXPECT_EQ(rows[1].count, 2);
    EXPECT_EQ(rows[2].start, "2026-12-15 00:00:05");
    EXPECT_TRUE(rows[2].open);
}

TEST_F(LedgerTest, APassStoresEventsStateAndLedgerTogether) {
    LedgerWrite w;
    w.entries.push_back(entry(GAP_FOREIGN_CLEAR, "2026-12-14 10:00:00", "2026-12-14 10:00:00"));
    store_pass(db, {event()}, {{"bookmark_audit_log", "1.0"}}, w);
    EXPECT_EQ(events(), 1);
    EXPECT_EQ(get_state(db, "bookmark_audit_log"), "1.0");
    EXPECT_EQ(all().size(), 1u);
}

TEST_F(LedgerTest, ALedgerThatCannotBeWrittenDoesNotStopTheEvents) {
    {
        Connection c(db);
        // Every insert into the ledger now fails.
        c.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON coverage_ledger BEGIN SELECT RAISE(ABORT, 'ledger refused'); "
            "END;");
    }
    LedgerWrite w;
    w.entries.push_back(entry(GAP_KERNEL_LOST, "2026-12-14 10:00:00", "2026-12-14 10:00:00", 3));
    // ABORT undoes only the refused insert and leaves its transaction open, so the two events and
    // the bookmark can still be committed.
    store_pass(db, {event(), event()}, {{"bookmark_audit_log", "2.0"}}, w);
    EXPECT_EQ(events(), 2);
    EXPECT_EQ(get_state(db, "bookmark_audit_log"), "2.0");
    EXPECT_TRUE(all().empty());
    record_ledger(db, w);  // never throws
    EXPECT_TRUE(all().empty());
}

TEST_F(LedgerTest, AStoreWithoutTheTableReadsNoEntriesAndGetsItOnTheFirstWrite) {
    {
        Connection c(db);
        c.exec("DROP TABLE coverage_ledger");
    }
    EXPECT_TRUE(all().empty());
    LedgerWrite w;
    w.entries.push_back(entry(GAP_CLOCK_CHANGED, "2026-12-14 10:00:00", "2026-12-14 10:00:00"));
    // With no events and no state the pass still has a ledger entry to write, which is enough to
    // create the table.
    store_pass(db, {}, {}, w);
    EXPECT_EQ(all().size(), 1u);
}

TEST_F(LedgerTest, RowsAreNumberedInTheOrderTheyCloseWithTheirLeaves) {
    LedgerWrite first;
    first.ongoing.push_back(entry(GAP_SOURCE_UNREADABLE, "2026-12-14 10:00:00", "2026-12-14 10:00:00"));
    first.entries.push_back(entry(GAP_KERNEL_LOST, "2026-12-14 10:00:01", "2026-12-14 10:00:01", 3));
    record_ledger(db, first);
    LedgerWrite second;
    second.entries.push_back(entry(GAP_CLOCK_CHANGED, "2026-12-14 10:00:02", "2026-12-14 10:00:02"));
    second.close.emplace_back(GAP_SOURCE_UNREADABLE, "audit.log");
    record_ledger(db, second);

    Connection c(db);
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> order;
    for_each_ledger_row(c, [&](const StoredLedgerRow& row) {
        order.emplace_back(row.entry.kind, row.seq);
        // ASSERT_TRUE leaves only this lambda when it fails, which keeps the dereferences below
        // from touching an empty optional.
        ASSERT_TRUE(row.seq && row.leaf);
        EXPECT_EQ(*row.leaf, to_hex(ledger_leaf(row.id, *row.seq, row.entry)));
    });
    // The kernel row closed first; the other two closed in one write, in id order.
    using Row = std::pair<std::string, std::optional<std::int64_t>>;
    EXPECT_EQ(order, (std::vector<Row>{{GAP_KERNEL_LOST, 1}, {GAP_SOURCE_UNREADABLE, 2}, {GAP_CLOCK_CHANGED, 3}}));
    // The start is exclusive and 10 is the limit, so of the numbers 1 to 3 only 2 and 3 return.
    const auto leaves = read_ledger_leaves_after_seq(c, 1, 10);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].first, 2);
    // Every field is in the leaf, and the count's absence apart from any number.
    const auto row = *ledger_row_at_seq(c, 3);
    const std::string leaf = ledger_leaf(row.id, 3, row.entry);
    // Each change alters one field of a copy. The clock row has no count, so setting it to 0 tests
    // that absent and zero hash differently.
    for (auto change : std::vector<std::function<void(LedgerEntry&)>>{
             [](LedgerEntry& e) { e.kind = GAP_KERNEL_LOST; }, [](LedgerEntry& e) { e.source = "x"; },
             [](LedgerEntry& e) { e.start = "2026-12-14 10:00:03"; }, [](LedgerEntry& e) { e.end = "x"; },
             [](LedgerEntry& e) { e.count = 0; }, [](LedgerEntry& e) { e.detail += "."; }}) {
        LedgerEntry e = row.entry;
        change(e);
        EXPECT_NE(ledger_leaf(row.id, 3, e), leaf);
    }
    // The row's id and number are hashed too, so the same content in another place gives another
    // leaf.
    EXPECT_NE(ledger_leaf(row.id + 1, 3, row.entry), leaf);
    EXPECT_NE(ledger_leaf(row.id, 4, row.entry), leaf);
}

TEST_F(LedgerTest, TheCanonicalRowIsFixedFieldByField) {
    auto e = entry(GAP_KERNEL_LOST, "2026-12-14 10:00:00", "2026-12-14 10:05:00", 25, "kernel", "rose");
    const std::string row = canonical_ledger_row(e);
    // The literal is split after each separator because \x1f followed by a digit would be read as
    // one longer hex escape. Written out in full, it also catches a change of field order or
    // separator, which comparing the code with itself would miss.
    EXPECT_EQ(row, std::string("Audit records lost by the kernel\x1f"
                               "kernel\x1f"
                               "2026-12-14 10:00:00\x1f"
                               "2026-12-14 10:05:00\x1f"
                               "25\x1f"
                               "rose"));
    e.count.reset();
    EXPECT_NE(canonical_ledger_row(e), row);
}

}  // namespace
}  // namespace ombrel
