// One report from gathering to the file in place, the same for the console's
// tab and for ombrel_report: compose while reading the store, then save the
// HTML (HTML mode) or print it to a verified PDF (PDF mode), falling back to
// the HTML beside the chosen path when the print fails.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "ombrel_db.h"
#include "report/pdf_printer.h"
#include "report/pdf_text_check.h"
#include "report/report_gather.h"
#include "report/report_parts.h"

namespace ombrel {

class CommandRunner;

enum class ReportMode { Pdf, Html };

// A failure that leaves no report: the store could not be read, a file could
// not be written. Nothing half-written is left at the chosen path.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks the printed pages' visible text (every page's, in order) against
// the composed rows; throws PdfError to refuse the PDF. Returns the page of
// every section heading.
using TextCheck =
    std::function<std::vector<OutlineEntry>(std::vector<std::string> page_texts, const RowTextRecorder& rows)>;

// check_page_texts where this build can read a PDF's text, else empty.
TextCheck default_text_check();

struct ReportJob {
    ReportRequest request;
    std::vector<HealthCheckRow> health;  // the one reading the warning used
    ReportMode mode = ReportMode::Pdf;
    std::string generator;  // PDF mode
    std::string save_path;
    PrintSettings print;  // its stop token also stops the gathering
    // The most table rows of one printed part (PDF mode).
    std::size_t part_rows = PART_ROWS;
    IntegrityCheck integrity = default_integrity_check();
    // The check of the printed pages' text; empty in a build that cannot
    // read a PDF's text.
    TextCheck text_check = default_text_check();
    // Refuse to write a report whose evidence is not intact (a MODIFIED,
    // MISSING or Unreadable vault file): run_report throws EvidenceDamaged
    // before anything is written.
    bool refuse_damaged_evidence = false;
    // "Gathering events… 120,000", "Printing part 3 of 21…".
    std::function<void(const std::string&)> stage;
};

struct ReportOutcome {
    // PDF mode: the print failed with this reason, and the HTML was saved
    // at html_fallback instead.
    std::optional<std::string> pdf_error;
    std::string html_fallback;
    std::size_t rows = 0;  // data rows of the document
    // The vault files of section 1 whose evidence is not intact.
    std::vector<std::string> damaged_files;
};

// A report refused because its evidence is not intact; nothing was written.
class EvidenceDamaged : public ReportError {
public:
    explicit EvidenceDamaged(std::vector<std::string> files);
    const std::vector<std::string>& files() const { return files_; }

private:
    std::vector<std::string> files_;
};

// "<name>.html" beside the chosen path.
std::string html_fallback_path(const std::string& save_path);

// Runs the job. Throws ReportError, or ReportCancelled / PrintCancelled when
// stopped (everything temporary removed).
ReportOutcome run_report(CommandRunner& runner, const ReportJob& job);

// Reads the health rows once for a report; throws ReportError.
std::vector<HealthCheckRow> read_report_health(const std::string& db_path);

}  // namespace ombrel
