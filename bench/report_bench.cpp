// The evidence report on a generated store of 100,000 events in the scope
// (print, media and storyline rows mixed): composing the HTML (time and the
// memory it adds); the reference, Chromium alone printing one plain
// 10,000-row, 3-column table of short rows in the report's style; the whole
// report to a verified PDF for each number of browsers and part size asked
// for, against that reference, with the time of the text check (the pages'
// text is read while the parts print, and compared before the merge); and the rows
// found in the PDF's text (pdftotext) against the rows expected.
//   report_bench WORK_DIR [EVENTS] [--browsers N,N,...] [--parts ROWS,ROWS,...]
// Without --browsers the printer's own choice for the CPUs this process may
// use is measured; run it under taskset to pin it to 4, 6 or 8 CPUs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "event_store_generator.h"
#include "ombrel_db.h"
#include "platform/host_info.h"
#include "platform/process.h"
#include "report/pdf_printer.h"
#include "report/pdf_text_check.h"
#include "report/private_files.h"
#include "report/report_gather.h"
#include "report/report_job.h"
#include "report/report_parts.h"

using namespace ombrel;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double seconds_since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// The process's peak resident memory so far, in kB.
long peak_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void figure(const std::string& name, double value, const char* format = "%.3f") {
    std::printf("  %-62s ", name.c_str());
    std::printf(format, value);
    std::printf("\n");
}

std::vector<std::size_t> numbers(const std::string& list) {
    std::vector<std::size_t> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        out.push_back(std::stoull(item));
    return out;
}

// Chromium alone on one plain 10,000-row, 3-column table of short rows in
// the report's style sheet, printed straight to a PDF.
double reference_print(CommandRunner& runner, const std::string& generator, const fs::path& work) {
    PrivateDir dir(work.string());
    const std::string html = dir.file("reference.html");
    {
        std::ofstream out(html, std::ios::binary);
        out << document_opening() << "<table>\n<thead><tr><th>A</th><th>B</th><th>C</th></tr></thead>\n";
        for (int i = 0; i < 10000; ++i)
            out << "<tr><td>r" << i << "</td><td>short</td><td>row</td></tr>\n";
        out << "</table>\n" << document_closing();
    }
    Command command;
    command.argv =
        browser_arguments(generator, dir.file("reference.pdf"), html, dir.file("profile"), running_as_root());
    command.timeout = std::chrono::minutes(10);
    const auto t = Steady::now();
    const auto result = runner.run(command);
    const double s = seconds_since(t);
    if (result.exit_code != 0)
        throw std::runtime_error("the reference print failed");
    verify_pdf_file(dir.file("reference.pdf"));
    return s;
}

// The event stamps ("2025-03-04 10:00:00", a line break allowed inside) in a file.
std::size_t count_stamps(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex stamp("2025-03-\\d\\d\\s+\\d\\d:\\d\\d:\\d\\d");
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(body.begin(), body.end(), stamp), std::sregex_iterator()));
}

// A stage's name without its counts: "Printing part 3 of 21…" is "Printing part".
std::string stage_name(const std::string& stage) {
    static const char* const NAMES[] = {"Gathering events", "Printing part ", "Printing ",
                                        "Merging",          "Numbering",      "Checking the text"};
    for (const char* name : NAMES)
        if (stage.rfind(name, 0) == 0)
            return std::string(name) == "Printing " ? "printing the joins" : name;
    return stage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: report_bench WORK_DIR [EVENTS] [--browsers N,N,...] [--parts ROWS,ROWS,...]\n";
        return 2;
    }
    const fs::path work = argv[1];
    std::uint64_t events = 100000;
    std::vector<std::size_t> browser_counts = {0};
    std::vector<std::size_t> part_sizes = {PART_ROWS};
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--browsers" && i + 1 < argc) {
            browser_counts = numbers(argv[++i]);
        } else if (a == "--parts" && i + 1 < argc) {
            part_sizes = numbers(argv[++i]);
        } else {
            events = std::stoull(a);
        }
    }
    fs::create_directories(work);
    const std::string db = (work / "store.db").string();
    fs::remove(db);
    bench::StoreShape shape;
    shape.events = events;
    const auto store = bench::generate_event_store(db, shape);

    using namespace std::chrono;
    ReportRequest request;
    request.db_path = db;
    request.vault_path = (work / "Vault").string();
    request.scope = {at_time(year{2025} / 3 / 3, 0, 0, 0), at_time(year{2025} / 3 / 9, 23, 59, 59)};
    request.auditor = "Bench";
    request.accounts = {Platform::Linux, nullptr, nullptr};  // no accounts: every data row is an event row
    const auto health = get_health_checks(db);
    std::printf("== report on %llu events (%llu print, %llu device, %llu media)\n",
                static_cast<unsigned long long>(store.events), static_cast<unsigned long long>(store.print_events),
                static_cast<unsigned long long>(store.device_events),
                static_cast<unsigned long long>(store.media_events));

    // 1. Composing, streamed to a file.
    const long peak_before = peak_kb();
    auto t = Steady::now();
    std::size_t rows = 0;
    {
        std::ofstream out(work / "report.html", std::ios::binary | std::ios::trunc);
        StreamSink sink(out);
        CountingSink counted(sink, 1u << 30, {});
        const ReportFacts facts = gather_facts(request, health);
        StoreRowSource source(db, request.scope, request.accounts);
        compose_report(facts, source, counted);
        rows = counted.rows();
    }
    const double compose_s = seconds_since(t);
    const long compose_growth = peak_kb() - peak_before;
    figure("data rows in the document", static_cast<double>(rows), "%.0f");
    figure("HTML size, MB", static_cast<double>(fs::file_size(work / "report.html")) / 1e6, "%.1f");
    figure("compose (gather + write HTML), s  [goal <= 2]", compose_s);
    figure("peak memory added by composing, MB", static_cast<double>(compose_growth) / 1024.0, "%.1f");

    const auto generator = get_pdf_generator();
    if (!generator) {
        std::cerr << "no Chromium: the PDF figures need scripts/deps\n";
        return 1;
    }
    auto runner = make_system_runner();

    // 2. The reference: Chromium alone on one plain 10,000-row table.
    const double reference_s = reference_print(*runner, *generator, work);
    figure("CPUs this process may use", usable_cpu_count(), "%.0f");
    figure("reference: Chromium alone, plain 10,000-row table, s", reference_s);

    // 3. The whole report to a verified PDF, for each browser count and part size.
    std::size_t found_all = 0;
    std::size_t expected_all = 0;
    for (const std::size_t part_rows : part_sizes) {
        for (const std::size_t browsers : browser_counts) {
            ReportJob job;
            job.request = request;
            job.request.generated = to_local(std::chrono::system_clock::now());
            job.health = health;
            job.generator = *generator;
            job.save_path = (work / "report.pdf").string();
            job.print = PrintSettings::for_this_process();
            job.print.temp_root = work.string();
            job.print.parallel = static_cast<unsigned>(browsers);
            job.part_rows = part_rows;
            double check_s = 0;
            job.text_check = [&](std::vector<std::string> page_texts, const RowTextRecorder& recorded) {
                const auto c = Steady::now();
                auto outline = check_page_texts(std::move(page_texts), recorded);
                check_s = seconds_since(c);
                return outline;
            };
            // The time of each stage of the run: composing, printing the
            // parts, printing the joins, merging, checking and finishing.
            std::vector<std::pair<std::string, Steady::time_point>> stages;
            std::mutex stages_mutex;
            job.stage = [&](const std::string& s) {
                const std::string name = stage_name(s);
                std::lock_guard lock(stages_mutex);
                if (stages.empty() || stages.back().first != name)
                    stages.emplace_back(name, Steady::now());
            };
            t = Steady::now();
            const auto outcome = run_report(*runner, job);
            const double whole_s = seconds_since(t);
            stages.emplace_back("end", Steady::now());
            if (outcome.pdf_error) {
                std::cerr << "the print failed: " << *outcome.pdf_error << "\n";
                return 1;
            }
            const unsigned used =
                browsers != 0 ? static_cast<unsigned>(browsers) : default_browser_count(usable_cpu_count());
            std::printf("-- %u browsers, parts of %zu rows\n", used, part_rows);
            figure("parts", static_cast<double>(balanced_part_count((outcome.rows + part_rows - 1) / part_rows, used)),
                   "%.0f");
            figure("pages", verify_pdf_file(job.save_path), "%.0f");
            figure("whole report to a verified PDF, s", whole_s);
            for (std::size_t i = 0; i + 1 < stages.size(); ++i)
                figure("stage: " + stages[i].first + ", s",
                       std::chrono::duration<double>(stages[i + 1].second - stages[i].second).count());
            // The pages' text is read while the parts print; this is the
            // comparison of the rows with it.
            figure("of which the text check (rows against the pages' text), s", check_s);
            figure("whole / reference  [goal <= 2.5 on 8+ cores]", whole_s / reference_s, "%.2f");

            // Rows found in the PDF's text against the composed document:
            // each event row starts with its stamp.
            const auto text = runner->run(Command{{"pdftotext", job.save_path, (work / "report.txt").string()}});
            const std::size_t expected = count_stamps(work / "report.html");
            const std::size_t found = count_stamps(work / "report.txt");
            figure("rows expected / found in the PDF's text (timestamp cells)", static_cast<double>(expected), "%.0f");
            figure("", static_cast<double>(found), "%.0f");
            found_all += text.exit_code == 0 ? found : 0;
            expected_all += expected;
        }
    }

    // 4. For comparison: the whole document as one browser print.
    {
        PrivateDir dir(work.string());
        const std::string one = dir.file("single.pdf");
        Command command;
        command.argv =
            browser_arguments(*generator, one, (work / "report.html").string(), dir.file("profile"), running_as_root());
        command.timeout = std::chrono::minutes(10);
        t = Steady::now();
        const auto result = runner->run(command);
        const double single_s = seconds_since(t);
        std::string verdict;
        try {
            verdict = std::to_string(verify_pdf_file(one)) + " pages";
        } catch (const PdfError& e) {
            verdict = std::string("no PDF: ") + e.what();
        }
        figure("one print of the whole document, s", single_s);
        std::printf("  %-58s status %d, %s\n", "one print of the whole document, result", result.exit_code,
                    verdict.c_str());
    }
    return found_all == expected_all ? 0 : 1;
}
