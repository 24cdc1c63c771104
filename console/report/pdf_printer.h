// Printing HTML to verified PDF files with a headless Chromium-family
// browser. Every print runs through the command runner from an argument list,
// with a private profile folder, no network and a time limit; a PDF counts as
// written only when the file is there, starts with "%PDF-" and is complete.
// Large documents come as parts, printed in parallel and merged in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ombrel_config.h"
#include "report/pdf_pages.h"

namespace ombrel {

class CommandRunner;

// Where the browser may be. On Windows only Edge at its two paths; elsewhere
// the first of "chromium-browser", "google-chrome" and "chromium" found on
// PATH (the bare name is returned).
struct GeneratorProbe {
    Platform platform = BUILD_PLATFORM;
    std::function<bool(const std::string&)> file_exists;         // for the Windows paths
    std::function<bool(const std::string&)> executable_on_path;  // for the command names
};
GeneratorProbe system_generator_probe();
std::optional<std::string> get_pdf_generator(const GeneratorProbe& probe = system_generator_probe());

// The browser's argument list for one print. A document printed in parts is
// untagged: the parts' structure trees cannot be joined in the merge, and
// tagging costs the browser a quarter of its time.
std::vector<std::string> browser_arguments(const std::string& generator, const std::string& pdf_path,
                                           const std::string& html_path, const std::string& profile_dir,
                                           bool no_sandbox, bool tagged = true);

// The most browsers that print at once, and how many print by default: one
// per CPU of the process's CPU set, up to MAX_BROWSERS. Measured with
// bench/report_bench at 100,000 events: 8 browsers on 8 CPUs took 31 s and
// 43 s (2.35 and 2.48 times the reference of the same run), 6 on 6 CPUs 57 s
// (3.5 times), 4 on 4 CPUs 68 s (3.9 times), on a machine shared with other
// work; each browser keeps about one CPU busy.
inline constexpr unsigned MAX_BROWSERS = 8;
unsigned default_browser_count(unsigned usable_cpus);

// A document printed after the parts that stands, in the merged PDF, for
// the last page of one part and the first page of the next (or every page of
// the next, when that is the document's last part and to_end is set): the
// same content printed across the join, so the join leaves no near-empty page.
struct PartJoin {
    std::size_t part = 0;  // joins this part and the next
    bool to_end = false;
    std::string html;
};

struct PrintSettings {
    // The limit of one browser run; a browser still running then is ended.
    std::chrono::milliseconds browser_timeout{std::chrono::minutes(10)};
    // How many browsers print at once: 0 for default_browser_count of the
    // CPUs this process may use.
    unsigned parallel = 0;
    // Where the private work folder goes.
    std::string temp_root = report_temp_root_default();
    bool no_sandbox = false;  // set when running as root
    std::stop_token stop{};
    // "Printing part 3 of 21…" and the like.
    std::function<void(const std::string&)> progress;
    // Whether the visible text of every printed page is read for finish:
    // each part's and join's PDF is read as soon as it is printed, while the
    // other browsers still print, since the merge copies its pages as they are.
    bool read_page_texts = false;
    // Checks the merged document before it is written, from the visible text
    // of its pages in order (none unless read_page_texts), and gives what the
    // merged PDF is written with (its outline and information); throws
    // PdfError to refuse it.
    std::function<PdfFinish(std::vector<std::string> page_texts)> finish;
    // Plans the join of part k and the next once both are printed (their
    // PDFs and page counts); nothing when they merge as printed. A join that
    // does not print, or prints to other than two pages (one or two when it
    // runs to the end), is left out: its parts merge as printed.
    std::function<std::optional<PartJoin>(std::size_t k, const std::string& pdf, int pages, const std::string& next_pdf,
                                          int next_pages)>
        plan_join;

    static std::string report_temp_root_default();
    static PrintSettings for_this_process();
};

// How many browsers print at once with these settings.
unsigned browser_count(const PrintSettings& settings);

// The cancellation of a print (Cancel pressed): everything it made is gone.
class PrintCancelled : public PdfError {
public:
    PrintCancelled() : PdfError("cancelled") {}
};

// What a print made: its pages, and the merged page (0-based) that begins
// each printed document after the first (a part, or a join).
struct PrintedPdf {
    int pages = 0;
    std::vector<int> joins;
};

// Prints the HTML parts, in parallel, and merges them in order into one
// numbered PDF at pdf_path: checked (settings.finish), written to a temporary
// file beside it, verified (every part's pages present), then moved into place. Nothing is left at
// pdf_path on failure. work_dir is a private folder for the part PDFs and the
// browser profiles. Throws PdfError (PrintCancelled when stopped).
PrintedPdf print_parts_to_pdf(CommandRunner& runner, const std::string& generator,
                              const std::vector<std::string>& parts, const std::string& work_dir,
                              const std::string& pdf_path, const PrintSettings& settings);

// The reusable entry point: prints one HTML file to a verified, numbered PDF
// at pdf_path, with its own private work folder. Throws PdfError.
void print_html_to_verified_pdf(CommandRunner& runner, const std::string& generator, const std::string& html_path,
                                const std::string& pdf_path, const PrintSettings& settings);

}  // namespace ombrel
