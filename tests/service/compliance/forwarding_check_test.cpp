/*
 * Tests how the lag of the log forwarder becomes a health row and a ledger entry. The first test
 * feeds hand-made inputs straight to forwarding_verdict. The fixture's tests run the whole pass of
 * checks: they store events, move the forwarder's cursor in its own store, run the checks and read
 * back the row and the ledger. The settings file has to be written before the run, since without
 * it there is no forwarding row.
 */
#include "forwarding_check.h"

#include <gtest/gtest.h>

#include "check_names.h"
#include "compliance_test_host.h"
#include "coverage_ledger.h"
#include "cursor_store.h"
#include "time_format.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

TEST(ForwardingVerdict, LagInEventsAndTime) {
    // One instant serves the inputs, the expected texts and the verdict itself, so the seconds in
    // the texts come out exact however slowly the test runs.
    const TimePoint now = std::chrono::system_clock::now();
    const auto ago = [&](std::chrono::seconds s) { return format_local_datetime(now - s); };
    struct Case {
        const char* label;
        ForwardingInputs in;
        std::string status;
        std::string details;
        bool stalled;
    };
    const std::string d = "relp://logs:2514";
    // The inputs are the destination, the last stored and last forwarded event, the time of the
    // oldest waiting event, the start of the outage, the stall limit in seconds and optionally the
    // dead letters. With 40 stored and 30 forwarded, 10 wait: 5 s of lag still passes, 120 s
    // warns. An outage of 100 s is under the limit of 300, one of 400 s is over it and stalls,
    // although its oldest event has waited only 30 s.
    const std::vector<Case> cases = {
        {"caught up", {d, 40, 40, "", "", 300}, "PASS", "All 40 events forwarded to relp://logs:2514.", false},
        {"a cycle behind",
         {d, 40, 30, ago(5s), "", 300},
         "PASS",
         "10 events (5 s) on their way to relp://logs:2514.",
         false},
        {"behind for minutes",
         {d, 40, 30, ago(120s), "", 300},
         "WARNING",
         "10 events (120 s) not yet forwarded to relp://logs:2514.",
         false},
        {"unreachable, not yet stalled",
         {d, 40, 0, ago(90s), ago(100s), 300},
         "WARNING",
         "40 events (90 s) not yet forwarded to relp://logs:2514; unreachable since " + ago(100s) + ".",
         false},
        {"stalled",
         {d, 40, 0, ago(30s), ago(400s), 300},
         "WARNING",
         "40 events (30 s) not yet forwarded to relp://logs:2514; unreachable since " + ago(400s) + ".",
         true},
        {"dead letters",
         {d, 40, 40, "", "", 300, 2},
         "WARNING",
         "All 40 events forwarded to relp://logs:2514. 2 records kept as dead letters in the forwarder's store.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ForwardingVerdict v = forwarding_verdict(c.in, now);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.details, c.details);
        // An ASSERT, because the block below dereferences the entry.
        ASSERT_EQ(v.stalled.has_value(), c.stalled);
        if (c.stalled) {
            EXPECT_EQ(v.stalled->kind, GAP_FORWARDING_STALLED);
            EXPECT_EQ(v.stalled->source, d);
            // The entry starts when the destination went down, not when the oldest waiting event
            // was stored.
            EXPECT_EQ(v.stalled->start, c.in.down_since);
            EXPECT_EQ(v.stalled->detail, "40 events waiting");
            EXPECT_TRUE(v.stalled->open);
        }
    }
}

// Scripts healthy tools for the other checks, so a pass runs to its end and only the forwarding
// parts differ between tests.
class ForwardingCheck : public ::testing::Test {
protected:
    void SetUp() override { host_.script_healthy_linux(); }
    // Stores n events in a single pass, all dated ten minutes back. In a fresh store they count
    // from 1, so a cursor at 2 of 5 leaves three waiting.
    void store(int n) {
        std::vector<EventRecord> events;
        for (int i = 0; i < n; ++i) {
            EventRecord r;
            r.event_id = "4624";
            r.timestamp = format_local_datetime(std::chrono::system_clock::now() - 10min);
            r.details = "User: alice";
            events.push_back(r);
        }
        store_pass(host_.db(), events, {});
    }
    std::vector<LedgerEntry> stalled_entries() {
        std::vector<LedgerEntry> out;
        // The bounds sort as text before and after any date with a four-digit year, so the whole
        // ledger is read.
        for (const auto& e : ledger_entries(host_.db(), "0000", "9999"))
            if (e.kind == GAP_FORWARDING_STALLED)
                out.push_back(e);
        return out;
    }
    ComplianceHost host_{Platform::Linux};
    const std::string destination_ = "relp://127.0.0.1:2514";
};

// Without a settings file the check leaves no row at all, not even a PASS. The second expectation
// rules out that the pass simply ended early.
TEST_F(ForwardingCheck, NoRowWithoutForwarding) {
    store(3);
    host_.health_checks().perform_system_checks();
    EXPECT_FALSE(host_.row(CHECK_FORWARDING));
    EXPECT_TRUE(host_.row(CHECK_LOG_CONTINUITY)) << "the other checks ran";
}

TEST_F(ForwardingCheck, StalledDestinationWarnsAndOpensALedgerEntryUntilItAnswers) {
    write_file(host_.forwarding_settings_path(),
               "destination = " + destination_ + "\nca_file = /ca.pem\nstall_after = 60\n");
    store(5);
    // Opened on the same state folder that the host hands to the checks, so each change made here
    // is seen by the next run.
    forward::CursorStore cursor(forward::cursor_store_path(host_.forwarding_state_dir()));
    cursor.advance(destination_, 2);
    // Marks the outage as starting now. The block below moves its start back five minutes, which
    // puts it past the 60 s of stall_after without any waiting.
    cursor.mark_down(destination_);
    {
        Connection c(cursor.path());
        c.execute("UPDATE forward_cursor SET down_since = ?",
                  {format_local_datetime(std::chrono::system_clock::now() - 5min)});
    }
    host_.health_checks().perform_system_checks();
    const auto row = host_.row(CHECK_FORWARDING);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->first, "WARNING");
    // The oldest waiting event was stored ten minutes ago (to the second).
    EXPECT_TRUE(row->second.rfind("3 events (599 s) not yet forwarded to " + destination_, 0) == 0 ||
                row->second.rfind("3 events (600 s) not yet forwarded to " + destination_, 0) == 0)
        << row->second;
    EXPECT_NE(row->second.find("; unreachable since "), std::string::npos) << row->second;
    auto stalled = stalled_entries();
    ASSERT_EQ(stalled.size(), 1u);
    EXPECT_TRUE(stalled[0].open);
    EXPECT_EQ(stalled[0].source, destination_);

    // The second run must recognise the open entry and not add another.
    host_.health_checks().perform_system_checks();
    EXPECT_EQ(stalled_entries().size(), 1u) << "one entry for the whole outage";

    // Progress of the cursor also ends the outage: with all 5 forwarded the row passes and no
    // longer mentions an unreachable destination.
    cursor.advance(destination_, 5);
    host_.health_checks().perform_system_checks();
    EXPECT_EQ(host_.row(CHECK_FORWARDING), RowView("PASS", "All 5 events forwarded to " + destination_ + "."));
    // Dead letters filed under the destination plus " ledger" count for it, those of another
    // destination do not, so the row says 1 and not 2.
    cursor.add_dead_letter(destination_ + " ledger", 4, "too big", "record");
    cursor.add_dead_letter("relp://elsewhere:1", 4, "too big", "record");
    host_.health_checks().perform_system_checks();
    EXPECT_EQ(host_.row(CHECK_FORWARDING),
              RowView("WARNING", "All 5 events forwarded to " + destination_ +
                                     ". 1 records kept as dead letters in the forwarder's store."));
    // The entry is closed but stays in the ledger as a record of the outage.
    stalled = stalled_entries();
    ASSERT_EQ(stalled.size(), 1u);
    EXPECT_FALSE(stalled[0].open) << "closed once the destination answers";
    const auto continuity = host_.row(CHECK_LOG_CONTINUITY);
    ASSERT_TRUE(continuity);
    EXPECT_EQ(continuity->second.find("Forwarding"), std::string::npos) << "not a gap of the host's record";
}

// An error in the settings is caught within the check and becomes a WARNING row that carries the
// parser's message, with the number of the offending line in the settings file.
TEST_F(ForwardingCheck, RefusedSettingsAreAWarning) {
    write_file(host_.forwarding_settings_path(), "destination = syslog+tcp://h:514\n");
    host_.health_checks().perform_system_checks();
    const auto row = host_.row(CHECK_FORWARDING);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->first, "WARNING");
    EXPECT_NE(row->second.find("Error checking forwarding: "), std::string::npos) << row->second;
    EXPECT_NE(row->second.find("line 1: syslog+tcp sends the events in the clear"), std::string::npos) << row->second;
}

}  // namespace
}  // namespace ombrel::test
