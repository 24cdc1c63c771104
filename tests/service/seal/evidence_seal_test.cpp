// The collector's sealing and the verifier, over real stores, vaults and seal
// folders in a temporary folder.
#include "evidence_seal.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "check_names.h"
#include "coverage_ledger.h"
#include "ombrel_db.h"
#include "seal_leaf.h"
#include "seal_verify.h"
#include "sha256.h"
#include "test_support.h"
#include "time_format.h"

namespace ombrel {
namespace {

using test::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Runs the collector's seal and the verifier against real files and checks that they agree. The
// SealTest fixture builds a data root and a seal folder, stores events, vault files and ledger
// rows, and calls seal_evidence() once per collector cycle; verify() then judges the result from
// the two folders alone. A fixed clock makes the signed times exact, and the recording anchor
// keeps the checkpoint lines that were sent out. Tamper tests start from a store that verifies
// intact, change one thing, and expect a finding that names it. Others cover upgrades, restarts,
// crashes and a verifier that lacks its inputs.
struct RecordingAnchor final : CheckpointAnchor {
    std::vector<std::string> lines;
    void send(const std::string& line) override { lines.push_back(line); }
};

EventRecord event(int n) {
    EventRecord r;
    r.event_id = "4624";
    // The minute is padded to two digits and wraps at 60, so event 5 is stamped 09:05:00 and event
    // 65 would be too. The user name carries the full number and keeps the details distinct.
    r.timestamp = "2025-03-14 09:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00";
    r.source = "LinuxAudit";
    r.category = "Logon Success";
    r.details = "User: user" + std::to_string(n) + " | Exe: /usr/sbin/sshd";
    return r;
}

// The helpers and fields are public because the tamper table's functions work on the fixture from
// outside it.
class SealTest : public ::testing::Test {
public:
    SealTest() { use_folder(dir); }
    // A fresh data root and seal folder in `folder`, and a collector's seal over them.
    void use_folder(const TempDir& folder) {
        // May be called again with another folder: config then points there and a new seal
        // replaces the old one, while the clock and the anchor carry on with what they hold.
        config.data_dir = folder.str("data");
        config.db_path = folder.str("data/ombrel_audit.db");
        config.vault_path = folder.str("data/Vault");
        config.log_dir = folder.str("data/Logs");
        config.seal_dir = folder.str("seal");
        fs::create_directories(config.vault_path);
        init_db(config.db_path);
        seal = make_seal();
    }
    // Assigning the result to seal stands for a restart of the collector: a new object over the
    // same folders, clock and anchor, knowing only what it finds on disk.
    std::unique_ptr<EvidenceSeal> make_seal() { return std::make_unique<EvidenceSeal>(config, clock, anchor); }
    // Both ends are included and the rows go in as one pass, so store(11, 20) adds ten events.
    void store(int from, int to) {
        std::vector<EventRecord> rows;
        for (int n = from; n <= to; ++n)
            rows.push_back(event(n));
        store_pass(config.db_path, rows, {});
    }
    // A vault file saved by the rotation: file, hash row, seal entry.
    void save_vault_file(const std::string& name, const std::string& content) {
        test::write_file(fs::path(config.vault_path) / name, content);
        // The hash is taken from the file as written, so the file, the health row and the seal
        // entry agree until a test changes one of them.
        const std::string hash = sha256_file_hex(config.vault_path + "/" + name);
        update_health_check(config.db_path, "Vault: " + name, "ARCHIVED", "Hash: " + hash, clock->now());
        append_vault_entry(config.seal_dir, {name, hash});
    }
    // The ledger findings of one cycle: closed entries, ongoing ones and the
    // ongoing kinds that ended.
    void ledger(std::vector<LedgerEntry> closed, std::vector<LedgerEntry> ongoing = {},
                std::vector<std::pair<std::string, std::string>> close = {}) {
        LedgerWrite w;
        w.entries = std::move(closed);
        w.ongoing = std::move(ongoing);
        w.close = std::move(close);
        record_ledger(config.db_path, w);
    }
    // Works through a connection of its own, closed on return, so the change reaches the store
    // without the collector taking part. The text may hold several statements.
    void sql(const std::string& text) {
        Connection c(config.db_path);
        c.exec(text);
    }
    // Gets the two folders and nothing of the collector's state, and reads them anew on each call,
    // so it can be used before and after a change.
    SealVerification verify() { return verify_seal({config.data_dir, config.seal_dir}, {2, {}}); }
    HealthCheckRow seal_row() {
        for (const auto& row : get_health_checks(config.db_path))
            if (row.check_name == CHECK_EVIDENCE_SEAL)
                return row;
        // An empty row when no cycle has written one yet; a comparison with PASS or FAIL then
        // simply fails.
        return {};
    }
    // A sealed store of 30 events and two vault files, sealed over three cycles.
    void make_sealed_store() {
        // The clock moves a minute between cycles, so the three checkpoints are signed at 10:00,
        // 10:01 and 10:02, over 10, 20 and 30 events and 0, 1 and 2 vault files.
        store(1, 10);
        seal->seal_evidence();
        store(11, 20);
        save_vault_file("20250314_101500_audit.log", "type=LOGIN msg=audit(1.0:1): one\n");
        clock->advance(std::chrono::minutes(1));
        seal->seal_evidence();
        store(21, 30);
        save_vault_file("20250315_101500_audit.log", "type=LOGIN msg=audit(2.0:2): two\n");
        clock->advance(std::chrono::minutes(1));
        seal->seal_evidence();
    }

    TempDir dir;
    ServiceConfig config;
    // Stands still unless a test advances it, which is what lets tests compare whole messages with
    // times in them.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(from_local_fields(2025, 3, 14, 10, 0, 0));
    std::shared_ptr<RecordingAnchor> anchor = std::make_shared<RecordingAnchor>();
    // Declared last, so it is destroyed first, before the temporary folder it works in goes away.
    std::unique_ptr<EvidenceSeal> seal;
};

TEST_F(SealTest, ASealedStoreVerifiesIntactAndEachCheckpointReachesTheAnchor) {
    make_sealed_store();
    const auto v = verify();
    ASSERT_EQ(v.verdict, SealVerdict::Intact) << ::testing::PrintToString(v.lines());
    EXPECT_EQ(v.exit_code(), 0);
    EXPECT_EQ(v.lines(),
              (std::vector<std::string>{"Intact: 30 events and 2 vault files, sealed up to 2025-03-14 10:02:00"}));
    // Opening is the first checkpoint and closing the last. Asserted because both are dereferenced
    // below.
    ASSERT_TRUE(v.opening && v.closing);
    EXPECT_EQ(v.opening->time, "2025-03-14 10:00:00");
    EXPECT_EQ(v.closing->events, 30);
    EXPECT_EQ(v.closing->vault_entries, 2);
    // One checkpoint per cycle that stored something, each sent to the anchor.
    const auto log = test::read_lines(config.seal_dir + "/checkpoints.log");
    ASSERT_EQ(log.size(), 3u);
    // Compares whole lines, so the anchor must have received the same text as the log, in the same
    // order and without repeats.
    EXPECT_EQ(anchor->lines, log);
    EXPECT_EQ(seal_row().status, "PASS");
    EXPECT_EQ(seal_row().details, "Intact through event 30 (sealed 2025-03-14 10:02:00)");
    // The key folder: the private key for its owner only, the rest readable by all.
    auto mode = [](const std::string& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(config.seal_dir + "/private"), fs::perms(0700));
    EXPECT_EQ(mode(config.seal_dir + "/private/signing.key"), fs::perms(0600));
    EXPECT_EQ(mode(config.seal_dir + "/public.key"), fs::perms(0644));
    EXPECT_EQ(mode(config.seal_dir + "/checkpoints.log"), fs::perms(0644));
    // The data root holds a second copy of the public key, which must match the one in the seal
    // folder.
    EXPECT_EQ(test::read_file(config.seal_dir + "/public.key"), test::read_file(config.data_dir + "/seal_public.key"));
}

TEST_F(SealTest, QuietCyclesSignNothingUntilADayHasPassedAndEveryStartSignsOnce) {
    store(1, 3);
    seal->seal_evidence();
    // Nothing was stored since the last call, so the count stays at one, and it still does 23
    // hours later.
    seal->seal_evidence();
    clock->advance(std::chrono::hours(23));
    seal->seal_evidence();
    EXPECT_EQ(anchor->lines.size(), 1u);
    // The 24th hour since the last signature: now a checkpoint is due although there is nothing
    // new to cover.
    clock->advance(std::chrono::hours(1));
    seal->seal_evidence();
    EXPECT_EQ(anchor->lines.size(), 2u);
    seal = make_seal();  // a restart
    // No time has passed and nothing was stored, so this third checkpoint comes from the restart
    // alone.
    seal->seal_evidence();
    EXPECT_EQ(anchor->lines.size(), 3u);
    EXPECT_EQ(verify().verdict, SealVerdict::Intact)
        << ::testing::PrintToString(verify().lines()) << ::testing::PrintToString(anchor->lines);
}

TEST_F(SealTest, AStoreMadeBeforeSealingIsSealedFromItsRowsAtTheFirstStart) {
    store(1, 5);
    test::write_file(fs::path(config.vault_path) / "old_audit.log", "old\n");
    // Writes the hash row but no seal entry, unlike save_vault_file. The first cycle has to pick
    // the file up from the store.
    update_health_check(config.db_path, "Vault: old_audit.log", "ARCHIVED",
                        "Hash: " + sha256_file_hex(config.vault_path + "/old_audit.log"), clock->now());
    clock->advance(std::chrono::hours(2));
    seal->seal_evidence();
    const auto v = verify();
    ASSERT_EQ(v.verdict, SealVerdict::Intact) << ::testing::PrintToString(v.lines());
    EXPECT_EQ(v.events, 5);
    EXPECT_EQ(v.vault_files, 1);
    // The opening time is when sealing began, two hours after the fixture's 10:00, not the time of
    // the older rows.
    EXPECT_EQ(v.opening->time, "2025-03-14 12:00:00");
}

// Start and end are the same moment. The source is fixed as audit.log, the name the tests use
// again when they close an ongoing entry.
LedgerEntry gap(const char* kind, const std::string& at, std::optional<std::int64_t> count = {}) {
    return LedgerEntry{kind, "audit.log", at, at, count, std::string(kind) + " at " + at, false};
}

// A store and seal folder as an older collector left them: checkpoints of
// the first form (no ledger fields) and a ledger table without seq or leaf.
TEST_F(SealTest, AnOlderStoreAndSealAreUpgradedAndItsLedgerRowsSealedOnce) {
    store(1, 10);
    seal->seal_evidence();
    store(11, 20);
    clock->advance(std::chrono::minutes(1));
    seal->seal_evidence();
    // The old checkpoints have to be signed with the folder's own key, or the verifier would
    // reject them for their signature.
    const auto key = signing_key_from_secret(*read_key_file(config.seal_dir + "/private/signing.key", 64));
    ASSERT_TRUE(key);
    std::string log;
    std::string prev = chain_start();
    // The store keeps its own copy of the checkpoints. Both copies are rebuilt in the loop,
    // because they have to agree.
    sql("DELETE FROM seal_checkpoints");
    for (const auto& line : test::read_lines(config.seal_dir + "/checkpoints.log")) {
        auto cp = *Checkpoint::parse(line);
        cp.version = 1;
        cp.ledger_head = chain_start();
        // Each link covers the checkpoint before it. Once the first is rewritten, the old link in
        // the second no longer fits, so prev must be set before signing and the new link taken
        // afterwards.
        cp.prev = prev;
        sign_checkpoint(cp, *key);
        Connection c(config.db_path);
        store_checkpoint(c, cp);
        log += cp.line() + "\n";
        prev = checkpoint_link(cp);
    }
    // Checks the fixture itself: a search limited to position 0 makes this a test of how the text
    // begins, so the log really has the older form.
    ASSERT_EQ(log.rfind("ombrel-checkpoint v1 n=1 events=10 ", 0), 0u) << log;
    test::write_file(config.seal_dir + "/checkpoints.log", log);
    sql("DROP TABLE coverage_ledger; "
        "CREATE TABLE coverage_ledger (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, source TEXT NOT "
        "NULL, start_time TEXT NOT NULL, end_time TEXT NOT NULL, count INTEGER, detail TEXT NOT NULL, open INTEGER "
        "NOT NULL DEFAULT 0); "
        "INSERT INTO coverage_ledger (kind, source, start_time, end_time, count, detail, open) VALUES "
        "('Clock changed', 'clock', '2025-03-14 09:00:00', '2025-03-14 09:00:00', NULL, 'moved', 0), "
        "('Source unreadable', 'audit.log', '2025-03-14 09:01:00', '2025-03-14 09:02:00', NULL, 'gone', 1), "
        "('Audit records lost by the kernel', 'kernel', '2025-03-14 09:03:00', '2025-03-14 09:03:00', 25, 'r', 0)");
    ASSERT_EQ(verify().verdict, SealVerdict::Intact) << ::testing::PrintToString(verify().lines());
    // The table holds three rows, but checkpoints of the first form say nothing about the ledger,
    // so none counts as sealed.
    EXPECT_EQ(verify().closing->ledger_rows, 0);

    // The next start: the closed rows numbered in id order, the open one not.
    init_db(config.db_path);
    // Run twice on purpose: a second start must leave the numbers from the first as they are.
    init_db(config.db_path);
    {
        Connection c(config.db_path);
        const auto rows = c.query("SELECT id, seq FROM coverage_ledger ORDER BY id");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].at("seq"), "1");
        // Still open, so its end may yet change; it gets a number only when it is closed.
        EXPECT_EQ(rows[1].at("seq"), std::nullopt);
        EXPECT_EQ(rows[2].at("seq"), "2");
    }
    seal = make_seal();
    clock->advance(std::chrono::minutes(1));
    seal->seal_evidence();
    auto v = verify();
    ASSERT_EQ(v.verdict, SealVerdict::Intact) << ::testing::PrintToString(v.lines());
    EXPECT_EQ(v.closing->version, 2);
    EXPECT_EQ(v.closing->ledger_rows, 2);
    // The log now mixes both forms: the old checkpoints stay as signed and the new one continues
    // their chain.
    EXPECT_EQ(v.opening->version, 1);
    // One leaf of 32 bytes for each of the two closed rows, so 64 bytes; the rows were not added
    // again on the second start.
    EXPECT_EQ(fs::file_size(config.seal_dir + "/ledger-leaves.bin"), 2u * 32u);

    // Closing the open row seals it next; editing it afterwards is found.
    ledger({}, {}, {{GAP_SOURCE_UNREADABLE, "audit.log"}});
    // The row with id 2 becomes seq 3, because numbers follow the order of closing and not the
    // order of insertion.
    seal->seal_evidence();
    ASSERT_EQ(verify().closing->ledger_rows, 3);
    ASSERT_EQ(verify().verdict, SealVerdict::Intact) << ::testing::PrintToString(verify().lines());
    sql("UPDATE coverage_ledger SET end_time = '2025-03-14 09:01:30' WHERE seq = 3");
    v = verify();
    EXPECT_EQ(v.exit_code(), 1);
    EXPECT_THAT(::testing::PrintToString(v.lines()), HasSubstr("ledger row seq 3 has been changed"));
}

// A member of the group may write in the data root before the first start:
// a link planted at the key copy's path must not lead the root collector to
// write (or open up) the file it points to.
TEST_F(SealTest, ALinkPlantedAtTheKeyCopyIsReplacedAndItsTargetUntouched) {
    const fs::path target = dir.path() / "root-only.txt";
    test::write_file(target, "secret\n");
    fs::permissions(target, fs::perms(0600));
    const fs::path copy = fs::path(config.data_dir) / "seal_public.key";
    // Planted before the first seal_evidence() call, which is when the copy gets written.
    fs::create_symlink(target, copy);
    store(1, 3);
    seal->seal_evidence();
    EXPECT_EQ(test::read_file(target), "secret\n");
    // A write through the link would have changed the text, and setting the copy's mode through it
    // would have opened the file to others, so both are checked.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
    // Comes before the mode check because fs::status follows links and would otherwise report on
    // the target.
    ASSERT_FALSE(fs::is_symlink(copy));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(test::read_file(copy), test::read_file(config.seal_dir + "/public.key"));
    EXPECT_EQ(verify().verdict, SealVerdict::Intact) << ::testing::PrintToString(verify().lines());
}

struct Tamper {
    const char* name;
    // Runs after the store has been found intact, and may use the fixture's helpers, config and
    // folders.
    std::function<void(SealTest&)> apply;
    const char* finding;  // a line must contain this
};

// The parameter is an index into tampers().
class SealTamperTest : public SealTest, public ::testing::WithParamInterface<int> {};

const std::vector<Tamper>& tampers() {
    // The row numbers and file names depend on the store built in the test body below: 30 events
    // and 4 closed ledger rows over three cycles, two vault files, and a copy of the store from
    // the first cycle. Change that setup and these entries together.
    static const std::vector<Tamper> table = {
        {"delete the first row", [](SealTest& t) { t.sql("DELETE FROM audit_events WHERE seq = 1"); },
         "event seq 1 is missing"},
        {"delete a middle row", [](SealTest& t) { t.sql("DELETE FROM audit_events WHERE seq = 15"); },
         "event seq 15 is missing"},
        {"delete the last row", [](SealTest& t) { t.sql("DELETE FROM audit_events WHERE seq = 30"); },
         "events after seq 29 are missing"},
        {"alter one field", [](SealTest& t) { t.sql("UPDATE audit_events SET details = 'User: bob' WHERE seq = 12"); },
         "event seq 12 has been changed"},
        {"alter a field and its leaf",
         [](SealTest& t) {
             t.sql("UPDATE audit_events SET details = 'User: bob' WHERE seq = 12");
             Connection c(t.config.db_path);
             // One row after seq 11, which is seq 12 with its new details. The leaf computed from
             // it makes the row consistent in itself, so only the leaf kept in the seal folder can
             // give the change away.
             auto row = read_events_after_seq(c, 11, 1).front();
             c.execute("UPDATE audit_events SET leaf = ? WHERE seq = 12", {to_hex(event_leaf(row.id, 12, row.record))});
         },
         "event seq 12 has been changed"},
        {"swap two rows' contents",
         [](SealTest& t) {
             // 9 - seq maps 4 to 5 and 5 to 4. The temporary table keeps the old values, so the
             // second row updated does not read what the first has just received. Both rows still
             // exist, so the finding names the first and counts two.
             t.sql(
                 "CREATE TEMP TABLE pair AS SELECT seq, details FROM audit_events WHERE seq IN (4, 5); "
                 "UPDATE audit_events SET details = (SELECT details FROM pair WHERE pair.seq = 9 - audit_events.seq) "
                 "WHERE seq IN (4, 5)");
         },
         "event seq 4 has been changed (2 events changed in all)"},
        {"delete the last rows and lower sqlite_sequence",
         [](SealTest& t) {
             // sqlite_sequence is SQLite's own record of the highest number handed out. Lowered to
             // 25, the store no longer shows that it ever held more, and only the seal still knows
             // of 30.
             t.sql(
                 "DELETE FROM audit_events WHERE seq > 25; "
                 "UPDATE sqlite_sequence SET seq = 25 WHERE name = 'audit_events'");
         },
         "events after seq 25 are missing"},
        {"replace a vault file and its hash row",
         [](SealTest& t) {
             // The new file and its health row agree with each other; the difference shows only
             // against the hash in the seal's vault entry.
             test::write_file(fs::path(t.config.vault_path) / "20250314_101500_audit.log", "forged\n");
             update_health_check(t.config.db_path, "Vault: 20250314_101500_audit.log", "ARCHIVED",
                                 "Hash: " + sha256_file_hex(t.config.vault_path + "/20250314_101500_audit.log"));
         },
         "vault file 20250314_101500_audit.log has been changed"},
        {"plant a vault file",
         [](SealTest& t) { test::write_file(fs::path(t.config.vault_path) / "20250316_000000_audit.log", "x\n"); },
         "vault file 20250316_000000_audit.log is not in the seal"},
        {"remove a vault file and its row",
         [](SealTest& t) {
             // With the row gone too, the store has no trace of the file, and the seal entry alone
             // tells that it existed.
             fs::remove(fs::path(t.config.vault_path) / "20250315_101500_audit.log");
             t.sql("DELETE FROM system_health WHERE check_name = 'Vault: 20250315_101500_audit.log'");
         },
         "vault file 20250315_101500_audit.log is missing"},
        {"roll the store back to an earlier copy",
         [](SealTest& t) {
             // The copy was taken after the first cycle, when the store held 10 events. It is
             // consistent in itself but older than the last checkpoint.
             fs::copy_file(t.dir.str("early.db"), t.config.db_path, fs::copy_options::overwrite_existing);
         },
         "events after seq 10 are missing"},
        {"delete the store's checkpoint rows", [](SealTest& t) { t.sql("DELETE FROM seal_checkpoints"); },
         "checkpoint 1 is missing from the store"},
        {"replace the public key copy",
         [](SealTest& t) {
             // A well-formed key from another pair, so the copy can be read but does not match the
             // one in the seal folder.
             test::write_file(fs::path(t.config.data_dir) / "seal_public.key",
                              to_hex(make_signing_key().public_key) + "\n");
         },
         "the public key copy in the data root differs"},
        {"insert a row of one's own",
         [](SealTest& t) {
             // Leaves seq empty, as a writer that goes round store_pass would.
             t.sql("INSERT INTO audit_events (event_id, timestamp) VALUES ('4624', '2025-03-14 09:00:00')");
         },
         "has no seq"},
        {"alter a ledger row", [](SealTest& t) { t.sql("UPDATE coverage_ledger SET count = 3 WHERE seq = 1"); },
         "ledger row seq 1 has been changed"},
        {"alter a ledger row and its leaf",
         [](SealTest& t) {
             t.sql("UPDATE coverage_ledger SET detail = 'nothing happened' WHERE seq = 2");
             Connection c(t.config.db_path);
             // Reads the altered row back and stores the leaf that fits it, as in the event case
             // above, so the comparison has to be with the sealed leaf.
             const auto row = *ledger_row_at_seq(c, 2);
             c.execute("UPDATE coverage_ledger SET leaf = ? WHERE seq = 2",
                       {to_hex(ledger_leaf(row.id, 2, row.entry))});
         },
         "ledger row seq 2 has been changed"},
        {"delete a ledger row", [](SealTest& t) { t.sql("DELETE FROM coverage_ledger WHERE seq = 2"); },
         "ledger row seq 2 is missing"},
        {"delete the last ledger row", [](SealTest& t) { t.sql("DELETE FROM coverage_ledger WHERE seq = 4"); },
         "ledger rows after seq 3 are missing"},
        {"reopen a sealed ledger row", [](SealTest& t) { t.sql("UPDATE coverage_ledger SET open = 1 WHERE seq = 3"); },
         "ledger row seq 3 has been changed"},
        {"insert a closed ledger row of one's own",
         [](SealTest& t) {
             // An open row may lack a seq, a closed one may not; the zero in the last column is
             // what makes this a finding.
             t.sql(
                 "INSERT INTO coverage_ledger (kind, source, start_time, end_time, detail, open) VALUES "
                 "('Clock changed', 'clock', '2025-03-14 09:00:00', '2025-03-14 09:00:00', 'x', 0)");
         },
         "is closed but has no seq"},
        {"drop the ledger", [](SealTest& t) { t.sql("DROP TABLE coverage_ledger"); },
         "ledger rows after seq 0 are missing"},
    };
    return table;
}

TEST_P(SealTamperTest, IsFoundByTheVerifierAndByTheNextCycle) {
    const Tamper& t = tampers()[static_cast<std::size_t>(GetParam())];
    // Ledger rows sealed over the same cycles: seq 1 closed at once, seq 2
    // open over a cycle, seq 3 and 4 closed; one row still open at the end.
    store(1, 10);
    ledger({gap(GAP_KERNEL_LOST, "2025-03-14 09:00:05", 25)}, {gap(GAP_SOURCE_UNREADABLE, "2025-03-14 09:00:10")});
    seal->seal_evidence();
    // The earlier copy that the roll-back case puts back.
    fs::copy_file(config.db_path, dir.str("early.db"));
    store(11, 20);
    ledger({gap(GAP_CLOCK_CHANGED, "2025-03-14 09:01:00")}, {}, {{GAP_SOURCE_UNREADABLE, "audit.log"}});
    save_vault_file("20250314_101500_audit.log", "one\n");
    seal->seal_evidence();
    store(21, 30);
    ledger({gap(GAP_FOREIGN_CLEAR, "2025-03-14 09:02:00")});
    save_vault_file("20250315_101500_audit.log", "two\n");
    seal->seal_evidence();
    // Written after the last cycle, so this open row stays outside the seal.
    ledger({}, {gap(GAP_LINES_NOT_UNDERSTOOD, "2025-03-14 09:03:00", 2)});
    ASSERT_EQ(verify().verdict, SealVerdict::Intact) << ::testing::PrintToString(verify().lines());
    // Five counts the open row as well, while the closing checkpoint below covers the four closed
    // ones.
    EXPECT_EQ(verify().ledger_rows, 5);
    EXPECT_EQ(verify().closing->ledger_rows, 4);

    t.apply(*this);
    const auto v = verify();
    EXPECT_EQ(v.exit_code(), 1) << t.name << ": " << ::testing::PrintToString(v.lines());
    // Guards front() on the next line, which needs at least one line.
    ASSERT_FALSE(v.lines().empty());
    EXPECT_THAT(v.lines().front(), ::testing::StartsWith("TAMPERED: "));
    // One change can lead to several findings, so the expected one may stand on any line, not just
    // the first.
    bool named = false;
    for (const auto& line : v.lines())
        named = named || line.find(t.finding) != std::string::npos;
    EXPECT_TRUE(named) << t.name << ": " << ::testing::PrintToString(v.lines());
}

// The upper end is the table's size and is itself left out, so a new entry in tampers() becomes a
// test without a change here.
INSTANTIATE_TEST_SUITE_P(EveryTamper, SealTamperTest, ::testing::Range(0, static_cast<int>(tampers().size())),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must differ: "alter one field" becomes
                             // alter_one_field. The cast to unsigned char is needed because
                             // isalnum is undefined for negative values.
                             std::string n = tampers()[static_cast<std::size_t>(info.param)].name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(SealTest, TheNextCycleFailsItsHealthRowOnTheTamperItCanSeeCheaply) {
    // The functions hold the fixture by reference and read config when called, so they act on the
    // folder set up for the current case, not the one in use when the table was built.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { sql("DELETE FROM audit_events WHERE seq = 30"); }, "events after seq 29 are missing"},
        {[&] { sql("UPDATE audit_events SET details = 'x' WHERE seq = 30"); }, "event seq 30 has been changed"},
        {[&] { sql("DELETE FROM seal_checkpoints"); }, "checkpoint rows are missing"},
        {[&] { test::write_file(fs::path(config.vault_path) / "planted.log", "x"); },
         "vault file planted.log is not in the seal"},
        {[&] { fs::remove(config.data_dir + "/seal_public.key"); }, "public key copy"},
        {[&] { sql("UPDATE coverage_ledger SET detail = 'x' WHERE seq = 2"); }, "ledger row seq 2 has been changed"},
        {[&] { sql("DELETE FROM coverage_ledger WHERE seq = 2"); }, "ledger rows after seq 1 are missing"},
    };
    for (const auto& [apply, finding] : cases) {
        // A new folder for each case, so one case's damage cannot account for the next one's
        // failure.
        TempDir fresh;
        use_folder(fresh);
        store(1, 30);
        // Two closed rows. The ledger cases touch seq 2 and the event cases seq 30, in both tables
        // the last row sealed.
        ledger({gap(GAP_KERNEL_LOST, "2025-03-14 09:00:05", 25), gap(GAP_CLOCK_CHANGED, "2025-03-14 09:01:00")});
        seal->seal_evidence();
        // Shows that the row was good before the change, so the FAIL below comes from the change
        // alone.
        ASSERT_EQ(seal_row().status, "PASS");
        apply();
        // The second cycle has nothing new to store; it must still check what was sealed before
        // and rewrite the health row.
        seal->seal_evidence();
        EXPECT_EQ(seal_row().status, "FAIL") << finding;
        EXPECT_THAT(seal_row().details, HasSubstr(finding));
    }
}

TEST_F(SealTest, WhatACrashLeavesHalfWrittenIsNoFalseAlarmAndIsRepaired) {
    make_sealed_store();
    // Stored but not yet sealed, a leaf cut short, a checkpoint line cut short.
    store(31, 35);
    // A leaf takes 32 bytes, so 7 more leave the file at 30 * 32 + 7 = 967 bytes, an incomplete
    // last leaf.
    test::append_file(config.seal_dir + "/event-leaves.bin", std::string(7, 'x'));
    // Has no line end, which marks it as an unfinished write and not as a damaged checkpoint.
    test::append_file(config.seal_dir + "/checkpoints.log", "ombrel-checkpoint v1 n=4 ev");
    // The verifier must accept the half-written state as it stands, before any restart has
    // repaired it.
    EXPECT_EQ(verify().verdict, SealVerdict::Intact) << ::testing::PrintToString(verify().lines());
    seal = make_seal();
    seal->seal_evidence();
    auto v = verify();
    ASSERT_EQ(v.verdict, SealVerdict::Intact) << ::testing::PrintToString(v.lines());
    EXPECT_EQ(v.closing->events, 35);
    // 1120 bytes: the 7 stray ones are gone and the five new leaves follow directly on the 30 old
    // ones.
    EXPECT_EQ(fs::file_size(config.seal_dir + "/event-leaves.bin"), 35u * 32u);

    // A checkpoint in the store that the log never got: pending, then appended.
    const auto lines = test::read_lines(config.seal_dir + "/checkpoints.log");
    const std::string last = lines.back();
    // Cuts off the last line and its line end, hence the extra one.
    fs::resize_file(config.seal_dir + "/checkpoints.log",
                    fs::file_size(config.seal_dir + "/checkpoints.log") - last.size() - 1);
    EXPECT_EQ(verify().verdict, SealVerdict::Intact) << ::testing::PrintToString(verify().lines());
    seal = make_seal();
    seal->seal_evidence();
    // Looked up by position, because the restart signs a checkpoint of its own after it. The
    // missing line has to come back exactly as it was, taken from the store and not signed anew.
    EXPECT_EQ(test::read_lines(config.seal_dir + "/checkpoints.log").at(lines.size() - 1), last);
    EXPECT_EQ(verify().verdict, SealVerdict::Intact);
}

TEST_F(SealTest, CouldNotVerifyWithoutKeyOrStoreOrAnyCheckpoint) {
    // No cycle has run yet, so there is no key. Exit code 2 keeps "cannot tell" apart from 0 for
    // intact and 1 for tampered.
    EXPECT_EQ(verify().exit_code(), 2);
    EXPECT_THAT(verify().lines().front(), HasSubstr("Could not verify: no public key"));
    store(1, 3);
    seal->seal_evidence();
    // The key and the checkpoints remain, so this time the missing store is the reason reported.
    fs::remove(config.db_path);
    EXPECT_EQ(verify().exit_code(), 2);
    EXPECT_THAT(verify().lines().front(), HasSubstr("the store cannot be read"));
}

TEST_F(SealTest, AForgedCheckpointLineFailsItsSignature) {
    make_sealed_store();
    auto lines = test::read_lines(config.seal_dir + "/checkpoints.log");
    auto cp = *Checkpoint::parse(lines[1]);
    // Checkpoint 2 was signed over 20 events. The line is written again with 9 and the old
    // signature, so it still parses but no longer matches what was signed.
    cp.events = 9;
    lines[1] = cp.line();
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    test::write_file(config.seal_dir + "/checkpoints.log", text);
    const auto v = verify();
    EXPECT_EQ(v.exit_code(), 1);
    EXPECT_THAT(v.lines().front(), HasSubstr("checkpoint 2 of the checkpoint log: its signature does not hold"));
}

TEST(SealFiles, VaultHashesOnSeveralThreadsMatchOneThread) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) {
        paths.push_back(dir.str("f" + std::to_string(i)));
        // Sizes run from 0 to 55000 bytes, so the files take unequal time and threads may finish
        // out of order; the empty file is covered too.
        test::write_file(paths.back(), std::string(static_cast<std::size_t>(i) * 5000, static_cast<char>('a' + i)));
    }
    paths.push_back(dir.str("absent"));
    const auto one = hash_files(paths, 1);
    // Results must stand in the order of the paths, however the work was divided.
    EXPECT_EQ(hash_files(paths, 4), one);
    EXPECT_EQ(one[0], sha256_file_hex(paths[0]));
    // A file that cannot be read gives an empty result in its own place, and the other hashes are
    // still returned.
    EXPECT_FALSE(one.back().has_value());
}

}  // namespace
}  // namespace ombrel
