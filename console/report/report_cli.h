// The command line of ombrel_report: the same evidence report as the
// console's report page, for a scheduled job or a remote session.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/ombrel_utils.h"
#include "seal_record.h"

namespace ombrel {

// Exit statuses of ombrel_report.
inline constexpr int REPORT_EXIT_OK = 0;
inline constexpr int REPORT_EXIT_FAILED = 1;      // store, file or print failure
inline constexpr int REPORT_EXIT_USAGE = 2;       // bad options, unknown scope, bad dates
inline constexpr int REPORT_EXIT_STRICT = 3;      // --strict and the audit is incomplete
inline constexpr int REPORT_EXIT_DENIED = 4;      // not a member of the auditors group
inline constexpr int REPORT_EXIT_NO_BROWSER = 5;  // a .pdf asked for and no browser found
inline constexpr int REPORT_EXIT_DAMAGED = 6;     // written, but a vault file is MODIFIED, MISSING or Unreadable

// The most a notes file may hold.
inline constexpr std::size_t NOTES_FILE_MAX = 1024 * 1024;

// The text of a notes file: a regular file of at most NOTES_FILE_MAX bytes.
// Throws std::runtime_error with the reason otherwise (a device, a FIFO or a
// folder is refused without being read).
std::string read_notes_file(const std::string& path);
// The closing checkpoint in the manifest of an earlier report's PDF. Throws
// std::runtime_error with the reason when there is none to read.
Checkpoint read_previous_checkpoint(const std::string& pdf_path);

struct ReportOptions {
    std::optional<std::string> scope;  // a scope name
    std::optional<Date> from;
    std::optional<Date> to;
    std::string output;
    std::optional<std::string> auditor;
    std::optional<std::string> notes_file;
    std::optional<std::string> previous_report;  // its manifest's closing checkpoint
    bool strict = false;
    bool help = false;
    bool version = false;
    std::optional<std::string> error;  // what is wrong with the command line
};

ReportOptions parse_report_options(const std::vector<std::string>& args);
std::string report_usage_text();

// The range the options name: a scope name at the clock's moment, or the
// custom days. Checked by parse_report_options before.
DateRange report_range(const ReportOptions& options, const Clock& clock);

// Whether the output asks for a PDF (".pdf", any case) or HTML (".html"/".htm").
bool output_is_pdf(const std::string& output);

}  // namespace ombrel
