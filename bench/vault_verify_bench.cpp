// Vault verification: a vault of several large files checked by the
// integrity verifier (each file hashed afresh), checked again from the
// digest cache, the same files through the collector's own hasher and
// through sha256sum, and the longest the window thread went without turning
// its event loop while the Log Archive tab verified the vault on its worker.
//   vault_verify_bench WORK_DIR [TOTAL_BYTES] [FILES]   (defaults 1 GiB, 8)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/vault_integrity.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "sha256.h"
#include "tabs/log_archive_tab.h"
#include "widgets/desktop_service.h"
#include "widgets/prompter.h"

using namespace ombrel;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Writes exactly the requested number of bytes, one block at a time. The generator is passed by
// reference and keeps its state, so successive files get different contents.
void write_random_file(const fs::path& path, std::uintmax_t bytes, std::mt19937_64& rng) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uintmax_t written = 0; written < bytes;) {
        for (auto& word : block)
            word = rng();
        // Shortens the last block: a 2.5 MiB file is written as 1 MiB, 1 MiB and 0.5 MiB.
        const auto n = std::min<std::uintmax_t>(bytes - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Runs the event loop until the tab is done, ticking every 5 ms; returns the
// longest gap between two ticks in milliseconds and the time taken.
std::pair<double, double> watch_window(const std::function<void()>& start, const std::function<bool()>& busy) {
    QElapsedTimer since_tick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    // A tick can fire only when the window thread turns its event loop, so anything that holds the
    // thread shows up as a long gap.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, since_tick.nsecsElapsed() / 1e6);
        since_tick.restart();
    });
    const auto began = Steady::now();
    since_tick.start();
    ticker.start();
    start();  // the refresh itself runs on the window thread and counts
    // The time start() held the thread is taken by hand, and the clock is restarted so that the
    // next tick does not count the same span again.
    longest = std::max(longest, since_tick.nsecsElapsed() / 1e6);
    since_tick.restart();
    while (busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // One more turn handles events still queued when busy() turned false.
    QCoreApplication::processEvents();
    return {longest, seconds_since(began)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORK_DIR [TOTAL_BYTES] [FILES]\n", argv[0]);
        return 2;
    }
    // Qt picks its platform plugin while QApplication is constructed, so this must be set first;
    // offscreen lets the bench run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, not the bench's own arguments. QApplication keeps a reference
    // to this count, so it has to outlive app.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    const fs::path work = argv[1];
    const std::uintmax_t total = argc > 2 ? std::stoull(argv[2]) : (1ull << 30);
    const int files = argc > 3 ? std::stoi(argv[3]) : 8;
    const fs::path vault = work / "Vault";
    const std::string db = (work / "ombrel_audit.db").string();
    // WORK_DIR is deleted with all it holds, here and again at the end, so it must be a directory
    // that nothing else uses.
    fs::remove_all(work);
    fs::create_directories(vault);
    init_db(db);

    // A fixed seed gives the same file contents on each run with the same sizes.
    std::mt19937_64 rng(42);
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back("20250314_1015" + std::to_string(10 + i) + "_audit.log");
        // Integer division gives the files equal shares: 1 GiB over 8 files is 128 MiB each. A
        // remainder is dropped, so 10 bytes over 3 files writes 9.
        write_random_file(vault / names.back(), total / static_cast<std::uintmax_t>(files), rng);
    }
    const double mib = static_cast<double>(total) / (1 << 20);
    std::printf("== vault: %d files, %.0f MiB (in the page cache after writing)\n", files, mib);

    auto t = Steady::now();
    // Besides hashing, this stores the digests the verifier compares against, so it must run
    // before the recorded hashes are read. The measured time includes one health-row update per
    // file.
    for (const auto& name : names)
        update_health_check(db, "Vault: " + name, "ARCHIVED", "Hash: " + sha256_file_hex((vault / name).string()));
    const double collector = seconds_since(t);

    const auto recorded = recorded_vault_hashes(get_health_checks(db));
    // Both passes share this cache: it starts empty, so the first pass has to hash, and the second
    // can use what the first left.
    DigestCache cache;
    t = Steady::now();
    const auto first = verify_vault(vault, names, recorded, cache);
    const double verify = seconds_since(t);
    t = Steady::now();
    verify_vault(vault, names, recorded, cache);
    const double cached = seconds_since(t);
    int verified = 0;
    for (const auto& r : first)
        verified += r.verdict == Integrity::Verified;

    std::vector<std::string> argv_sum = {"sha256sum"};
    for (const auto& name : names)
        argv_sum.push_back((vault / name).string());
    Command sum{argv_sum};
    // Ten minutes covers the default 1 GiB at anything above about 1.7 MiB/s; a much larger vault
    // on a slow disk may need more.
    sum.timeout = std::chrono::minutes(10);
    t = Steady::now();
    const auto sum_result = make_system_runner()->run(sum);
    const double peer = seconds_since(t);

    std::printf("  %-58s %.3f s (%.0f MiB/s)\n", "collector's hasher (4096-byte blocks)", collector, mib / collector);
    std::printf("  %-58s %.3f s (%.0f MiB/s), %d of %d Verified\n", "verifier, every file hashed", verify, mib / verify,
                verified, files);
    std::printf("  %-58s %.6f s\n", "verifier again, unchanged files from the cache", cached);
    std::printf("  %-58s %.3f s (%.0f MiB/s)%s\n", "sha256sum of the same files", peer, mib / peer,
                sum_result.exit_code == 0 ? "" : " (failed)");
    // Above 1 the verifier was faster: 3 s for sha256sum against 2 s prints 1.50. The sha256sum
    // time also includes starting the process.
    std::printf("  %-58s %.2f\n", "sha256sum time / verifier time", peer / verify);

    FixedClock fixed;
    AuditScope scope(fixed);
    SilentPrompter prompter;
    const auto runner = make_system_runner();
    TaskRunner tasks;
    SystemLauncher launcher;
    DesktopService desktop(launcher, Platform::Linux);
    QWidget page;
    page.resize(1100, 700);
    const TabContext context{.db_path = db,
                             .vault_path = vault.string(),
                             .scope = scope,
                             .accounts = {},
                             .prompter = prompter,
                             .runner = *runner,
                             .platform = Platform::Linux,
                             .window = nullptr,
                             .logo_path = {},
                             .find_tab = [](TabId) { return nullptr; },
                             .tasks = tasks,
                             .desktop = desktop};
    // Declared after page and the objects behind the context, so the tab is destroyed before them.
    std::unique_ptr<LogArchiveTab> tab;
    page.show();
    const auto busy = [&] { return tab && tab->verifying(); };
    // Built on a new digest cache: every file is hashed on the worker.
    const auto [build_gap, build_time] =
        watch_window([&] { tab = std::make_unique<LogArchiveTab>(&page, context); }, busy);
    // Refreshed with nothing changed: the cache answers.
    const auto [gap, whole] = watch_window([&] { tab->refresh_archive_logs(); }, busy);
    std::printf("== the Log Archive tab on the window thread\n");
    std::printf("  %-58s %.1f ms (run %.3f s)\n", "longest event-loop gap, build and verification of all files",
                build_gap, build_time);
    std::printf("  %-58s %.1f ms (run %.3f s)\n", "longest event-loop gap, refresh of unchanged files", gap, whole);
    fs::remove_all(work);
    return 0;
}
