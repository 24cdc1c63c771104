// The evidence report's document: pure composition, data in and HTML out.
// The document is streamed into an HtmlSink so that a scope of a million
// events is never held as one string, and so that the printer can cut it
// into parts at row boundaries.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "coverage_ledger.h"
#include "ombrel_db.h"
#include "text_util.h"

namespace ombrel {

// The class of a status cell in "5. System Configuration": "pass", "fail" and
// "warn" for the three statuses, any other status in lower case.
std::string status_class(std::string_view status);

// "120,000".
std::string grouped_number(std::size_t n);

// Where the document goes. The sink writes the document's opening (the head
// with its style sheet, and the body's start) before the first text and its
// end at finish(); the composer hands it everything between, with each table
// given as its heading row and its data rows, so a sink may cut between rows.
class HtmlSink {
public:
    virtual ~HtmlSink() = default;
    // Markup outside any table.
    virtual void text(std::string_view html) = 0;
    // Opens a table whose first tr (the heading row) is header_row.
    virtual void begin_table(std::string_view header_row) = 0;
    // One data row, a complete tr element, in two forms: whole (every value
    // as it is, for the HTML kept) and printed (a cell over the print limit
    // cut, with its marker). The two are the same for almost every row.
    virtual void row(std::string_view whole_html, std::string_view printed_html) = 0;
    virtual void end_table() = 0;
    // Ends the document; nothing is written after it.
    virtual void finish() = 0;
};

// The document's opening, up to and including the body's start tag, and its end.
const std::string& document_opening();
const std::string& document_closing();

// A sink that writes the whole document to one stream.
class StreamSink final : public HtmlSink {
public:
    explicit StreamSink(std::ostream& out);
    void text(std::string_view html) override;
    void begin_table(std::string_view header_row) override;
    void row(std::string_view whole_html, std::string_view printed_html) override;
    void end_table() override;
    void finish() override;

private:
    std::ostream& out_;
};

// One row of "1. Log Files in Scope".
struct VaultFileRow {
    std::string name;
    std::string hash;
    std::string integrity;  // "Verified", "MODIFIED", "Not recorded", "Unreadable", "MISSING"
};

// The facts of one report, gathered before composing.
struct ReportFacts {
    std::string generated;      // "%Y-%m-%d %H:%M:%S[.ffffff]"
    std::string scope_start;    // "%Y-%m-%d"
    std::string scope_end;      // "%Y-%m-%d"
    std::string auditor;        // as typed
    std::string auditor_notes;  // as typed, line breaks kept
    std::string manual_notes;   // the stored notes, or "None provided."
    std::string logo_base64;    // possibly empty
    // For the Summary: the machine, the tool, who made the report, and the
    // zone of the times shown ("Times are local (CET, UTC+01:00)").
    std::string host;
    std::string os;
    std::string tool = "Ombrel Audit";
    std::string account;
    std::string time_zones;
    bool tamper_checked = false;
    bool media_checked = false;
    std::vector<VaultFileRow> vault_files;
    std::vector<HealthCheckRow> health;  // every row, in check-name order
    // The accounts: user name, status, groups, last logon, password never expires.
    std::vector<std::vector<std::string>> accounts;
    // Every ledger entry that overlaps the scope, oldest first.
    std::vector<LedgerEntry> coverage;
};

// The event rows of the scope, read while the document is written. Each
// reader calls its callback once per row, in the section's order, and may
// throw to end the report (a store failure, a cancellation).
class ReportRowSource {
public:
    virtual ~ReportRowSource() = default;
    // (timestamp, details) of every print event, in stored order.
    virtual void print_rows(const std::function<void(std::string_view, std::string_view)>& row) = 0;
    // (timestamp, device, instance id) of every kept media event, in stored order.
    virtual void media_rows(const std::function<void(std::string_view, std::string_view, std::string_view)>& row) = 0;
    // (timestamp, event id, category, details) of every kept event, oldest first.
    virtual void story_rows(
        const std::function<void(std::string_view, std::string_view, std::string_view, std::string_view)>& row) = 0;
};

// The sentence under "1. Log Files in Scope" saying which files are listed.
extern const char* const VAULT_RANGE_SENTENCE;

// Writes the whole document into the sink and finishes it.
void compose_report(const ReportFacts& facts, ReportRowSource& rows, HtmlSink& sink);

}  // namespace ombrel
