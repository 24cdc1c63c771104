// The Linux collector: one pass over each of the audit log, the CUPS page log
// and the kernel messages of the system log per cycle. A source's pass reads
// on from where the last one stopped and takes every complete line after that
// position; only where no saved position applies (the first pass, a replaced
// file) does the time bookmark decide which lines are new. It stores their
// events together with the new bookmark (the newest time seen) and read
// position in one transaction, so every event is stored exactly once.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "journal_ingest.h"
#include "platform/clock.h"
#include "service_steps.h"
#include "state_keys.h"

namespace ombrel {

struct LinuxLogPaths {
    std::string audit_log;
    std::string cups_log;
    // The first of these that exists is the kernel-message log of a pass.
    std::vector<std::string> kernel_logs;
    // Where the kernel's messages are read when none of those exists: the
    // journal of this folder ("" for the system's journal); none: nowhere.
    std::optional<std::string> kernel_journal;

    // The system's paths, under the sandbox root in a sandbox build.
    static LinuxLogPaths from_settings();
};

// A bookmark's text: the shortest decimal that reads back as the same number,
// always with a fractional part ("1700000000.0").
std::string format_bookmark(double seconds);
// The number of a bookmark's text (white space around it allowed).
std::optional<double> parse_bookmark(std::string_view text);

// What the passes of one collection share besides the store.
struct SourceWatch {
    TimePoint now{};
    // False once a pass of this collection failed.
    bool complete = true;
    // The sources (by bookmark key) whose "Source unreadable" row may still
    // be open: every source at start, so a row an earlier run left open is
    // closed by the first pass that reads the source.
    std::set<std::string> maybe_unreadable{AUDIT_BOOKMARK_KEY, CUPS_BOOKMARK_KEY, KERNEL_BOOKMARK_KEY};
};

class LinuxEventIngestor final : public EventIngestor {
public:
    // A pass over a large backlog commits in slices of about this many
    // events, each with its bookmark and read position, so memory stays
    // bounded; they are stored while the pass reads on. A failure part-way
    // leaves whole slices, and the next pass goes on after them.
    static constexpr std::size_t SLICE_EVENTS = 20000;

    explicit LinuxEventIngestor(std::string db_path, LinuxLogPaths paths = LinuxLogPaths::from_settings(),
                                std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());

    // The three passes in order; a failure of one does not stop the others.
    void collect_logs() override;
    bool last_collection_complete() const override { return watch_.complete; }
    void process_audit_log();
    void process_cups_log();
    void process_kernel_log();

    const LinuxLogPaths& paths() const { return paths_; }
    // Where the kernel's messages come from when no kernel log file exists.
    void use_kernel_journal(JournalOpener opener) { kernel_journal_ = std::move(opener); }

private:
    std::string db_path_;
    LinuxLogPaths paths_;
    std::shared_ptr<Clock> clock_;
    JournalOpener kernel_journal_ = journal_opener(paths_.kernel_journal);
    SourceWatch watch_;
};

}  // namespace ombrel
