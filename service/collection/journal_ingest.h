// The kernel's messages from the systemd journal, for hosts without a
// system-log file. Each message goes through the kernel-log classification as
// the line a system-log file would hold ("host kernel: message"), so the
// stored events match those read from a file. The journal cursor of the last
// entry read is kept beside the kernel time bookmark and written with the
// events in one transaction: every event is stored exactly once across
// restarts, rotations and vacuums.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "event_record.h"
#include "platform/clock.h"
#include "platform/journal.h"
#include "state_keys.h"

namespace ombrel {

// Opens the journal a pass reads; nothing when there is none.
using JournalOpener = std::function<std::unique_ptr<KernelJournal>()>;

// The folder of this build's journal: empty for the system's journal; in a
// sandbox build the sandbox's /var/log/journal.
std::string system_journal_folder();
// Opens the journal of that folder ("" for the system's); nothing to open
// without a folder.
JournalOpener journal_opener(const std::optional<std::string>& folder);

// The record of one kernel entry, or nothing when its message is no event.
std::optional<EventRecord> kernel_journal_event(const JournalEntry& entry);

// The ledger's name for the kernel's messages read from the journal.
inline constexpr const char* KERNEL_JOURNAL_SOURCE = "kernel journal";

// One pass: reads on after the stored cursor (or, when it is absent or gone,
// after the time bookmark), keeps the entries newer than the time bookmark,
// and stores their events with the new bookmark and cursor. A large backlog
// commits every slice_events events. As the system-log pass does, it writes
// to the ledger with them the kernel's own loss notices (audit backlog
// overflows) and, per day, the entries whose message could not be read
// ("Lines not understood", stamped `now`). Throws on failure; what was
// committed stays and the next pass goes on after it.
void process_kernel_journal(const std::string& db_path, KernelJournal& journal, TimePoint now,
                            std::size_t slice_events = 20000);

}  // namespace ombrel
