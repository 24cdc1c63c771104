#include "report/pdf_printer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host_info.h"
#include "platform/process.h"
#include "report/private_files.h"
#include "utf8_path.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

const char* const EDGE_PATHS[] = {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                                  "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"};
const char* const BROWSER_NAMES[] = {"chromium-browser", "google-chrome", "chromium"};

// Prints one HTML file to pdf_path; throws PdfError with the reason.
int print_one(CommandRunner& runner, const std::string& generator, const std::string& html_path,
              const std::string& pdf_path, const std::string& profile_dir, const PrintSettings& settings) {
    Command command;
    command.argv = browser_arguments(generator, pdf_path, html_path, profile_dir, settings.no_sandbox);
    command.timeout = settings.browser_timeout;
    command.stop = settings.stop;
    CommandResult result;
    try {
        result = runner.run(command);
    } catch (const ProcessCancelled&) {
        throw PrintCancelled();
    } catch (const ProcessTimeout&) {
        throw PdfError("the browser did not finish within " + std::to_string(settings.browser_timeout.count() / 1000) +
                       " s and was ended");
    } catch (const ProcessError& e) {
        throw PdfError(std::string("the browser could not be started: ") + e.what());
    }
    if (result.exit_code != 0)
        throw PdfError("the browser ended with status " + std::to_string(result.exit_code));
    return verify_pdf_file(pdf_path);
}

}  // namespace

unsigned default_browser_count(unsigned usable_cpus) { return std::clamp(usable_cpus, 1u, MAX_BROWSERS); }

GeneratorProbe system_generator_probe() {
    GeneratorProbe probe;
    probe.file_exists = [](const std::string& p) {
        std::error_code ec;
        return fs::is_regular_file(utf8_path(p), ec);
    };
    probe.executable_on_path = program_on_path;
    return probe;
}

std::optional<std::string> get_pdf_generator(const GeneratorProbe& probe) {
    if (probe.platform == Platform::Windows) {
        for (const char* path : EDGE_PATHS)
            if (probe.file_exists && probe.file_exists(path))
                return std::string(path);
        return std::nullopt;
    }
    for (const char* name : BROWSER_NAMES)
        if (probe.executable_on_path && probe.executable_on_path(name))
            return std::string(name);
    return std::nullopt;
}

std::vector<std::string> browser_arguments(const std::string& generator, const std::string& pdf_path,
                                           const std::string& html_path, const std::string& profile_dir,
                                           bool no_sandbox) {
    std::vector<std::string> argv = {generator,
                                     "--headless",
                                     "--disable-gpu",
                                     "--user-data-dir=" + profile_dir,
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--no-pdf-header-footer",
                                     "--export-tagged-pdf"};
    if (no_sandbox)
        argv.push_back("--no-sandbox");
    argv.push_back("--print-to-pdf=" + pdf_path);
    argv.push_back(html_path);
    return argv;
}

std::string PrintSettings::report_temp_root_default() { return report_temp_root(); }

PrintSettings PrintSettings::for_this_process() {
    PrintSettings settings;
    settings.no_sandbox = running_as_root();
    return settings;
}

namespace {

// The outcome of one document of a wave of prints.
struct WaveResult {
    std::exception_ptr failure;  // empty when printed
};

// Prints htmls[i] to pdfs[i] on up to `limit` browsers at once. With
// stop_on_failure the first failure ends the other prints (they fail after
// it); otherwise each print stands alone. Cancellation ends them all.
std::vector<WaveResult> print_wave(CommandRunner& runner, const std::string& generator,
                                   const std::vector<std::string>& htmls, const std::vector<std::string>& pdfs,
                                   const std::string& work_dir, const PrintSettings& settings, unsigned limit,
                                   bool stop_on_failure, const std::function<void(std::size_t)>& started) {
    std::vector<WaveResult> results(htmls.size());
    const unsigned workers = std::min<unsigned>(limit, static_cast<unsigned>(htmls.size()));
    std::atomic<std::size_t> next{0};
    std::stop_source abort;
    std::stop_callback forward(settings.stop, [&] { abort.request_stop(); });
    const auto work = [&](unsigned worker) {
        PrintSettings mine = settings;
        mine.stop = abort.get_token();
        const std::string profile = work_dir + "/profile-" + std::to_string(worker);
        while (!abort.stop_requested()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= htmls.size())
                return;
            if (started)
                started(i);
            try {
                print_one(runner, generator, htmls[i], pdfs[i], profile, mine);
            } catch (...) {
                results[i].failure = std::current_exception();
                if (stop_on_failure)
                    abort.request_stop();
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back(work, w);
    for (auto& t : threads)
        t.join();
    if (settings.stop.stop_requested())
        throw PrintCancelled();
    return results;
}

std::string numbered_pdf(const std::string& work_dir, const char* stem, std::size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%04zu.pdf", stem, i + 1);
    return work_dir + "/" + name;
}

// The pages to merge: every part's pages, a join's pages in place of the
// pages it stands for. Joins that failed or printed other pages are dropped.
std::vector<PageRun> page_runs(const std::vector<std::string>& pdfs, const std::vector<int>& pages,
                               const std::vector<PartJoin>& joins, const std::vector<std::string>& join_pdfs,
                               const std::vector<int>& join_pages) {
    const std::size_t n = pdfs.size();
    std::vector<int> drop_head(n, 0), drop_tail(n, 0);
    std::vector<std::optional<std::size_t>> join_after(n);
    for (std::size_t j = 0; j < joins.size(); ++j) {
        const std::size_t k = joins[j].part;
        if (join_pages[j] <= 0 || k + 1 >= n || join_after[k] || (joins[j].to_end && k + 2 != n))
            continue;
        const int head = joins[j].to_end ? pages[k + 1] : 1;
        // Joins are taken in order, so only the part's head may be gone; a
        // middle part of two pages may lose both to its two joins.
        if (pages[k] - drop_head[k] < 1 || pages[k + 1] < head)
            continue;
        drop_tail[k] = 1;
        drop_head[k + 1] = head;
        join_after[k] = j;
    }
    std::vector<PageRun> runs;
    for (std::size_t k = 0; k < n; ++k) {
        runs.push_back({pdfs[k], drop_head[k], pages[k] - drop_head[k] - drop_tail[k]});
        if (join_after[k])
            runs.push_back({join_pdfs[*join_after[k]], 0, join_pages[*join_after[k]]});
    }
    return runs;
}

}  // namespace

PrintedPdf print_parts_to_pdf(CommandRunner& runner, const std::string& generator,
                              const std::vector<std::string>& parts, const std::string& work_dir,
                              const std::string& pdf_path, const PrintSettings& settings) {
    if (parts.empty())
        throw PdfError("nothing to print");
    const unsigned limit = settings.parallel != 0 ? settings.parallel : default_browser_count(usable_cpu_count());

    std::vector<std::string> pdfs(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        pdfs[i] = numbered_pdf(work_dir, "part", i);

    std::atomic<std::size_t> started{0};
    const auto progress = [&](std::size_t) {
        if (settings.progress) {
            const std::size_t n = ++started;
            settings.progress("Printing part " + std::to_string(n) + " of " + std::to_string(parts.size()) + "…");
        }
    };
    const auto results = print_wave(runner, generator, parts, pdfs, work_dir, settings, limit, true, progress);
    // The first failure counts; the prints it stopped fail after it.
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i].failure)
            continue;
        try {
            std::rethrow_exception(results[i].failure);
        } catch (const PrintCancelled&) {
            continue;
        } catch (const std::exception& e) {
            if (parts.size() == 1)
                throw PdfError(e.what());
            throw PdfError(std::string(e.what()) + " (part " + std::to_string(i + 1) + " of " +
                           std::to_string(parts.size()) + ")");
        }
    }
    for (const auto& r : results)
        if (r.failure)
            throw PrintCancelled();

    std::vector<int> pages;
    for (const auto& pdf : pdfs)
        pages.push_back(verify_pdf_file(pdf));

    // The joins, printed after the parts they join.
    std::vector<PartJoin> joins;
    if (settings.plan_joins && parts.size() > 1)
        joins = settings.plan_joins(pdfs, pages);
    std::vector<std::string> join_htmls, join_pdfs;
    for (std::size_t j = 0; j < joins.size(); ++j) {
        join_htmls.push_back(joins[j].html);
        join_pdfs.push_back(numbered_pdf(work_dir, "join", j));
    }
    std::vector<int> join_pages(joins.size(), 0);
    if (!joins.empty()) {
        if (settings.progress)
            settings.progress("Printing " + std::to_string(joins.size()) + " part joins…");
        const auto joined = print_wave(runner, generator, join_htmls, join_pdfs, work_dir, settings, limit, false, {});
        for (std::size_t j = 0; j < joins.size(); ++j) {
            if (joined[j].failure)
                continue;
            try {
                const int n = verify_pdf_file(join_pdfs[j]);
                if (n == 2 || (joins[j].to_end && n == 1))
                    join_pages[j] = n;
            } catch (const PdfError&) {}
        }
    }
    const auto runs = page_runs(pdfs, pages, joins, join_pdfs, join_pages);
    PrintedPdf printed;
    int expected_pages = 0;
    for (const auto& run : runs) {
        if (run.count == 0)
            continue;
        if (expected_pages != 0)
            printed.joins.push_back(expected_pages);
        expected_pages += run.count;
    }

    if (settings.progress)
        settings.progress(parts.size() > 1 ? "Merging " + std::to_string(parts.size()) + " parts…"
                                           : std::string("Numbering pages…"));
    // Written beside the chosen path, so the final move cannot cross file systems.
    const std::string temp = create_temp_beside(pdf_path);
    try {
        merge_and_number(runs, temp);
        const int merged = verify_pdf_file(temp);
        if (merged != expected_pages)
            throw PdfError("the merged PDF holds " + std::to_string(merged) + " pages instead of " +
                           std::to_string(expected_pages));
        if (settings.finish_pdf) {
            if (settings.progress)
                settings.progress("Checking the text of " + std::to_string(merged) + " pages…");
            settings.finish_pdf(temp);
        }
        if (settings.stop.stop_requested())
            throw PrintCancelled();
        set_report_file_mode(temp);
        replace_file(temp, pdf_path);
    } catch (...) {
        std::error_code ec;
        fs::remove(utf8_path(temp), ec);
        throw;
    }
    printed.pages = expected_pages;
    return printed;
}

void print_html_to_verified_pdf(CommandRunner& runner, const std::string& generator, const std::string& html_path,
                                const std::string& pdf_path, const PrintSettings& settings) {
    PrivateDir work(settings.temp_root);
    (void)print_parts_to_pdf(runner, generator, {html_path}, work.path(), pdf_path, settings);
}

}  // namespace ombrel
