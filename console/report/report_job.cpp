/*
 * Turns one report job into a file at the chosen path, as HTML or as PDF. Both modes share one
 * composition step, which gathers the facts, streams the sections into the sink it is given and
 * fills the outcome. HTML mode streams into a temporary file beside the target and moves it into
 * place. PDF mode composes once into a complete HTML file, a set of parts and a text recording,
 * then prints the parts; if printing fails without a cancel, the complete HTML is saved instead.
 * Store and file errors caught on the way become ReportError, while cancellation keeps its own
 * exception types.
 */
#include "report/report_job.h"

#include <filesystem>
#include <fstream>

#include "report/part_joins.h"
#include "report/pdf_page_text.h"
#include "report/pdf_text_check.h"
#include "report/private_files.h"
#include "report/report_parts.h"
#include "report/report_section.h"
#include "report_manifest.h"
#include "text_util.h"
#include "utf8_path.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

// The vault files whose evidence is not intact.
std::vector<std::string> damaged_files(const ReportFacts& facts) {
    // Keeps the order of section 1 and puts the verdict after the name, for example "app.log
    // (MODIFIED)".
    std::vector<std::string> names;
    for (const auto& file : facts.vault_files)
        if (evidence_damaged(file.integrity))
            names.push_back(file.name + " (" + file.integrity + ")");
    return names;
}

// Composes the document into sink, with the gathering's progress; the
// outcome gets the row count and the damaged vault files.
// In PDF mode the document's information and the manifest the PDF carries
// are filled in too.
void compose_into(const ReportJob& job, HtmlSink& sink, ReportOutcome& outcome, PdfInfo* info = nullptr,
                  ReportManifest* manifest = nullptr) {
    const auto stage = [&](std::size_t n) {
        if (job.stage)
            job.stage("Gathering events… " + grouped_number(n));
    };
    if (job.stage)
        job.stage("Gathering events…");
    ReportFacts facts;
    try {
        facts = gather_facts(job.request, job.health, job.integrity, job.print.stop);
    } catch (const DbError& e) {
        throw ReportError(std::string("Cannot read the audit store: ") + e.what());
    }
    // Filled before the refusal test below, so a report that is allowed to go on still tells its
    // caller which files are damaged.
    outcome.damaged_files = damaged_files(facts);
    if (info) {
        info->title = "Ombrel Audit Report " + facts.scope_start + " to " + facts.scope_end;
        info->author = facts.auditor;
        info->subject = facts.host;
        info->creator = facts.tool;
    }
    // Refusing here, before any section is composed, means only temporary output exists and the
    // chosen path is untouched.
    if (job.refuse_damaged_evidence && !outcome.damaged_files.empty())
        throw EvidenceDamaged(outcome.damaged_files);
    StoreRowSource rows(job.request.db_path, job.request.scope, job.request.accounts, job.print.stop, stage);
    // Wraps the real sink so that the data rows passing through are counted once, whatever the
    // mode; the total becomes outcome.rows.
    CountingSink counted(sink, 1u << 30, {});
    try {
        auto sections = make_report_sections();
        gather_sections(sections, {job.request, job.health, job.print.stop});
        compose_sections(sections, facts, rows, counted);
        // The manifest is filled from the same section objects that were just gathered and
        // composed, so this has to happen before they go out of scope.
        if (manifest) {
            manifest->scope_start = facts.scope_start;
            manifest->scope_end = facts.scope_end;
            manifest->generated = facts.generated;
            for (const auto& section : sections)
                section->add_to_manifest(*manifest);
        }
    } catch (const QueryCancelled&) {
        // A stop during the store queries is reported as a cancellation, so callers can tell it
        // from a store that could not be read.
        throw ReportCancelled();
    } catch (const DbError& e) {
        throw ReportError(std::string("Cannot read the audit store: ") + e.what());
    } catch (const FileError& e) {
        throw ReportError(std::string("Cannot write the report: ") + e.what());
    }
    outcome.rows = counted.rows();
}

// Copies a finished file to a temporary file beside target, then moves it into place.
void place_copy(const std::string& from, const std::string& target) {
    // Copying first to a neighbouring temporary file keeps a copy that breaks off half-way from
    // ending up under the target's name.
    const std::string temp = create_temp_beside(target);
    try {
        std::error_code ec;
        fs::copy_file(utf8_path(from), utf8_path(temp), fs::copy_options::overwrite_existing, ec);
        if (ec)
            throw FileError("cannot write " + target + ": " + ec.message());
        set_report_file_mode(temp);
        replace_file(temp, target);
    } catch (...) {
        // The error_code form of remove does not throw on a filesystem error, so a failed clean-up
        // cannot hide the exception being passed on.
        std::error_code ec;
        fs::remove(utf8_path(temp), ec);
        throw;
    }
}

ReportOutcome run_html(const ReportJob& job) {
    ReportOutcome outcome;
    std::string temp;
    try {
        // Has its own try block because a failure here leaves no temporary file to remove.
        temp = create_temp_beside(job.save_path);
    } catch (const FileError& e) {
        throw ReportError(std::string("Cannot write the report: ") + e.what());
    }
    try {
        {
            // The inner block ends the stream's life before the file is renamed or removed;
            // Windows generally refuses both for a file that is still open.
            std::ofstream out(utf8_path(temp), std::ios::binary | std::ios::trunc);
            StreamSink sink(out);
            compose_into(job, sink, outcome);
            // Stream errors stay set, so the one test after close() catches a failed write
            // anywhere in the document as well as a failed final flush.
            out.close();
            if (!out)
                throw ReportError("Cannot write the report: cannot write " + job.save_path);
        }
        set_report_file_mode(temp);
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

// Fails before any work when no file can be made beside the chosen path.
void check_destination(const std::string& save_path) {
    try {
        const std::string probe = create_temp_beside(save_path);
        std::error_code ec;
        fs::remove(utf8_path(probe), ec);
    } catch (const FileError& e) {
        throw ReportError(std::string("Cannot write the report: ") + e.what());
    }
}

ReportOutcome run_pdf(CommandRunner& runner, const ReportJob& job) {
    ReportOutcome outcome;
    // HTML mode needs no such probe, because its first step already creates a file beside the
    // target.
    check_destination(job.save_path);
    remove_stale_private_dirs(job.print.temp_root);
    // An optional lets the constructor run inside the try block while the folder itself lives
    // until the function returns. Printing and the HTML fallback both read files from it.
    std::optional<PrivateDir> work;
    try {
        work.emplace(job.print.temp_root);
    } catch (const FileError& e) {
        throw ReportError(std::string("Cannot create the temporary files: ") + e.what());
    }
    const std::string whole = work->file("report.html");
    std::vector<std::string> parts;
    PartIndex part_index;
    RowTextRecorder recorder;
    PdfInfo info;
    ReportManifest manifest;
    {
        // This block limits the life of the stream and the sinks; only the part paths, the index,
        // the recorder, the info and the manifest are carried on to printing.
        std::unique_ptr<std::ostream> out;
        try {
            out = create_exclusive(whole);
        } catch (const FileError& e) {
            throw ReportError(std::string("Cannot create the temporary files: ") + e.what());
        }
        StreamSink single(*out);
        PartedSink parted(work->path(), job.part_rows);
        TeeSink printed(parted, recorder);
        // One pass over the store feeds three receivers. StreamSink writes the whole form of each
        // row and PartedSink the printed form, so the fallback HTML keeps values that are cut in
        // the PDF.
        TeeSink both(single, printed);
        compose_into(job, both, outcome, &info, &manifest);
        try {
            close_checked(out, whole);
        } catch (const FileError& e) {
            throw ReportError(std::string("Cannot write the temporary files: ") + e.what());
        }
        try {
            // Balancing waits until composing is over, when the number of parts is known. It
            // replaces both the files and the index, so parts() and index() are read only
            // afterwards.
            parted.balance(balanced_part_count(parted.parts().size(), browser_count(job.print)));
        } catch (const FileError& e) {
            throw ReportError(std::string("Cannot write the temporary files: ") + e.what());
        }
        parts = parted.parts();
        part_index = parted.index();
    }
    PrintSettings print = job.print;
    print.progress = job.stage;
    // The callbacks below capture locals by reference, which holds because print_parts_to_pdf is
    // called while those locals are alive.
    if (job.text_check)
        print.plan_join = [&](std::size_t k, const std::string& pdf, int pages, const std::string& next_pdf,
                              int next_pages) {
            return plan_part_join(part_index, recorder, k, pdf, pages, next_pdf, next_pages, work->path());
        };
    print.read_page_texts = static_cast<bool>(job.text_check);
    // The page texts are checked before the outline is filled in. A refusal thrown by text_check
    // that leaves print_parts_to_pdf ends in the HTML fallback below, like other print failures.
    print.finish = [&](std::vector<std::string> page_texts) {
        PdfFinish finish;
        if (job.text_check)
            finish.outline = job.text_check(std::move(page_texts), recorder);
        finish.info = info;
        finish.attachments = {{REPORT_MANIFEST_NAME, manifest_json(manifest), "application/json"}};
        return finish;
    };
    try {
        print_parts_to_pdf(runner, job.generator, parts, work->path(), job.save_path, print);
    } catch (const PrintCancelled&) {
        throw;
    } catch (const std::exception& e) {
        // An error that arrives after a stop request is treated as the cancellation, so cancelling
        // does not leave a fallback HTML file behind.
        if (job.print.stop.stop_requested())
            throw PrintCancelled();
        outcome.pdf_error = e.what();
        outcome.html_fallback = html_fallback_path(job.save_path);
        try {
            // The complete HTML was closed and checked before printing began, so the fallback
            // needs no second reading of the store.
            place_copy(whole, outcome.html_fallback);
        } catch (const FileError& fe) {
            throw ReportError(std::string("Failed to generate PDF: ") + e.what() +
                              "; the HTML could not be saved either: " + fe.what());
        }
    }
    return outcome;
}

}  // namespace

// The base class is initialised before files_, so the message is joined from the list before the
// list is moved away.
EvidenceDamaged::EvidenceDamaged(std::vector<std::string> files)
    : ReportError("the evidence is not intact: " + join(files, ", ")), files_(std::move(files)) {}

// With an empty function, run_pdf plans no joins, asks for no page texts and sets no outline.
TextCheck default_text_check() {
    if (!pdf_text_readable())
        return {};
    return check_page_texts;
}

// "report.pdf" gives "report.html". A path that already ends in ".html" would come back unchanged,
// so it gets a second extension, "report.html.html", and the fallback never takes the chosen path
// itself.
std::string html_fallback_path(const std::string& save_path) {
    fs::path p = utf8_path(save_path);
    p.replace_extension(".html");
    if (path_utf8(p) == save_path)
        return save_path + ".html";
    return path_utf8(p);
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
