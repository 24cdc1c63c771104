/*
 * Runs the service loop over fake steps and a real store in a temporary folder. The fakes write
 * the names of their steps into one shared Journal, which can also run a hook inside a step or
 * make it fail. A test writes requests into the store with set_state, calls run_cycle or a single
 * poller, and then compares the journal for the order of steps, the store for what became of the
 * requests, and the captured log for its lines. The regular part of a cycle is collect_logs,
 * check_rotation_needed, seal_evidence and perform_system_checks.
 */
#include "audit_service.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_log.h"
#include "logging.h"
#include "ombrel_db.h"
#include "test_support.h"

namespace ombrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every step writes its name into one journal, so a test sees the order.
struct Journal {
    std::vector<std::string> entries;
    std::function<void(const std::string&)> on_step;  // runs inside the step
    std::string throw_in;                             // the step that fails
    void hit(const std::string& what) {
        // The entry is written before the hook and the throw, so a step that fails still shows in
        // the journal, and a hook on the same step has run by the time it fails.
        entries.push_back(what);
        if (on_step)
            on_step(what);
        if (what == throw_in)
            throw std::runtime_error("boom in " + what);
    }
};

struct FakeIngestor : EventIngestor {
    // The service owns the fakes, but they refer to the fixture's journal, so a service must not
    // outlive the fixture.
    Journal& j;
    explicit FakeIngestor(Journal& journal) : j(journal) {}
    void collect_logs() override { j.hit("collect_logs"); }
};
struct FakeRotation : RotationStep {
    Journal& j;
    explicit FakeRotation(Journal& journal) : j(journal) {}
    void check_rotation_needed() override { j.hit("check_rotation_needed"); }
    void rotate_logs() override { j.hit("rotate_logs"); }
};
// Three separate entries, because a recreated store calls for fix_db_permissions alone while
// protect_and_check runs all three.
struct FakeProtection : ProtectionStep {
    Journal& j;
    explicit FakeProtection(Journal& journal) : j(journal) {}
    void enforce_vault_auditing() override { j.hit("enforce_vault_auditing"); }
    void enforce_vault_permissions() override { j.hit("enforce_vault_permissions"); }
    void fix_db_permissions() override { j.hit("fix_db_permissions"); }
};
struct FakeHealth : HealthCheckStep {
    Journal& j;
    explicit FakeHealth(Journal& journal) : j(journal) {}
    void perform_system_checks() override { j.hit("perform_system_checks"); }
};
struct FakeBaselines : BaselineStep {
    Journal& j;
    explicit FakeBaselines(Journal& journal) : j(journal) {}
    void update_hardware_baseline() override { j.hit("update_hardware_baseline"); }
};
struct FakeSeal : SealStep {
    Journal& j;
    explicit FakeSeal(Journal& journal) : j(journal) {}
    void seal_evidence() override { j.hit("seal_evidence"); }
};
struct FakeRemediation : RemediationStep {
    Journal& j;
    explicit FakeRemediation(Journal& journal) : j(journal) {}
    void apply_fix(const std::string& name) override { j.hit("apply_fix:" + name); }
};

class ServiceLoopTest : public ::testing::Test {
protected:
    // Creates the tables first; without them a cycle would begin by repairing the store and
    // journal an extra fix_db_permissions.
    void SetUp() override { init_db(config.db_path); }

    OmbrelAuditServiceBase make_service() {
        ServiceSteps steps;
        steps.ingestor = std::make_unique<FakeIngestor>(journal);
        steps.rotation = std::make_unique<FakeRotation>(journal);
        steps.protection = std::make_unique<FakeProtection>(journal);
        steps.health = std::make_unique<FakeHealth>(journal);
        steps.baselines = std::make_unique<FakeBaselines>(journal);
        steps.remediation = std::make_unique<FakeRemediation>(journal);
        steps.seal = std::make_unique<FakeSeal>(journal);
        return OmbrelAuditServiceBase(config, std::move(steps));
    }
    std::string log() { return captured.text(); }

    // dir must stay above config, which builds its paths from it at initialisation.
    test::TempDir dir;
    test::CapturedLog captured;
    ServiceConfig config{dir.str("data"),      dir.str("data/ombrel_audit.db"), dir.str("data/Vault"),
                         dir.str("data/Logs"), std::chrono::milliseconds(5000), ""};
    Journal journal;
};

TEST_F(ServiceLoopTest, IdleCycleRunsItsStepsInOrder) {
    auto service = make_service();
    service.protect_and_check();
    service.run_cycle();
    // The first five entries come from protect_and_check and the last four from run_cycle, which
    // has no request to take before them.
    EXPECT_THAT(journal.entries,
                ElementsAre("enforce_vault_auditing", "enforce_vault_permissions", "fix_db_permissions",
                            "seal_evidence", "perform_system_checks", "collect_logs", "check_rotation_needed",
                            "seal_evidence", "perform_system_checks"));
}

TEST_F(ServiceLoopTest, CycleWithEveryRequestTakesThemInOrder) {
    set_state(config.db_path, FORCE_ROTATION_KEY, "true");
    set_state(config.db_path, UPDATE_BASELINE_KEY, "true");
    set_state(config.db_path, FIX_REQUEST_KEY, "Disk Space");
    auto service = make_service();
    service.run_cycle();
    // The requests come before the regular steps. A forced rotation collects first, so waiting
    // events are taken in before the logs rotate, and a fix is followed by a new health check;
    // hence collect_logs and perform_system_checks appear twice.
    EXPECT_THAT(journal.entries, ElementsAre("collect_logs", "rotate_logs", "update_hardware_baseline",
                                             "apply_fix:Disk Space", "perform_system_checks", "collect_logs",
                                             "check_rotation_needed", "seal_evidence", "perform_system_checks"));
    for (const char* key : {FORCE_ROTATION_KEY, UPDATE_BASELINE_KEY, FIX_REQUEST_KEY})
        EXPECT_EQ(get_state(config.db_path, key), "false") << key;
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr(" INFO Force rotation requested by user.\n"));
    EXPECT_THAT(text, HasSubstr(" INFO Hardware baseline update requested by user.\n"));
    EXPECT_THAT(text, HasSubstr(" INFO Processing fix request for: Disk Space\n"));
}

struct PollCase {
    std::optional<std::string> stored;
    bool rotation_taken;  // also the baseline request, which has the same rule
    bool fix_taken;
};

TEST_F(ServiceLoopTest, PollersTakeOnlyTheValuesTheyShould) {
    // Rotation and baseline want exactly true, so TRUE is left alone. The fix poller treats the
    // value as a name, so TRUE and even true are passed on as fixes, while false means no request.
    const std::vector<PollCase> cases = {
        {std::nullopt, false, false}, {"", false, false},    {"false", false, false},
        {"true", true, true},         {"TRUE", false, true}, {"Disk Space", false, true},
    };
    for (const auto& c : cases) {
        const std::string label = c.stored ? "'" + *c.stored + "'" : "absent";
        {
            // Each case starts from no rows, so the absent case stays valid wherever it stands in
            // the list.
            Connection conn(config.db_path);
            conn.exec("DELETE FROM service_state");
        }
        if (c.stored) {
            for (const char* key : {FORCE_ROTATION_KEY, UPDATE_BASELINE_KEY, FIX_REQUEST_KEY})
                set_state(config.db_path, key, *c.stored);
        }
        journal.entries.clear();
        auto service = make_service();
        service.check_force_rotation();
        service.check_baseline_update_request();
        service.check_fix_requests();

        std::vector<std::string> expected;
        if (c.rotation_taken)
            expected.insert(expected.end(), {"collect_logs", "rotate_logs", "update_hardware_baseline"});
        if (c.fix_taken)
            expected.insert(expected.end(), {"apply_fix:" + *c.stored, "perform_system_checks"});
        EXPECT_EQ(journal.entries, expected) << label;

        const auto after = [&](const char* key) { return get_state(config.db_path, key); };
        const auto untouched = c.stored;
        EXPECT_EQ(after(FORCE_ROTATION_KEY), c.rotation_taken ? std::optional<std::string>("false") : untouched)
            << label;
        EXPECT_EQ(after(UPDATE_BASELINE_KEY), c.rotation_taken ? std::optional<std::string>("false") : untouched)
            << label;
        EXPECT_EQ(after(FIX_REQUEST_KEY), c.fix_taken ? std::optional<std::string>("false") : untouched) << label;
    }
}

TEST_F(ServiceLoopTest, FixRequestWrittenDuringAFixIsKept) {
    set_state(config.db_path, FIX_REQUEST_KEY, "Disk Space");
    // The hook writes the new request while the first fix is still running. A poller that set
    // false unconditionally afterwards would wipe it out, and the second fix would not be run.
    journal.on_step = [&](const std::string& what) {
        if (what == "apply_fix:Disk Space")
            set_state(config.db_path, FIX_REQUEST_KEY, "Antivirus");
    };
    auto service = make_service();
    service.check_fix_requests();
    EXPECT_EQ(get_state(config.db_path, FIX_REQUEST_KEY), "Antivirus");
    journal.on_step = nullptr;
    service.check_fix_requests();
    EXPECT_EQ(get_state(config.db_path, FIX_REQUEST_KEY), "false");
    EXPECT_THAT(journal.entries, ElementsAre("apply_fix:Disk Space", "perform_system_checks", "apply_fix:Antivirus",
                                             "perform_system_checks"));
}

TEST_F(ServiceLoopTest, FailingRequestStaysSetAndIsLoggedWithItsPrefix) {
    set_state(config.db_path, FORCE_ROTATION_KEY, "true");
    journal.throw_in = "rotate_logs";
    auto service = make_service();
    service.run_cycle();
    // The request is reset after the rotation has succeeded, so a failure leaves it set and the
    // next cycle tries again.
    EXPECT_EQ(get_state(config.db_path, FORCE_ROTATION_KEY), "true");
    EXPECT_THAT(log(), HasSubstr(" ERROR Error checking force rotation: boom in rotate_logs\n"));
    // The rest of the cycle still ran.
    EXPECT_THAT(journal.entries, ElementsAre("collect_logs", "rotate_logs", "collect_logs", "check_rotation_needed",
                                             "seal_evidence", "perform_system_checks"));
    journal.throw_in.clear();
    service.run_cycle();
    EXPECT_EQ(get_state(config.db_path, FORCE_ROTATION_KEY), "false");
}

TEST_F(ServiceLoopTest, StoreFailuresOfThePollersAreLoggedAndTheCycleGoesOn) {
    // A folder where the store should be: nothing can open it.
    std::filesystem::remove(config.db_path);
    // SQLite cannot open a directory as a database, so the store check and the three pollers fail
    // one after another, each logging under its own prefix. The fakes do not touch the store, so
    // the journal shows that the regular steps were still reached.
    std::filesystem::create_directories(config.db_path);
    auto service = make_service();
    service.run_cycle();
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr(" ERROR Unexpected error in store check: unable to open database file\n"));
    EXPECT_THAT(text, HasSubstr(" ERROR Error checking force rotation: unable to open database file\n"));
    EXPECT_THAT(text, HasSubstr(" ERROR Error checking baseline update request: unable to open database file\n"));
    EXPECT_THAT(text, HasSubstr(" ERROR Error checking fix requests: unable to open database file\n"));
    EXPECT_THAT(journal.entries,
                ElementsAre("collect_logs", "check_rotation_needed", "seal_evidence", "perform_system_checks"));
}

TEST_F(ServiceLoopTest, AStoreThatLostItsTablesGetsThemAndItsPermissionsBackAtTheHeadOfTheCycle) {
    for (const bool deleted : {false, true}) {
        journal.entries.clear();
        if (deleted) {
            std::filesystem::remove(config.db_path);
        } else {
            Connection conn(config.db_path);
            conn.exec("DROP TABLE service_state");
        }
        auto service = make_service();
        service.run_cycle();
        EXPECT_TRUE(store_has_tables(config.db_path));
        // fix_db_permissions runs before the regular steps, so a recreated store has its
        // permissions before collection begins.
        EXPECT_THAT(journal.entries, ElementsAre("fix_db_permissions", "collect_logs", "check_rotation_needed",
                                                 "seal_evidence", "perform_system_checks"));
        EXPECT_THAT(log(), HasSubstr(" WARNING The store has lost its tables; creating them again: " + config.db_path));
        EXPECT_THAT(log(), Not(HasSubstr("ERROR")));
        // The next cycle finds them and leaves the permissions alone.
        journal.entries.clear();
        service.run_cycle();
        EXPECT_THAT(journal.entries,
                    ElementsAre("collect_logs", "check_rotation_needed", "seal_evidence", "perform_system_checks"));
    }
}

TEST_F(ServiceLoopTest, ALinkAtTheJournalPathIsRemovedBeforeTheCycleWrites) {
    const std::string target = dir.str("root-only");
    test::write_file(target, "kept\n");
    // Has to be set before the link exists, since a write fails once it is in place.
    set_state(config.db_path, "force_rotation_request", "true");
    std::filesystem::create_symlink(target, journal_path(config.db_path));
    EXPECT_THROW(set_state(config.db_path, "k", "v"), DbError);  // what the link does to every write
    auto service = make_service();
    service.run_cycle();
    // The reset to false is a write, so it proves that the link was gone by the time the poller
    // finished.
    EXPECT_EQ(get_state(config.db_path, "force_rotation_request"), "false");
    // The removal must hit the link itself; the file it points to keeps its content.
    EXPECT_EQ(test::read_file(target), "kept\n");
    EXPECT_THAT(log(), HasSubstr(" WARNING Removed a link at the store's journal path: "));
}

TEST_F(ServiceLoopTest, AFixRequestLongerThanAnyCheckNameIsRefusedInOneLine) {
    // 23 characters of a name, 5 << 20 or 5242880 letters A, and 9 more from the line break on
    // make 5242912 bytes. The log quotes the first 100, which are the name and 77 letters A, so
    // the line break is not reached and the message stays one line.
    const std::string huge = "Storage: Vault Capacity" + std::string(5 << 20, 'A') + "\nINJECTED";
    set_state(config.db_path, "fix_request", huge);
    auto service = make_service();
    service.run_cycle();
    // A refused request is reset as well, or the same refusal would come back in the next cycle.
    EXPECT_EQ(get_state(config.db_path, "fix_request"), "false");
    EXPECT_THAT(journal.entries,
                ElementsAre("collect_logs", "check_rotation_needed", "seal_evidence", "perform_system_checks"));
    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(" ERROR Refused a fix request of " + std::to_string(huge.size()) +
                                              " bytes, longer than any check name: " + huge.substr(0, 100)));

    // The longest name still reaches the fix, known to a check or not.
    journal.entries.clear();
    // The limit is inclusive: a name of just this length is passed on.
    const std::string longest(max_check_name_length(), 'n');
    set_state(config.db_path, "fix_request", longest);
    service.run_cycle();
    EXPECT_EQ(journal.entries.front(), "apply_fix:" + longest);
    // Pins the limit to this name of 36 characters, so a change in it shows here.
    EXPECT_EQ(max_check_name_length(), std::string("Configuration: Audit Policy Baseline").size());
}

TEST_F(ServiceLoopTest, AStepThatLetsAFailureEscapeDoesNotEndTheCycle) {
    // The regular steps fail in turn. The journal still lists all four, the failing one too since
    // hit records before it throws, so a failure has to be caught around the single step and not
    // around the whole cycle.
    for (const std::string step : {"collect_logs", "check_rotation_needed", "seal_evidence", "perform_system_checks"}) {
        journal.entries.clear();
        journal.throw_in = step;
        auto service = make_service();
        EXPECT_NO_THROW(service.run_cycle()) << step;
        EXPECT_THAT(journal.entries,
                    ElementsAre("collect_logs", "check_rotation_needed", "seal_evidence", "perform_system_checks"));
        EXPECT_THAT(log(), HasSubstr("boom in " + step + "\n"));
    }
}

TEST_F(ServiceLoopTest, MissingStepsDoNothingAndSayNothing) {
    set_state(config.db_path, FORCE_ROTATION_KEY, "true");
    // No step is set, so the service has to do without them. The request is still taken and reset
    // to false although no rotation took place.
    OmbrelAuditServiceBase service(config, ServiceSteps{});
    service.protect_and_check();
    service.run_cycle();
    EXPECT_EQ(get_state(config.db_path, FORCE_ROTATION_KEY), "false");
    // The only line is the poller's own: no stand-in claims to have run.
    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(" INFO Force rotation requested by user."));
}

}  // namespace
}  // namespace ombrel
