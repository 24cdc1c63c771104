#include "report/pdf_printer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host_info.h"
#include "platform/process.h"
#include "report/pdf_page_text.h"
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
              const std::string& pdf_path, const std::string& profile_dir, const PrintSettings& settings, bool tagged) {
    Command command;
    command.argv = browser_arguments(generator, pdf_path, html_path, profile_dir, settings.no_sandbox, tagged);
    // The profile goes with the print, so the private folder does not grow with the parts.
    struct RemoveProfile {
        const std::string& dir;
        ~RemoveProfile() {
            std::error_code ec;
            fs::remove_all(utf8_path(dir), ec);
        }
    } remove_profile{profile_dir};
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

unsigned browser_count(const PrintSettings& settings) {
    return settings.parallel != 0 ? settings.parallel : default_browser_count(usable_cpu_count());
}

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
                                           bool no_sandbox, bool tagged) {
    std::vector<std::string> argv = {generator, "--headless", "--disable-gpu", "--user-data-dir=" + profile_dir,
                                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--no-pdf-header-footer",
                                     // The address bar's pop-up, a web page of its own that a
                                     // headless print never shows, otherwise loads in a renderer
                                     // of its own beside the document: about a tenth of a print's
                                     // processor time (measured with bench/report_bench).
                                     "--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup"};
    // Tagging is the browser's default from version 123 on (the switch asks
    // older ones for it); it costs about a quarter of the print's processor
    // time and quadruples the PDF, so an untagged print asks for none.
    argv.push_back(tagged ? "--export-tagged-pdf" : "--disable-pdf-tagging");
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

std::string numbered_pdf(const std::string& work_dir, const char* stem, std::size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%04zu.pdf", stem, i + 1);
    return work_dir + "/" + name;
}

// The prints of one document: its parts on a pool of browsers, and each join
// as soon as the two parts it joins are printed, on the same pool, so the
// joins fill the pool's idle browsers while the last parts print.
class PartPrinter {
public:
    PartPrinter(CommandRunner& runner, const std::string& generator, const std::vector<std::string>& parts,
                const std::string& work_dir, const PrintSettings& settings)
        : runner_(runner),
          generator_(generator),
          parts_(parts),
          work_dir_(work_dir),
          settings_(settings),
          pdfs_(parts.size()),
          texts_(parts.size()),
          pages_(parts.size(), 0),
          planned_(parts.size(), false) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            pdfs_[i] = numbered_pdf(work_dir, "part", i);
    }

    void run(unsigned browsers) {
        std::stop_callback forward(settings_.stop, [&] {
            abort_.request_stop();
            std::lock_guard lock(mutex_);
            wake_.notify_all();
        });
        std::vector<std::thread> threads;
        const unsigned workers = std::min<unsigned>(browsers, static_cast<unsigned>(parts_.size()));
        for (unsigned w = 0; w < workers; ++w)
            threads.emplace_back([this, w] { work(w); });
        for (auto& t : threads)
            t.join();
        if (settings_.stop.stop_requested())
            throw PrintCancelled();
        if (failure_)
            std::rethrow_exception(failure_);
    }

    const std::vector<std::string>& pdfs() const { return pdfs_; }
    // The visible text of every page of each part and join, when read.
    const std::vector<std::vector<std::string>>& texts() const { return texts_; }
    const std::vector<std::vector<std::string>>& join_texts() const { return join_texts_; }
    const std::vector<int>& pages() const { return pages_; }
    const std::vector<PartJoin>& joins() const { return joins_; }
    const std::vector<std::string>& join_pdfs() const { return join_pdfs_; }
    // A join's pages, 0 for a join that failed or printed other pages.
    const std::vector<int>& join_pages() const { return join_pages_; }

private:
    void work(unsigned worker) {
        PrintSettings mine = settings_;
        mine.stop = abort_.get_token();
        // A profile folder of its own for every print: a browser that has
        // just ended can still hold its profile's lock, and the next print on
        // that profile then ends at once with status 21.
        std::size_t prints = 0;
        const auto profile = [&] {
            return work_dir_ + "/profile-" + std::to_string(worker) + "-" + std::to_string(++prints);
        };
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] {
                return abort_.stop_requested() || next_part_ < parts_.size() || !ready_.empty() || busy_ == 0;
            });
            if (abort_.stop_requested())
                return;
            if (next_part_ < parts_.size()) {
                const std::size_t i = next_part_++;
                ++busy_;
                lock.unlock();
                print_part(i, profile(), mine);
                lock.lock();
                --busy_;
                wake_.notify_all();
            } else if (!ready_.empty()) {
                const std::size_t j = ready_.back();
                ready_.pop_back();
                ++busy_;
                lock.unlock();
                print_join(j, profile(), mine);
                lock.lock();
                --busy_;
                wake_.notify_all();
            } else {
                return;  // nothing left, and nothing printing that could make more
            }
        }
    }

    void print_part(std::size_t i, const std::string& profile, const PrintSettings& mine) {
        if (settings_.progress)
            settings_.progress("Printing part " + std::to_string(++started_) + " of " + std::to_string(parts_.size()) +
                               "…");
        int pages = 0;
        try {
            pages = print_one(runner_, generator_, parts_[i], pdfs_[i], profile, mine, parts_.size() == 1);
            if (settings_.read_page_texts)
                texts_[i] = read_visible_page_texts(pdfs_[i], 1);
        } catch (const PrintCancelled&) {
            return;  // stopped by Cancel or by another part's failure
        } catch (const std::exception& e) {
            fail(i, e);
            return;
        }
        struct Joinable {
            std::size_t k;
            int pages;
            int next_pages;
        };
        std::vector<Joinable> joinable;
        {
            std::lock_guard lock(mutex_);
            pages_[i] = pages;
            // The joins with the parts before and after, when those are printed too.
            const auto ready = [&](std::size_t k) {
                if (k + 1 < parts_.size() && pages_[k] != 0 && pages_[k + 1] != 0 && !planned_[k]) {
                    planned_[k] = true;
                    joinable.push_back({k, pages_[k], pages_[k + 1]});
                }
            };
            if (i != 0)
                ready(i - 1);
            ready(i);
        }
        if (!settings_.plan_join)
            return;
        for (const auto& [k, a, b] : joinable) {
            std::optional<PartJoin> join;
            try {
                join = settings_.plan_join(k, pdfs_[k], a, pdfs_[k + 1], b);
            } catch (const std::exception&) {
                continue;  // no join: the two parts merge as printed
            }
            if (!join)
                continue;
            std::lock_guard lock(mutex_);
            joins_.push_back(*join);
            join_pdfs_.push_back(numbered_pdf(work_dir_, "join", joins_.size() - 1));
            join_pages_.push_back(0);
            join_texts_.emplace_back();
            ready_.push_back(joins_.size() - 1);
        }
    }

    void print_join(std::size_t j, const std::string& profile, const PrintSettings& mine) {
        std::string html, pdf;
        bool to_end = false;
        {
            std::lock_guard lock(mutex_);
            html = joins_[j].html;
            pdf = join_pdfs_[j];
            to_end = joins_[j].to_end;
        }
        int pages = 0;
        std::vector<std::string> texts;
        try {
            pages = print_one(runner_, generator_, html, pdf, profile, mine, false);
            if (pages != 2 && !(to_end && pages == 1))
                return;  // the parts merge as printed
            if (settings_.read_page_texts)
                texts = read_visible_page_texts(pdf, 1);
        } catch (const std::exception&) {
            return;
        }
        std::lock_guard lock(mutex_);
        join_pages_[j] = pages;
        join_texts_[j] = std::move(texts);
    }

    // The first failure counts; the prints it stops fail after it.
    void fail(std::size_t i, const std::exception& e) {
        std::lock_guard lock(mutex_);
        if (!failure_) {
            const std::string what = parts_.size() == 1 ? std::string(e.what())
                                                        : std::string(e.what()) + " (part " + std::to_string(i + 1) +
                                                              " of " + std::to_string(parts_.size()) + ")";
            failure_ = std::make_exception_ptr(PdfError(what));
        }
        abort_.request_stop();
        wake_.notify_all();
    }

    CommandRunner& runner_;
    const std::string& generator_;
    const std::vector<std::string>& parts_;
    const std::string& work_dir_;
    const PrintSettings& settings_;
    std::vector<std::string> pdfs_;
    std::vector<std::vector<std::string>> texts_;
    std::vector<int> pages_;  // 0 until printed
    std::vector<bool> planned_;
    std::vector<PartJoin> joins_;
    std::vector<std::string> join_pdfs_;
    std::vector<int> join_pages_;
    std::vector<std::vector<std::string>> join_texts_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t next_part_ = 0;
    std::size_t busy_ = 0;            // prints under way
    std::vector<std::size_t> ready_;  // joins planned, not yet printed
    std::atomic<std::size_t> started_{0};
    std::stop_source abort_;  // the first failure ends the other prints
    std::exception_ptr failure_;
};

// The pages to merge: every part's pages, a join's pages in place of the
// pages it stands for. Joins that failed or printed other pages are left out.
// Each run's texts are those of its PDF's pages, when read.
struct MergeRuns {
    std::vector<PageRun> runs;
    std::vector<const std::vector<std::string>*> texts;
};

MergeRuns page_runs(const PartPrinter& printer) {
    const auto& pdfs = printer.pdfs();
    const auto& pages = printer.pages();
    const std::size_t n = pdfs.size();
    std::vector<std::optional<std::size_t>> join_after(n);
    for (std::size_t j = 0; j < printer.joins().size(); ++j) {
        const auto& join = printer.joins()[j];
        if (printer.join_pages()[j] > 0 && join.part + 1 < n && (!join.to_end || join.part + 2 == n))
            join_after[join.part] = j;
    }
    std::vector<int> drop_head(n, 0), drop_tail(n, 0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (!join_after[k])
            continue;
        const int head = printer.joins()[*join_after[k]].to_end ? pages[k + 1] : 1;
        // Only the part's head may be gone yet; a middle part of two pages
        // may lose both to its two joins.
        if (pages[k] - drop_head[k] < 1 || pages[k + 1] < head) {
            join_after[k].reset();
            continue;
        }
        drop_tail[k] = 1;
        drop_head[k + 1] = head;
    }
    MergeRuns merge;
    for (std::size_t k = 0; k < n; ++k) {
        merge.runs.push_back({pdfs[k], drop_head[k], pages[k] - drop_head[k] - drop_tail[k]});
        merge.texts.push_back(&printer.texts()[k]);
        if (join_after[k]) {
            merge.runs.push_back({printer.join_pdfs()[*join_after[k]], 0, printer.join_pages()[*join_after[k]]});
            merge.texts.push_back(&printer.join_texts()[*join_after[k]]);
        }
    }
    return merge;
}

// The visible text of the merged document's pages, in order, from the texts
// read of the printed PDFs.
std::vector<std::string> merged_page_texts(const MergeRuns& merge) {
    std::vector<std::string> texts;
    for (std::size_t r = 0; r < merge.runs.size(); ++r) {
        const auto& run = merge.runs[r];
        const auto& read = *merge.texts[r];
        if (run.count == 0)
            continue;
        if (run.first + run.count > static_cast<int>(read.size()))
            throw PdfError("the text of " + run.pdf + " was not read");
        texts.insert(texts.end(), read.begin() + run.first, read.begin() + run.first + run.count);
    }
    return texts;
}

}  // namespace

PrintedPdf print_parts_to_pdf(CommandRunner& runner, const std::string& generator,
                              const std::vector<std::string>& parts, const std::string& work_dir,
                              const std::string& pdf_path, const PrintSettings& settings) {
    if (parts.empty())
        throw PdfError("nothing to print");
    const unsigned limit = browser_count(settings);
    PartPrinter printer(runner, generator, parts, work_dir, settings);
    printer.run(limit);

    const auto merge = page_runs(printer);
    const auto& runs = merge.runs;
    PrintedPdf printed;
    int expected_pages = 0;
    for (const auto& run : runs) {
        if (run.count == 0)
            continue;
        if (expected_pages != 0)
            printed.joins.push_back(expected_pages);
        expected_pages += run.count;
    }

    std::optional<PdfFinish> finish;
    if (settings.finish) {
        if (settings.progress)
            settings.progress("Checking the text of " + std::to_string(expected_pages) + " pages…");
        finish = settings.finish(settings.read_page_texts ? merged_page_texts(merge) : std::vector<std::string>{});
    }
    if (settings.progress)
        settings.progress(parts.size() > 1 ? "Merging " + std::to_string(parts.size()) + " parts…"
                                           : std::string("Numbering pages…"));
    // Written beside the chosen path, so the final move cannot cross file systems.
    const std::string temp = create_temp_beside(pdf_path);
    try {
        merge_and_number(runs, temp, finish ? &*finish : nullptr);
        const int merged = verify_pdf_file(temp);
        if (merged != expected_pages)
            throw PdfError("the merged PDF holds " + std::to_string(merged) + " pages instead of " +
                           std::to_string(expected_pages));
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
