// The report end to end: the real Chromium prints a 12,000-row scope in
// parts whose merged text (pdftotext) holds every section, every row in
// order and the markup literally, without a single network connection; and
// the real ombrel_report of this build in its sandbox, with its exit codes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "coverage_ledger.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "report/pdf_printer.h"
#include "report/pdf_text_check.h"
#include "report/private_files.h"
#include "report/report_job.h"
#include "service_sandbox.h"
#include "sha256.h"
#include "test_support.h"
#include "text_util.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;

// Prints reports with the installed Chromium, or runs the built ombrel_report as a child process,
// and judges the results from outside. A test seeds a database, fills a ReportJob or an argument
// list, prints, and then reads the file back with pdftotext, qpdf, pdfinfo or pdftoppm. Those
// tools go through this helper, which returns the exit code with standard output and standard
// error apart and allows 120 seconds by default. The ReportChromium tests skip themselves without
// a browser, and the fixture tests further down need root.
CommandResult run(const std::vector<std::string>& argv, std::chrono::seconds timeout = 120s) {
    Command c{argv};
    c.timeout = timeout;
    c.capture_stderr = true;
    return make_system_runner()->run(c);
}

// A TCP listener on 127.0.0.1 that counts the connections it is offered.
class Listener {
public:
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket is
    // non-blocking so that connections() can empty the queue and return instead of waiting for a
    // client.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        // The tests run left to right, so bind and listen are not tried on a failed socket. Once
        // listen succeeds the kernel completes up to about 16 connections by itself, so a client
        // is counted later even though nobody accepts it while the print runs.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // Connections waiting to be accepted (each is accepted and closed).
    int connections() {
        // On the non-blocking socket accept4 returns -1 once the queue is empty, and that ends the
        // loop. Counting drains the queue, so a second call would report just the connections that
        // came in between.
        int n = 0;
        while (true) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return n;
            ::close(c);
            ++n;
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The titles of the PDF's outline, in order (qpdf's JSON).
std::vector<std::string> outline_titles(const std::string& pdf) {
    // The exit code is not looked at here: if qpdf fails there is no JSON to match, the list comes
    // back empty and the caller's comparison with SECTION_TITLES fails.
    const auto json = run({"qpdf", "--json", "--json-key=outlines", pdf});
    // The capture stops at the first double quote, which is enough because none of the expected
    // titles contains one.
    const std::regex entry("\"title\": \"([^\"]*)\"");
    std::vector<std::string> titles;
    for (auto it = std::sregex_iterator(json.out.begin(), json.out.end(), entry); it != std::sregex_iterator(); ++it)
        titles.push_back((*it)[1]);
    return titles;
}

// Compared as a whole vector, so a missing, extra or reordered outline entry fails. The print in
// several parts and the print in one part are both held against this list, so a new report section
// has to be added here at its place.
const std::vector<std::string> SECTION_TITLES = {"Summary",
                                                 "Activity by day",
                                                 "Coverage",
                                                 "1. Log Files in Scope",
                                                 "2. Printing Activity",
                                                 "3. External Media Activity",
                                                 "4. Event Storyline (User Activity)",
                                                 "5. System Configuration",
                                                 "6. Users",
                                                 "7. Manual Checks",
                                                 "8. Evidence Seal",
                                                 "Auditor Notes"};

// The end is the last second of March 9, not midnight at its start, so rows stamped during that
// day, such as the one at 23:00:00 below, are in scope.
DateRange march_3_to_9() {
    using namespace std::chrono;
    return {at_time(year{2025} / 3 / 3, 0, 0, 0), at_time(year{2025} / 3 / 9, 23, 59, 59)};
}

// A PDF job of the week of March 3 over a store, printed by the real
// Chromium into the folder.
ReportJob chromium_job(const TempDir& dir, const std::string& db, const std::string& pdf_name) {
    // The generator is dereferenced without a check, so a caller must first skip the test when
    // get_pdf_generator() is empty. The job's temporary root is the test's own folder, which keeps
    // the print's working files beside the database and the PDF.
    ReportJob job;
    job.request.db_path = db;
    job.request.vault_path = dir.str("Vault");
    job.request.scope = march_3_to_9();
    job.generator = *get_pdf_generator();
    job.save_path = dir.str(pdf_name);
    job.print = PrintSettings::for_this_process();
    job.print.temp_root = dir.str();
    return job;
}

// Rows carry a running number, R00000 to R11999, so that loss, repetition and reordering can be
// read from the text of the finished PDF. The same print then serves the checks of page breaks,
// escaping, network silence, outline and cleanup.
TEST(ReportChromium, TwelveThousandRowsEveryRowInOrderNoNetwork) {
    if (!get_pdf_generator())
        GTEST_SKIP() << "no Chromium installed (scripts/deps installs it)";
    // Opened before the events are built because its port becomes part of the planted markup, and
    // kept open past the print so that connections() can still count.
    Listener listener;
    const std::string remote = "http://127.0.0.1:" + std::to_string(listener.port());
    TempDir dir;
    const std::string db = dir.str("audit.db");
    init_db(db);
    std::vector<EventRecord> events;
    for (int i = 0; i < 12000; ++i) {
        EventRecord e;
        // True for i = 7, 1007, 2007 and so on up to 11007, which makes 12 print events among the
        // logons.
        e.event_id = i % 1000 == 7 ? "307" : "4624";
        char ts[32];
        // Rows are one second apart, so their time order is also their number order. Row 3661 gets
        // 2025-03-04 01:01:01 and the last one, 11999, gets 03:19:59; the day would move on only
        // after 86,400 rows.
        std::snprintf(ts, sizeof ts, "2025-03-%02d %02d:%02d:%02d", 4 + i / 3600 / 24, (i / 3600) % 24, (i / 60) % 60,
                      i % 60);
        e.timestamp = ts;
        e.category = e.event_id == "307" ? "Print" : "Logon Success";
        char details[64];
        std::snprintf(details, sizeof details, "User: alice | Seq: R%05d", i);
        e.details = details;
        events.push_back(e);
    }
    // Markup that would fetch from the listener or run if it were not escaped.
    EventRecord markup;
    // Stamped after the numbered rows and without a sequence number, so this event ends the
    // storyline and does not disturb the comparison of numbers. As a 307 event it belongs to the
    // printing section too.
    markup.event_id = "307";
    markup.timestamp = "2025-03-09 23:00:00";
    markup.category = "Print";
    markup.details = "User: eve | Doc: <img src=\"" + remote + "/x.png\"><script>fetch('" + remote + "/s')</script>";
    events.push_back(markup);
    store_pass(db, events, {});
    update_health_check(db, "Firewall", "PASS", "on");

    ReportJob job;
    job.request.db_path = db;
    job.request.vault_path = dir.str("Vault");
    job.request.scope = march_3_to_9();
    // The auditor's name and the notes reach the document by other routes than event details, so
    // they carry markup of their own. The name must come out with its tags readable, as the
    // heading list below expects.
    job.request.auditor = "<b>Audra</b>";
    job.request.auditor_notes = "<iframe src=\"" + remote + "/i\"></iframe>";
    job.generator = *get_pdf_generator();
    job.save_path = dir.str("evidence report.pdf");
    job.print = PrintSettings::for_this_process();
    job.print.temp_root = dir.str();
    const auto outcome = run_report(*make_system_runner(), job);
    ASSERT_FALSE(outcome.pdf_error) << *outcome.pdf_error;
    // The returned page count is used further down to check that the footers number the merged
    // document, from page 1 to the last, and not its separate parts.
    const int pages = verify_pdf_file(job.save_path);

    const auto text = run({"pdftotext", job.save_path, "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::string& t = text.out;
    // Holds the position of the last heading found. Each search starts there, so a heading that
    // exists but stands too early counts as missing.
    std::size_t at = 0;
    for (const char* heading :
         {"Evidence Report", "Generated:", "Scope: 2025-03-03 to 2025-03-09", "Auditor: <b>Audra</b>",
          "1. Log Files in Scope", "2. Printing Activity", "3. External Media Activity",
          "4. Event Storyline (User Activity)", "5. System Configuration", "6. Users", "7. Manual Checks",
          "Manual Review Notes", "8. Evidence Seal", "Auditor Notes", "Signature"}) {
        const auto found = t.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << heading;
        at = found;
    }
    // Every row of the storyline once, in order (the print rows also once in section 2).
    const std::regex seq("R(\\d{5})");
    // Collected over the whole text, section 2 first: 12 numbers from the print rows and then
    // 12,000 from the storyline, 12,012 in total.
    std::vector<int> seen;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), seq); it != std::sregex_iterator(); ++it)
        seen.push_back(std::stoi((*it)[1]));
    // Built in the order the document prints them: 7, 1007 … 11007 for section 2, then 0 to 11999
    // for the storyline.
    std::vector<int> expected;
    for (int i = 0; i < 12000; ++i)
        if (i % 1000 == 7)
            expected.push_back(i);
    for (int i = 0; i < 12000; ++i)
        expected.push_back(i);
    EXPECT_EQ(seen.size(), expected.size());
    // Compared inside EXPECT_TRUE, so a mismatch prints this message and not the contents of the
    // two vectors; the size check before it gives the counts.
    EXPECT_TRUE(seen == expected) << "rows missing, repeated or out of order";
    // Page by page, in drawing order (pdftotext -raw ends each page with a
    // form feed): every page the storyline goes on to starts with its heading
    // row, and no row is split (each page holds as many stamps as sequence
    // numbers, the markup row aside).
    const std::string raw = run({"pdftotext", "-raw", job.save_path, "-"}).out;
    std::vector<std::string> page_texts;
    // The form feed closes a page, so text after the last one would not be a page and is left out.
    // Here end is assigned in the condition, before the body and the step use it.
    for (std::size_t start = 0, end; (end = raw.find('\f', start)) != std::string::npos; start = end + 1)
        page_texts.push_back(raw.substr(start, end - start));
    // The time part is required, so the dates of the scope line are not counted as row stamps. The
    // \s+ also accepts a line break between date and time inside a narrow cell.
    const std::regex stamp("2025-03-\\d\\d\\s+\\d\\d:\\d\\d:\\d\\d");
    // Carries over from page to page: true while the storyline has begun on an earlier page and
    // its end has not been seen.
    bool in_storyline = false;
    int continued = 0;
    for (std::size_t p = 0; p < page_texts.size(); ++p) {
        const std::string& page = page_texts[p];
        const auto count = [&](const std::regex& re) {
            return std::distance(std::sregex_iterator(page.begin(), page.end(), re), std::sregex_iterator());
        };
        // Tested before the flag is updated, so the page where the storyline begins is not taken
        // for a continuation. A page with the section 5 heading is exempt, since the rows may have
        // ended exactly at the page break before it and it then starts with that heading.
        if (in_storyline && page.find("5. System Configuration") == std::string::npos) {
            ++continued;
            EXPECT_TRUE(page.starts_with("Timestamp Event Details")) << "page " << p + 1 << ": " << page.substr(0, 80);
        }
        // The order of these two updates matters: if a page holds both headings, the second one
        // leaves the flag false.
        if (page.find("4. Event Storyline (User Activity)") != std::string::npos)
            in_storyline = true;
        if (page.find("5. System Configuration") != std::string::npos)
            in_storyline = false;
        // The markup row has a stamp and no sequence number.
        const long markup_rows = page.find("User: eve") != std::string::npos ? 1 : 0;
        // A row split between pages would leave its stamp on one page and its number on the next,
        // so both pages would show unequal counts. The print rows in section 2 have both parts as
        // well, so the rule can be applied to the whole document.
        EXPECT_EQ(count(stamp), count(seq) + markup_rows) << "a row split on page " << p + 1;
    }
    EXPECT_GT(continued, 100) << "the storyline goes on over many pages";
    // The markup is text (compared without the line breaks of the table cells).
    const auto squeeze = [](std::string s) {
        // The cast is needed because isspace is undefined for negative values, and a plain char
        // can hold those for the bytes of UTF-8 text.
        std::erase_if(s, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
        return s;
    };
    const std::string flat = squeeze(t);
    // The expected text is squeezed like the page text because it contains spaces of its own, as
    // in "<img src"; otherwise it could not match.
    EXPECT_NE(flat.find(squeeze("<img src=\"" + remote + "/x.png\"><script>fetch('" + remote + "/s')</script>")),
              std::string::npos);
    EXPECT_NE(flat.find(squeeze("<iframe src=\"" + remote + "/i\"></iframe>")), std::string::npos);
    EXPECT_NE(t.find("Page 1 of " + std::to_string(pages)), std::string::npos);
    EXPECT_NE(t.find("Page " + std::to_string(pages) + " of " + std::to_string(pages)), std::string::npos);
    // Meaningful only after the print is over. A fetch by the browser would still be waiting in
    // the listener's queue, even if the client had given up by then.
    EXPECT_EQ(listener.connections(), 0) << "the print reached the network";
    // Several parts: the outline and the information are set after the merge;
    // the parts' structure trees cannot be joined, so it is not tagged.
    EXPECT_EQ(outline_titles(job.save_path), SECTION_TITLES);
    EXPECT_NE(run({"pdfinfo", job.save_path}).out.find("Tagged:          no"), std::string::npos);
    // Nothing of the print is left in the temporary folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("ombrel-report-")) << e.path();
}

// The activity picture on the first page, drawn (its fail colour is on the
// page's pixels) and as text: pdftotext finds every count of every day, the
// lane totals, and the planted markup of a gap's source as plain text.
TEST(ReportChromium, ActivityChartOnTheFirstPageWithEveryCount) {
    if (!get_pdf_generator())
        GTEST_SKIP() << "no Chromium installed";
    TempDir dir;
    const std::string db = dir.str("audit.db");
    init_db(db);
    std::vector<EventRecord> events;
    // Collects events without storing them, so they go to the database together with the gap in a
    // single store_pass call below.
    const auto add = [&](const char* id, const std::string& stamp, const std::string& details) {
        EventRecord e;
        e.event_id = id;
        e.timestamp = stamp;
        e.category = "Cat";
        e.details = details;
        events.push_back(e);
    };
    // Per day d (3..9): d logons, d % 3 failed logons, one print on the 5th.
    for (int d = 3; d <= 9; ++d) {
        // The numbers differ by day so that swapped days or columns show up. Logons add up to
        // 3+4+…+9 = 42 and failed logons to 0+1+2+0+1+2+0 = 6, the totals looked for on page 1. On
        // the 5th and the 8th the two failed logons are identical records, so the 6 also requires
        // that equal events of one pass are counted separately.
        char day[16];
        std::snprintf(day, sizeof day, "2025-03-%02d", d);
        for (int i = 0; i < d; ++i)
            add("4624", std::string(day) + " 09:00:0" + std::to_string(i % 10), "User: <script>alert(1)</script>");
        for (int i = 0; i < d % 3; ++i)
            add("4625", std::string(day) + " 10:00:00", "User: mallory");
    }
    add("307", "2025-03-05 12:00:00", "User: alice | Doc: plan.txt");
    // Two hours on March 6, so one day's row must end in "Gap". The source name is markup, which
    // puts ledger text through the same escaping test as event text.
    LedgerWrite gap;
    gap.entries = {{GAP_COLLECTOR_DOWN, "<script>x</script>", "2025-03-06 01:00:00", "2025-03-06 03:00:00",
                    std::nullopt, "stopped", false}};
    store_pass(db, events, {}, gap);

    ReportJob job = chromium_job(dir, db, "chart.pdf");
    const auto outcome = run_report(*make_system_runner(), job);
    ASSERT_FALSE(outcome.pdf_error) << *outcome.pdf_error;

    // Turns line breaks and runs of blanks into one space, so a label or table row that pdftotext
    // spreads over lines can be found as a plain string.
    const auto spaced = [](std::string s) {
        s = std::regex_replace(s, std::regex("\\s+"), " ");
        return s;
    };
    const std::string first = spaced(run({"pdftotext", "-raw", "-f", "1", "-l", "1", job.save_path, "-"}).out);
    for (const char* label : {"Activity by day", "Logons: 42", "Failed logons: 6", "Prints: 1", "Vault alerts: 0",
                              "Events per column", "Failed logons and vault alerts", "Coverage gap in the ledger"})
        EXPECT_NE(first.find(label), std::string::npos) << label << "\n" << first;
    const std::string all = spaced(run({"pdftotext", "-raw", job.save_path, "-"}).out);
    for (int d = 3; d <= 9; ++d) {
        char row[96];
        // Gives "2025-03-05 5 2 0 0 0 1 0 0" for the 5th and "2025-03-06 6 0 0 0 0 0 0 0 Gap" for
        // the 6th. The zeros are searched for too, so a column without events must still print its
        // count.
        std::snprintf(row, sizeof row, "2025-03-%02d %d %d 0 0 0 %d 0 0%s", d, d, d % 3, d == 5 ? 1 : 0,
                      d == 6 ? " Gap" : "");
        EXPECT_NE(all.find(row), std::string::npos) << row;
    }
    // The line breaks are already spaces here, so erasing the spaces is enough to rejoin a source
    // name that was wrapped in its cell.
    std::string flat = all;
    std::erase(flat, ' ');
    EXPECT_NE(flat.find("<script>x</script>"), std::string::npos) << "the gap's source, as text\n" << all;

    // The first page drawn: bars in the fail colour among its pixels.
    const auto ppm = dir.str("page");
    ASSERT_EQ(run({"pdftoppm", "-f", "1", "-l", "1", "-r", "60", job.save_path, ppm}).exit_code, 0);
    // pdftoppm appends a page number to the given prefix and pads it by the size of the document,
    // so the image is found by its extension and not by a fixed name.
    std::string image;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".ppm")
            image = read_file(e.path());
    ASSERT_FALSE(image.empty());
    std::size_t fail_pixels = 0;
    const std::size_t pixels_at = image.find("255\n") + 4;
    // Three bytes make one pixel, and the i + 2 bound keeps the loop from reading past the end of
    // the image.
    for (std::size_t i = pixels_at; i + 2 < image.size(); i += 3) {
        const auto r = static_cast<unsigned char>(image[i]), g = static_cast<unsigned char>(image[i + 1]),
                   b = static_cast<unsigned char>(image[i + 2]);
        // Counts pixels within 23 steps of the fail colour in all three channels, that is red 156
        // to 202, green 15 to 61 and blue 7 to 53. The margin lets slightly blended pixels count
        // too.
        fail_pixels += std::abs(r - 0xb3) < 24 && std::abs(g - 0x26) < 24 && std::abs(b - 0x1e) < 24;
    }
    EXPECT_GT(fail_pixels, 10u) << "the failed logons' bars on page 1";
}

// Long unbroken values (a 400-character command, a 200-character vault file
// name with its 64-digit hash, a 60 KiB details value) wrap inside their
// cells, so the real print passes the text check; the same rows printed
// under a sheet that lets them run past the page's edge are refused.
TEST(ReportChromium, LongValuesStayWholeAndACutPrintIsRefused) {
    if (!get_pdf_generator())
        GTEST_SKIP() << "no Chromium installed";
    TempDir dir;
    const std::string db = dir.str("audit.db");
    init_db(db);
    // The path prefix has 9 characters, which with 391 letters makes 400 and leaves no space at
    // which a line could break.
    const std::string command = "/usr/bin/" + std::string(391, 'q');
    std::string big;
    // The pieces are numbered so that a lost or repeated stretch changes the text. With one
    // repeated letter only the length would tell.
    for (int i = 0; big.size() < 60 * 1024; ++i)
        big += "chunk" + std::to_string(i) + "/";
    std::vector<EventRecord> events(2);
    events[0].event_id = "4688";
    events[0].timestamp = "2025-03-04 10:00:00";
    events[0].category = "Process Start";
    events[0].details = "User: alice | Exe: " + command + " | Outcome: Success";
    events[1].event_id = "307";
    events[1].timestamp = "2025-03-04 11:00:00";
    events[1].category = "Print";
    events[1].details = "User: alice | Doc: " + big;
    store_pass(db, events, {});
    fs::create_directories(dir.path() / "Vault");
    // 16 characters of stamp and 184 letters make 200, which still fits the 255-byte limit that
    // common Linux file systems set for a name.
    const std::string vault_name = "20250304_000100_" + std::string(184, 'v');
    test::write_file(dir.path() / "Vault" / vault_name, "saved log");
    // Taken from the file as written, so the recorded hash agrees with the content. The word
    // "Verified" looked for below depends on that.
    const std::string hash = sha256_file_hex((dir.path() / "Vault" / vault_name).string());
    update_health_check(db, "Vault: " + vault_name, "ARCHIVED", "Hash: " + hash);

    ReportJob job;
    job.request.db_path = db;
    job.request.vault_path = dir.str("Vault");
    job.request.scope = march_3_to_9();
    // Has to come after update_health_check, because the job carries the list as it was read at
    // this moment.
    job.health = get_health_checks(db);
    job.generator = *get_pdf_generator();
    job.save_path = dir.str("long.pdf");
    job.print = PrintSettings::for_this_process();
    job.print.temp_root = dir.str();
    const auto outcome = run_report(*make_system_runner(), job);
    ASSERT_FALSE(outcome.pdf_error) << *outcome.pdf_error;
    const auto text = run({"pdftotext", "-raw", job.save_path, "-"});
    std::string flat = text.out;
    std::erase_if(flat, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    // The big value goes on over pages: their labels and repeated heading rows go.
    flat = std::regex_replace(flat, std::regex("Page\\d+of\\d+(TimestampDetails)?"), "");
    for (const std::string& whole : {command, vault_name, hash, big, std::string("Verified")})
        EXPECT_NE(flat.find(whole), std::string::npos) << whole.substr(0, 40);
    // One part: navigable, described and tagged; the first page holds the Summary.
    EXPECT_EQ(outline_titles(job.save_path), SECTION_TITLES);
    const auto info = run({"pdfinfo", job.save_path});
    // pdfinfo pads its labels to a fixed column, so the run of spaces after "Title:" is part of
    // the expected text.
    EXPECT_NE(info.out.find("Title:           Ombrel Audit Report 2025-03-03 to 2025-03-09"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Tagged:          yes"), std::string::npos) << info.out;
    const auto first = run({"pdftotext", "-f", "1", "-l", "1", job.save_path, "-"});
    for (const char* line :
         {"Evidence Report", "Summary", "Made with: Ombrel Audit", "Times are local (", "Log files in scope: 1",
          "Print jobs: 1", "Storyline rows: 2", "Manual checks: 0 of 2 confirmed"})
        EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out;

    // The same rows, composed and recorded as the report does, under a sheet
    // that keeps every cell on one line: the text past the edge is lost.
    RowTextRecorder rows;
    std::string body;
    for (const std::string& cell : {command, vault_name + " " + hash}) {
        const std::string row = "<tr><td>2025-03-04</td><td>" + escape_html(cell) + "</td></tr>";
        rows.row(row, row);
        body += row + "\n";
    }
    // Both prints share body, so the style sheet is the only thing that can change the verdict.
    // The name keeps their HTML and PDF files apart.
    const auto print = [&](const std::string& sheet, const std::string& name) {
        const std::string html = dir.str(name + ".html");
        test::write_file(html, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>" + sheet +
                                   "</style></head><body><table>" + body + "</table></body></html>");
        PrintSettings settings = PrintSettings::for_this_process();
        settings.temp_root = dir.str();
        const std::string pdf = dir.str(name + ".pdf");
        print_html_to_verified_pdf(*make_system_runner(), *get_pdf_generator(), html, pdf, settings);
        return pdf;
    };
    // Printed outside the try block on purpose of the check: an error from the print itself must
    // fail the test and not pass for the refusal expected from check_pdf_text.
    const std::string cut = print("table { width: 100%; } td { white-space: nowrap; }", "cut");
    try {
        check_pdf_text(cut, rows);
        ADD_FAILURE() << "a cut print passed the text check";
    } catch (const PdfError& e) {
        EXPECT_NE(std::string(e.what()).find("table row 1 of 2"), std::string::npos) << e.what();
    }
    // The counterpart of the cut print: with fixed columns and breaks allowed anywhere the same
    // recorded rows must pass, which shows that the refusal came from the lost text and not from
    // the rows.
    EXPECT_NO_THROW(check_pdf_text(
        print("table { width: 100%; table-layout: fixed; } td { overflow-wrap: anywhere; }", "wrapped"), rows));
}

// Hostile values: a 50 MB and a 5 MB details value print up to the limit with
// their marker (the HTML kept holds them whole), and a planted right-to-left
// override prints as its escape.
TEST(ReportChromium, HugeValuesAndOverridesCannotBreakThePrint) {
    if (!get_pdf_generator())
        GTEST_SKIP() << "no Chromium installed";
    TempDir dir;
    const std::string db = dir.str("audit.db");
    init_db(db);
    std::vector<EventRecord> events(3);
    const std::size_t sizes[] = {50u << 20, 5u << 20};
    for (int i = 0; i < 2; ++i) {
        events[i].event_id = "307";
        events[i].timestamp = "2025-03-04 1" + std::to_string(i) + ":00:00";
        events[i].category = "Print";
        // Different letters, k and l, and different sizes give the two values different hashes, so
        // one marker cannot stand in for the other.
        events[i].details = "User: alice | Doc: " + std::string(sizes[i], static_cast<char>('k' + i));
    }
    events[2].event_id = "307";
    events[2].timestamp = "2025-03-04 12:00:00";
    events[2].category = "Print";
    // The three escaped bytes are U+202E in UTF-8. The last escape ends at "ae" because g is not a
    // hexadecimal digit; a following letter from a to f would be read as part of it.
    events[2].details = "User: alice | Doc: invoice_\xe2\x80\xaegpj.exe";
    store_pass(db, events, {});

    ReportJob job = chromium_job(dir, db, "hostile.pdf");
    job.print.browser_timeout = 120s;
    const auto outcome = run_report(*make_system_runner(), job);
    ASSERT_FALSE(outcome.pdf_error) << *outcome.pdf_error;
    const auto text = run({"pdftotext", "-raw", job.save_path, "-"});
    std::string flat = text.out;
    std::erase_if(flat, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    EXPECT_NE(flat.find("invoice_<U+202E>gpj.exe"), std::string::npos);
    for (int i = 0; i < 2; ++i) {
        // Size and hash are taken over the whole stored value with its 19-character prefix,
        // 52,428,819 bytes for the first one, and not over the part that is printed.
        const std::string value = *events[i].details;
        Sha256 hash;
        hash.update(reinterpret_cast<const unsigned char*>(value.data()), value.size());
        // Written without spaces because the text it is searched in has had its whitespace
        // removed.
        const std::string marker =
            "[" + grouped_number(value.size()) + "charactersinall,SHA-256" + to_hex(hash.finish()) + "]";
        EXPECT_NE(flat.find(marker), std::string::npos) << "the marker of the " << value.size() << "-byte value";
    }
    // The storyline and the printing section each print both values cut.
    EXPECT_LT(fs::file_size(job.save_path), 20u << 20);
}

// The same printing path for any HTML file (the user guide uses it).
TEST(ReportChromium, PrintsAnyHtmlFile) {
    if (!get_pdf_generator())
        GTEST_SKIP() << "no Chromium installed";
    TempDir dir;
    test::write_file(dir.path() / "guide.html", "<html><body><h1>Guide</h1><p>Chapter one</p></body></html>");
    // No ReportJob is involved, so the "Page 1 of 1" expected below, which the HTML does not
    // contain, has to come from the printing path.
    PrintSettings settings = PrintSettings::for_this_process();
    settings.temp_root = dir.str();
    print_html_to_verified_pdf(*make_system_runner(), *get_pdf_generator(), dir.str("guide.html"), dir.str("guide.pdf"),
                               settings);
    const auto text = run({"pdftotext", dir.str("guide.pdf"), "-"});
    EXPECT_NE(text.out.find("Chapter one"), std::string::npos);
    EXPECT_NE(text.out.find("Page 1 of 1"), std::string::npos);
}

// ombrel_report of this build in its sandbox.
class OmbrelReportE2E : public ::testing::Test {
protected:
    // Without root the skip leaves SetUp early with sandbox_ still null, and GoogleTest then does
    // not run the test body. The group file gives auditors the id 1500, which report() must use as
    // well. Both manual checks are stored as done, so a test that wants an incomplete audit has to
    // reset one.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run with the auditors group in its group list";
        sandbox_ = std::make_unique<test::ServiceSandbox>();
        test::write_file(sandbox_->path("/etc/group"), "root:x:0:\ndaemon:x:1:\nalice:x:1000:\nauditors:x:1500:root\n");
        db_ = sandbox_->db_path().string();
        init_db(db_);
        EventRecord e;
        e.event_id = "307";
        e.timestamp = "2025-03-04 10:00:00";
        e.category = "Print";
        e.details = "User: alice | Doc: <b>q3.xlsx</b>";
        log_event(db_, e);
        update_health_check(db_, "Firewall", "PASS", "on");
        set_state(db_, "manual_check_tamper", "1");
        set_state(db_, "manual_check_visitor", "1");
        set_state(db_, "manual_check_notes", "seals intact");
    }

    // Runs ombrel_report with the auditors group unless denied is set.
    CommandResult report(std::vector<std::string> args, bool member = true, const std::string& path = "") {
        // setpriv changes the supplementary groups of the child alone, and the user stays root in
        // both cases, so a denial comes from the group list. PATH is set by env, after setpriv and
        // env have themselves been found, and the program is given by its full path; a useless
        // PATH therefore affects just what ombrel_report looks up.
        std::vector<std::string> argv = {"setpriv", member ? "--groups=1500" : "--clear-groups", "env", "USER=root"};
        if (!path.empty())
            argv.push_back("PATH=" + path);
        argv.push_back((test::binary_dir() / "console" / "ombrel_report").string());
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    // A pointer because the sandbox is built in SetUp after the root check, not together with the
    // fixture.
    std::unique_ptr<test::ServiceSandbox> sandbox_;
    std::string db_;
    TempDir out_;
};

// Covers status 0 for help, 2 for unusable arguments, 1 for an output that cannot be written, 4
// without the group and 5 without a browser.
TEST_F(OmbrelReportE2E, ExitCodesAndMessages) {
    const auto help = report({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        int status;
        // A part of the expected standard error, not the whole of it.
        std::string message;
    };
    const std::string html = out_.str("r.html");
    const std::vector<Case> cases = {
        {{"--scope", "Last Year", "--output", html}, 2, "unknown scope: Last Year"},
        {{"--from", "2025-03-09", "--to", "2025-03-03", "--output", html}, 2, "bad dates"},
        {{"--from", "2025-02-30", "--to", "2025-03-03", "--output", html}, 2, "bad date for --from"},
        {{"--from", "2025-03-03", "--output", html}, 2, "--from and --to go together"},
        {{"--scope", "Previous Week", "--output", out_.str("r.txt")}, 2, "must end in .pdf or .html"},
        {{"--from", "2025-03-03", "--to", "2025-03-09", "--output", "/no/such/folder/r.html"},
         1,
         "Cannot write the report"},
        {{"--from", "2025-03-03", "--to", "2025-03-09", "--output", html, "--notes-file", "/no/notes"},
         2,
         "the notes file /no/notes does not exist"},
        // A device would be read without end, a FIFO would wait for a writer.
        {{"--from", "2025-03-03", "--to", "2025-03-09", "--output", html, "--notes-file", "/dev/zero"},
         2,
         "the notes file /dev/zero is not a regular file"},
        {{"--from", "2025-03-03", "--to", "2025-03-09", "--output", html, "--notes-file", out_.str("fifo")},
         2,
         "is not a regular file"},
        {{"--from", "2025-03-03", "--to", "2025-03-09", "--output", html, "--notes-file", out_.str("big.txt")},
         2,
         "is larger than 1 MiB"},
    };
    // The FIFO and the large file are named in the table above but must exist before the loop
    // runs, or these cases would meet a missing file instead.
    ASSERT_EQ(::mkfifo(out_.str("fifo").c_str(), 0600), 0);
    // One byte over 1 MiB, the smallest file the limit has to refuse.
    test::write_file(out_.path() / "big.txt", std::string(1024 * 1024 + 1, 'n'));
    for (const auto& c : cases) {
        const auto r = report(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // One check after the loop is enough for the cases that share this output path: a refusal that
    // had still written a report would have left the file behind.
    EXPECT_FALSE(fs::exists(html));

    const auto denied = report({"--scope", "Previous Week", "--output", html}, false);
    EXPECT_EQ(denied.exit_code, 4) << denied.err;
    EXPECT_FALSE(fs::exists(html));

    // No browser on PATH for a .pdf.
    const auto no_browser = report({"--scope", "Previous Week", "--output", out_.str("r.pdf")}, true, "/nonexistent");
    EXPECT_EQ(no_browser.exit_code, 5) << no_browser.err;
}

// A modified and a deleted vault file: the report is written, lists them and
// exits 6; --strict refuses it with 3 and writes nothing.
TEST_F(OmbrelReportE2E, DamagedEvidenceExitsSixAndStrictRefuses) {
    const fs::path vault = sandbox_->vault_dir();
    fs::create_directories(vault);
    // The recorded hash is not that of this content, so the file counts as MODIFIED. The second
    // record names a file that is not created, which makes it MISSING.
    test::write_file(vault / "20250305_000100_audit.log", "edited afterwards");
    update_health_check(db_, "Vault: 20250305_000100_audit.log", "ARCHIVED", "Hash: " + std::string(64, '0'));
    update_health_check(db_, "Vault: 20250306_000100_audit.log", "ARCHIVED", "Hash: " + std::string(64, '1'));
    const std::string html = out_.str("damaged.html");
    const std::vector<std::string> args = {"--from", "2025-03-03", "--to", "2025-03-09", "--output", html};
    // The child inherits the mask. Under 022 an ordinary new file would be readable by others, so
    // the mode 0640 expected below has to be set by the program itself. The old mask is put back
    // at once for the tests that follow.
    const mode_t old_mask = ::umask(022);
    const auto written = report(args);
    ::umask(old_mask);
    EXPECT_EQ(written.exit_code, 6) << written.err;
    EXPECT_NE(written.err.find("Report saved to: " + html), std::string::npos) << written.err;
    EXPECT_NE(written.err.find("20250305_000100_audit.log (MODIFIED), 20250306_000100_audit.log (MISSING)"),
              std::string::npos)
        << written.err;
    const std::string doc = read_file(html);
    EXPECT_NE(doc.find("<td>20250306_000100_audit.log</td><td>" + std::string(64, '1') +
                       "</td><td class=\"fail\">MISSING</td>"),
              std::string::npos);
    EXPECT_EQ(fs::status(html).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "not readable by other users";

    std::vector<std::string> strict = args;
    // Index 5 is the value after --output. A separate name is needed because damaged.html already
    // exists from the first run and could not show that nothing was written.
    strict[5] = out_.str("strict.html");
    strict.push_back("--strict");
    const auto refused = report(strict);
    EXPECT_EQ(refused.exit_code, 3) << refused.err;
    EXPECT_NE(refused.err.find("refused (--strict): the evidence is not intact"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(strict[5]));
}

TEST_F(OmbrelReportE2E, StrictRefusesAnIncompleteAudit) {
    // Undoes one of the two checks that SetUp stored as done, which alone makes the audit
    // incomplete.
    set_state(db_, "manual_check_visitor", "0");
    const std::string html = out_.str("r.html");
    const auto strict = report({"--from", "2025-03-03", "--to", "2025-03-09", "--output", html, "--strict"});
    EXPECT_EQ(strict.exit_code, 3);
    EXPECT_NE(strict.err.find("Warning: The following issues were detected:\n- Manual checks are incomplete.\n"),
              std::string::npos)
        << strict.err;
    EXPECT_FALSE(fs::exists(html));
    // Without --strict it goes on as if OK was answered.
    const auto lenient = report({"--from", "2025-03-03", "--to", "2025-03-09", "--output", html});
    EXPECT_EQ(lenient.exit_code, 0) << lenient.err;
    // The unfinished check does not disappear in the lenient run: the exit code is 0, but the
    // document shows the item as failed.
    EXPECT_NE(read_file(html).find("[MP-4] Media Transfer: <span class=\"fail\">FAIL</span>"), std::string::npos);
}

// Runs the program and then run_report directly on the same database, and requires equal HTML. A
// value that one side reads differently, be it notes, accounts, logo or checks, shows up as a
// difference.
TEST_F(OmbrelReportE2E, SameDocumentAsTheConsolePathAndAVerifiedPdf) {
    test::write_file(out_.path() / "notes.txt", "Checked on site.\n<ok>");
    const std::string html = out_.str("cli.html");
    const auto r = report({"--from", "2025-03-03", "--to", "2025-03-09", "--output", html, "--auditor", "Audra",
                           "--notes-file", out_.str("notes.txt")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Report saved to: " + html), std::string::npos);

    // The console's path with the same inputs.
    ReportJob job;
    job.request.db_path = db_;
    job.request.vault_path = sandbox_->vault_dir().string();
    job.request.scope = march_3_to_9();
    job.request.auditor = "Audra";
    job.request.auditor_notes = "Checked on site.\n<ok>";
    // Set by hand to match the two states that SetUp stored as "1". The stored notes are not
    // copied into the request, yet the equality and the search for "seals intact" together require
    // them in both documents.
    job.request.tamper_checked = job.request.media_checked = true;
    job.request.logo_loaded = true;
    job.request.resource_folders = {(test::binary_dir() / "console").string()};
    // The request receives a bare pointer from this object, so it has to stay alive until
    // run_report has returned.
    auto accounts = make_posix_accounts(sandbox_->path("/etc/passwd").string(), sandbox_->path("/etc/group").string());
    job.request.accounts = {Platform::Linux, accounts.get(), nullptr};
    job.health = get_health_checks(db_);
    job.mode = ReportMode::Html;
    job.save_path = out_.str("console.html");
    run_report(*make_system_runner(), job);
    // This line holds the time of each run, so it is cut from both documents before they are
    // compared.
    const std::regex generated("<p><strong>Generated:</strong> [^<]*</p>");
    EXPECT_EQ(std::regex_replace(read_file(html), generated, ""),
              std::regex_replace(read_file(job.save_path), generated, ""));
    EXPECT_NE(read_file(html).find("<pre>seals intact</pre>"), std::string::npos);

    // Placed after the HTML comparison, so that part is still checked on a machine without a
    // browser.
    if (!get_pdf_generator())
        GTEST_SKIP() << "no Chromium installed";
    // The space in the name also checks that the path stays one argument on its way to the browser
    // and the saved file.
    const std::string pdf = out_.str("cli report.pdf");
    const auto printed = report({"--scope", "Previous Week", "--output", pdf});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    EXPECT_GE(verify_pdf_file(pdf), 1);
    EXPECT_NE(printed.err.find("Printing part 1 of 1…"), std::string::npos) << printed.err;
}

}  // namespace
}  // namespace ombrel
