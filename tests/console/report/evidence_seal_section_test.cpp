// The report's "Evidence Seal" section over a store the collector's seal
// step sealed: the verdict, since when it is sealed, the closing checkpoint
// with the key's fingerprint, and the findings of a tampered store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

#include "evidence_seal.h"
#include "ombrel_db.h"
#include "report/report_gather.h"
#include "report/sections/sections.h"
#include "sha256.h"
#include "test_support.h"
#include "time_format.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drops what it is sent, so the seal step runs here with nothing outside the test's folder.
struct NoAnchor final : CheckpointAnchor {
    void send(const std::string&) override {}
};

// Gives no rows at all: the section must be written from what it gathered itself, not from the
// report's row source.
struct NoRows final : ReportRowSource {
    void print_rows(const std::function<void(std::string_view, std::string_view)>&) override {}
    void media_rows(const std::function<void(std::string_view, std::string_view, std::string_view)>&) override {}
    void story_rows(
        const std::function<void(std::string_view, std::string_view, std::string_view, std::string_view)>&) override {}
};

// Runs the section as a report would: gather first, since the summary and the body are both
// written from what it found, then the first summary line, then the HTML. The two come back in one
// string, with the summary on a line of its own, so a test can match a verdict up to its line end
// and be sure that nothing follows it.
std::string section_html(const std::string& db_path, std::optional<Checkpoint> previous = std::nullopt) {
    ReportRequest request;
    request.db_path = db_path;
    request.previous_checkpoint = previous;
    const std::vector<HealthCheckRow> health;
    auto section = make_evidence_seal_section();
    section->gather({request, health, {}});
    ReportFacts facts;
    NoRows rows;
    SectionContext ctx{facts, rows, {}};
    std::ostringstream out;
    StreamSink sink(out);
    const auto summary = section->summary_lines(ctx);
    section->write(ctx, "<h2>9. Evidence Seal</h2>\n", sink);
    sink.finish();
    // A section without summary lines gives an empty first line, so front() is never called on an
    // empty list.
    return (summary.empty() ? std::string() : summary.front()) + "\n" + out.str();
}

// One store taken through its states in order: never sealed, sealed, compared with a previous
// report's checkpoint, then altered. The alteration comes last because it stays in the store and
// would spoil the earlier verdicts.
TEST(EvidenceSealSection, VerdictClosingCheckpointAndFindings) {
    test::TempDir dir;
    ServiceConfig config;
    config.data_dir = dir.str("data");
    config.db_path = dir.str("data/ombrel_audit.db");
    config.vault_path = dir.str("data/Vault");
    config.seal_dir = dir.str("data-seal");
    std::filesystem::create_directories(config.vault_path);
    init_db(config.db_path);

    // Nothing has been sealed yet, so there is no key to verify with. The section must say so and
    // must not call the store intact or tampered.
    EXPECT_THAT(section_html(config.db_path),
                HasSubstr("Evidence seal: could not verify \u2014 no public key in the seal folder"));

    // The clock stands still at 08:00:00, which makes the sealing time in the expected texts
    // exact.
    EvidenceSeal seal(config, std::make_shared<FixedClock>(from_local_fields(2025, 3, 10, 8, 0, 0)),
                      std::make_shared<NoAnchor>());
    EventRecord e;
    e.event_id = "4624";
    e.details = "User: alice";
    // Three equal records are still three events, with seq 1 to 3, so the seal runs through event
    // 3.
    store_pass(config.db_path, {e, e, e}, {});
    seal.seal_evidence();
    const std::string intact = section_html(config.db_path);
    EXPECT_THAT(intact, HasSubstr("Evidence seal: intact through event 3 (sealed 2025-03-10 08:00:00)\n"));
    EXPECT_THAT(intact,
                HasSubstr("<p>Sealed since 2025-03-10 08:00:00: no claim is made for anything stored before.</p>"));
    EXPECT_THAT(intact, HasSubstr("<tr><td>Last event seq</td><td>3</td></tr>"));
    const std::string key = test::read_file(config.seal_dir + "/public.key");
    Connection c(config.db_path);
    const auto stored = read_store_checkpoints(c);
    // One call of seal_evidence writes one checkpoint; stored[0] is read below only once this
    // holds.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_THAT(intact, HasSubstr("<tr><td>Signature (Ed25519)</td><td>" + to_hex(stored[0].checkpoint->signature)));
    EXPECT_THAT(intact, HasSubstr("<tr><td>Root (chain head)</td><td>" + to_hex(stored[0].checkpoint->event_head)));
    EXPECT_THAT(intact, HasSubstr("<tr><td>Public key fingerprint</td><td>"));
    EXPECT_THAT(intact, Not(HasSubstr("TAMPERED")));
    // No previous checkpoint was passed in, so the section must not mention one.
    EXPECT_THAT(intact, Not(HasSubstr("previous report")));

    // Given the previous report's closing checkpoint: said to extend it when
    // the log holds it as signed, and not when it holds another.
    EXPECT_THAT(section_html(config.db_path, stored[0].checkpoint),
                HasSubstr("<p class=\"pass\">This chain extends the previous report&#x27;s: its closing checkpoint 1 "
                          "(seq 3, sealed 2025-03-10 08:00:00) is in this checkpoint log as it was signed.</p>"));
    // Only the head is changed, to 32 other bytes, the length of a SHA-256 digest. The number
    // stays 1, so the log's checkpoint 1 is found and the comparison is what fails.
    Checkpoint other = *stored[0].checkpoint;
    other.event_head = std::string(32, 'x');
    EXPECT_THAT(section_html(config.db_path, other),
                HasSubstr("<p class=\"fail\">This chain does not extend the previous report&#x27;s: the previous "
                          "report&#x27;s closing checkpoint 1 (seq 3) differs from the checkpoint log.</p>"));
    // The log holds just checkpoint 1, so number 5 is reported as absent, not as different.
    other.number = 5;
    EXPECT_THAT(section_html(config.db_path, other), HasSubstr("checkpoint 5 (seq 3) is not in the checkpoint log"));

    // Changes a sealed row directly in the database, past the seal step. Seq 2 lies between two
    // untouched rows, so the finding has to name the right event and not just the first or the
    // last.
    c.exec("UPDATE audit_events SET details = 'User: mallory' WHERE seq = 2");
    const std::string tampered = section_html(config.db_path);
    EXPECT_THAT(tampered, HasSubstr("Evidence seal: TAMPERED \u2014 event seq 2 has been changed\n"));
    EXPECT_THAT(tampered, HasSubstr("<td class=\"fail\">TAMPERED: event seq 2 has been changed</td>"));
}

}  // namespace
}  // namespace ombrel
