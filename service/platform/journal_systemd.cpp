// The kernel's messages through libsystemd's journal API: the entries of the
// kernel transport, read in order, positioned by cursor or by time.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <systemd/sd-journal.h>

#include "journal.h"

namespace ombrel {

namespace {

std::string error_text(const char* call, int r) { return std::string(call) + " failed: " + std::strerror(-r); }

class SystemdKernelJournal final : public KernelJournal {
public:
    explicit SystemdKernelJournal(sd_journal* j) : j_(j) {}
    ~SystemdKernelJournal() override { sd_journal_close(j_); }
    SystemdKernelJournal(const SystemdKernelJournal&) = delete;
    SystemdKernelJournal& operator=(const SystemdKernelJournal&) = delete;

    bool seek_after_cursor(const std::string& cursor) override {
        if (sd_journal_seek_cursor(j_, cursor.c_str()) < 0)
            return false;
        // The seek lands near the cursor's place even when its entry is gone;
        // only the test tells whether the reader stands on that very entry.
        if (sd_journal_next(j_) <= 0)
            return false;
        return sd_journal_test_cursor(j_, cursor.c_str()) > 0;
    }

    void seek_time(std::int64_t realtime_usec) override {
        const int r = realtime_usec <= 0 ? sd_journal_seek_head(j_)
                                         : sd_journal_seek_realtime_usec(j_, static_cast<std::uint64_t>(realtime_usec));
        if (r < 0)
            throw JournalError(error_text("sd_journal_seek_realtime_usec", r));
    }

    std::optional<JournalEntry> next() override {
        const int r = sd_journal_next(j_);
        if (r < 0)
            throw JournalError(error_text("sd_journal_next", r));
        if (r == 0)
            return std::nullopt;
        JournalEntry entry;
        char* cursor = nullptr;
        if (const int c = sd_journal_get_cursor(j_, &cursor); c < 0)
            throw JournalError(error_text("sd_journal_get_cursor", c));
        entry.cursor = cursor;
        std::free(cursor);
        std::uint64_t usec = 0;
        if (const int t = sd_journal_get_realtime_usec(j_, &usec); t < 0)
            throw JournalError(error_text("sd_journal_get_realtime_usec", t));
        entry.realtime_usec = static_cast<std::int64_t>(usec);
        entry.hostname = field("_HOSTNAME");
        entry.identifier = field("SYSLOG_IDENTIFIER");
        entry.message = field("MESSAGE");
        return entry;
    }

private:
    // The value of one field of the current entry; empty when it has none or
    // it cannot be read (a damaged entry must not stop every later pass: its
    // message then makes no event, and the cursor goes on past it).
    std::string field(const char* name) {
        const void* data = nullptr;
        size_t length = 0;
        const int r = sd_journal_get_data(j_, name, &data, &length);
        if (r < 0)
            return {};
        const std::string_view text(static_cast<const char*>(data), length);
        const size_t eq = text.find('=');
        return eq == std::string_view::npos ? std::string() : std::string(text.substr(eq + 1));
    }

    sd_journal* j_;
};

}  // namespace

std::unique_ptr<KernelJournal> open_kernel_journal(const std::string& folder) {
    sd_journal* j = nullptr;
    int r = 0;
    if (folder.empty()) {
        r = sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM);
    } else {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            return nullptr;
        r = sd_journal_open_directory(&j, folder.c_str(), 0);
    }
    if (r < 0)
        throw JournalError(error_text(folder.empty() ? "sd_journal_open" : "sd_journal_open_directory", r));
    auto journal = std::make_unique<SystemdKernelJournal>(j);
    // A message is read whole, however long.
    sd_journal_set_data_threshold(j, 0);
    if (const int m = sd_journal_add_match(j, "_TRANSPORT=kernel", 0); m < 0)
        throw JournalError(error_text("sd_journal_add_match", m));
    return journal;
}

}  // namespace ombrel
