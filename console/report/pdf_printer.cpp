#include "report/pdf_printer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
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

void print_parts_to_pdf(CommandRunner& runner, const std::string& generator, const std::vector<std::string>& parts,
                        const std::string& work_dir, const std::string& pdf_path, const PrintSettings& settings) {
    if (parts.empty())
        throw PdfError("nothing to print");
    const unsigned limit = settings.parallel != 0 ? settings.parallel : default_browser_count(usable_cpu_count());
    const unsigned workers = std::min<unsigned>(limit, static_cast<unsigned>(parts.size()));

    std::vector<std::string> pdfs(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "part-%04zu.pdf", i + 1);
        pdfs[i] = work_dir + "/" + name;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> started{0};
    std::mutex failure_mutex;
    std::optional<std::size_t> failed_part;
    std::exception_ptr failure;
    std::stop_source abort;  // the first failure ends the other prints
    std::stop_callback forward(settings.stop, [&] { abort.request_stop(); });

    const auto work = [&](unsigned worker) {
        PrintSettings mine = settings;
        mine.stop = abort.get_token();
        const std::string profile = work_dir + "/profile-" + std::to_string(worker);
        while (!abort.stop_requested()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= parts.size())
                return;
            if (settings.progress) {
                const std::size_t n = ++started;
                settings.progress("Printing part " + std::to_string(n) + " of " + std::to_string(parts.size()) + "…");
            }
            try {
                print_one(runner, generator, parts[i], pdfs[i], profile, mine);
            } catch (...) {
                // The first failure counts; the prints it stops fail after it.
                std::lock_guard lock(failure_mutex);
                if (!failure) {
                    failure = std::current_exception();
                    failed_part = i;
                }
                abort.request_stop();
                return;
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
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const PrintCancelled&) {
            throw;
        } catch (const std::exception& e) {
            if (parts.size() == 1)
                throw PdfError(e.what());
            throw PdfError(std::string(e.what()) + " (part " + std::to_string(*failed_part + 1) + " of " +
                           std::to_string(parts.size()) + ")");
        }
    }

    if (settings.progress)
        settings.progress(parts.size() > 1 ? "Merging " + std::to_string(parts.size()) + " parts…"
                                           : std::string("Numbering pages…"));
    int expected_pages = 0;
    for (const auto& pdf : pdfs)
        expected_pages += verify_pdf_file(pdf);

    // Written beside the chosen path, so the final move cannot cross file systems.
    const std::string temp = create_temp_beside(pdf_path);
    try {
        merge_and_number(pdfs, temp);
        const int pages = verify_pdf_file(temp);
        if (pages != expected_pages)
            throw PdfError("the merged PDF holds " + std::to_string(pages) + " pages instead of " +
                           std::to_string(expected_pages));
        if (settings.finish_pdf) {
            if (settings.progress)
                settings.progress("Checking the text of " + std::to_string(pages) + " pages…");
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
}

void print_html_to_verified_pdf(CommandRunner& runner, const std::string& generator, const std::string& html_path,
                                const std::string& pdf_path, const PrintSettings& settings) {
    PrivateDir work(settings.temp_root);
    print_parts_to_pdf(runner, generator, {html_path}, work.path(), pdf_path, settings);
}

}  // namespace ombrel
