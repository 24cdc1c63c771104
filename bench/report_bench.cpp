// The evidence report on a generated store of 100,000 events in the scope
// (print, media and storyline rows mixed): composing the HTML (time and the
// memory it adds), the whole report to a verified PDF against the time the
// browser alone takes to print one 10,000-row part of the same document, and
// the rows found in the PDF's text (pdftotext) against the rows expected.
//   report_bench WORK_DIR [EVENTS]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "event_store_generator.h"
#include "ombrel_db.h"
#include "pdf_printer.h"
#include "platform/process.h"
#include "private_files.h"
#include "report_gather.h"
#include "report_job.h"
#include "report_parts.h"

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
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void figure(const char* name, double value, const char* format = "%.3f") {
    std::printf("  %-58s ", name);
    std::printf(format, value);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: report_bench WORK_DIR [EVENTS]\n";
        return 2;
    }
    const fs::path work = argv[1];
    const std::uint64_t events = argc > 2 ? std::stoull(argv[2]) : 100000;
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

    // 2. The browser alone on one 10,000-row part of the same document.
    double part_s = 0;
    {
        PrivateDir dir(work.string());
        {
            PartedSink parted(dir.path(), 10000);
            const ReportFacts facts = gather_facts(request, health);
            StoreRowSource source(db, request.scope, request.accounts);
            compose_report(facts, source, parted);
            // The second part: a full 10,000 rows of the storyline.
            const std::string part = parted.parts().size() > 1 ? parted.parts()[1] : parted.parts()[0];
            PrintSettings settings = PrintSettings::for_this_process();
            settings.temp_root = dir.path();
            t = Steady::now();
            print_html_to_verified_pdf(*runner, *generator, part, dir.file("one-part.pdf"), settings);
            part_s = seconds_since(t);
        }
    }
    figure("Chromium alone, one 10,000-row part, s", part_s);

    // 3. The whole report to a verified PDF.
    ReportJob job;
    job.request = request;
    job.request.generated = to_local(std::chrono::system_clock::now());
    job.health = health;
    job.generator = *generator;
    job.save_path = (work / "report.pdf").string();
    job.print = PrintSettings::for_this_process();
    job.print.temp_root = work.string();
    t = Steady::now();
    const auto outcome = run_report(*runner, job);
    const double whole_s = seconds_since(t);
    if (outcome.pdf_error) {
        std::cerr << "the print failed: " << *outcome.pdf_error << "\n";
        return 1;
    }
    const int pages = verify_pdf_file(job.save_path);
    const unsigned cores = std::thread::hardware_concurrency();
    figure("parts of 5,000 rows", static_cast<double>((outcome.rows + PART_ROWS - 1) / PART_ROWS), "%.0f");
    figure("browsers at once", std::min(cores, 4u), "%.0f");
    figure("whole report to a verified PDF, s", whole_s);
    figure("pages", pages, "%.0f");
    figure("whole / one 10,000-row part  [goal <= 3 on 8+ cores]", whole_s / part_s, "%.2f");

    // 4. Rows found in the PDF's text: each event row starts with its stamp
    // (which the narrow column breaks over two lines).
    const auto text = runner->run(Command{{"pdftotext", job.save_path, (work / "report.txt").string()}});
    std::ifstream in(work / "report.txt");
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex stamp("2025-03-\\d\\d\\s+\\d\\d:\\d\\d:\\d\\d");
    std::size_t found = 0;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), stamp); it != std::sregex_iterator(); ++it) ++found;
    figure("rows expected (event rows of sections 2-4)", static_cast<double>(outcome.rows), "%.0f");
    figure("rows found in the PDF's text (timestamp cells)", static_cast<double>(found), "%.0f");
    std::printf("  %-58s %s\n", "rows match", found == outcome.rows && text.exit_code == 0 ? "yes" : "NO");

    // 5. For comparison: the whole document as one browser print.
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
    return found == outcome.rows ? 0 : 1;
}
