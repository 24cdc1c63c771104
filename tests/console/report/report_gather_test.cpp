// Gathering from a real store file and vault folder: which rows each section
// takes and in which order, the system-account rule, the vault files with
// their integrity, the stored notes, the accounts and the logo.
#include "report/report_gather.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "console_fakes.h"
#include "ombrel_config.h"
#include "platform/process.h"
#include "report/report_job.h"
#include "sha256.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::FakePosixAccounts;
using test::TempDir;
using test::write_file;

// Fields not set here keep their defaults, so the rows of a test differ by id, time, category and
// details alone. The details hold "Key: value" pieces joined by " | ", and the media cells and the
// user are taken from there.
EventRecord event(const std::string& id, const std::string& ts, const std::string& category,
                  const std::string& details) {
    EventRecord r;
    r.event_id = id;
    r.timestamp = ts;
    r.source = "test";
    r.category = category;
    r.details = details;
    return r;
}

// Both ends belong to the scope: a row at 2025-03-09 23:59:59 is still taken, one at 2025-03-10
// 00:00:00 is not.
DateRange march_3_to_9() {
    using namespace std::chrono;
    return {at_time(year{2025} / month{3} / day{3}, 0, 0, 0), at_time(year{2025} / month{3} / day{9}, 23, 59, 59)};
}

// Gives each test its own folder with a fresh store and a known set of accounts, so no test sees
// another's rows or files. vault_ starts as a mere path: SetUp creates no folder there, and a test
// that needs one has to bring it about.
class ReportGather : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = dir_.str("audit.db");
        vault_ = dir_.str("Vault");
        init_db(db_);
        // daemon, with its low id and a shell that refuses logins, is the system account of these
        // tests; alice with id 1000 is the ordinary user. The story rule, the accounts table and
        // the name lookups are checked against this list, so a change here shifts the expectations
        // of several tests.
        accounts_.user_list = {{"root", 0, 0, "", "/root", "/bin/bash"},
                               {"daemon", 1, 1, "", "/", "/usr/sbin/nologin"},
                               {"alice", 1000, 1000, "", "/home/alice", "/bin/bash"}};
        // alice's own group lists no members and is tied to her by the id 1000 alone, while
        // plugdev names her as a member. The accounts test expects "alice, plugdev", so it needs
        // both ways of belonging to a group.
        accounts_.group_list = {{"root", 0, {}}, {"daemon", 1, {}}, {"alice", 1000, {}}, {"plugdev", 46, {"alice"}}};
    }

    // Points at the fixture's accounts_ and not at a copy, so a source must not outlive its test.
    AccountSource source() { return {Platform::Linux, &accounts_, nullptr}; }

    // The rows of each section as "ts|cells".
    struct Seen {
        std::vector<std::string> print, media, story;
    };
    // Runs the three sections one after the other on a single source and joins the cells with "|",
    // so that a test can compare rows as plain strings. The cells are copied into strings inside
    // the callback, so nothing kept here depends on how long the passed text stays valid.
    Seen read_rows() {
        StoreRowSource rows(db_, march_3_to_9(), source());
        Seen seen;
        rows.print_rows([&](auto ts, auto d) { seen.print.push_back(std::string(ts) + "|" + std::string(d)); });
        rows.media_rows([&](auto ts, auto dev, auto id) {
            seen.media.push_back(std::string(ts) + "|" + std::string(dev) + "|" + std::string(id));
        });
        rows.story_rows([&](auto ts, auto id, auto cat, auto d) {
            seen.story.push_back(std::string(ts) + "|" + std::string(id) + "|" + std::string(cat) + "|" +
                                 std::string(d));
        });
        return seen;
    }

    TempDir dir_;
    std::string db_;
    std::string vault_;
    FakePosixAccounts accounts_;
};

TEST_F(ReportGather, SectionsTakeTheirRowsInTheirOrder) {
    // Stored out of time order on purpose: printing and media keep the stored order.
    for (const auto& e : {
             // The print rows probe the edges of the scope: 2025-03-02 23:59:59 is one second too
             // early, 2025-03-10 00:00:00 one second too late, and 2025-03-09 23:59:59 just
             // inside. The 6416 row sits exactly on the first second. Without the two prints
             // outside and daemon's two dropped rows, nine of the thirteen remain for the story.
             event("307", "2025-03-05 12:00:00", "Print", "User: alice | Doc: b.txt"),
             event("307", "2025-03-04 08:00:00", "Print", "User: alice | Doc: a.txt"),
             event("307", "2025-03-02 23:59:59", "Print", "User: alice | Doc: before"),
             event("307", "2025-03-10 00:00:00", "Print", "User: alice | Doc: after"),
             event("307", "2025-03-09 23:59:59", "Print", "User: alice | Doc: last second"),
             event("2003", "2025-03-06 10:00:00", "Device", "Device: USB Mass Storage | InstanceID: USB\\1"),
             event("6416", "2025-03-03 00:00:00", "Device", "Device: Removable Disk"),
             event("2100", "2025-03-03 00:00:01", "Device", "Device: Optical Drive (CDROM/DVD)"),
             event("4624", "2025-03-04 09:00:00", "Logon Success", "User: alice | IP: 10.0.0.1"),
             event("4624", "2025-03-04 08:30:00", "Logon Success", "User: daemon | IP: 10.0.0.1"),
             event("4625", "2025-03-04 08:40:00", "Logon Failure", "User: daemon | IP: 10.0.0.1"),
             event("4663", "2025-03-04 08:50:00", "File Access", "User: daemon | Outcome: Failure"),
             event("4624", "2025-03-04 08:45:00", "Logon Success", "IP: 10.0.0.2"),
         })
        log_event(db_, e);
    const Seen seen = read_rows();
    EXPECT_EQ(seen.print, (std::vector<std::string>{"2025-03-05 12:00:00|User: alice | Doc: b.txt",
                                                    "2025-03-04 08:00:00|User: alice | Doc: a.txt",
                                                    "2025-03-09 23:59:59|User: alice | Doc: last second"}));
    // Removable Disk is absent here although the story lists its event, so the media section is
    // stricter than the story. The optical drive carries no InstanceID, and its device text fills
    // that cell as well.
    EXPECT_EQ(seen.media,
              (std::vector<std::string>{"2025-03-06 10:00:00|USB Mass Storage|USB\\1",
                                        "2025-03-03 00:00:01|Optical Drive (CDROM/DVD)|Optical Drive (CDROM/DVD)"}));
    // Oldest first; daemon is a system account: only its failed logon stays,
    // "Outcome: Failure" does not keep its other event. Without "User:" the
    // user is "Unknown", no system account.
    std::vector<std::string> story_ids;
    // A timestamp takes 19 characters and the separator one, so 24 characters leave four for the
    // event id. A three-digit id brings its own separator along, which is why the expected texts
    // read "307|" but "4625".
    for (const auto& s : seen.story)
        story_ids.push_back(s.substr(0, 24));
    EXPECT_EQ(story_ids, (std::vector<std::string>{
                             "2025-03-03 00:00:00|6416", "2025-03-03 00:00:01|2100", "2025-03-04 08:00:00|307|",
                             "2025-03-04 08:40:00|4625", "2025-03-04 08:45:00|4624", "2025-03-04 09:00:00|4624",
                             "2025-03-05 12:00:00|307|", "2025-03-06 10:00:00|2003", "2025-03-09 23:59:59|307|"}));
    // The shortened rows above say nothing of category and details, so one row is checked whole.
    // Index 3 is daemon's failed logon.
    EXPECT_EQ(seen.story[3], "2025-03-04 08:40:00|4625|Logon Failure|User: daemon | IP: 10.0.0.1");
}

TEST_F(ReportGather, EmptyScopeGivesNoRows) {
    // This row would suit both printing and the story, so its date alone keeps it out.
    log_event(db_, event("307", "2025-04-01 10:00:00", "Print", "User: alice"));
    const Seen seen = read_rows();
    EXPECT_TRUE(seen.print.empty());
    EXPECT_TRUE(seen.media.empty());
    EXPECT_TRUE(seen.story.empty());
}

TEST_F(ReportGather, FactsFromVaultNotesAndAccounts) {
    // The leading date in the name decides the scope: the 4th to the 7th lie inside, the 20th
    // outside. The sub-folder's name starts with a date too and passes the same rule.
    std::filesystem::create_directories(vault_ + "/20250305_sub");
    write_file(vault_ + "/20250304_000100_audit.log", "kept\n");
    write_file(vault_ + "/20250306_000100_audit.log", "changed\n");
    write_file(vault_ + "/20250307_000100_audit.log", "no row\n");
    write_file(vault_ + "/20250320_000100_audit.log", "out of scope\n");
    // A store row belongs to a vault file through its check name, "Vault: " and the file name, and
    // carries the digest after "Hash: ". This digest is computed from the file as written, so it
    // matches; the next row records one that does not fit its file.
    update_health_check(db_, "Vault: 20250304_000100_audit.log", "ARCHIVED",
                        "Hash: " + sha256_file_hex(vault_ + "/20250304_000100_audit.log"));
    update_health_check(db_, "Vault: 20250306_000100_audit.log", "ARCHIVED", "Hash: " + std::string(64, '0'));
    // Recorded, then deleted: in the scope it is listed as MISSING; out of it, not at all.
    update_health_check(db_, "Vault: 20250308_000100_audit.log", "ARCHIVED", "Hash: " + std::string(64, 'a'));
    update_health_check(db_, "Vault: 20250401_000100_audit.log", "ARCHIVED", "Hash: " + std::string(64, 'b'));
    update_health_check(db_, "Firewall", "PASS", "on");
    set_state(db_, "manual_check_notes", "seals checked");

    ReportRequest request;
    request.db_path = db_;
    request.vault_path = vault_;
    request.scope = march_3_to_9();
    request.accounts = source();
    // The last argument is in microseconds: 417 has to come out as ".000417", padded to six
    // digits.
    request.generated = at_time(std::chrono::year{2025} / 3 / 10, 9, 15, 2, 417);
    const auto health = get_health_checks(db_);
    ReportFacts facts = gather_facts(request, health);

    // Keyed by name, so the lookups do not depend on the order of a folder listing. Since
    // operator[] adds an empty entry for a name it does not hold, the size is checked before the
    // lookups.
    std::map<std::string, std::pair<std::string, std::string>> files;
    for (const auto& f : facts.vault_files)
        files[f.name] = {f.hash, f.integrity};
    // The five are the files of the 4th, 6th and 7th, the sub-folder, and the recorded but deleted
    // file of the 8th.
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files["20250308_000100_audit.log"], std::make_pair(std::string(64, 'a'), std::string("MISSING")));
    EXPECT_EQ(facts.vault_files.back().name, "20250308_000100_audit.log") << "missing files follow the listed ones";
    EXPECT_EQ(files["20250304_000100_audit.log"].second, "Verified");
    // A changed file shows the recorded digest in its hash cell, not the one its present content
    // gives.
    EXPECT_EQ(files["20250306_000100_audit.log"], std::make_pair(std::string(64, '0'), std::string("MODIFIED")));
    EXPECT_EQ(files["20250307_000100_audit.log"], std::make_pair(std::string("Unknown"), std::string("Not recorded")));
    EXPECT_TRUE(files.count("20250305_sub")) << "sub-folders are entries too";
    EXPECT_EQ(facts.generated, "2025-03-10 09:15:02.000417");
    EXPECT_EQ(facts.scope_start, "2025-03-03");
    EXPECT_EQ(facts.scope_end, "2025-03-09");
    EXPECT_EQ(facts.manual_notes, "seals checked");
    // Four vault rows and the firewall row: the list is passed on whole, even the row for 1 April
    // outside the scope.
    EXPECT_EQ(facts.health.size(), 5u);
    EXPECT_EQ(facts.accounts,
              (std::vector<std::vector<std::string>>{{"root", "Active", "root", "Unknown", "Unknown"},
                                                     {"daemon", "Active", "daemon", "Unknown", "Unknown"},
                                                     {"alice", "Active", "alice, plugdev", "Unknown", "Unknown"}}));
    EXPECT_TRUE(facts.logo_base64.empty()) << "no logo was loaded";

    // A missing vault lists its recorded files of the scope as MISSING, and
    // nothing without recorded files.
    request.vault_path = dir_.str("no-vault");
    // The store is the same but the path has no folder, so even the file of the 4th, verified
    // above, is now MISSING.
    std::vector<std::string> missing;
    for (const auto& f : gather_facts(request, health).vault_files)
        missing.push_back(f.name + " " + f.integrity);
    EXPECT_EQ(missing,
              (std::vector<std::string>{"20250304_000100_audit.log MISSING", "20250306_000100_audit.log MISSING",
                                        "20250308_000100_audit.log MISSING"}));
    EXPECT_TRUE(gather_facts(request, {}).vault_files.empty());
    // An empty stored note counts as no note, so the fallback text appears instead of a blank.
    set_state(db_, "manual_check_notes", "");
    EXPECT_EQ(gather_facts(request, health).manual_notes, "None provided.");
}

TEST_F(ReportGather, UnlistableVaultAndAccountFailure) {
    if (::geteuid() == 0) {
        // Root lists any folder: a file in the vault's place cannot be listed by anyone.
        write_file(vault_, "not a folder");
    } else {
        std::filesystem::create_directories(vault_);
        std::filesystem::permissions(vault_, std::filesystem::perms::none);
    }
    // Both failures meet in one call. gather_facts still has to return its facts, with an error
    // entry in place of the files and an empty account list, rather than throw.
    accounts_.fail_users = true;
    ReportRequest request;
    request.db_path = db_;
    request.vault_path = vault_;
    request.scope = march_3_to_9();
    request.accounts = source();
    const ReportFacts facts = gather_facts(request, {});
    ASSERT_EQ(facts.vault_files.size(), 1u);
    EXPECT_EQ(facts.vault_files[0].name, "Error: Access Denied to Vault");
    EXPECT_EQ(facts.vault_files[0].hash, "N/A");
    EXPECT_TRUE(facts.accounts.empty());
    // Gives the owner's rights back, since a folder without them cannot be listed when the
    // temporary folder is to be removed.
    std::filesystem::permissions(vault_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

TEST_F(ReportGather, LogoAsBase64WithItsFallback) {
    // The icon is there alone at first, so the first result can only be the fallback; once
    // ombrelapplogo.png lies beside it, that one wins. Base64 turns three bytes into four
    // characters: the four bytes of "logo" are one full group and one byte over, hence eight
    // characters ending in "==".
    write_file(dir_.str("ombrelauditicon.png"), "icon bytes");
    EXPECT_EQ(report_logo_base64(true, {dir_.str()}), "aWNvbiBieXRlcw==");
    write_file(dir_.str("ombrelapplogo.png"), "logo");
    EXPECT_EQ(report_logo_base64(true, {dir_.str()}), "bG9nbw==");
    // Both pictures are still in the folder, so the empty text comes from the first argument being
    // false.
    EXPECT_EQ(report_logo_base64(false, {dir_.str()}), "");
    EXPECT_EQ(report_logo_base64(true, {dir_.str("nowhere")}), "");
}

// A modified or deleted vault file: the report is written with the files
// named in the outcome, is refused without a file when asked, and the saved
// report is readable by its owner and group only.
TEST_F(ReportGather, DamagedEvidenceIsNamedOrRefused) {
    write_file(vault_ + "/20250304_000100_audit.log", "changed\n");
    update_health_check(db_, "Vault: 20250304_000100_audit.log", "ARCHIVED", "Hash: " + std::string(64, '0'));
    update_health_check(db_, "Vault: 20250305_000100_audit.log", "ARCHIVED", "Hash: " + std::string(64, '1'));
    ReportJob job;
    job.request.db_path = db_;
    job.request.vault_path = vault_;
    job.request.scope = march_3_to_9();
    job.request.accounts = source();
    job.health = get_health_checks(db_);
    job.mode = ReportMode::Html;
    job.save_path = dir_.str("damaged.html");
    auto runner = make_system_runner();
    // Under a mask of 022 a file created with mode 0666 ends up as 0644, readable by everyone. The
    // 0640 expected below cannot come from this mask, so the report has to set its own rights. The
    // mask belongs to the whole process and is put back right after the run.
    const mode_t old_mask = ::umask(022);
    const auto outcome = run_report(*runner, job);
    ::umask(old_mask);
    EXPECT_EQ(outcome.damaged_files, (std::vector<std::string>{"20250304_000100_audit.log (MODIFIED)",
                                                               "20250305_000100_audit.log (MISSING)"}));
    const std::string html = test::read_file(job.save_path);
    EXPECT_NE(html.find("<td>20250305_000100_audit.log</td><td>" + std::string(64, '1') +
                        "</td><td class=\"fail\">MISSING</td>"),
              std::string::npos);
    EXPECT_EQ(
        std::filesystem::status(job.save_path).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);

    job.refuse_damaged_evidence = true;
    // A new path, because damaged.html exists from the first run and would defeat the check for an
    // absent file.
    job.save_path = dir_.str("refused.html");
    // The failure stands after the call, so it is reached just when run_report returns without
    // throwing.
    try {
        run_report(*runner, job);
        ADD_FAILURE() << "a report with damaged evidence was written";
    } catch (const EvidenceDamaged& e) {
        EXPECT_EQ(e.files().size(), 2u);
    }
    EXPECT_FALSE(std::filesystem::exists(job.save_path));
}

// The zone of the times shown, each zone once; a scope over the change to
// summer time names both.
TEST_F(ReportGather, TimesSentenceNamesEveryZoneShown) {
    const char* old_tz = std::getenv("TZ");
    // setenv may invalidate the pointer from getenv, so the text is copied first. Later old_tz
    // serves only to tell an unset variable from an empty one.
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    using namespace std::chrono;
    // POSIX zone strings count west as positive, so CET-1 is one hour ahead of UTC. Summer time
    // starts on the last Sunday of March, the 30th in 2025, so this January time and the scope of
    // 3 to 9 March both fall under CET.
    const LocalDateTime winter = at_time(year{2025} / 1 / 10, 9, 0, 0);
    EXPECT_EQ(times_sentence(march_3_to_9(), winter), "Times are local (CET, UTC+01:00)");
    const DateRange over_change{at_time(year{2025} / 3 / 24, 0, 0, 0), at_time(year{2025} / 3 / 31, 23, 59, 59)};
    EXPECT_EQ(times_sentence(over_change, winter), "Times are local (CET, UTC+01:00; CEST, UTC+02:00)");
    ::setenv("TZ", "<+0530>-5:30", 1);
    ::tzset();
    // This zone's name is itself an offset, so the sentence gives the offset alone.
    EXPECT_EQ(times_sentence(march_3_to_9(), winter), "Times are local (UTC+05:30)");
    if (old_tz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The Summary's facts of this machine and process.
TEST_F(ReportGather, SummaryFactsOfThisMachine) {
    ReportRequest request;
    request.db_path = db_;
    request.vault_path = vault_;
    request.scope = march_3_to_9();
    // uid 1000 is alice in the fixture's list, so the expected name does not depend on who runs
    // the test.
    accounts_.uid = 1000;
    request.accounts = source();
    const ReportFacts facts = gather_facts(request, {});
    EXPECT_FALSE(facts.host.empty());
    EXPECT_NE(facts.os, "Unknown");
    EXPECT_EQ(facts.tool, std::string("Ombrel Audit ") + VERSION);
    EXPECT_EQ(facts.account, "alice") << "the account lookup's name of the process's user";
    EXPECT_TRUE(facts.time_zones.starts_with("Times are local (")) << facts.time_zones;
}

// The auditor's name without a login name is the account's name.
TEST_F(ReportGather, AuditorFallsBackToTheAccountName) {
    // A login name wins, even "audra", who is in no account list. Without one the uid is looked
    // up, and 4242, which no account has, gives an empty name instead of a failure.
    accounts_.login = std::nullopt;
    accounts_.uid = 1000;
    EXPECT_EQ(default_auditor_name(source()), "alice");
    accounts_.login = "audra";
    EXPECT_EQ(default_auditor_name(source()), "audra");
    accounts_.login = std::nullopt;
    accounts_.uid = 4242;
    EXPECT_EQ(default_auditor_name(source()), "");
}

// HTML mode: the whole document lands at the chosen path; a store that
// cannot be read leaves nothing there.
TEST_F(ReportGather, HtmlModeWritesWholeDocumentOrNothing) {
    log_event(db_, event("307", "2025-03-04 10:00:00", "Print", "Doc: <b>x</b>"));
    ReportJob job;
    job.request.db_path = db_;
    job.request.vault_path = vault_;
    job.request.scope = march_3_to_9();
    job.request.accounts = source();
    job.mode = ReportMode::Html;
    job.save_path = dir_.str("my report.html");
    auto runner = make_system_runner();
    const auto outcome = run_report(*runner, job);
    EXPECT_FALSE(outcome.pdf_error);
    const std::string html = test::read_file(job.save_path);
    EXPECT_NE(html.find("<td>Doc: &lt;b&gt;x&lt;/b&gt;</td>"), std::string::npos);
    EXPECT_TRUE(html.ends_with("</html>\n"));

    // No store was created under this name, so the run fails, and the new path keeps the first
    // report out of the check.
    job.request.db_path = dir_.str("missing.db");
    job.save_path = dir_.str("second.html");
    EXPECT_THROW(run_report(*runner, job), ReportError);
    EXPECT_FALSE(std::filesystem::exists(job.save_path));
    // Looks at the folder after both runs: neither the finished nor the failed one may leave a
    // temporary file beside the report.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

}  // namespace
}  // namespace ombrel
