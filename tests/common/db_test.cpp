/*
 * Checks the functions that keep events, state keys and health checks in a SQLite store. Tests on
 * StoreTest start from a store that init_db has just made; the others build their own, for example
 * one that is missing, bare, linked, read-only or locked. The store functions take a path and not
 * an open connection, so a test that changes the tables by hand closes its own Connection in a
 * block first. Failures are expected as DbError with SQLite's message, and operational() tells
 * trouble in opening or using a store from a file that is no database.
 */
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

#include "ombrel_db.h"
#include "test_support.h"
#include "time_format.h"

namespace ombrel {
namespace {

using test::TempDir;
using ::testing::HasSubstr;

// The folders above the file do not exist yet, so init_db in SetUp has to create them.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { init_db(db); }
    // Opens a new connection for each query, so it sees only what the store functions have
    // committed.
    std::vector<Row> rows(const std::string& sql) {
        Connection c(db);
        return c.query(sql);
    }
    TempDir dir;
    std::string db = dir.str("data/root/ombrel_audit.db");
};

// Fills timestamp_iso as well, though no column holds it, and leaves hash at its default, which is
// stored as an empty string.
EventRecord sample_event() {
    EventRecord r;
    r.event_id = "4624";
    r.timestamp = "2025-03-14 09:26:53";
    r.timestamp_iso = "2025-03-14T09:26:53";
    r.source = "LinuxAudit";
    r.category = "Logon Success";
    r.details = "User: alice | Exe: /usr/sbin/sshd";
    return r;
}

TEST_F(StoreTest, InitCreatesFolderTablesAndTimestampIndex) {
    // Names beginning with sqlite_ are left out because SQLite adds tables of its own, such as the
    // one behind AUTOINCREMENT.
    const auto tables =
        rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    std::vector<std::string> names;
    for (const auto& r : tables)
        names.push_back(*r.at("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"audit_events", "coverage_ledger", "file_integrity", "service_state",
                                               "system_health"}));
    // Indexes that SQLite makes by itself for constraints have a NULL sql and are not counted.
    const auto idx =
        rows("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='audit_events' AND sql IS NOT NULL");
    ASSERT_EQ(idx.size(), 3u);
    // The console's day-range query is served by the index.
    const auto plan = rows(
        "EXPLAIN QUERY PLAN SELECT * FROM audit_events WHERE timestamp BETWEEN '2025-01-01 00:00:00' AND '2025-01-07 "
        "23:59:59'");
    ASSERT_FALSE(plan.empty());
    EXPECT_THAT(*plan[0].at("detail"), HasSubstr("idx_audit_events_timestamp"));
    // The Printing and Media queries pick their identifiers through the second one.
    const auto by_id = rows(
        "EXPLAIN QUERY PLAN SELECT * FROM audit_events WHERE event_id = '307' AND timestamp BETWEEN '2025-01-01 "
        "00:00:00' AND '2025-01-07 23:59:59'");
    ASSERT_FALSE(by_id.empty());
    EXPECT_THAT(*by_id[0].at("detail"), HasSubstr("idx_audit_events_event_id_timestamp"));
}

TEST_F(StoreTest, InitAddsTheIndexesToAStoreMadeWithoutThem) {
    // This row must survive, and the indexes are then built again over a table that already holds
    // data.
    log_event(db, sample_event());
    {
        Connection c(db);
        c.exec("DROP INDEX idx_audit_events_event_id_timestamp; DROP INDEX idx_audit_events_timestamp");
    }
    init_db(db);
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='audit_events' AND sql IS NOT NULL")
                  .size(),
              3u);
    EXPECT_EQ(rows("SELECT * FROM audit_events").size(), 1u);
}

TEST(StoreConnections, ReadOnlyOpenOfAMissingFileFailsAndCreatesNothing) {
    TempDir dir;
    const std::string missing = dir.str("absent.db");
    // An ordinary SQLite open may create a missing file; a read-only one must fail instead.
    EXPECT_THROW(Connection(missing, OpenMode::ReadOnly), DbError);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(StoreTest, InitAgainChangesNothing) {
    log_event(db, sample_event());
    set_state(db, "bookmark_audit_log", "1700000000.5");
    update_health_check(db, "Disk Space", "PASS", "ok");
    // Whole rows are compared, ids and check times included, so a row deleted and written again
    // would show.
    const auto before_events = rows("SELECT * FROM audit_events");
    const auto before_health = rows("SELECT * FROM system_health");
    init_db(db);
    EXPECT_EQ(rows("SELECT * FROM audit_events"), before_events);
    EXPECT_EQ(rows("SELECT * FROM system_health"), before_health);
    EXPECT_EQ(get_state(db, "bookmark_audit_log"), "1700000000.5");
}

TEST_F(StoreTest, StateKeysReadBackReplaceAndKeepEmptyApartFromAbsent) {
    EXPECT_EQ(get_state(db, "never_written"), std::nullopt);
    set_state(db, "fix_request", "Disk Space");
    set_state(db, "fix_request", "false");
    EXPECT_EQ(get_state(db, "fix_request"), "false");
    EXPECT_EQ(rows("SELECT * FROM service_state WHERE key='fix_request'").size(), 1u);
    set_state(db, "manual_check_notes", "");
    EXPECT_EQ(get_state(db, "manual_check_notes"), std::string());
    {
        Connection c(db);
        // A key whose value is NULL must read the same as no key, unlike the empty string above.
        c.execute("INSERT INTO service_state (key, value) VALUES ('nulled', NULL)");
    }
    EXPECT_EQ(get_state(db, "nulled"), std::nullopt);
    // Values are bound, never spliced into the statement.
    const std::string hostile = "x'); DROP TABLE service_state; --";
    set_state(db, hostile, hostile);
    EXPECT_EQ(get_state(db, hostile), hostile);
}

TEST_F(StoreTest, ConditionalStateWriteOnlyWhenStillExpected) {
    set_state(db, "fix_request", "Disk Space");
    // The stored value is Disk Space and not the expected Antivirus, so nothing changes and the
    // result is false. A caller can thus clear a request without wiping out a newer one.
    EXPECT_FALSE(set_state_if(db, "fix_request", "Antivirus", "false"));
    EXPECT_EQ(get_state(db, "fix_request"), "Disk Space");
    EXPECT_TRUE(set_state_if(db, "fix_request", "Disk Space", "false"));
    EXPECT_EQ(get_state(db, "fix_request"), "false");
    // An absent key matches no expected value and is not created.
    EXPECT_FALSE(set_state_if(db, "absent_key", "x", "false"));
    EXPECT_EQ(get_state(db, "absent_key"), std::nullopt);
}

TEST_F(StoreTest, HealthRowsReplaceAndCarryTheirTime) {
    // The fraction is stored only when there is one: t1 ends in .589793, while t2 falls on a whole
    // second and is written without it.
    const TimePoint t1 = from_local_fields(2025, 3, 14, 9, 26, 53) + std::chrono::microseconds(589793);
    const TimePoint t2 = from_local_fields(2025, 3, 14, 9, 27, 0);
    update_health_check(db, "Disk Space", "PASS", "Free: 20 GB", t1);
    update_health_check(db, "Disk Space", "FAIL", "Free: 2 GB", t2);
    const auto checks = get_health_checks(db);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0], (HealthCheckRow{.check_name = "Disk Space",
                                         .status = "FAIL",
                                         .details = "Free: 2 GB",
                                         .last_checked = "2025-03-14 09:27:00"}));
    // Writing the older time again shows that the last write wins, whatever its time.
    update_health_check(db, "Disk Space", "PASS", "Free: 20 GB", t1);
    EXPECT_EQ(get_health_checks(db)[0].last_checked, "2025-03-14 09:26:53.589793");
    // Without a time, the clock's: a date, a time and at most six fraction digits.
    update_health_check(db, "Now", "PASS", "");
    // Accepts no fraction or exactly six digits, nothing between.
    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)");
    EXPECT_TRUE(std::regex_match(get_health_checks(db)[0].last_checked, form));
}

TEST_F(StoreTest, HealthRowsComeInByteOrderWithVaultRowsMixedIn) {
    EXPECT_TRUE(get_health_checks(db).empty());
    // Inserted in mixed order. By bytes, capitals come before the underscore (0x5F) and that
    // before small letters, so Zed precedes _x and audit policy comes last; an order that ignored
    // case would put it second.
    for (const char* name :
         {"audit policy", "Vault: 20250314_092653_audit.log", "Antivirus", "Zed", "_x", "Disk Space"})
        update_health_check(db, name, "PASS", "");
    std::vector<std::string> names;
    for (const auto& r : get_health_checks(db))
        names.push_back(r.check_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Antivirus", "Disk Space", "Vault: 20250314_092653_audit.log", "Zed",
                                               "_x", "audit policy"}));
}

TEST_F(StoreTest, EventsAreNeverDeduplicatedAndMissingFieldsAreNull) {
    log_event(db, sample_event());
    log_event(db, sample_event());
    EventRecord partial = sample_event();
    partial.details.reset();
    log_event(db, partial);
    const auto events = rows("SELECT * FROM audit_events ORDER BY id");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[0].at("id"), events[1].at("id"));
    EXPECT_EQ(events[0].at("event_id"), "4624");
    EXPECT_EQ(events[0].at("timestamp"), "2025-03-14 09:26:53");
    EXPECT_EQ(events[0].at("source"), "LinuxAudit");
    EXPECT_EQ(events[0].at("category"), "Logon Success");
    EXPECT_EQ(events[0].at("details"), "User: alice | Exe: /usr/sbin/sshd");
    // An unset hash is an empty string, whereas reset details become NULL.
    EXPECT_EQ(events[0].at("hash"), "");
    EXPECT_EQ(events[0].count("timestamp_iso"), 0u);
    EXPECT_EQ(events[2].at("details"), std::nullopt);
}

TEST_F(StoreTest, PassStoresEventsAndBookmarkTogetherOrNotAtAll) {
    store_pass(db, {sample_event(), sample_event()}, {{"bookmark_audit_log", "1.5"}, {"audit_log_offset", "200"}});
    EXPECT_EQ(rows("SELECT id FROM audit_events").size(), 2u);
    EXPECT_EQ(get_state(db, "bookmark_audit_log"), "1.5");
    EXPECT_EQ(get_state(db, "audit_log_offset"), "200");

    // A failure after the events were inserted (here: the state table is
    // gone) stores none of them.
    {
        Connection c(db);
        // Takes the table away from the state write while audit_events still accepts its inserts.
        c.exec("ALTER TABLE service_state RENAME TO service_state_away");
    }
    EXPECT_THROW(store_pass(db, {sample_event()}, {{"bookmark_audit_log", "2.5"}}), DbError);
    // Still the two from the first pass, so the insert was rolled back. Kept without its bookmark,
    // the event could be stored again by a later pass, as nothing removes duplicates.
    EXPECT_EQ(rows("SELECT id FROM audit_events").size(), 2u);
}

TEST(StoreErrors, CarryTheEnginesOwnText) {
    TempDir dir;
    // Missing folder: only init_db creates it.
    try {
        get_state(dir.str("missing/ombrel_audit.db"), "k");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "unable to open database file");
        EXPECT_TRUE(e.operational());
    }
    // A file without the tables.
    const std::string bare = dir.str("bare.db");
    { Connection c(bare); }
    // Opening alone makes a database without tables. The message also names the missing table,
    // which differs between the calls, so only the common part is compared.
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { get_state(bare, "k"); }, [&] { set_state(bare, "k", "v"); }, [&] { get_health_checks(bare); },
             [&] { log_event(bare, sample_event()); }}) {
        try {
            op();
            FAIL() << "no error";
        } catch (const DbError& e) {
            EXPECT_THAT(e.what(), HasSubstr("no such table"));
            EXPECT_TRUE(e.operational());
        }
    }
    // A file that is not a database.
    const std::string junk = dir.str("junk.db");
    test::write_file(junk, std::string(4096, 'x'));
    try {
        init_db(junk);
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "file is not a database");
        EXPECT_FALSE(e.operational());
    }
    // init_db must fail without writing over a file that was never a store.
    EXPECT_EQ(test::read_file(junk), std::string(4096, 'x'));
}

TEST(StoreLinks, AStoreThatIsALinkIsRefusedAndItsTargetUntouched) {
    TempDir dir;
    const std::string elsewhere = dir.str("elsewhere.db");
    init_db(elsewhere);
    set_state(elsewhere, "k", "kept");
    const std::string db = dir.str("ombrel_audit.db");
    std::filesystem::create_symlink(elsewhere, db);
    // SQLite follows links by default, so the store has to refuse this one on purpose.
    EXPECT_THROW(set_state(db, "k", "written through the link"), DbError);
    EXPECT_THROW(init_db(db), DbError);
    EXPECT_EQ(get_state(elsewhere, "k"), "kept");
}

TEST(StoreLinks, ALinkAtTheJournalPathIsRemovedAndItsTargetKept) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    init_db(db);
    const std::string target = dir.str("root-only.txt");
    test::write_file(target, "secret\n");
    std::filesystem::create_symlink(target, journal_path(db));
    // With nothing at the journal path there is nothing to remove, and the result is false.
    EXPECT_FALSE(remove_journal_link(dir.str("other.db")));
    EXPECT_TRUE(remove_journal_link(db));
    // symlink_status looks at the link itself; a plain exists on the path would follow it and
    // report the target, which is still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(journal_path(db))));
    EXPECT_EQ(test::read_file(target), "secret\n");
    // A write after the removal must work as usual and leave the target's text alone.
    set_state(db, "k", "written");
    EXPECT_EQ(get_state(db, "k"), "written");
    EXPECT_EQ(test::read_file(target), "secret\n");
    // A real journal file is the engine's own and stays.
    test::write_file(journal_path(db), "");
    EXPECT_FALSE(remove_journal_link(db));
    EXPECT_TRUE(std::filesystem::exists(journal_path(db)));
}

TEST(StoreErrors, ReadOnlyFileFailsWritesAndKeepsData) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    init_db(db);
    set_state(db, "k", "before");
    test::ReadOnlyFile read_only(db);
    if (!read_only.ok())
        GTEST_SKIP() << "this file system cannot make the file read-only";
    try {
        set_state(db, "k", "after");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "attempt to write a readonly database");
        EXPECT_TRUE(e.operational());
    }
    EXPECT_EQ(get_state(db, "k"), "before");  // reads still work
    EXPECT_NO_THROW(init_db(db));             // nothing to create, nothing written
    read_only.release();
    set_state(db, "k", "after");
    EXPECT_EQ(get_state(db, "k"), "after");
}

TEST(StoreErrors, LockHeldByAnotherProcessFailsAfterTheBusyWait) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    init_db(db);
    set_state(db, "k", "before");
    const auto out = dir.path() / "holder.txt";
    test::ChildProcess holder({(test::binary_dir() / "tests" / "db_lock_holder").string(), db, "8"}, out);
    // The holder's output must say locked before the timer starts; otherwise set_state could run
    // before the lock is taken and succeed.
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(out).find("locked") != std::string::npos; },
                                 std::chrono::seconds(10)));
    const auto start = std::chrono::steady_clock::now();
    try {
        set_state(db, "k", "during");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "database is locked");
        EXPECT_TRUE(e.operational());
    }
    // The refused write must have waited at least 4.5 seconds before giving up. The steady clock
    // keeps a change of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    // The holder must have exited before the store is read, or the read could meet the lock as
    // well.
    ASSERT_EQ(holder.wait(std::chrono::seconds(15)), 0);
    // The lock is gone with the other process; nothing was lost.
    EXPECT_EQ(get_state(db, "k"), "before");
    set_state(db, "k", "after");
    EXPECT_EQ(get_state(db, "k"), "after");
}

}  // namespace
}  // namespace ombrel
