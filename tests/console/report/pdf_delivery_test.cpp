// Delivery against stub browsers on PATH, run through the real command
// runner: which browser is chosen, its arguments, and every way a print can
// fail (no file, not a PDF, a hang, a crash), paths with spaces, stale
// temporary files, parts merged in order, Cancel.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "console_fakes.h"
#include "core/activity_chart.h"
#include "ombrel_config.h"
#include "platform/process.h"
#include "report/pdf_printer.h"
#include "report/private_files.h"
#include "report/report_job.h"
#include "report/small_pdf.h"
#include "test_support.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::write_stub;

using test::one_page_pdf;

// Puts shell scripts in the browser's place and gives each test its own folders for the scripts,
// the printer's temporary files and the output. A test writes a stub with browser() or
// good_browser(), prints directly or through a report job, then looks at the result, at calls()
// and at what is left in the folders.
class PdfDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(stubs_);
        fs::create_directories(temp_root_);
        write_file(fixture_, one_page_pdf("stub page"));
        settings_.temp_root = temp_root_.string();
        // Far above what a stub needs, so that a slow machine does not turn another failure into a
        // timeout. The test of the limit sets its own.
        settings_.browser_timeout = 20s;
        html_ = (dir_.path() / "doc.html").string();
        write_file(html_, "<html><body>x</body></html>");
    }

    // A browser stub: records its arguments (one per line, then "---"),
    // then runs body with $out set to the --print-to-pdf= path and $html to
    // the last argument. The record goes out in one write, so the records of
    // browsers running side by side never interleave.
    void browser(const std::string& name, const std::string& body) {
        // The loop overwrites html with each argument, so the last one remains. Command
        // substitution strips the newline after "---" and the printf puts it back, so the next
        // record starts on a fresh line. Writing a stub again under the same name replaces the
        // earlier one.
        write_stub(stubs_, name,
                   "out=''; html=''\n"
                   "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; "
                   "html=\"$a\"; done\n"
                   "record=$(for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo ---)\n"
                   "printf '%s\\n' \"$record\" >> '" +
                       calls_.string() + "'\n" + body);
    }
    // A browser that succeeds: whatever HTML it is given, it writes the one-page fixture to the
    // path it was asked for.
    void good_browser(const std::string& name = "chromium") {
        browser(name, "cp '" + fixture_.string() + "' \"$out\"");
    }

    // The recorded runs, one argument list each, in the order in which the browsers wrote their
    // records. With browsers side by side that need not be the order of the parts.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out(1);
        // No log means that no browser has run, which the tests count as zero calls.
        if (!fs::exists(calls_))
            return {};
        for (const auto& line : test::read_lines(calls_)) {
            if (line == "---")
                out.emplace_back();
            else
                out.back().push_back(line);
        }
        // Each "---" opens a new list, so after the last record there is an empty one too many:
        // two runs give three lists, of which two are kept.
        out.pop_back();
        return out;
    }

    // True when no private folder was left behind. The tests check it after failures as well as
    // after success.
    bool temp_root_empty() const { return fs::is_empty(temp_root_); }

    // A PDF job over an empty store, printed by the "chromium" stub to name
    // in the test's folder.
    ReportJob empty_store_job(const std::string& name) {
        // The job points at the fixture's accounts_ and copies settings_, so it must not outlive
        // the test, and later changes to settings_ do not reach it.
        ReportJob job;
        job.request.db_path = store_.str("audit.db");
        init_db(job.request.db_path);
        job.request.accounts = {Platform::Linux, &accounts_, nullptr};
        job.generator = (stubs_ / "chromium").string();
        job.save_path = (dir_.path() / name).string();
        job.print = settings_;
        return job;
    }

    // Prints the fixture's HTML and turns a PdfError into its message, so that a test can look for
    // the reason. Other exceptions pass through to the test.
    std::string print(const std::string& pdf) {
        try {
            print_html_to_verified_pdf(*runner_, (stubs_ / "chromium").string(), html_, pdf, settings_);
            return "ok";
        } catch (const PdfError& e) {
            return e.what();
        }
    }

    // Declared before the paths below, which are built from it: members are initialised in the
    // order of their declaration.
    TempDir dir_;
    fs::path stubs_ = dir_.path() / "stubs";
    fs::path temp_root_ = dir_.path() / "tmp";
    fs::path fixture_ = dir_.path() / "fixture.pdf";
    fs::path calls_ = dir_.path() / "calls.log";
    std::string html_;
    PrintSettings settings_;
    std::unique_ptr<CommandRunner> runner_ = make_system_runner();
    // The store has a folder apart from dir_, so the scans of dir_ for leftover files do not meet
    // the database.
    TempDir store_;
    test::FakePosixAccounts accounts_;
};

// Only the stubs' folder is on PATH while a test looks for browsers.
class OnlyPath {
public:
    // The old value is copied at once, because the pointer from getenv need not stay valid after
    // setenv. PATH belongs to the whole process, so the change reaches everything that runs while
    // this object lives.
    explicit OnlyPath(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~OnlyPath() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

// The stubs are added from the least preferred to the most preferred, so each addition must change
// the answer. In the other order, the first one would hide the rest.
TEST_F(PdfDelivery, GeneratorLookupOrder) {
    OnlyPath path(stubs_);
    EXPECT_EQ(get_pdf_generator(), std::nullopt);
    good_browser("chromium");
    EXPECT_EQ(get_pdf_generator(), "chromium");
    good_browser("google-chrome");
    EXPECT_EQ(get_pdf_generator(), "google-chrome");
    good_browser("chromium-browser");
    EXPECT_EQ(get_pdf_generator(), "chromium-browser") << "chromium-browser runs when both are installed";
    write_file(stubs_ / "chromium-browser", "not executable");
    // The mode is set outright, so no execute bit is left from the stub that stood at this path.
    // The lookup must then pass over the preferred name and take the next one.
    fs::permissions(stubs_ / "chromium-browser", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(get_pdf_generator(), "google-chrome") << "a file that is not executable is no browser";

    // Windows: Edge at its two paths only, whatever else is installed.
    std::set<std::string> present;
    // The probe asks the set below, not the disk, so the Windows rules can be tested on any
    // platform. The set is captured by reference, so later inserts change the answer. The other
    // question is answered with yes for every name, which shows that a usable program elsewhere is
    // not taken for Edge.
    GeneratorProbe windows{Platform::Windows, [&](const std::string& p) { return present.count(p) > 0; },
                           [](const std::string&) { return true; }};
    EXPECT_EQ(get_pdf_generator(windows), std::nullopt);
    present.insert("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
    EXPECT_EQ(get_pdf_generator(windows), "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
    // With both present, the (x86) path wins, although the other one was there first.
    present.insert("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
    EXPECT_EQ(get_pdf_generator(windows), "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
}

// The lists are compared whole, so an argument that is added, dropped or moved fails the test.
TEST_F(PdfDelivery, BrowserArguments) {
    const std::vector<std::string> base = {"chromium",
                                           "--headless",
                                           "--disable-gpu",
                                           "--user-data-dir=/p/profile",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--host-resolver-rules=MAP * ~NOTFOUND",
                                           "--no-pdf-header-footer",
                                           "--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,"
                                           "WebUIOmniboxAimPopup",
                                           "--export-tagged-pdf"};
    auto user = base;
    // The path with a space stays one argument without quotes, since the list is passed on as it
    // is and no shell splits it.
    user.insert(user.end(), {"--print-to-pdf=/home/a b/r.pdf", "/p/part.html"});
    EXPECT_EQ(browser_arguments("chromium", "/home/a b/r.pdf", "/p/part.html", "/p/profile", false), user);
    auto root = base;
    // Chromium does not start as root with its sandbox on, so this argument is added for root and
    // is absent from the ordinary user's list.
    root.insert(root.end(), {"--no-sandbox", "--print-to-pdf=/r.pdf", "/p/part.html"});
    EXPECT_EQ(browser_arguments("chromium", "/r.pdf", "/p/part.html", "/p/profile", true), root);
    // Untagged: the parts of a document printed in parts.
    auto untagged = user;
    *std::find(untagged.begin(), untagged.end(), "--export-tagged-pdf") = "--disable-pdf-tagging";
    EXPECT_EQ(browser_arguments("chromium", "/home/a b/r.pdf", "/p/part.html", "/p/profile", false, false), untagged);
}

TEST(PdfBrowsers, OnePerUsableCpuUpToTheMost) {
    // Zero CPUs, which the standard library may report when it cannot tell, still gives one
    // browser. The pairs around MAX_BROWSERS check the limit itself and the first count above it.
    const std::vector<std::pair<unsigned, unsigned>> cases = {
        {0, 1}, {1, 1}, {4, 4}, {MAX_BROWSERS, MAX_BROWSERS}, {MAX_BROWSERS + 1, MAX_BROWSERS}, {64, MAX_BROWSERS}};
    for (const auto& [cpus, browsers] : cases)
        EXPECT_EQ(default_browser_count(cpus), browsers) << cpus;
}

// Each case is one way for a browser to fail. The reason must be told apart in the message, and
// neither the output, the private folder nor a .tmp file beside the output may remain.
TEST_F(PdfDelivery, FailedPrintsAreErrorsAndLeaveNothing) {
    struct Case {
        const char* name;
        std::string body;
        std::string reason;
    };
    // The crash case copies a complete PDF before it ends, so a good file does not make up for a
    // bad status. Its status is 139, which is 128 plus 11, the number of SIGSEGV. The case cut
    // short keeps the first 300 bytes, so it starts as a PDF but lacks its end.
    const std::vector<Case> cases = {
        {"exit 0 without a file", "exit 0", "no PDF file was written"},
        {"a file that is not a PDF", "echo '<html>' > \"$out\"", "the file written is not a PDF"},
        {"a PDF cut short", "head -c 300 '" + fixture_.string() + "' > \"$out\"", "the PDF file is incomplete"},
        {"a PDF with a broken body", "{ echo '%PDF-1.4'; echo garbage; echo '%%EOF'; } > \"$out\"",
         "the PDF file is damaged"},
        {"a crash", "cp '" + fixture_.string() + "' \"$out\"; kill -SEGV $$", "the browser ended with status 139"},
        {"a failure status", "exit 3", "the browser ended with status 3"},
    };
    for (const auto& c : cases) {
        browser("chromium", c.body);
        const std::string pdf = (dir_.path() / "out.pdf").string();
        const std::string result = print(pdf);
        EXPECT_NE(result.find(c.reason), std::string::npos) << c.name << ": " << result;
        EXPECT_FALSE(fs::exists(pdf)) << c.name;
        EXPECT_TRUE(temp_root_empty()) << c.name;
        // The output's own folder is searched too, because a temporary file could also be left
        // there.
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << c.name << ": " << entry.path();
    }
}

TEST_F(PdfDelivery, HungBrowserIsEndedAtItsLimit) {
    const fs::path pid_file = dir_.path() / "pid";
    // The stub notes its process number before it sleeps, so the test can ask later whether that
    // process is gone. The 60 s sleep is far longer than both the 1 s limit and the 15 s that the
    // test allows.
    browser("chromium", "echo $$ > '" + pid_file.string() + "'; sleep 60");
    settings_.browser_timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    const std::string result = print((dir_.path() / "out.pdf").string());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_NE(result.find("did not finish within 1 s and was ended"), std::string::npos) << result;
    const pid_t pid = std::stoi(read_file(pid_file));
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still counts as existing, so this also shows that the runner collected
    // it.
    EXPECT_NE(::kill(pid, 0), 0) << "the browser is gone";
    EXPECT_TRUE(temp_root_empty());
}

TEST_F(PdfDelivery, PathWithSpacesAndPrivateTemporaryFiles) {
    const fs::path mode_file = dir_.path() / "modes";
    // The modes are read by the stub while it runs, because the HTML and its folder are gone once
    // the report is done.
    browser("chromium", "stat -c '%a' \"$html\" \"$(dirname \"$html\")\" > '" + mode_file.string() + "'; cp '" +
                            fixture_.string() + "' \"$out\"");
    // Spaces, "#" and "%20" have meanings in URLs and in shells, so a path that was put through
    // either without care would end up somewhere else.
    const fs::path folder = dir_.path() / "my reports #1 %20";
    fs::create_directories(folder);
    const std::string pdf = (folder / "week 10.pdf").string();
    // A stale temporary file of an earlier report does not get in the way.
    write_file(folder / ".week 10.pdf.XXXXXX.tmp", "stale");
    // This folder has no owner file, so a run cannot tell whose it is and must leave it alone,
    // content included.
    const fs::path stale_dir = temp_root_ / "ombrel-report-old";
    fs::create_directories(stale_dir);
    write_file(stale_dir / "report.html", "old evidence");

    ReportJob job;
    TempDir store;
    job.request.db_path = store.str("audit.db");
    init_db(job.request.db_path);
    job.request.vault_path = store.str("Vault");
    test::FakePosixAccounts accounts;
    job.request.accounts = {Platform::Linux, &accounts, nullptr};
    job.mode = ReportMode::Pdf;
    job.generator = (stubs_ / "chromium").string();
    job.save_path = pdf;
    job.print = settings_;
    // The stand-in browser prints a fixture, so the text check only counts
    // the rows it was given: one per account and one per column of the
    // activity chart's table.
    std::size_t checked_rows = 0;
    job.text_check = [&](std::vector<std::string>, const RowTextRecorder& rows) {
        checked_rows = rows.size();
        return std::vector<OutlineEntry>{};
    };
    const auto outcome = run_report(*runner_, job);
    ASSERT_FALSE(outcome.pdf_error) << *outcome.pdf_error;
    EXPECT_EQ(verify_pdf_file(pdf), 1);
    // The fixture's store holds no events, so these two kinds of rows are the whole count.
    EXPECT_EQ(checked_rows, accounts.user_list.size() + activity_buckets(job.request.scope).size());
    const auto all = calls();
    ASSERT_EQ(all.size(), 1u);
    const auto& argv = all[0];
    const auto print_arg =
        std::find_if(argv.begin(), argv.end(), [](const std::string& a) { return a.starts_with("--print-to-pdf="); });
    ASSERT_NE(print_arg, argv.end());
    // The browser writes into the private folder and not to the chosen path, so a half-written
    // file is never seen there.
    EXPECT_TRUE(print_arg->starts_with("--print-to-pdf=" + temp_root_.string() + "/ombrel-report-")) << *print_arg;
    // One line per argument of stat: first the HTML file, readable and writable by its owner only,
    // then its folder.
    EXPECT_EQ(read_file(mode_file), "600\n700\n") << "the temporary HTML and its folder are private";
    EXPECT_EQ(read_file(folder / ".week 10.pdf.XXXXXX.tmp"), "stale");
    EXPECT_EQ(read_file(stale_dir / "report.html"), "old evidence");
    // Only the stale folder is left in the temporary folder.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp_root_))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ombrel-report-old"});

    // A second report beside the first gets files of its own.
    const auto again = run_report(*runner_, job);
    EXPECT_FALSE(again.pdf_error);
    EXPECT_EQ(calls().size(), 2u);
    // The HTML file is the browser's last argument, so the last entries of the two records are
    // compared.
    EXPECT_NE(calls()[0].back(), calls()[1].back()) << "a new temporary HTML file each time";
}

// A run clears the private folders that killed runs of this user left, and
// keeps those of live runs and folders it cannot tell; an output folder that
// cannot be written fails before anything is gathered or printed.
TEST_F(PdfDelivery, StaleFoldersOfKilledRunsGoAndAnUnwritableFolderFailsFirst) {
    good_browser();
    // A child that exits at once and is waited for gives a process number that has been in use and
    // is now free, which is how a killed run looks to the next one.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // Makes a folder as a run would leave it. With a number, it also gets the owner file by which
    // a later run decides whether the owner still lives; with nullopt, it stays of unknown origin.
    const auto folder = [&](const std::string& name, std::optional<long> pid) {
        fs::create_directories(temp_root_ / name);
        write_file(temp_root_ / name / "report.html", "evidence");
        if (pid)
            write_file(temp_root_ / name / PRIVATE_DIR_OWNER_FILE, std::to_string(*pid) + "\n");
    };
    folder("ombrel-report-killed", child);
    folder("ombrel-report-live", ::getpid());
    folder("ombrel-report-unknown", std::nullopt);
    // Its owner is just as dead, but the name lacks the "ombrel-report-" prefix, so the clearing
    // must not touch it.
    folder("other-killed", child);

    ReportJob job = empty_store_job("weekly.pdf");
    job.text_check = [](std::vector<std::string>, const RowTextRecorder&) { return std::vector<OutlineEntry>{}; };
    const auto outcome = run_report(*runner_, job);
    ASSERT_FALSE(outcome.pdf_error) << *outcome.pdf_error;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(temp_root_))
        left.insert(e.path().filename().string());
    // Only the killed run's folder is gone, along with the one that this run made for itself.
    EXPECT_EQ(left, (std::set<std::string>{"ombrel-report-live", "ombrel-report-unknown", "other-killed"}));

    // A file where the folder should be: no one, root included, writes there.
    write_file(dir_.path() / "not-a-folder", "x");
    job.save_path = (dir_.path() / "not-a-folder" / "weekly.pdf").string();
    // Counted after the first report, which did run a browser; the check below is for no further
    // call.
    const auto before = calls().size();
    // This is thrown and not returned as a pdf_error: the HTML fallback would go to the same
    // folder, so there is nowhere to save anything.
    EXPECT_THROW(run_report(*runner_, job), ReportError);
    EXPECT_EQ(calls().size(), before) << "no browser ran";
}

// A failed print in PDF mode saves the HTML beside the chosen path.
TEST_F(PdfDelivery, FailedPrintFallsBackToHtmlBesideThePath) {
    // The browser claims success but writes nothing, so the failure is found by looking for the
    // file and not by the exit status.
    browser("chromium", "exit 0");
    ReportJob job = empty_store_job("weekly.pdf");
    const auto outcome = run_report(*runner_, job);
    // A failed print does not throw out of run_report. The outcome carries the reason and the path
    // of the saved HTML.
    ASSERT_TRUE(outcome.pdf_error);
    EXPECT_EQ(*outcome.pdf_error, "no PDF file was written");
    // The same folder and name, with the extension changed from .pdf to .html.
    EXPECT_EQ(outcome.html_fallback, (dir_.path() / "weekly.html").string());
    // A heading from far down the document shows that the fallback holds the report itself and not
    // just its beginning.
    EXPECT_NE(read_file(outcome.html_fallback).find("<h2>7. Manual Checks</h2>"), std::string::npos);
    EXPECT_FALSE(fs::exists(job.save_path));
    EXPECT_TRUE(temp_root_empty());
}

// A print whose pages' text the check refuses is a failed print: the HTML
// is saved beside the chosen path, and nothing is at the path itself.
TEST_F(PdfDelivery, RefusedTextFallsBackToHtmlAndLeavesNoPdf) {
    // The print itself succeeds here, so the refusal can come only from the text check.
    good_browser();
    ReportJob job = empty_store_job("weekly.pdf");
    std::size_t pages_checked = 0;
    // The page count is taken before the throw, so the test can tell a check that refused the text
    // from one that was never called.
    job.text_check = [&](std::vector<std::string> page_texts, const RowTextRecorder&) -> std::vector<OutlineEntry> {
        pages_checked = page_texts.size();
        throw PdfError("the PDF's text does not hold table row 1 of 1 whole");
    };
    const auto outcome = run_report(*runner_, job);
    ASSERT_TRUE(outcome.pdf_error);
    EXPECT_EQ(*outcome.pdf_error, "the PDF's text does not hold table row 1 of 1 whole");
    EXPECT_EQ(pages_checked, 1u) << "the printed page's text was read for the check";
    EXPECT_EQ(outcome.html_fallback, (dir_.path() / "weekly.html").string());
    EXPECT_FALSE(fs::exists(job.save_path));
    // The hidden temporary files beside the output start with a dot and the output's name; a
    // refused PDF must not stay behind as one of them.
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".weekly.pdf")) << "left: " << e.path();
    EXPECT_TRUE(temp_root_empty());
}

// 12,000 rows print as three parts, in parallel, merged in order and numbered.
TEST_F(PdfDelivery, LargeReportPrintsInPartsMergedInOrder) {
    // Gets one line per browser as it finishes its work before the copy. Part 1 sleeps for a
    // second first, so its line comes late if the parts really run side by side.
    const fs::path order_file = dir_.path() / "order";
    // Each part's page says which part it is; the first part is the slowest.
    browser("chromium",
            "n=$(basename \"$html\" .html); case $n in part-0001) sleep 1;; esac;"
            "echo start $n >> '" +
                order_file.string() +
                "';"
                "cp '" +
                fixture_.string() + "' \"$out\"");
    TempDir store;
    const std::string db = store.str("audit.db");
    init_db(db);
    std::vector<EventRecord> events;
    for (int i = 0; i < 12000; ++i) {
        EventRecord e;
        e.event_id = "4624";
        char ts[32];
        // One event per second from midnight: i = 11999 becomes 03:19:59, so the whole set stays
        // on one day inside the scope. The n= in the details keeps the rows distinct.
        std::snprintf(ts, sizeof ts, "2025-03-04 %02d:%02d:%02d", i / 3600, (i / 60) % 60, i % 60);
        e.timestamp = ts;
        e.category = "Logon Success";
        e.details = "User: alice | n=" + std::to_string(i);
        events.push_back(e);
    }
    store_pass(db, events, {});
    ReportJob job;
    job.request.db_path = db;
    using namespace std::chrono;
    job.request.scope = {at_time(year{2025} / 3 / 3, 0, 0, 0), at_time(year{2025} / 3 / 9, 23, 59, 59)};
    test::FakePosixAccounts accounts;
    job.request.accounts = {Platform::Linux, &accounts, nullptr};
    job.generator = (stubs_ / "chromium").string();
    job.save_path = (dir_.path() / "big.pdf").string();
    job.print = settings_;
    job.print.parallel = 3;  // three parts for three browsers: cut as they are
    // 12,000 events at 5,000 rows to a part need three parts; the few account and chart rows do
    // not add a fourth.
    job.part_rows = 5000;
    std::size_t checked_rows = 0;
    job.text_check = [&](std::vector<std::string> page_texts, const RowTextRecorder& rows) {
        EXPECT_EQ(page_texts.size(), 3u) << "the text of every merged page is checked";
        checked_rows = rows.size();
        // The page numbers count from zero: 2 is the last of the three pages.
        return std::vector<OutlineEntry>{{"Summary", 0}, {"Auditor Notes", 2}};
    };
    std::vector<std::string> stages;
    // The parts print in parallel, so stage messages may come from more than one thread; the lock
    // keeps the list whole.
    std::mutex m;
    job.stage = [&](const std::string& s) {
        std::lock_guard lock(m);
        stages.push_back(s);
    };
    const auto outcome = run_report(*runner_, job);
    ASSERT_FALSE(outcome.pdf_error) << *outcome.pdf_error;
    const std::size_t chart_rows = activity_buckets(job.request.scope).size();
    EXPECT_EQ(outcome.rows, 12000u + chart_rows);
    // The check also sees the account rows, which outcome.rows does not count.
    EXPECT_EQ(checked_rows, 12000u + chart_rows + accounts.user_list.size());
    EXPECT_EQ(calls().size(), 3u);
    for (const auto& call : calls()) {
        EXPECT_EQ(std::count(call.begin(), call.end(), "--export-tagged-pdf"), 0) << "the parts print untagged";
        EXPECT_EQ(std::count(call.begin(), call.end(), "--disable-pdf-tagging"), 1) << "the parts ask for no tags";
    }
    // The stub prints one page per part, so three pages mean that no part was lost or merged
    // twice.
    EXPECT_EQ(verify_pdf_file(job.save_path), 3);
    // The outline the check found, and the document's information.
    const auto outlines = runner_->run(Command{{"qpdf", "--json", "--json-key=outlines", job.save_path}});
    const std::regex entry("\"title\": \"([^\"]*)\"");
    std::vector<std::string> titles;
    for (auto it = std::sregex_iterator(outlines.out.begin(), outlines.out.end(), entry); it != std::sregex_iterator();
         ++it)
        titles.push_back((*it)[1]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Summary", "Auditor Notes"})) << outlines.out;
    const auto info = runner_->run(Command{{"pdfinfo", job.save_path}});
    EXPECT_NE(info.out.find("Title:           Ombrel Audit Report 2025-03-03 to 2025-03-09"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Creator:         Ombrel Audit " + std::string(VERSION)), std::string::npos) << info.out;
    // The slow first part did not hold the others back.
    EXPECT_NE(test::read_lines(order_file).front(), "start part-0001");
    // The labels are drawn at the merge: the fixture's own page holds no "Page 1 of 3", and the
    // total is known only once the parts are together.
    const auto run = make_system_runner()->run(Command{{"pdftotext", job.save_path, "-"}});
    EXPECT_NE(run.out.find("Page 1 of 3"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Page 3 of 3"), std::string::npos);
    // The stages are shown to the user as they stand, so the thousands separator and the ellipsis
    // character are part of what is checked.
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Gathering events… 10,000"), stages.end());
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Printing part 3 of 3…"), stages.end());
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Merging 3 parts…"), stages.end());
}

TEST_F(PdfDelivery, CancelEndsTheBrowserAndRemovesTemporaryFiles) {
    const fs::path pid_file = dir_.path() / "pid";
    browser("chromium", "echo $$ > '" + pid_file.string() + "'; sleep 60");
    std::stop_source stop;
    // The token must be in the settings before the print starts, as the print is what watches it.
    settings_.stop = stop.get_token();
    // Waits for the process number to be written, so the stop arrives while the browser is running
    // and not before it starts. If the file does not come within 10 s, the stop is sent anyway and
    // the print cannot hang the test.
    std::thread canceller([&] {
        test::wait_until([&] { return fs::exists(pid_file); }, 10s, 20ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(print_html_to_verified_pdf(*runner_, (stubs_ / "chromium").string(), html_,
                                            (dir_.path() / "out.pdf").string(), settings_),
                 PrintCancelled);
    // EXPECT_THROW carries on after a failure, so the thread is joined in either case; destroying
    // a thread that is still joinable would end the whole test program.
    canceller.join();
    // Less than the 20 s browser limit and the 60 s sleep, so it was the stop that ended the
    // browser and not either of those.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(::kill(std::stoi(read_file(pid_file)), 0), 0) << "the browser is gone";
    EXPECT_TRUE(temp_root_empty());
    EXPECT_FALSE(fs::exists(dir_.path() / "out.pdf"));
}

}  // namespace
}  // namespace ombrel
