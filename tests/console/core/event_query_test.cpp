// The query layer over a real store file: day bounds, order, batches, the
// identifier set, cancellation, and the collector writing between batches.
#include "core/event_query.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ombrel_db.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;

// The category is derived from the identifier ("307" gives "Cat 307"), so a test can tell from a
// row that its columns belong together.
EventRecord event(const std::string& id, const std::string& stamp, const std::string& details = "x") {
    EventRecord r;
    r.event_id = id;
    r.timestamp = stamp;
    r.source = "LinuxAudit";
    r.category = "Cat " + id;
    r.details = details;
    r.hash = "";
    return r;
}

class EventQueryTest : public ::testing::Test {
protected:
    // The store is new for each test, so the rows get the ids 1 to 8 in the order written here,
    // and the expected lists below are made of those ids. Inserting a row in the middle would
    // shift them all.
    void SetUp() override {
        init_db(db);
        store_pass(db,
                   {
                       event("4624", "2025-03-02 23:59:59", "before"),  // id 1: the day before
                       event("4624", "2025-03-03 00:00:00", "first"),   // 2: the first second
                       event("307", "2025-03-05 12:00:00", "print a"),  // 3
                       event("4624", "2025-03-05 12:00:00", "same a"),  // 4: equal stamp, later id
                       event("2003", "2025-03-05 12:00:00", "same b"),  // 5
                       event("307", "2025-03-04 08:00:00", "print b"),  // 6: older stamp, later id
                       event("4647", "2025-03-09 23:59:59", "last"),    // 7: the last second
                       event("4647", "2025-03-10 00:00:00", "after"),   // 8: the day after
                   },
                   {});
    }
    static std::vector<std::int64_t> ids_of(const std::vector<EventRow>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows)
            out.push_back(r.id);
        return out;
    }
    // The directory has to be declared before the path: members are initialised in declaration
    // order, and the path is built from the directory.
    TempDir dir;
    std::string db = dir.str("ombrel_audit.db");
    QueryWindow week{"2025-03-03 00:00:00", "2025-03-09 23:59:59"};
};

TEST_F(EventQueryTest, ScopeBoundsAreIncludedAndOrderIsTimestampThenIdInEveryBatchSize) {
    // Rows 3, 4 and 5 share one stamp, and the small batches end in the middle of them. A reader
    // that went on from the last stamp alone would skip or repeat some of the three, so the id has
    // to take part in the position.
    for (const std::size_t batch :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{1000}}) {
        SCOPED_TRACE(batch);
        EventQuery q = scope_query(week);
        q.batch_rows = batch;
        EXPECT_EQ(ids_of(fetch_events(db, q)), (std::vector<std::int64_t>{2, 6, 3, 4, 5, 7}));
        // Newest first turns the ids round as well as the stamps: the equal stamps come out as 5,
        // 4, 3.
        q.order = EventOrder::NewestFirst;
        EXPECT_EQ(ids_of(fetch_events(db, q)), (std::vector<std::int64_t>{7, 5, 4, 3, 6, 2}));
        std::size_t batches = 0;
        read_events(db, q, [&](std::vector<EventRow>& rows) {
            EXPECT_FALSE(rows.empty());
            EXPECT_LE(rows.size(), batch);
            ++batches;
        });
        // Six rows divided by the batch size, rounded up: size 5 gives (6 + 4) / 5 = 2 and size
        // 1000 gives 1. With sizes 2 and 3 the last batch is exactly full, and no empty one may
        // follow it.
        EXPECT_EQ(batches, (6 + batch - 1) / batch);
    }
}

// A part of the scope (from a day up to the next part's start) in either
// order and every batch size: the rows of those days only, the next part's
// first stamp left out; with a bound beyond the window's end, the window
// decides. The count agrees.
TEST_F(EventQueryTest, APartOfTheScopeEndsBeforeTheNextPartInEveryOrderAndBatchSize) {
    struct Case {
        std::string from;
        std::string before;
        std::vector<std::int64_t> oldest_first;
    };
    // A bare day works as a bound because stamps compare as text: "2025-03-05" is a prefix of
    // every stamp of that day and so sorts before all of them. As an end it therefore leaves out
    // the whole day.
    const std::vector<Case> cases = {
        {week.from, "2025-03-05", {2, 6}},
        {"2025-03-05", "2025-03-05 12:00:00", {}},  // the bound's own stamp belongs to the next part
        {"2025-03-05", "2025-03-06", {3, 4, 5}},
        {"2025-03-05", "2025-03-11", {3, 4, 5, 7}},  // beyond the window's end: the window ends it
    };
    for (const auto& c : cases) {
        for (const std::size_t batch : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
            SCOPED_TRACE(c.from + " .. " + c.before + " batch " + std::to_string(batch));
            EventQuery q = scope_query({c.from, week.to});
            q.before = c.before;
            q.batch_rows = batch;
            EXPECT_EQ(ids_of(fetch_events(db, q)), c.oldest_first);
            EXPECT_EQ(count_events(db, q), static_cast<std::int64_t>(c.oldest_first.size()));
            q.order = EventOrder::NewestFirst;
            EXPECT_EQ(ids_of(fetch_events(db, q)),
                      std::vector<std::int64_t>(c.oldest_first.rbegin(), c.oldest_first.rend()));
        }
    }
}

TEST_F(EventQueryTest, RowsCarryEveryColumnAndNullsStayAbsent) {
    {
        // Written directly so that the other columns stay NULL, which store_pass with the helper
        // above would not give. The block closes this connection before the read, and the row gets
        // id 9.
        Connection c(db);
        c.execute("INSERT INTO audit_events (event_id, timestamp) VALUES ('1', '2025-03-06 01:02:03')");
    }
    // Matches rows 6, 3 and 9 in stamp order, so the new row is the last of three.
    const auto rows = fetch_events(db, scope_query(week, {"1", "307"}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (EventRow{6, "2025-03-04 08:00:00", "307", "LinuxAudit", "Cat 307", "print b"}));
    EXPECT_EQ(rows[2], (EventRow{9, "2025-03-06 01:02:03", "1", std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(EventQueryTest, IdentifierSetAndCountAgree) {
    struct Case {
        std::vector<std::string> ids;
        std::vector<std::int64_t> expected;
    };
    // An empty set means no filter rather than no rows, and identifiers that do not occur add
    // nothing to the result.
    const std::vector<Case> cases = {
        {{}, {2, 6, 3, 4, 5, 7}},
        {{"307"}, {6, 3}},
        {{"2003", "2100", "6416"}, {5}},
        {{"9999"}, {}},
        // Identifiers are text: "0307" is not "307".
        {{"0307"}, {}},
    };
    for (const auto& c : cases) {
        const EventQuery q = scope_query(week, c.ids);
        EXPECT_EQ(ids_of(fetch_events(db, q)), c.expected);
        EXPECT_EQ(count_events(db, q), static_cast<std::int64_t>(c.expected.size()));
    }
}

TEST_F(EventQueryTest, BoundsAreParametersNeverSql) {
    const QueryWindow hostile{"' OR 1=1 --", "2025-03-09 23:59:59' OR '1'='1"};
    // Bound as text, the quotes are characters of the bounds and of the identifier.
    EXPECT_TRUE(fetch_events(db, scope_query(hostile, {"x' OR '1'='1"})).empty());
    // The lower text begins with a quote, which sorts before the digits. The upper one begins with
    // the last second of the week and is longer, so row 7 is still below it while row 8, of
    // 2025-03-10, is above: rows 1 to 7 count.
    EXPECT_EQ(count_events(db, scope_query(hostile)), 7);  // every stamp between the two texts
    // Bounds in the wrong order give an empty range and no error.
    EXPECT_EQ(count_events(db, scope_query({"2025-03-09 23:59:59", "2025-03-03 00:00:00"})), 0);
}

TEST_F(EventQueryTest, ById) {
    // The rows come back in the order of the ids asked for, not by time, and the unknown id 42 is
    // left out without an error.
    EXPECT_EQ(ids_of(events_by_id(db, {7, 42, 2, 3})), (std::vector<std::int64_t>{7, 2, 3}));
    std::vector<std::int64_t> many;
    // A long list must keep that order too; of the 1200 ids asked for, just 8 down to 1 are
    // stored.
    for (std::int64_t i = 1200; i >= 1; --i)
        many.push_back(i);
    EXPECT_EQ(ids_of(events_by_id(db, many)), (std::vector<std::int64_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(events_by_id(db, {}).empty());
}

TEST_F(EventQueryTest, TheCollectorWritesBetweenBatches) {
    // A reader that kept its statement open would hold its shared lock, and
    // this write would wait out the busy timeout and fail.
    EventQuery q = scope_query(week);
    // Six rows in batches of two make three callbacks, hence three writes. The written events are
    // dated 2025-03-20, outside the window, so they cannot join the read and add batches.
    q.batch_rows = 2;
    int written = 0;
    const auto started = std::chrono::steady_clock::now();
    read_events(db, q, [&](std::vector<EventRow>&) {
        store_pass(db, {event("4624", "2025-03-20 10:00:00")}, {{"bookmark_audit_log", std::to_string(++written)}});
    });
    EXPECT_EQ(written, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(EventQueryTest, StopRequestsEndTheRead) {
    // A token that is already stopped must end each of the three calls, even though their results
    // would be small.
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(fetch_events(db, scope_query(week), before.get_token()), QueryCancelled);
    EXPECT_THROW(count_events(db, scope_query(week), before.get_token()), QueryCancelled);
    EXPECT_THROW(events_by_id(db, {1, 2}, before.get_token()), QueryCancelled);

    std::stop_source during;
    EventQuery q = scope_query(week);
    // With one row per batch the stop falls between batches: the first is delivered, and the
    // second must not be.
    q.batch_rows = 1;
    int batches = 0;
    EXPECT_THROW(read_events(
                     db, q,
                     [&](std::vector<EventRow>&) {
                         ++batches;
                         during.request_stop();
                     },
                     during.get_token()),
                 QueryCancelled);
    EXPECT_EQ(batches, 1);
}

TEST_F(EventQueryTest, AStopInterruptsALongStatementInsideTheEngine) {
    // Together with the eight rows of SetUp this makes 3008, and the cross join below counts 3008
    // * 3008 = 9048064 pairs, enough work for the engine to notice a stop while it runs.
    std::vector<EventRecord> many(3000, event("4624", "2025-03-04 10:00:00"));
    store_pass(db, many, {});
    std::stop_source stop;
    const auto reader = open_event_reader(db, stop.get_token());
    const std::string cross = "SELECT COUNT(*) AS n FROM audit_events a, audit_events b";
    // The same statement first runs to its end on this reader, so the failure further down can
    // only come from the stop.
    EXPECT_EQ(*reader->query(cross).at(0).at("n"), std::to_string(3008 * 3008));
    stop.request_stop();
    // A plain statement on the reader reports the stop as a DbError, not as QueryCancelled. FAIL
    // returns from the test without throwing, so the handler cannot swallow it.
    try {
        reader->query(cross);
        FAIL() << "the statement ran to its end";
    } catch (const DbError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("interrupt"));
    }
}

TEST(EventQueryStore, MissingOrCorruptStoreFailsWithTheEnginesTextAndCreatesNothing) {
    TempDir dir;
    // The folder is absent as well as the file, and a failed read must not leave a new store
    // behind.
    const std::string missing = dir.str("none/ombrel_audit.db");
    const QueryWindow w{"2025-03-03 00:00:00", "2025-03-09 23:59:59"};
    EXPECT_THROW(fetch_events(missing, scope_query(w)), DbError);
    EXPECT_FALSE(std::filesystem::exists(missing));
    const std::string corrupt = dir.str("corrupt.db");
    // A block of one letter lacks the header SQLite expects at the start of a database file.
    test::write_file(corrupt, std::string(4096, 'z'));
    try {
        count_events(corrupt, scope_query(w));
        FAIL() << "a corrupt file was read";
    } catch (const DbError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("not a database"));
    }
    // Opened once without init_db, so the store has no tables.
    const std::string empty = dir.str("empty.db");
    { Connection c(empty); }
    EXPECT_THROW(fetch_events(empty, scope_query(w)), DbError);  // no such table
}

}  // namespace
}  // namespace ombrel
