/*
 * Checks the numbering of events: each one stored gets the next seq and a leaf, a hash over its
 * id, seq and columns that is kept as hex text. Tests write through log_event and store_pass, read
 * back in seq order, and compute the leaves again from the stored rows. An id is not used twice,
 * while a seq freed at the end is. The last tests cover a store made before the numbering and the
 * index that keeps seq unique.
 */
#include <gtest/gtest.h>
#include <set>

#include "ombrel_db.h"
#include "seal_leaf.h"
#include "sha256.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;

EventRecord event(const std::string& details) {
    EventRecord r;
    r.event_id = "4624";
    r.timestamp = "2025-03-14 09:26:53";
    r.source = "LinuxAudit";
    r.category = "Logon Success";
    r.details = details;
    return r;
}

class EventSeqTest : public ::testing::Test {
protected:
    void SetUp() override { init_db(db); }
    // The connection closes on return, so it holds no lock when the next store call opens its own.
    void exec(const std::string& sql) {
        Connection c(db);
        c.exec(sql);
    }
    // Every stored row: its seq must follow the previous one and its leaf
    // must recompute from the row as stored.
    void expect_contiguous_and_recomputing(std::int64_t expected_count) {
        const auto all = read_events_after_seq(db, 0, 1'000'000);
        ASSERT_EQ(static_cast<std::int64_t>(all.size()), expected_count);
        for (std::size_t i = 0; i < all.size(); ++i) {
            // seq and leaf are optional, and these two checks guard the dereferences below.
            ASSERT_EQ(all[i].seq, static_cast<std::int64_t>(i) + 1);
            ASSERT_TRUE(all[i].leaf.has_value());
            EXPECT_EQ(*all[i].leaf, to_hex(event_leaf(all[i].id, *all[i].seq, all[i].record))) << "seq " << i + 1;
        }
    }
    TempDir dir;
    std::string db = dir.str("root/ombrel_audit.db");
};

TEST_F(EventSeqTest, EveryWriteNumbersItsEventsWithoutGaps) {
    log_event(db, event("User: a"));
    store_pass(db, {event("User: b"), event("User: c")}, {{"bookmark_audit_log", "1"}});
    // A pass with state but no events uses no number, so the total is 1 + 2 + 0 + 1 = 4.
    store_pass(db, {}, {{"bookmark_audit_log", "2"}});
    log_event(db, event("User: d"));
    expect_contiguous_and_recomputing(4);
    EXPECT_EQ(last_event_seq(db), 4);
    // Reading starts after the given seq, so 2 returns numbers 3 and 4.
    const auto after_two = read_events_after_seq(db, 2, 10);
    ASSERT_EQ(after_two.size(), 2u);
    EXPECT_EQ(after_two[0].record.details, "User: c");
    EXPECT_EQ(after_two[1].record.details, "User: d");
    EXPECT_EQ(read_events_after_seq(db, 1, 1).size(), 1u);
    EXPECT_TRUE(read_events_after_seq(db, 4, 10).empty());
}

TEST_F(EventSeqTest, AFailedPassUsesNoNumber) {
    store_pass(db, {event("User: a")}, {});
    exec("ALTER TABLE service_state RENAME TO away");
    // The missing table makes the whole pass roll back, its number 2 included, and User: b gets 2
    // instead.
    EXPECT_THROW(store_pass(db, {event("User: lost")}, {{"k", "v"}}), DbError);
    exec("ALTER TABLE away RENAME TO service_state");
    store_pass(db, {event("User: b")}, {});
    expect_contiguous_and_recomputing(2);
}

TEST_F(EventSeqTest, IdsOfDeletedRowsAreNeverReused) {
    store_pass(db, {event("a"), event("b"), event("c")}, {});
    // Removes the row with id 3 and seq 3. The next event gets id 4, because AUTOINCREMENT does
    // not reuse ids, but seq 3, one above the highest left.
    exec("DELETE FROM audit_events WHERE seq = 3");
    log_event(db, event("d"));
    const auto all = read_events_after_seq(db, 0, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].id, 4);
    EXPECT_EQ(all[2].seq, 3);
    EXPECT_EQ(*all[2].leaf, to_hex(event_leaf(4, 3, all[2].record)));
}

TEST_F(EventSeqTest, LeafCoversEveryColumnAndTellsNullFromEmpty) {
    const EventRecord base = event("User: a");
    const std::string leaf = event_leaf(1, 1, base);
    EXPECT_EQ(leaf.size(), LEAF_SIZE);
    EXPECT_EQ(leaf, event_leaf(1, 1, base));
    // A set drops equal leaves, so any two variants that hash alike show up as a size below 20.
    std::set<std::string> leaves{leaf, event_leaf(2, 1, base), event_leaf(1, 2, base)};
    for (auto field : {&EventRecord::event_id, &EventRecord::timestamp, &EventRecord::source, &EventRecord::category,
                       &EventRecord::details, &EventRecord::hash}) {
        EventRecord changed = base;
        changed.*field = (base.*field).value_or("") + "x";
        leaves.insert(event_leaf(1, 1, changed));
        EventRecord nulled = base;
        nulled.*field = std::nullopt;
        leaves.insert(event_leaf(1, 1, nulled));
        EventRecord emptied = base;
        emptied.*field = std::string();
        if (base.*field != std::string())
            leaves.insert(event_leaf(1, 1, emptied));
    }
    // 3 + 6 changed + 6 nulled + 5 emptied (hash is already empty).
    EXPECT_EQ(leaves.size(), 20u);
    // Text moved between neighbouring fields gives another leaf.
    EventRecord shifted = base;
    // Source and category joined give the same text in both records, so a leaf over plainly joined
    // columns could not tell them apart.
    shifted.source = "LinuxAuditLogon Success";
    shifted.category = "";
    EventRecord joined = base;
    joined.source = "LinuxAudit";
    joined.category = "Logon Success";
    EXPECT_NE(event_leaf(1, 1, shifted), event_leaf(1, 1, joined));
    // Names and hashes of vault files stay apart.
    EXPECT_NE(vault_file_leaf("ab", "c"), vault_file_leaf("a", "bc"));
}

TEST(EventSeqMigration, AStoreMadeBeforeNumberingGetsItsRowsNumberedInIdOrder) {
    TempDir dir;
    const std::string db = dir.str("old.db");
    {
        Connection c(db);
        // The old layout has no seq or leaf. Rows go in as 7, 3, 12, so the numbers must follow
        // the id (3 gets 1, 7 gets 2, 12 gets 3) and not the order of insertion.
        c.exec(R"sql(
CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT, timestamp DATETIME,
    source TEXT, category TEXT, details TEXT, hash TEXT);
INSERT INTO audit_events (id, event_id, timestamp, details, hash) VALUES (7, '4624', '2025-01-01 00:00:00', 'x', '');
INSERT INTO audit_events (id, event_id, timestamp, details, hash) VALUES (3, '4625', '2025-01-01 00:00:01', NULL, '');
INSERT INTO audit_events (id, event_id, timestamp, details, hash) VALUES (12, '4647', '2025-01-01 00:00:02', 'z', '');
)sql");
    }
    init_db(db);
    auto all = read_events_after_seq(db, 0, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, 3);
    EXPECT_EQ(all[1].id, 7);
    EXPECT_EQ(all[2].id, 12);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].seq, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(*all[i].leaf, to_hex(event_leaf(all[i].id, *all[i].seq, all[i].record)));
    }
    // Once numbered, a later start leaves the rows as they are, and the next
    // event follows on.
    Connection(db).exec("UPDATE audit_events SET leaf = 'kept' WHERE id = 3");
    // The marker 'kept' is no real leaf, so a second init_db that hashed the rows again would
    // replace it.
    init_db(db);
    log_event(db, event("new"));
    all = read_events_after_seq(db, 0, 10);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].leaf, "kept");
    // One above the highest id, 12, while seq goes on from 3.
    EXPECT_EQ(all[3].id, 13);
    EXPECT_EQ(all[3].seq, 4);
}

TEST(EventSeqMigration, AFreshStoreHasTheUniqueSeqIndex) {
    TempDir dir;
    const std::string db = dir.str("new.db");
    init_db(db);
    log_event(db, event("a"));
    Connection c(db);
    // The store holds one row, so the UPDATE cannot cause a clash; the error has to come from
    // inserting a second row with seq 1.
    EXPECT_THROW(c.exec("UPDATE audit_events SET seq = 1; INSERT INTO audit_events (seq) VALUES (1)"), DbError);
}

}  // namespace
}  // namespace ombrel
