// The evidence seal against the audit pass that stores the events: the cost
// of the leaves inside the pass and of the cycle's sealing step, the
// verifier's time over the whole store, one cycle's incremental sealing, and
// the pass itself with the time zone given in three ways (TZ unset, a zone
// name, a file), each in a process of its own.
//
//   seal_bench WORK_DIR [LINES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "audit_log_generator.h"
#include "evidence_seal.h"
#include "ingest_bench_support.h"
#include "linux_ingestor.h"
#include "linux_log_parsers.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "seal_leaf.h"
#include "seal_verify.h"

namespace fs = std::filesystem;
using namespace ombrel;
using bench::audit_only;
using bench::seconds_of;

namespace {

// Times storing a generated audit log, sealing the stored events and verifying the seal, then the
// effect of the time zone on parsing. The default mode of main keeps the best of three runs for
// these; the store left by the third run feeds the leaf, verify and incremental measurements, so
// their order matters. For the zones the program starts itself again through in_child, as --pass
// or --cups, and reads back the seconds the child prints. The anchor here discards what it is
// sent, so sending checkpoints adds nothing to the sealing times.
struct NoAnchor final : CheckpointAnchor {
    void send(const std::string&) override {}
};

// The seal folder lies beside the data folder, not inside it, so clearing one leaves the other.
ServiceConfig folders(const fs::path& work) {
    ServiceConfig c;
    c.data_dir = (work / "data").string();
    c.db_path = (work / "data" / "ombrel_audit.db").string();
    c.vault_path = (work / "data" / "Vault").string();
    c.seal_dir = (work / "data-seal").string();
    return c;
}

// Both folders go, so no seal outlives the store it was made for. Creating the vault folder also
// creates its parent, where init_db puts the database.
void fresh(const ServiceConfig& c) {
    fs::remove_all(c.data_dir);
    fs::remove_all(c.seal_dir);
    fs::create_directories(c.vault_path);
    init_db(c.db_path);
}

// This program again in a process of its own with the given TZ (nullptr:
// unset); the seconds it prints.
double in_child(const std::vector<std::string>& args, const char* tz) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    // A zone gives "env TZ=Europe/Berlin PROGRAM ..."; nullptr gives "env -u TZ PROGRAM ...",
    // which removes an inherited TZ instead of setting it empty.
    argv.push_back(tz ? std::string("TZ=") + tz : std::string("-u"));
    if (!tz)
        argv.push_back("TZ");
    // Resolved here, in the parent: passed on as it is, /proc/self/exe would name env itself by
    // the time env starts it.
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = make_system_runner()->run(Command{argv, std::chrono::minutes(30)});
    if (r.exit_code != 0)
        throw std::runtime_error("the child run failed");
    // The child's standard output must begin with the number, so the child modes print nothing
    // else there.
    return std::stod(r.out);
}

double pass_in_child(const std::string& log, const fs::path& work, const char* tz) {
    const fs::path db = work / "tz.db";
    // Each run starts without the previous run's database, so it stores the whole log again.
    fs::remove(db);
    return in_child({"--pass", log, db.string()}, tz);
}

}  // namespace

int main(int argc, char** argv) {
    // The child modes come before the usage check and WORK_DIR; otherwise "--pass" would be taken
    // for a folder. The database is set up before the clock starts.
    if (argc == 4 && std::string(argv[1]) == "--pass") {
        init_db(argv[3]);
        const double s = seconds_of([&] { LinuxEventIngestor(argv[3], audit_only(argv[2])).process_audit_log(); });
        std::printf("%.6f\n", s);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--cups") {
        // Print-log lines with local stamps, one second apart.
        const long n = std::stol(argv[2]);
        std::vector<std::string> lines;
        for (long i = 0; i < n; ++i) {
            const long s = i % 86400;
            char line[96];
            std::snprintf(line, sizeof line, "p u %ld [14/Dec/2026:%02ld:%02ld:%02ld +0000] total 1", i, s / 3600,
                          s / 60 % 60, s % 60);
            lines.emplace_back(line);
        }
        // Adding up the times keeps the parsing from being optimized away. If no line parses, the
        // sum stays 0 and -1 is printed in place of a time.
        double sum = 0;
        const double secs = seconds_of([&] {
            for (const auto& l : lines)
                if (const auto p = parse_cups_line(l, 0.0))
                    sum += p->time;
        });
        std::printf("%.6f\n", sum > 0 ? secs : -1.0);
        return 0;
    }
    if (argc < 2) {
        std::cerr << "usage: seal_bench WORK_DIR [LINES]\n";
        return 2;
    }
    const fs::path work = argv[1];
    const std::uint64_t lines = argc > 2 ? std::stoull(argv[2]) : 1000000;
    fs::create_directories(work);
    const std::string log = (work / "audit.log").string();
    fs::remove(log);
    const auto show = [](const char* text, double value) { std::printf("  %-60s %.4f\n", text, value); };

    std::printf("== generating %llu audit lines\n", static_cast<unsigned long long>(lines));
    const auto gen = bench::append_audit_log(log, lines, 1797238800.0);
    std::printf("  %llu lines, %.1f MB\n", static_cast<unsigned long long>(gen.lines), gen.bytes / 1e6);

    const ServiceConfig config = folders(work);
    // Starts above any real time, so the first run always replaces it. The two minima are taken
    // separately and may come from different runs.
    double pass_s = 1e30, seal_s = 1e30;
    for (int run = 0; run < 3; ++run) {
        fresh(config);
        pass_s = std::min(pass_s,
                          seconds_of([&] { LinuxEventIngestor(config.db_path, audit_only(log)).process_audit_log(); }));
        EvidenceSeal seal(config, std::make_shared<SystemClock>(), std::make_shared<NoAnchor>());
        seal_s = std::min(seal_s, seconds_of([&] { seal.seal_evidence(); }));
    }
    const auto rows = read_events_after_seq(config.db_path, 0, lines * 2);
    double leaf_s = 1e30;
    for (int run = 0; run < 3; ++run)
        leaf_s = std::min(leaf_s, seconds_of([&] {
                              // Using a byte of each leaf, with output that depends on the sum,
                              // keeps the compiler from dropping the hashing.
                              std::size_t sum = 0;
                              for (const auto& r : rows)
                                  sum += static_cast<unsigned char>(event_leaf(r.id, *r.seq, r.record)[0]);
                              if (sum == 1)
                                  std::printf(" ");
                          }));
    std::printf("== sealing against the pass (best of 3), %zu events\n", rows.size());
    show("whole pass with seq and leaves (read, parse, store), s", pass_s);
    show("  of which the leaves (hashing every stored row), s", leaf_s);
    show("first sealing step over the pass (leaves, chain, sign), s", seal_s);
    // The pass already includes the leaves, so their time moves from the pass to the sealing side.
    // With a pass of 10 s, leaves 0.3 s and sealing 0.5 s: 0.8 / 9.7 = 0.08, within the goal.
    const double overhead = (leaf_s + seal_s) / (pass_s - leaf_s);
    show("sealing / pass without sealing  [goal <= 0.10]", overhead);

    double verify_s = 1e30;
    SealVerification v;
    for (int run = 0; run < 3; ++run)
        verify_s = std::min(verify_s, seconds_of([&] { v = verify_seal({config.data_dir, config.seal_dir}); }));
    if (v.verdict != SealVerdict::Intact) {
        std::fprintf(stderr, "the untouched store did not verify: %s\n", v.lines().front().c_str());
        return 1;
    }
    std::printf("== verifying the store (best of 3)\n");
    show("verify_seal over the whole store, s", verify_s);
    show("verify / (pass + sealing)  [goal <= 1]", verify_s / (pass_s + seal_s));

    std::printf("== one cycle's new events, sealed incrementally (20 cycles of 500 events)\n");
    EvidenceSeal seal(config, std::make_shared<SystemClock>(), std::make_shared<NoAnchor>());
    seal.seal_evidence();  // the start: reads the leaves once
    // Every cycle stores the same 500 copies of the first event, so the store must hold at least
    // one. Storing them stays outside the timing.
    std::vector<EventRecord> cycle(500, rows.front().record);
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        store_pass(config.db_path, cycle, {});
        ms.push_back(seconds_of([&] { seal.seal_evidence(); }) * 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    // With 20 sorted values this is index 10, the upper of the two middle ones.
    show("incremental sealing and tail check, median ms  [goal < 50]", ms[ms.size() / 2]);
    show("incremental sealing and tail check, max ms", ms.back());

    std::printf("== the pass with the zone given three ways (a process each, best of 3)\n");
    const std::vector<std::pair<const char*, const char*>> zones = {
        {"TZ unset", nullptr}, {"TZ=Europe/Berlin", "Europe/Berlin"}, {"TZ=:/etc/localtime", ":/etc/localtime"}};
    for (const auto& [label, tz] : zones) {
        double best = 1e30;
        for (int run = 0; run < 3; ++run)
            best = std::min(best, pass_in_child(log, work, tz));
        std::printf("  pass, %-53s %.4f s\n", label, best);
    }
    std::printf("== 500,000 print-log lines with local stamps, by time zone (a process each, best of 3)\n");
    for (const auto& [label, tz] : zones) {
        double best = 1e30;
        for (int run = 0; run < 3; ++run)
            best = std::min(best, in_child({"--cups", "500000"}, tz));
        std::printf("  print-log lines, %-42s %.4f s\n", label, best);
    }
    return 0;
}
