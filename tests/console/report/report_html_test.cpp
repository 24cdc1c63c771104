// The report's document and rules as tables of cases, without widgets or
// store: the warning, the vault files of the scope, the story and media rules,
// escaping everywhere, and the cut into parts.
#include "report/report_html.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "core/coverage_view.h"
#include "platform/host_info.h"
#include "report/report_parts.h"
#include "report/report_rules.h"
#include "report/report_section.h"
#include "sha256.h"
#include "test_support.h"
#include "text_util.h"

namespace ombrel {
namespace {

using test::read_file;
using test::TempDir;

// The time of the check is fixed, as no test here looks at it.
HealthCheckRow health(const std::string& name, const std::string& status, const std::string& details = "") {
    return {.check_name = name, .status = status, .details = details, .last_checked = "2025-03-05 10:00:00"};
}

// Whole days at both ends, the last one up to 23:59:59; a single day is written by giving it
// twice.
DateRange days(int y1, unsigned m1, unsigned d1, int y2, unsigned m2, unsigned d2) {
    using namespace std::chrono;
    return {at_time(year{y1} / month{m1} / day{d1}, 0, 0, 0), at_time(year{y2} / month{m2} / day{d2}, 23, 59, 59)};
}

// Rows handed to the composer as the store would.
struct VectorRows final : ReportRowSource {
    // The cells sit in the order the callbacks take them: time and details for printing; time,
    // device and instance id for media; time, event id, category and details for the story.
    std::vector<std::pair<std::string, std::string>> print;
    std::vector<std::array<std::string, 3>> media;
    std::vector<std::array<std::string, 4>> story;
    // Hands the rows over as they were added, with no filter and no sorting, so what a test sees
    // in the document is the composer's work alone. The views passed point into these vectors,
    // which must not change during the call.
    void print_rows(const std::function<void(std::string_view, std::string_view)>& row) override {
        for (const auto& [a, b] : print)
            row(a, b);
    }
    void media_rows(const std::function<void(std::string_view, std::string_view, std::string_view)>& row) override {
        for (const auto& m : media)
            row(m[0], m[1], m[2]);
    }
    void story_rows(const std::function<void(std::string_view, std::string_view, std::string_view, std::string_view)>&
                        row) override {
        for (const auto& s : story)
            row(s[0], s[1], s[2], s[3]);
    }
};

// rows is taken by value so that a test can pass a list of its own or leave it out: compose_report
// needs a source whose non-const methods it can call.
std::string compose(const ReportFacts& facts, VectorRows rows = {}) {
    std::ostringstream out;
    StreamSink sink(out);
    compose_report(facts, rows, sink);
    return out.str();
}

// The least a report needs. The lists, the logo and the auditor's notes stay empty and the manual
// checks unticked, so a test fills in just what it is about. manual_notes holds the fallback text
// already, because the composer writes this field as it stands.
ReportFacts sample_facts() {
    ReportFacts f;
    f.generated = "2025-03-10 09:15:02.000417";
    f.scope_start = "2025-03-03";
    f.scope_end = "2025-03-09";
    f.auditor = "Audra";
    f.manual_notes = "None provided.";
    return f;
}

TEST(ReportWarning, TextFollowsWhatIsMissing) {
    struct Case {
        const char* name;
        bool manual_complete;
        std::vector<HealthCheckRow> rows;
        std::optional<std::string> expected;
    };
    // A WARNING counts as a validation failure just as a FAIL does. Vault rows are left out
    // whatever their status: the last case has one with FAIL and still expects no warning. No
    // value at all means that there is nothing to ask; with both problems present, the manual
    // checks come first.
    const std::vector<Case> cases = {
        {"all pass, both ticked", true, {health("Firewall", "PASS"), health("Vault: a.log", "ARCHIVED")}, std::nullopt},
        {"a single warning",
         true,
         {health("Firewall", "PASS"), health("Time Sync", "WARNING")},
         "Warning: The following issues were detected:\n- System validation failures exist.\n\n"
         "Do you want to proceed anyway?"},
        {"manual checks only",
         false,
         {health("Firewall", "PASS")},
         "Warning: The following issues were detected:\n- Manual checks are incomplete.\n\n"
         "Do you want to proceed anyway?"},
        {"both",
         false,
         {health("Guest Account", "FAIL")},
         "Warning: The following issues were detected:\n- Manual checks are incomplete.\n"
         "- System validation failures exist.\n\nDo you want to proceed anyway?"},
        {"vault rows never fail", true, {health("Vault: x", "ARCHIVED"), health("Vault: y", "FAIL")}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preflight_warning(c.manual_complete, c.rows), c.expected) << c.name;
}

TEST(ReportVaultFiles, ScopeDaysAndTheDayAfter) {
    const std::vector<HealthCheckRow> rows = {health("Vault: 20250309_235959_Security.evtx", "ARCHIVED", "Hash: aa11"),
                                              health("Vault: 20250310_000102_audit.log", "ARCHIVED", "Hash: bb22")};
    // The date is the text before the first "_", or the whole name without one, and it has to be a
    // real day in eight digits. The range is stretched by one day at the end because a log saved
    // shortly after midnight, as at 00:01:02 on the 10th, holds the events of the 9th.
    const std::vector<std::string> names = {
        "20250302_000100_audit.log",      // the day before: out
        "20250303_000100_audit.log",      // first day
        "20250309_235959_Security.evtx",  // last day, late
        "20250310_000102_audit.log",      // day after the end: holds the last day
        "20250311_000100_audit.log",      // two days after: out
        "audit.log",                      // no date
        "2025-03-05_audit.log",           // not %Y%m%d
        "20250230_000100_audit.log",      // no such day
        "20250305",                       // no "_": the whole name is the date
        "20250305x_a.log",                // nine characters before "_"
    };
    // Works on names and rows alone and needs no folder. The result keeps the order of the names,
    // so it is compared as a list, and a file without a recorded row stays in it with "Unknown" as
    // its hash.
    const auto files = vault_files_in_scope(names, days(2025, 3, 3, 2025, 3, 9), rows);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : files)
        got.emplace_back(f.name, f.hash);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"20250303_000100_audit.log", "Unknown"},
        {"20250309_235959_Security.evtx", "aa11"},
        {"20250310_000102_audit.log", "bb22"},
        {"20250305", "Unknown"},
    };
    EXPECT_EQ(got, expected);
}

TEST(ReportMediaRows, KeptCellsAndDrops) {
    struct Case {
        const char* details;
        std::optional<std::pair<std::string, std::string>> cells;
    };
    // The key InstanceID is matched in its exact spelling. In the last case it is present but
    // empty, so the cell stays empty, and neither the device text nor the value of InstanceId
    // takes its place. Without the key the device text fills both cells, and the eSATA row, which
    // lacks Device as well, is kept with "Unknown" twice.
    const std::vector<Case> cases = {
        {"Device: USB Mass Storage | InstanceID: USB\\VID_1", std::make_pair("USB Mass Storage", "USB\\VID_1")},
        {"Device: Optical Drive (CDROM/DVD)", std::make_pair("Optical Drive (CDROM/DVD)", "Optical Drive (CDROM/DVD)")},
        {"Device: Removable Disk | InstanceId: X", std::nullopt},
        {"Device: USB Device | Path: \\\\?\\USBSTOR#Disk", std::make_pair("USB Device", "USB Device")},
        {"Kind: eSATA disk", std::make_pair("Unknown", "Unknown")},
        {"Device: USB Mass Storage | InstanceID: | InstanceId: y", std::make_pair("USB Mass Storage", "")},
    };
    for (const auto& c : cases) {
        const auto got = media_cells(c.details);
        // A dropped row is an empty optional, so there are no cells to compare. For a kept one,
        // ASSERT_TRUE stops the test before an empty result could be dereferenced.
        if (!c.cells) {
            EXPECT_FALSE(got) << c.details;
            continue;
        }
        ASSERT_TRUE(got) << c.details;
        EXPECT_EQ(got->device, c.cells->first) << c.details;
        EXPECT_EQ(got->instance_id, c.cells->second) << c.details;
    }
}

TEST(ReportEscaping, FiveCharactersAndStatusClasses) {
    // The text is escaped exactly once: the ampersands that begin the new entities must not be
    // escaped again. A less-than sign gives four characters; a second pass would make eight of
    // them.
    EXPECT_EQ(escape_html(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;");
    // WARNING is the one whose class is shortened, to "warn"; the others are the status in small
    // letters. The style sheet has colours for pass, fail and warn, so a renamed class would lose
    // its colour there.
    const std::vector<std::pair<std::string, std::string>> classes = {
        {"PASS", "pass"}, {"FAIL", "fail"}, {"WARNING", "warn"}, {"ERROR", "error"}, {"Unknown", "unknown"}};
    for (const auto& [status, css] : classes)
        EXPECT_EQ(status_class(status), css);
}

TEST(ReportDocument, ElementsInOrderWithStyleSheet) {
    ReportFacts f = sample_facts();
    f.logo_base64 = "iVBORw0KGgo=";
    // One of the two manual checks is ticked. That gives "1 of 2 confirmed" in the Summary, PASS
    // for tamper evidence and FAIL for media transfer.
    f.tamper_checked = true;
    f.vault_files = {{"20250303_000100_audit.log", "ab12", "Verified"},
                     {"20250304_000100_audit.log", "cd34", "MODIFIED"}};
    // Four rows, yet the Summary counts three system checks, 1 WARNING and 1 ERROR among them: the
    // vault row is left out of the count as well as of the table in section 5.
    f.health = {health("Firewall", "PASS", "on"), health("Time Sync", "WARNING", "drift"),
                health("Vault: 20250303_000100_audit.log", "ARCHIVED", "Hash: ab12"), health("Zeta", "ERROR", "odd")};
    f.accounts = {{"alice", "Active", "alice, plugdev", "Unknown", "Unknown"}};
    f.auditor_notes = "line one\nline two";
    f.host = "vault-host";
    f.os = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0";
    f.tool = "Ombrel Audit 1.0.0";
    f.account = "audra";
    f.time_zones = "Times are local (CET, UTC+01:00)";
    VectorRows rows;
    rows.print = {{"2025-03-04 10:00:00", "User: alice | Doc: a.txt"}};
    rows.media = {{"2025-03-04 11:00:00", "USB Mass Storage", "USB\\1"}};
    rows.story = {{"2025-03-04 09:00:00", "4624", "Logon Success", "User: alice"}};
    const std::string html = compose(f, rows);

    // The character set comes before the title, so a browser knows the encoding before it meets
    // any text to show.
    EXPECT_TRUE(
        html.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                         "<title>Ombrel Audit Report</title>\n<style>\n"));
    // The rules are compared as whole texts, colours and spacing included, so a change of the look
    // has to be made here too.
    for (const char* rule :
         {"body { font-family: Segoe UI, sans-serif; padding: 40px; color: #333; }",
          ".header { display: flex; justify-content: space-between; align-items: center; border-bottom: 2px solid "
          "#007acc; padding-bottom: 10px; margin-bottom: 20px; }",
          ".logo { max-height: 60px; }", "h1 { color: #007acc; margin: 0; }",
          "h2 { color: #333; border-bottom: 1px solid #ccc; padding-bottom: 5px; margin-top: 30px; }",
          ".meta { font-size: 0.9em; color: #666; margin-bottom: 20px; }",
          "table { width: 100%; border-collapse: collapse; margin-top: 10px; font-size: 0.9em; }",
          "th, td { border: 1px solid #ddd; padding: 8px; text-align: left; }", "th { background-color: #f2f2f2; }",
          ".fail { color: red; font-weight: bold; }", ".pass { color: green; font-weight: bold; }",
          ".warn { color: orange; font-weight: bold; }"})
        EXPECT_NE(html.find(rule), std::string::npos) << rule;

    // The body, element by element.
    const std::vector<std::string> order = {
        "<div class=\"header\">",
        "<img class=\"logo\" alt=\"Ombrel Audit\" src=\"data:image/png;base64,iVBORw0KGgo=\">",
        "<div style=\"text-align: right;\"><h1>Evidence Report</h1></div>",
        "<div class=\"meta\">",
        "<p><strong>Generated:</strong> 2025-03-10 09:15:02.000417</p>",
        "<p><strong>Scope:</strong> 2025-03-03 to 2025-03-09</p>",
        "<p><strong>Auditor:</strong> Audra</p>",
        "<div class=\"summary\">\n<h2>Summary</h2>",
        "<p><strong>Host:</strong> vault-host</p>",
        "<p><strong>Operating system:</strong> Debian GNU/Linux 12 (bookworm), Linux 6.1.0</p>",
        "<p><strong>Made with:</strong> Ombrel Audit 1.0.0</p>",
        "<p><strong>Account:</strong> audra</p>",
        "<p><strong>Scope:</strong> 2025-03-03 to 2025-03-09</p>",
        "<p>Times are local (CET, UTC+01:00)</p>",
        "<li>Coverage: 0 gaps (0 with lost events)</li>",
        "<li>Log files in scope: 2 (1 MODIFIED)</li>",
        "<li>Print jobs: 1</li>",
        "<li>External media events: 1</li>",
        "<li>Storyline rows: 1</li>",
        "<li>System checks: 3 (1 WARNING, 1 ERROR)</li>",
        "<li>Local accounts: 1</li>",
        "<li>Manual checks: 1 of 2 confirmed</li>",
        "</ul>\n</div>",
        "<h2>Coverage</h2>\n<p>Coverage: 0 gaps (0 with lost events)</p>\n<p>No gaps were recorded in this scope.</p>",
        "<h2>1. Log Files in Scope</h2>",
        std::string("<p>") + VAULT_RANGE_SENTENCE + "</p>",
        "<table>\n<colgroup><col style=\"width: 38%\"><col style=\"width: 47%\"><col style=\"width: 15%\"></colgroup>",
        "<thead><tr><th>Filename</th><th>Hash (SHA-256)</th><th>Integrity</th></tr></thead>",
        "<tr><td>20250303_000100_audit.log</td><td>ab12</td><td class=\"pass\">Verified</td></tr>",
        "<tr><td>20250304_000100_audit.log</td><td>cd34</td><td class=\"fail\">MODIFIED</td></tr>",
        "<h2>2. Printing Activity</h2>",
        "<thead><tr><th>Timestamp</th><th>Details</th></tr></thead>",
        "<tr><td>2025-03-04 10:00:00</td><td>User: alice | Doc: a.txt</td></tr>",
        "<h2>3. External Media Activity</h2>",
        "<thead><tr><th>Timestamp</th><th>Device</th><th>Instance ID</th></tr></thead>",
        "<tr><td>2025-03-04 11:00:00</td><td>USB Mass Storage</td><td>USB\\1</td></tr>",
        "<h2>4. Event Storyline (User Activity)</h2>",
        "<thead><tr><th>Timestamp</th><th>Event</th><th>Details</th></tr></thead>",
        "<tr><td>2025-03-04 09:00:00</td><td>Logon Success (4624)</td><td>User: alice</td></tr>",
        "<h2>5. System Configuration</h2>",
        "<thead><tr><th>Check</th><th>Status</th><th>Details</th></tr></thead>",
        "<tr><td>Firewall</td><td class=\"pass\">PASS</td><td>on</td></tr>",
        "<tr><td>Time Sync</td><td class=\"warn\">WARNING</td><td>drift</td></tr>",
        "<tr><td>Zeta</td><td class=\"error\">ERROR</td><td>odd</td></tr>",
        "<h2>6. Users</h2>",
        "<thead><tr><th>Username</th><th>Status</th><th>Groups</th><th>Last Logon</th><th>Pwd Never "
        "Expires</th></tr></thead>",
        "<tr><td>alice</td><td>Active</td><td>alice, plugdev</td><td>Unknown</td><td>Unknown</td></tr>",
        "<h2>7. Manual Checks</h2>",
        "<p>[PE-3] Tamper Evidence: <span class=\"pass\">PASS</span></p>",
        "<p>[MP-4] Media Transfer: <span class=\"fail\">FAIL</span></p>",
        "<h3>Manual Review Notes</h3>\n<pre>None provided.</pre>",
        "<h2>Auditor Notes</h2>\n<pre>line one\nline two</pre>",
        "<br><br><br>\n<p>__________________________<br>Signature</p>",
        "<p class=\"meta\">Ombrel Audit Report, scope 2025-03-03 to 2025-03-09, host vault-host, auditor Audra</p>",
        "</div>",
        "</body>\n</html>\n",
    };
    // at moves behind each match, so a piece counts only when it follows the one before. The scope
    // line is listed twice, for the meta block and for the Summary, and therefore has to be there
    // twice. Other output may stand between two pieces without failing the test.
    std::size_t at = 0;
    for (const auto& piece : order) {
        const auto found = html.find(piece, at);
        // This has to be an ASSERT: after a miss, found is npos, and adding the piece's size would
        // wrap round to a position near the start, so the later pieces would be judged from a
        // wrong place.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
        at = found + piece.size();
    }
    EXPECT_EQ(html.find("Vault: 2025"), std::string::npos) << "vault rows stay out of section 5";
    // The added rules: wrapping anywhere, fixed layout, rows kept whole.
    for (const char* rule :
         {"table { table-layout: fixed; }", "th, td { overflow-wrap: anywhere; vertical-align: top; }",
          "thead { display: table-header-group; }", "tr { break-inside: avoid; }", "h2, h3 { break-after: avoid; }",
          "pre { white-space: pre-wrap; overflow-wrap: anywhere; }"})
        EXPECT_NE(html.find(rule), std::string::npos) << rule;
}

TEST(ReportCoverage, EveryEntryOfTheScopeRightAfterTheMetaBlock) {
    // Log name and last field are the same in all cases. The count is optional, and an entry
    // without one gets an empty cell, not a zero.
    const auto entry = [](const char* kind, const char* start, const char* end, std::optional<std::int64_t> count,
                          const char* detail) {
        return LedgerEntry{kind, "audit.log", start, end, count, detail, false};
    };
    struct Case {
        const char* name;
        std::vector<LedgerEntry> entries;
        std::vector<std::string> pieces;  // in order, between the meta block and section 1
        bool no_gaps_sentence;
    };
    // A clear by our own rotation is listed but is no gap: the last case has four entries and
    // three gaps, and the kernel's 25 lost records make the one with losses. The classes follow
    // the same split, with pass for the rotation, fail for lost records and warn for the other
    // two. The rotation alone therefore still goes with the no-gaps sentence.
    const Case cases[] = {
        {"none", {}, {"<p>Coverage: 0 gaps (0 with lost events)</p>"}, true},
        {"only our rotation",
         {entry(GAP_ROTATION_CLEAR, "2025-03-04 00:01:00", "2025-03-04 00:01:00", {}, "Saved as x.")},
         {"<p>Coverage: 0 gaps (0 with lost events)</p>",
          "<tr><td class=\"pass\">Log cleared by a rotation</td><td>audit.log</td><td>2025-03-04 00:01:00</td>"
          "<td>2025-03-04 00:01:00</td><td></td><td>Saved as x.</td></tr>"},
         true},
        {"three gaps, one with losses",
         {entry(GAP_COLLECTOR_DOWN, "2025-03-03 02:10:00", "2025-03-03 06:45:00", {}, "stopped <cleanly>"),
          entry(GAP_KERNEL_LOST, "2025-03-04 10:00:00", "2025-03-04 10:00:05", 25, "rose"),
          entry(GAP_ROTATION_CLEAR, "2025-03-05 00:01:00", "2025-03-05 00:01:00", {}, "saved"),
          entry(GAP_CLOCK_CHANGED, "2025-03-06 08:00:00", "2025-03-06 08:00:00", {}, "back")},
         {"<p>Coverage: 3 gaps (1 with lost events)</p>",
          "<thead><tr><th>Kind</th><th>Source</th><th>From</th><th>To</th><th>Count</th><th>Detail</th></tr></thead>",
          "<tr><td class=\"warn\">Collector not running</td><td>audit.log</td><td>2025-03-03 02:10:00</td>"
          "<td>2025-03-03 06:45:00</td><td></td><td>stopped &lt;cleanly&gt;</td></tr>",
          "<td class=\"fail\">Audit records lost by the kernel</td>", "<td>25</td>", "<td class=\"pass\">",
          "<td class=\"warn\">Clock changed</td>"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportFacts f = sample_facts();
        f.coverage = c.entries;
        const std::string html = compose(f);
        std::size_t at = html.find("<p><strong>Auditor:</strong>");
        const std::size_t section_one = html.find("<h2>1. Log Files in Scope</h2>");
        // Starting from the auditor line proves that Coverage comes after it. Were that line
        // missing, at would be npos, this search would fail too, and the assertion below would
        // stop the test.
        at = html.find("<h2>Coverage</h2>", at);
        ASSERT_NE(at, std::string::npos);
        for (const auto& piece : c.pieces) {
            const auto found = html.find(piece, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
            at = found + piece.size();
        }
        // at now stands behind the last piece, so the whole coverage block ends before section 1.
        EXPECT_LT(at, section_one);
        const auto sentence = html.find(NO_GAPS_SENTENCE);
        EXPECT_EQ(sentence != std::string::npos && sentence < section_one, c.no_gaps_sentence);
        // find gives the first table of the document. It stands before section 1 just when there
        // are entries to list; with none, no empty table is written.
        EXPECT_EQ(html.find("<table>") < section_one, !c.entries.empty());
    }
}

TEST(ReportDocument, OutsideTextIsShownLiterally) {
    ReportFacts f = sample_facts();
    // From here on each kind of outside text carries characters that would be markup if written
    // raw: names, notes, file names, check results, accounts and the cells of the three row
    // sections.
    f.auditor = "<b>Eve</b> & \"co\"";
    f.auditor_notes = "<script>alert('x')</script>";
    f.manual_notes = "seals <ok>";
    f.vault_files = {{"2025<x>.log", "h'", "Not recorded"}};
    // A status is used twice, as the cell's text and as its class. Inside the attribute a raw
    // quote would end the value and turn the rest into another attribute, so quotes have to be
    // escaped there as well as angle brackets.
    f.health = {health("Check <1>", "<img src=x onerror=alert(1)>", "a & b"), health("X", "bad\" onmouseover=\"x")};
    f.accounts = {{"u<1>", "Active", "g&h", "Unknown", "Unknown"}};
    VectorRows rows;
    rows.print = {{"2025-03-04 10:00:00", "Doc: <img src=\"http://127.0.0.1:1/x.png\">"}};
    rows.media = {{"t", "<dev>", "<id>"}};
    rows.story = {{"t", "4625", "Logon <Failure>", "User: <script>"}};
    const std::string html = compose(f, rows);
    // The set starts at the body, so the title and style elements of the head stay out of it.
    const auto body = html.substr(html.find("<body>"));
    // Only the document's own elements remain as markup.
    const std::regex tag("<(/?)([a-zA-Z0-9]+)");
    std::set<std::string> tags;
    // The second group is the name without the slash, so an opening and a closing tag give one
    // entry. An escaped bracket does not match the pattern.
    for (auto it = std::sregex_iterator(body.begin(), body.end(), tag); it != std::sregex_iterator(); ++it)
        tags.insert((*it)[2]);
    // A script or b element in the set would come from a value written raw. html is there for its
    // closing tag, and img for the logo, so this set cannot tell an img that came from a value;
    // the literals below cover that case.
    EXPECT_EQ(tags, (std::set<std::string>{"body",   "br",    "col",  "colgroup", "div",   "li",  "h1",
                                           "h2",     "h3",    "html", "img",      "p",     "pre", "span",
                                           "strong", "table", "td",   "th",       "thead", "tr",  "ul"}));
    for (const char* literal :
         {"<p><strong>Auditor:</strong> &lt;b&gt;Eve&lt;/b&gt; &amp; &quot;co&quot;</p>",
          "<pre>&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;</pre>", "<pre>seals &lt;ok&gt;</pre>",
          "<td>Doc: &lt;img src=&quot;http://127.0.0.1:1/x.png&quot;&gt;</td>",
          "<td class=\"&lt;img src=x onerror=alert(1)&gt;\">&lt;img src=x onerror=alert(1)&gt;</td>",
          "<td class=\"bad&quot; onmouseover=&quot;x\">", "<td>Logon &lt;Failure&gt; (4625)</td>",
          "<td>2025&lt;x&gt;.log</td><td>h&#x27;</td>", "<td>u&lt;1&gt;</td>", "<td>g&amp;h</td>"})
        EXPECT_NE(html.find(literal), std::string::npos) << literal;
}

TEST(ReportDocument, EmptyScopeEmptyAuditorEmptyNotes) {
    ReportFacts f = sample_facts();
    // An empty name or note leaves its line in place with nothing in it, so a reader sees that it
    // was not filled in.
    f.auditor.clear();
    const std::string html = compose(f);
    EXPECT_NE(html.find("<p><strong>Auditor:</strong> </p>"), std::string::npos);
    EXPECT_NE(html.find("<h2>Auditor Notes</h2>\n<pre></pre>"), std::string::npos);
    EXPECT_NE(html.find("src=\"data:image/png;base64,\">"), std::string::npos) << "the image is written even empty";
    // The end of the table has to follow the heading row directly, so even a line saying that
    // nothing was found would fail here.
    for (const char* heading : {"<tr><th>Timestamp</th><th>Details</th></tr></thead>\n</table>",
                                "<tr><th>Timestamp</th><th>Device</th><th>Instance ID</th></tr></thead>\n</table>",
                                "<tr><th>Timestamp</th><th>Event</th><th>Details</th></tr></thead>\n</table>"})
        EXPECT_NE(html.find(heading), std::string::npos) << "heading row only: " << heading;
    // An unset note and an empty one give the same fallback; a text passes unchanged.
    EXPECT_EQ(manual_notes_text(std::nullopt), "None provided.");
    EXPECT_EQ(manual_notes_text(std::string()), "None provided.");
    EXPECT_EQ(manual_notes_text(std::string("seals ok")), "seals ok");
}

TEST(ReportText, FormatControlsShownAsEscapes) {
    // In UTF-8 these characters start with e2 80 or e2 81 and the third byte picks one: e2 80 ae
    // is U+202E. Replaced are U+200B to U+200F, U+202A to U+202E and U+2066 to U+2069. A hex
    // escape in C++ swallows the hex digits that follow it, so the "b" after the byte aa has to
    // start a new literal. A sequence cut off at the end passes unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        {"\xe2\x80\xaegpj.exe", "<U+202E>gpj.exe"},
        {"a\xe2\x80\xaa"
         "b\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "a<U+202A>b<U+202B><U+202C><U+202D>"},
        {"\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f", "<U+200B><U+200C><U+200D><U+200E><U+200F>"},
        {"\xe2\x81\xa6x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "<U+2066>x<U+2067><U+2068><U+2069>"},
        // Neighbours of the ranges stay: U+2010 (hyphen), U+2029, U+202F, U+2065 and U+206A.
        {"\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"cut at the end \xe2\x80", "cut at the end \xe2\x80"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(show_format_controls(in), out) << in;
    // In the document the escape is text, its angle brackets escaped.
    RowBuilder row;
    // Shows the order of the two steps: the control is spelled out first and escaped second. The
    // other way round, the brackets of the spelled-out form would reach the document raw and could
    // be taken for a tag.
    row.cell("x\xe2\x80\xaey").done();
    EXPECT_EQ(row.whole(), "<tr><td>x&lt;U+202E&gt;y</td></tr>");
}

// A cell over the print limit is printed up to it with its marker; the
// whole row stays for the HTML kept, and rows under the limit have one form.
TEST(ReportText, LongCellsArePrintedUpToTheLimit) {
    // The limit counts bytes and falls inside the two-byte character. The cut goes back in front
    // of it and keeps PRINTED_CELL_MAX - 1 bytes, since half a character would be invalid UTF-8.
    std::string value(PRINTED_CELL_MAX - 1, 'a');
    value += "\xc3\xa9";  // a two-byte character across the limit
    value += std::string(1000, 'b');
    Sha256 hash;
    // The digest covers the whole value as given, before cutting and escaping, so a cut cell on
    // paper can be matched to the full one in the HTML kept.
    hash.update(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    const std::string digest = to_hex(hash.finish());
    const std::string printed = printed_cell_text(value);
    // The marker counts characters, not bytes: the value has PRINTED_CELL_MAX + 1001 bytes, but
    // the two-byte character counts once, hence 1000 over the limit.
    EXPECT_EQ(printed, std::string(PRINTED_CELL_MAX - 1, 'a') + "\xe2\x80\xa6 [" +
                           grouped_number(PRINTED_CELL_MAX + 1000) + " characters in all, SHA-256 " + digest + "]");
    // A value of exactly the limit is still printed whole, with no marker.
    EXPECT_EQ(printed_cell_text(std::string(PRINTED_CELL_MAX, 'c')), std::string(PRINTED_CELL_MAX, 'c'));

    // One builder holds both forms of a row, and they differ in the long cell alone. The second
    // argument of cell is the class, which both forms keep.
    RowBuilder row;
    row.cell("2025-03-04").cell(value).cell("<ok>", "pass").done();
    EXPECT_EQ(row.whole(), "<tr><td>2025-03-04</td><td>" + value + "</td><td class=\"pass\">&lt;ok&gt;</td></tr>");
    EXPECT_EQ(row.printed(), "<tr><td>2025-03-04</td><td>" + printed + "</td><td class=\"pass\">&lt;ok&gt;</td></tr>");
    // The builder is used again for a new row, and nothing of the long cell may be left over in
    // either form.
    row.clear();
    row.cell("short").done();
    EXPECT_EQ(row.printed(), row.whole());

    // The HTML kept holds the value whole, the printed parts the cut form.
    TempDir dir;
    VectorRows rows;
    rows.print = {{"2025-03-04 10:00:00", value}};
    std::ostringstream whole_out;
    StreamSink whole(whole_out);
    PartedSink parted(dir.str());
    // One composition feeds both sinks, so they receive the same rows and a difference in the
    // output comes from the sinks themselves.
    TeeSink both(whole, parted);
    compose_report(sample_facts(), rows, both);
    EXPECT_NE(whole_out.str().find("<td>" + value + "</td>"), std::string::npos);
    // The only data row lies in the first part, so this is the file to look at. The full value
    // must be absent and the cut form with its marker present.
    const std::string part = read_file(parted.parts()[0]);
    EXPECT_EQ(part.find(value), std::string::npos);
    EXPECT_NE(part.find("<td>" + printed + "</td>"), std::string::npos);
}

TEST(ReportSummary, CountLinesAndOffsets) {
    EXPECT_EQ(summary_count("Print jobs", 312), "Print jobs: 312");
    EXPECT_EQ(summary_count("Storyline rows", 7043), "Storyline rows: 7,043");
    // A part with a count of zero is left out of the brackets, as Unreadable is here. When each of
    // them is zero the brackets go too, so the system checks below end after the 9.
    EXPECT_EQ(summary_count("Log files in scope", 8, {{"MODIFIED", 1}, {"MISSING", 1}, {"Unreadable", 0}}),
              "Log files in scope: 8 (1 MODIFIED, 1 MISSING)");
    EXPECT_EQ(summary_count("System checks", 9, {{"FAIL", 0}, {"WARNING", 0}}), "System checks: 9");
    EXPECT_EQ(grouped_number(1234567), "1,234,567");
    EXPECT_EQ(grouped_number(999), "999");
    EXPECT_EQ(utc_offset_text(3600), "UTC+01:00");
    // The sign is kept apart from the digits: 12600 seconds are 3 hours and 30 minutes, written
    // -03:30 for the west. Rounding the negative hours down would give -04 instead. The 20700
    // below are 5 hours and 45 minutes, so minutes other than 00 and 30 have to work too.
    EXPECT_EQ(utc_offset_text(-12600), "UTC-03:30");
    EXPECT_EQ(utc_offset_text(0), "UTC+00:00");
    EXPECT_EQ(utc_offset_text(20700), "UTC+05:45");
}

// A section added to the list takes the number of its place, the sections
// after it renumber themselves, and an unnumbered one keeps its bare title.
TEST(ReportSections, NumberedByPlaceInTheList) {
    // A minimal section for this test. Given a vector, its write() copies the summary lines found
    // in the context there, which shows what was known at the moment of writing. The vector
    // belongs to the test and has to live until the document is composed.
    struct Extra final : ReportSection {
        std::string name;
        bool counted;
        std::vector<std::string>* summary_seen;
        Extra(std::string n, bool c, std::vector<std::string>* seen = nullptr)
            : name(std::move(n)), counted(c), summary_seen(seen) {}
        std::string title() const override { return name; }
        bool numbered() const override { return counted; }
        std::vector<std::string> summary_lines(SectionContext&) override { return {name + ": 3"}; }
        // The heading arrives ready made, with its number and markup, so a section does not know
        // its own number and has only to write it out first.
        void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
            if (summary_seen)
                *summary_seen = ctx.summary_lines;
            sink.text(heading + "<p>" + name + " body</p>\n");
        }
    };
    auto sections = make_report_sections();
    std::vector<std::string> seen;
    // Right after the Summary, as a later section joins the list.
    sections.insert(sections.begin() + 1, std::make_unique<Extra>("Overview", false, &seen));
    // Place 2 is counted after the insertion above, so the list now begins with Summary, Overview
    // and Evidence Check.
    sections.insert(sections.begin() + 2, std::make_unique<Extra>("Evidence Check", true));
    const auto headings = section_headings(sections);
    // Evidence Check takes the 1, which moves the log files from 1 to 2 and the rest along, up to
    // Evidence Seal at 9. Summary, Overview, Activity by day, Coverage and Auditor Notes show no
    // number and use none up.
    const std::vector<std::string> expected = {"Summary",
                                               "Overview",
                                               "1. Evidence Check",
                                               "Activity by day",
                                               "Coverage",
                                               "2. Log Files in Scope",
                                               "3. Printing Activity",
                                               "4. External Media Activity",
                                               "5. Event Storyline (User Activity)",
                                               "6. System Configuration",
                                               "7. Users",
                                               "8. Manual Checks",
                                               "9. Evidence Seal",
                                               "Auditor Notes"};
    EXPECT_EQ(headings, expected);

    std::ostringstream out;
    StreamSink sink(out);
    VectorRows rows;
    compose_sections(sections, sample_facts(), rows, sink);
    const std::string html = out.str();
    std::size_t at = html.find("<div class=\"meta\">");
    ASSERT_NE(at, std::string::npos);
    // The titles are searched with their heading markup, so the same words in a summary line or in
    // a section's body do not count.
    for (const auto& h : expected) {
        const auto found = html.find("<h2>" + h + "</h2>", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << h;
        at = found;
    }
    // Every section's summary lines are known before the first one is written.
    ASSERT_GE(seen.size(), 4u);
    // Overview is written second, yet its copy already holds lines of sections that come later, so
    // the lines have to be collected in a pass of their own. They follow the order of the list;
    // Summary and Activity by day add none before that of Coverage here.
    EXPECT_EQ(seen[0], "Overview: 3");
    EXPECT_EQ(seen[1], "Evidence Check: 3");
    EXPECT_EQ(seen[2], "Coverage: 0 gaps (0 with lost events)");
    EXPECT_EQ(seen[3], "Log files in scope: 0");
    EXPECT_NE(html.find("<li>Evidence Check: 3</li>"), std::string::npos);
}

// The parts together hold the whole document's rows once each, in order,
// every part a complete document, and a cut table repeats its heading row.
TEST(ReportParts, CutAtRowBoundaries) {
    TempDir dir;
    ReportFacts f = sample_facts();
    VectorRows rows;
    // Seven print rows and four story rows make 11. In parts of 3 they fall as 3, 3, 3 and 2, and
    // the third part holds t6 with the first two story rows, so the end of one table and the start
    // of another in the same part is covered too.
    for (int i = 0; i < 7; ++i)
        rows.print.push_back({"t" + std::to_string(i), "print " + std::to_string(i)});
    for (int i = 0; i < 4; ++i)
        rows.story.push_back({"s" + std::to_string(i), "4624", "Logon", "story " + std::to_string(i)});
    std::ostringstream whole_out;
    StreamSink whole(whole_out);
    PartedSink parted(dir.str(), 3);
    TeeSink both(whole, parted);
    compose_report(f, rows, both);

    ASSERT_EQ(parted.parts().size(), 4u);  // 11 data rows in parts of 3
    EXPECT_EQ(parted.rows_written(), 11u);
    // Matches the data rows of both tables: printing has two cells, the story a third, which the
    // last group makes optional. Heading rows are built from other cells and do not match, so the
    // headings repeated after a cut do not disturb the comparison.
    const std::regex row("<tr><td>[^<]*</td><td>(print|Logon) ?[^<]*</td>(<td>([^<]*)</td>)?</tr>");
    // The expected rows come from the whole document, so the two sinks are compared with each
    // other and not with a list kept by hand.
    const std::string all = whole_out.str();
    std::string expected;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), row); it != std::sregex_iterator(); ++it)
        expected += it->str() + "\n";
    // Every part complete, its tables closed, the rows once each in order and
    // where the index says they are.
    const auto check_parts = [&](const std::string& label) {
        std::string rows_seen;
        // Index and files are read anew on each call, because balance() below replaces the parts.
        const auto& index = parted.index();
        ASSERT_EQ(index.parts.size(), parted.parts().size()) << label;
        for (std::size_t k = 0; k < parted.parts().size(); ++k) {
            const auto& part = parted.parts()[k];
            const std::string html = read_file(part);
            EXPECT_TRUE(html.starts_with(document_opening())) << label << part;
            EXPECT_TRUE(html.ends_with(document_closing())) << label << part;
            for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it)
                rows_seen += it->str() + "\n";
            // A part that ends inside a table has to close it, and the next one has to open it
            // again. If either is forgotten, the two counts differ.
            std::size_t open = 0, close = 0;
            for (auto p = html.find("<table>"); p != std::string::npos; p = html.find("<table>", p + 1))
                ++open;
            for (auto p = html.find("</table>"); p != std::string::npos; p = html.find("</table>", p + 1))
                ++close;
            EXPECT_EQ(open, close) << label << part;
            // The index is checked in both directions: a part gives its first row and its number
            // of rows, and row_part has to lead from each of them back to that part. row_offset is
            // the row's position within the part's own file, where the eight characters of a row's
            // beginning must stand.
            for (std::size_t r = index.parts[k].first_row; r < index.parts[k].first_row + index.parts[k].rows; ++r) {
                EXPECT_EQ(index.row_part[r], k) << label << " row " << r;
                EXPECT_EQ(html.compare(index.row_offset[r], 8, "<tr><td>"), 0) << label << " row " << r;
            }
        }
        EXPECT_EQ(rows_seen, expected) << label;
    };
    check_parts("cut: ");
    // Part 2 continues the printing table: its first table starts with the heading row.
    const std::string second = read_file(parted.parts()[1]);
    EXPECT_NE(second.find("<body>\n<table>\n<colgroup><col style=\"width: 20%\"><col style=\"width: 80%\"></colgroup>\n"
                          "<thead><tr><th>Timestamp</th><th>Details</th></tr></thead>\n<tr><td>t3</td>"),
              std::string::npos)
        << second;
    // Cut again for a pool of browsers: the same rows in parts of near the same size.
    for (const std::size_t count : {5u, 2u, 11u}) {
        parted.balance(count);
        ASSERT_EQ(parted.parts().size(), count);
        check_parts("balanced into " + std::to_string(count) + ": ");
        for (const auto& part : parted.index().parts)
            EXPECT_NEAR(static_cast<double>(part.rows), 11.0 / static_cast<double>(count), 1.0);
    }
#ifndef _WIN32
    // A part file is private (on Windows the private folder's access list
    // keeps it so; report_windows_test checks that list).
    EXPECT_EQ(std::filesystem::status(parted.parts()[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

// The parts a pool of browsers ends together: a multiple of the browsers,
// the lower one while the parts grow by a quarter at most.
TEST(ReportParts, BalancedPartCount) {
    // With 8 browsers, 47 parts become 40, as 47 / 40 is 1.175; 10 become 8, exactly a quarter
    // more per part. 11 / 8 is 1.375 and 21 / 16 about 1.31, both too much, so these go up to 16
    // and 24. Below one full round the count goes up to the browsers, 3 to 8, but a single part
    // stays one.
    const struct {
        std::size_t parts;
        unsigned browsers;
        std::size_t balanced;
    } cases[] = {{1, 8, 1},   {41, 8, 40}, {47, 8, 40}, {11, 8, 16}, {3, 8, 8},
                 {12, 8, 16}, {10, 8, 8},  {21, 8, 24}, {7, 1, 7},   {5, 4, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(balanced_part_count(c.parts, c.browsers), c.balanced) << c.parts << " parts, " << c.browsers;
}

}  // namespace
}  // namespace ombrel
