// The Linux audit pass against its two limits, on a generated audit log in
// the enriched format: a bare parse of the file and a bulk insert of the same
// rows in one transaction. Then the cost of a pass with nothing new on a
// 1 GB log and the collector's memory. Prints the figures and writes them as
// key=value lines to the results file that scripts/bench reads.
//
//   linux_ingest_bench WORK_DIR [LINES] [BIG_BYTES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>

#include "audit_log_generator.h"
#include "ingest_bench_support.h"
#include "linux_ingestor.h"
#include "linux_log_parsers.h"
#include "log_tail.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "utf8_repair.h"

namespace fs = std::filesystem;
using namespace ombrel;
using bench::audit_only;
using bench::seconds_of;

namespace {

// The best of a few runs; setup runs untimed before each.
double best_of(int runs, const std::function<void()>& setup, const std::function<void()>& fn) {
    // Starts above any real time so the first run replaces it. The minimum is kept because other
    // load on the machine tends to slow a run down, not speed it up.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        setup();
        best = std::min(best, seconds_of(fn));
    }
    return best;
}

// Reads one figure from the process's own status: for "VmHWM:   5120 kB" it returns 5120, as stol
// skips the blanks and stops at the unit. The colon keeps a field from matching a longer name; -1
// means the field was not found.
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

void fresh_db(const std::string& db) {
    // SQLite could take a journal left behind for the new file's own and roll it back into it.
    for (const char* suffix : {"", "-journal"})
        fs::remove(db + suffix);
    init_db(db);
}

// Reads and parses the whole file the way a pass does, without storing.
std::vector<EventRecord> bare_parse(const std::string& path, bool keep) {
    std::vector<EventRecord> records;
    auto file = LogFile::open(path);
    LineReader reader(*file, 0);
    std::string scratch;
    size_t events = 0;
    while (const auto raw = reader.next()) {
        auto parsed = parse_audit_line(repair_utf8(*raw, scratch), 0.0);
        if (parsed && parsed->event) {
            ++events;
            if (keep)
                records.push_back(std::move(*parsed->event));
        }
    }
    // Even when the records are dropped, the size of the result is the number of events; the
    // elements are then default records.
    if (!keep)
        records.resize(events);
    return records;
}

// The same rows in one transaction through one prepared statement.
void bulk_insert(const std::string& db, const std::vector<EventRecord>& rows) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    // Takes the write lock at the start and puts all the rows under one commit, instead of one for
    // each insert.
    sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "INSERT INTO audit_events (event_id, timestamp, source, category, details, hash) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    for (const auto& r : rows) {
        // Pointers in the order of the SQL's columns. All six fields must hold a value.
        const std::string* fields[] = {&*r.event_id, &*r.timestamp, &*r.source, &*r.category, &*r.details, &*r.hash};
        // SQLITE_STATIC makes SQLite use the text in place, which works because rows stays
        // unchanged until the step is done.
        for (int i = 0; i < 6; ++i)
            sqlite3_bind_text(st, i + 1, fields[i]->data(), static_cast<int>(fields[i]->size()), SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(h));
        // A stepped statement takes no new bindings until it is reset.
        sqlite3_reset(st);
    }
    // sqlite3_close refuses a connection that still has an open statement, so this comes first.
    sqlite3_finalize(st);
    if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(h));
    sqlite3_close(h);
}

long long row_count(const std::string& db) {
    Connection c(db);
    return std::stoll(c.query("SELECT count(*) AS n FROM audit_events").at(0).at("n").value());
}

// Milliseconds of passes with nothing new: median and maximum of `runs`.
std::pair<double, double> idle_pass_ms(const std::string& db, const std::string& log, int runs) {
    // The log must already be stored in db, or the first timing would include real work. One
    // ingestor serves all the runs. With 50 runs the median is element 25 of the sorted times, the
    // upper of the two middle ones.
    LinuxEventIngestor ingestor(db, audit_only(log));
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i)
        ms.push_back(seconds_of([&] { ingestor.process_audit_log(); }) * 1000.0);
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// One first pass in a fresh process: its peak resident size in kB.
long first_pass_peak_kb(const std::string& log, const std::string& db) {
    // Starts this same program again with --first-pass, which main answers with a single number. A
    // separate process is needed because a peak never falls, so the rows held here would hide it.
    // Afterwards db holds the log's events, which the idle passes over the big log rely on.
    fresh_db(db);
    const auto result = make_system_runner()->run(
        Command{{fs::read_symlink("/proc/self/exe").string(), "--first-pass", log, db}, std::chrono::minutes(30)});
    if (result.exit_code != 0)
        throw std::runtime_error("first pass failed");
    return std::stol(result.out);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the ordinary arguments: a normal run with all three also has argc 4, and
    // just the marker tells them apart. Nothing may be printed ahead of the figure, as the parent
    // parses the output as a number.
    if (argc == 4 && std::string(argv[1]) == "--first-pass") {
        LinuxEventIngestor(argv[3], audit_only(argv[2])).process_audit_log();
        std::printf("%ld\n", status_kb("VmHWM"));
        return 0;
    }
    if (argc < 2) {
        std::cerr << "usage: linux_ingest_bench WORK_DIR [LINES] [BIG_BYTES]\n";
        return 2;
    }
    const fs::path work = argv[1];
    const std::uint64_t lines = argc > 2 ? std::stoull(argv[2]) : 1000000;
    const std::uint64_t big_bytes = argc > 3 ? std::stoull(argv[3]) : (std::uint64_t(1) << 30);
    fs::create_directories(work);
    const std::string log = (work / "audit.log").string();
    const std::string big = (work / "big_audit.log").string();
    const std::string tiny = (work / "tiny_audit.log").string();
    const std::string db = (work / "bench.db").string();
    // The generator appends, so logs from an earlier run would grow.
    for (const auto& p : {log, big, tiny})
        fs::remove(p);
    std::ostringstream results;
    const auto report = [&](const std::string& key, double value, const std::string& text) {
        results << key << "=" << value << "\n";
        std::ostringstream shown;
        shown.precision(value >= 1000 ? 0 : 4);
        shown << std::fixed << value;
        std::printf("  %-52s %s\n", text.c_str(), shown.str().c_str());
    };

    std::printf("== generating %llu audit lines\n", static_cast<unsigned long long>(lines));
    const auto gen = bench::append_audit_log(log, lines, 1797238800.0);
    std::printf("  %llu lines, %.1f MB\n", static_cast<unsigned long long>(gen.lines), gen.bytes / 1e6);
    results << "audit_log=" << log << "\nlines=" << gen.lines << "\n";

    std::printf("== the pass against its limits (best of 3)\n");
    const double parse_s = best_of(
        3, [] {}, [&] { bare_parse(log, false); });
    // Parsed once more outside the timing, so that the insert and store figures work on the same
    // rows.
    const std::vector<EventRecord> rows = bare_parse(log, true);
    const double insert_s = best_of(
        3, [&] { fresh_db(db); }, [&] { bulk_insert(db, rows); });
    const double store_pass_s = best_of(
        3, [&] { fresh_db(db); }, [&] { store_pass(db, rows, {}); });
    // Each run needs an empty database, since a second pass would find nothing new; the last one
    // leaves the rows counted below.
    const double pass_s = best_of(
        3, [&] { fresh_db(db); }, [&] { LinuxEventIngestor(db, audit_only(log)).process_audit_log(); });
    const long long stored = row_count(db);
    // If the counts differ, the pass and its limits did different work and the ratio means
    // nothing.
    if (stored != static_cast<long long>(rows.size())) {
        std::fprintf(stderr, "pass stored %lld rows, the parse found %zu\n", stored, rows.size());
        return 1;
    }
    report("events", static_cast<double>(rows.size()), "events in the log");
    report("parse_seconds", parse_s, "bare parse (read + parse), s");
    report("parse_lines_per_second", gen.lines / parse_s, "bare parse, lines/s");
    report("insert_seconds", insert_s, "bulk insert, one transaction, s");
    report("insert_rows_per_second", rows.size() / insert_s, "bulk insert, rows/s");
    report("store_pass_seconds", store_pass_s, "the store's pass write of the same rows, s");
    report("pass_seconds", pass_s, "whole pass (read, parse, store), s");
    report("pass_lines_per_second", gen.lines / pass_s, "whole pass, lines/s");
    // A parse of 2 s and an insert of 3 s with a pass of 6 s give 1.2.
    const double ratio = pass_s / (parse_s + insert_s);
    report("pass_ratio", ratio, "pass / (parse + insert)  [goal <= 1.5]");

    std::printf("== memory of a first pass, in a process of its own\n");
    report("first_pass_peak_kb", static_cast<double>(first_pass_peak_kb(log, db)),
           "peak resident, pass over the " + std::to_string(gen.bytes / 1000000) + " MB log, kB");

    std::printf("== a %.2f GB log\n", big_bytes / 1e9);
    // Lines needed at the average length seen so far, plus one for the rounding: at 300 bytes a
    // line, 1 GiB gives 3,579,140. The lower bound of 1 keeps an average that rounds to 0 from
    // becoming the divisor.
    const std::uint64_t big_lines = big_bytes / std::max<std::uint64_t>(1, gen.bytes / gen.lines) + 1;
    const auto big_gen = bench::append_audit_log(big, big_lines, 1797238800.0, 7);
    std::printf("  %llu lines, %.2f GB\n", static_cast<unsigned long long>(big_gen.lines), big_gen.bytes / 1e9);
    long big_peak = 0;
    // Covers the fresh database and the start of the process as well as the pass.
    const double big_first = seconds_of([&] { big_peak = first_pass_peak_kb(big, db); });
    report("big_first_pass_seconds", big_first, "first pass over it (own process), s");
    report("big_first_pass_peak_kb", static_cast<double>(big_peak), "peak resident during that pass, kB");
    // Read before the idle passes, so the difference below shows what they leave behind. db still
    // holds the big log from the pass above.
    const long rss_before_idle = status_kb("VmRSS");
    const auto [big_median, big_max] = idle_pass_ms(db, big, 50);
    report("big_idle_pass_median_ms", big_median, "pass with nothing new, median of 50, ms [goal < 5]");
    report("big_idle_pass_max_ms", big_max, "pass with nothing new, max of 50, ms");
    report("idle_rss_growth_kb", static_cast<double>(status_kb("VmRSS") - rss_before_idle),
           "resident growth over those 50 passes, kB");

    bench::append_audit_log(tiny, 4, 1797238800.0, 9);
    fresh_db(db);
    // An untimed first pass, so the 50 that follow have nothing to store.
    LinuxEventIngestor(db, audit_only(tiny)).process_audit_log();
    const auto [tiny_median, tiny_max] = idle_pass_ms(db, tiny, 50);
    report("tiny_idle_pass_median_ms", tiny_median, "same on a 1 kB log, median of 50, ms");
    report("tiny_idle_pass_max_ms", tiny_max, "same on a 1 kB log, max of 50, ms");
    report("rss_kb", static_cast<double>(status_kb("VmRSS")), "resident size now, kB");

    fs::remove(big);
    // Written at the very end, so a run that fails earlier leaves no new results.
    std::ofstream(work / "results.txt") << results.str();
    return 0;
}
