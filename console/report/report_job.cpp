#include "report_job.h"

#include <filesystem>
#include <fstream>

#include "private_files.h"
#include "report_parts.h"
#include "utf8_path.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

// Composes the document into sink, with the gathering's progress.
std::size_t compose_into(const ReportJob& job, HtmlSink& sink) {
    const auto stage = [&](std::size_t n) {
        if (job.stage) job.stage("Gathering events… " + grouped_number(n));
    };
    if (job.stage) job.stage("Gathering events…");
    ReportFacts facts;
    try {
        facts = gather_facts(job.request, job.health, job.integrity, job.print.stop);
    } catch (const DbError& e) {
        throw ReportError(std::string("Cannot read the audit store: ") + e.what());
    }
    StoreRowSource rows(job.request.db_path, job.request.scope, job.request.accounts, job.print.stop, stage);
    CountingSink counted(sink, 1u << 30, {});
    try {
        compose_report(facts, rows, counted);
    } catch (const QueryCancelled&) {
        throw ReportCancelled();
    } catch (const DbError& e) {
        throw ReportError(std::string("Cannot read the audit store: ") + e.what());
    } catch (const FileError& e) {
        throw ReportError(std::string("Cannot write the report: ") + e.what());
    }
    return counted.rows();
}

// Copies a finished file to a temporary file beside target, then moves it into place.
void place_copy(const std::string& from, const std::string& target) {
    const std::string temp = create_temp_beside(target);
    try {
        std::error_code ec;
        fs::copy_file(utf8_path(from), utf8_path(temp), fs::copy_options::overwrite_existing, ec);
        if (ec) throw FileError("cannot write " + target + ": " + ec.message());
        set_default_file_mode(temp);
        replace_file(temp, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(utf8_path(temp), ec);
        throw;
    }
}

ReportOutcome run_html(const ReportJob& job) {
    ReportOutcome outcome;
    std::string temp;
    try {
        temp = create_temp_beside(job.save_path);
    } catch (const FileError& e) {
        throw ReportError(std::string("Cannot write the report: ") + e.what());
    }
    try {
        {
            std::ofstream out(utf8_path(temp), std::ios::binary | std::ios::trunc);
            StreamSink sink(out);
            outcome.rows = compose_into(job, sink);
            out.close();
            if (!out) throw ReportError("Cannot write the report: cannot write " + job.save_path);
        }
        set_default_file_mode(temp);
        replace_file(temp, job.save_path);
    } catch (const FileError& e) {
        std::error_code ec;
        fs::remove(utf8_path(temp), ec);
        throw ReportError(std::string("Cannot write the report: ") + e.what());
    } catch (...) {
        std::error_code ec;
        fs::remove(utf8_path(temp), ec);
        throw;
    }
    return outcome;
}

ReportOutcome run_pdf(CommandRunner& runner, const ReportJob& job) {
    ReportOutcome outcome;
    std::optional<PrivateDir> work;
    try {
        work.emplace(job.print.temp_root);
    } catch (const FileError& e) {
        throw ReportError(std::string("Cannot create the temporary files: ") + e.what());
    }
    const std::string whole = work->file("report.html");
    std::vector<std::string> parts;
    {
        std::unique_ptr<std::ostream> out;
        try {
            out = create_exclusive(whole);
        } catch (const FileError& e) {
            throw ReportError(std::string("Cannot create the temporary files: ") + e.what());
        }
        StreamSink single(*out);
        PartedSink parted(work->path());
        TeeSink both(single, parted);
        outcome.rows = compose_into(job, both);
        try {
            close_checked(out, whole);
        } catch (const FileError& e) {
            throw ReportError(std::string("Cannot write the temporary files: ") + e.what());
        }
        parts = parted.parts();
    }
    PrintSettings print = job.print;
    print.progress = job.stage;
    try {
        print_parts_to_pdf(runner, job.generator, parts, work->path(), job.save_path, print);
    } catch (const PrintCancelled&) {
        throw;
    } catch (const std::exception& e) {
        if (job.print.stop.stop_requested()) throw PrintCancelled();
        outcome.pdf_error = e.what();
        outcome.html_fallback = html_fallback_path(job.save_path);
        try {
            place_copy(whole, outcome.html_fallback);
        } catch (const FileError& fe) {
            throw ReportError(std::string("Failed to generate PDF: ") + e.what() +
                              "; the HTML could not be saved either: " + fe.what());
        }
    }
    return outcome;
}

}  // namespace

std::string html_fallback_path(const std::string& save_path) {
    fs::path p = utf8_path(save_path);
    p.replace_extension(".html");
    if (path_utf8(p) == save_path) return save_path + ".html";
    return path_utf8(p);
}

std::string grouped_number(std::size_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

ReportOutcome run_report(CommandRunner& runner, const ReportJob& job) {
    return job.mode == ReportMode::Html ? run_html(job) : run_pdf(runner, job);
}

std::vector<HealthCheckRow> read_report_health(const std::string& db_path) {
    try {
        return get_health_checks(db_path);
    } catch (const DbError& e) {
        throw ReportError(std::string("Cannot read the audit store: ") + e.what());
    }
}

}  // namespace ombrel
