// The kernel's messages in the systemd journal, for hosts that keep no
// system-log file. One reader walks the entries of the kernel transport in
// order; a cursor names an entry so a later reader can go on after it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ombrel {

class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JournalEntry {
    std::string cursor;
    std::int64_t realtime_usec = 0;  // wall-clock time, microseconds since the epoch
    std::string hostname;            // _HOSTNAME
    std::string identifier;          // SYSLOG_IDENTIFIER ("kernel")
    std::string message;             // MESSAGE, its bytes as stored
};

class KernelJournal {
public:
    virtual ~KernelJournal() = default;
    // Places the reader on the entry of this cursor, so next() gives the one
    // after it. False when no entry of the journal has the cursor any more
    // (its file was vacuumed) or the text is no cursor; the reader must then
    // be placed again with seek_time.
    virtual bool seek_after_cursor(const std::string& cursor) = 0;
    // Places the reader so next() gives the first entry at or after the time.
    virtual void seek_time(std::int64_t realtime_usec) = 0;
    // The next kernel entry, or nothing at the end. Throws JournalError.
    virtual std::optional<JournalEntry> next() = 0;  // a field it cannot read is empty
};

// Opens the kernel's messages: the system's journal when the folder is empty,
// else the journal files in that folder. Nothing when this system has no
// journal or the folder does not exist. Throws JournalError when the journal
// is there but cannot be opened.
std::unique_ptr<KernelJournal> open_kernel_journal(const std::string& folder);

}  // namespace ombrel
