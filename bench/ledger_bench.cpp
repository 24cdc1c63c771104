// The coverage ledger's share of the 1,000,000-line audit pass. The log is
// generated with a record the parser rejects every 10,000 lines, so the
// ledger's per-line check and its writes (a count of lines not understood in
// every commit) all run. Prints the pass's time and the ledger rows it wrote.
//
//   ledger_bench WORK_DIR [LINES]
//
// The share is counted in instructions, which do not vary from run to run:
//   valgrind --tool=callgrind --callgrind-out-file=OUT ledger_bench WORK_DIR
//   callgrind_annotate --inclusive=yes OUT
// and the inclusive counts of the ledger's functions (write_ledger and what
// it calls, the line check looks_like_audit_record) against the whole pass.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "audit_log_generator.h"
#include "coverage_ledger.h"
#include "ingest_bench_support.h"
#include "linux_ingestor.h"
#include "ombrel_db.h"

namespace fs = std::filesystem;
using namespace ombrel;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: ledger_bench WORK_DIR [LINES]\n";
        return 2;
    }
    const fs::path work = argv[1];
    const std::uint64_t lines = argc > 2 ? std::stoull(argv[2]) : 1000000;
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string log = (work / "audit.log").string();
    const std::string db = (work / "ombrel_audit.db").string();

    constexpr std::uint64_t EVERY = 10000;
    double stamp = 1797238800.0;
    std::uint64_t written = 0;
    std::uint64_t rejected = 0;
    while (written < lines) {
        const auto part = bench::append_audit_log(log, std::min(EVERY, lines - written), stamp, 42 + rejected);
        written += part.lines;
        stamp = part.last_stamp + 1.0;
        std::ofstream(log, std::ios::app) << "type=USER_LOGIN msg=audit(not a stamp): cut short\n";
        ++written;
        ++rejected;
    }
    init_db(db);
    const double seconds =
        bench::seconds_of([&] { LinuxEventIngestor(db, bench::audit_only(log)).process_audit_log(); });
    const auto entries = ledger_entries(db, "0000-00-00 00:00:00", "9999-12-31 23:59:59");
    std::int64_t not_understood = 0;
    for (const auto& e : entries)
        if (e.kind == GAP_LINES_NOT_UNDERSTOOD)
            not_understood += e.count.value_or(0);
    std::printf("lines=%llu rejected=%llu pass_seconds=%.3f ledger_rows=%zu lines_not_understood=%lld\n",
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(rejected), seconds,
                entries.size(), static_cast<long long>(not_understood));
    return not_understood == static_cast<std::int64_t>(rejected) ? 0 : 1;
}
