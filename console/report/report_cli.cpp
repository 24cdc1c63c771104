/*
 * Turns the command line of the report program into a ReportOptions and loads the two small inputs
 * those options can name. The parser works in two passes: it first collects the arguments, then
 * checks that they fit together. It hands back a bad command line in the error field, whereas the
 * readers of the earlier report and of the notes file throw std::runtime_error with a message
 * naming the file. report_range relies on options that passed the second check, so it must run
 * after the parser and only when error is empty.
 */
#include "report/report_cli.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pdf_attachment.h"
#include "text_util.h"

namespace ombrel {

namespace {

// Only the text is lowered, so suffix must be given in lower case. The size test comes first
// because the subtraction is unsigned: for "a" and ".pdf", 1 - 4 would wrap round and substr would
// throw.
bool ends_with_ci(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && to_lower_ascii(text.substr(text.size() - suffix.size())) == suffix;
}

}  // namespace

bool output_is_pdf(const std::string& output) { return ends_with_ci(output, ".pdf"); }

ReportOptions parse_report_options(const std::vector<std::string>& args) {
    ReportOptions o;
    // Keeps the first message only. Later failures are often a result of the first, and parsing
    // can go on without hiding it.
    const auto fail = [&](std::string message) {
        if (!o.error)
            o.error = std::move(message);
    };
    // The loop does not stop at an error, so a --help or --version further along is still seen. An
    // option given twice keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option. The argument is taken as it stands, even when it begins with dashes: "--auditor
        // --strict" names the auditor "--strict" and leaves strict off.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                fail(a + " needs a value");
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--scope") {
            o.scope = value();
        } else if (a == "--from" || a == "--to") {
            const auto v = value();
            if (!v)
                continue;
            const auto d = parse_entry_date(*v);
            if (!d) {
                fail("bad date for " + a + ": " + *v + " (expected YYYY-MM-DD)");
                continue;
            }
            (a == "--from" ? o.from : o.to) = d;
        } else if (a == "--output") {
            if (const auto v = value())
                o.output = *v;
        } else if (a == "--auditor") {
            o.auditor = value();
        } else if (a == "--notes-file") {
            o.notes_file = value();
        } else if (a == "--previous-report") {
            o.previous_report = value();
        } else {
            fail("unrecognised argument: " + a);
        }
    }
    // Help and version need no scope or output, so the checks below are skipped for them. error
    // can be set together with help, as in "--help --bogus"; the caller chooses which comes first.
    if (o.help || o.version || o.error)
        return o;
    if (o.scope && (o.from || o.to)) {
        fail("give either --scope or --from and --to, not both");
    } else if (o.scope) {
        // The custom scope is a known name but is refused here, because it has no days of its own;
        // a custom range is asked for with --from and --to.
        const auto known = std::find(std::begin(SCOPE_NAMES), std::end(SCOPE_NAMES), *o.scope);
        if (known == std::end(SCOPE_NAMES) || *o.scope == SCOPE_CUSTOM)
            fail("unknown scope: " + *o.scope +
                 " (one of \"Previous Week\", \"Present Week\", \"Current Month\", \"Previous Month\")");
    } else if (o.from || o.to) {
        // Equal dates pass and mean a single day. The comparison goes through sys_days, which
        // counts days, so it is a plain comparison of two points in time.
        if (!o.from || !o.to)
            fail("--from and --to go together");
        else if (std::chrono::sys_days{*o.from} > std::chrono::sys_days{*o.to})
            fail("bad dates: --from is after --to");
    } else {
        fail("no scope: give --scope NAME or --from YYYY-MM-DD --to YYYY-MM-DD");
    }
    // An output given as an empty string counts as not given. This check also runs after a scope
    // error, but fail then keeps the scope's message.
    if (o.output.empty())
        fail("no output: give --output FILE.pdf or FILE.html");
    else if (!output_is_pdf(o.output) && !ends_with_ci(o.output, ".html") && !ends_with_ci(o.output, ".htm"))
        fail("the output must end in .pdf or .html: " + o.output);
    return o;
}

Checkpoint read_previous_checkpoint(const std::string& pdf_path) {
    try {
        const ReportManifest manifest = read_report_manifest(pdf_path);
        // Thrown inside the try on purpose: the handler below catches it too, so this message gets
        // the same "--previous-report: " prefix as a manifest that cannot be read.
        if (!manifest.closing)
            throw PdfAttachmentError("the report " + pdf_path + " closes on no checkpoint");
        return *manifest.closing;
    } catch (const PdfAttachmentError& e) {
        throw std::runtime_error(std::string("--previous-report: ") + e.what());
    }
}

// Without a scope both dates are read unchecked, so they must be set. The end is the last second
// of its day: from and to both 2024-03-01 give 00:00:00 to 23:59:59 of that day.
DateRange report_range(const ReportOptions& options, const Clock& clock) {
    if (options.scope)
        return get_date_range(*options.scope, clock);
    return {at_time(*options.from, 0, 0, 0), at_time(*options.to, 23, 59, 59)};
}

// The exit statuses and the 1 MiB limit are written out by hand here. They must be changed
// together with the REPORT_EXIT_ constants and NOTES_FILE_MAX.
std::string report_usage_text() {
    return "Usage: ombrel_report (--scope NAME | --from YYYY-MM-DD --to YYYY-MM-DD) --output FILE.pdf|FILE.html\n"
           "                     [--auditor NAME] [--notes-file FILE] [--previous-report FILE.pdf]\n"
           "                     [--strict]\n"
           "\n"
           "Writes the evidence report of an audit scope, the same document as the console's\n"
           "\"Generate Audit Report\" page. Only members of the auditors group may run it.\n"
           "\n"
           "  --scope NAME        \"Previous Week\", \"Present Week\", \"Current Month\" or \"Previous Month\"\n"
           "  --from, --to DATE   a custom range of whole days, both included\n"
           "  --output FILE       FILE.pdf is printed by the headless browser and verified;\n"
           "                      FILE.html is saved as it is. An existing file is replaced.\n"
           "  --auditor NAME      the auditor named in the report (default: the login name,\n"
           "                      else the account's name)\n"
           "  --notes-file FILE   the auditor's notes, read from FILE (UTF-8), a regular file\n"
           "                      of at most 1 MiB\n"
           "  --previous-report FILE.pdf\n"
           "                      the report before this one: the Evidence Seal section states\n"
           "                      whether this chain extends its closing checkpoint\n"
           "  --strict            refuse when the audit is incomplete or the evidence is not\n"
           "                      intact instead of going on\n"
           "  --version           the program's version\n"
           "  --help              this text\n"
           "\n"
           "The manual checks and the manual review notes are read from their stored keys.\n"
           "When the manual checks are incomplete or a system check has not passed, the\n"
           "warning's lines are written to standard error and the report goes on (with\n"
           "--strict it stops). A vault file that is MODIFIED, MISSING or Unreadable is\n"
           "listed as such; the report is written and the exit status is 6 (with --strict\n"
           "nothing is written and it is 3). Progress goes to standard error.\n"
           "\n"
           "Exit status: 0 the verified file is in place; 1 the store, a file or the print\n"
           "failed (after a failed print the HTML is saved beside FILE as NAME.html);\n"
           "2 bad options, unknown scope or bad dates; 3 refused by --strict; 4 not a\n"
           "member of the auditors group; 5 a .pdf was asked for and no browser was found;\n"
           "6 the report is in place but the evidence is not intact.\n";
}

std::string read_notes_file(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Checked before it is opened: opening a FIFO would wait for a writer.
    std::ifstream in;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        throw std::runtime_error("the notes file " + path + " does not exist");
    if (!fs::is_regular_file(status))
        throw std::runtime_error("the notes file " + path + " is not a regular file");
    // Binary mode keeps the bytes as they are, so the limit counts what is in the file and no line
    // ending is translated.
    in.open(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the notes file " + path);
    // One byte more than the limit is asked for, so a file that is too large shows itself without
    // its size being asked: 1048576 bytes pass, and a read that fills all 1048577 is refused.
    // Memory stays bounded even if the file grows meanwhile.
    std::string text(NOTES_FILE_MAX + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so
    // only badbit counts as a failed read.
    if (in.bad())
        throw std::runtime_error("cannot read the notes file " + path);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > NOTES_FILE_MAX)
        throw std::runtime_error("the notes file " + path + " is larger than 1 MiB");
    return text;
}

}  // namespace ombrel
