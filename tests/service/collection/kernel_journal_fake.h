// A journal of kernel entries held in memory, with the cursor rules of the
// real one: a cursor names one entry, and a vacuumed entry's cursor is gone.
// It can fail once at a given entry, as a damaged journal file would.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/journal.h"

namespace ombrel::test {

struct FakeJournalData {
    std::vector<JournalEntry> entries;  // in time order
    int next_serial = 1;
    std::optional<std::string> fail_at_cursor;  // next() throws when it reaches this entry
    int opened = 0;

    // Appends a kernel entry at the given second; returns its cursor.
    std::string add(long long second, const std::string& message, const std::string& host = "ws01") {
        JournalEntry e;
        e.cursor = "s=fake;i=" + std::to_string(next_serial++);
        e.realtime_usec = second * 1000000LL + 250000;
        e.hostname = host;
        e.identifier = "kernel";
        e.message = message;
        entries.push_back(e);
        return e.cursor;
    }
    // Drops the oldest entries, as journalctl --vacuum-files does.
    void vacuum(size_t count) { entries.erase(entries.begin(), entries.begin() + static_cast<long>(count)); }
};

class FakeKernelJournal final : public KernelJournal {
public:
    explicit FakeKernelJournal(std::shared_ptr<FakeJournalData> data) : data_(std::move(data)) {}

    bool seek_after_cursor(const std::string& cursor) override {
        const auto& e = data_->entries;
        const auto it = std::find_if(e.begin(), e.end(), [&](const JournalEntry& x) { return x.cursor == cursor; });
        if (it == e.end())
            return false;
        next_ = static_cast<size_t>(it - e.begin()) + 1;
        return true;
    }
    void seek_time(std::int64_t usec) override {
        const auto& e = data_->entries;
        next_ = static_cast<size_t>(
            std::find_if(e.begin(), e.end(), [&](const JournalEntry& x) { return x.realtime_usec >= usec; }) -
            e.begin());
    }
    std::optional<JournalEntry> next() override {
        if (next_ >= data_->entries.size())
            return std::nullopt;
        const JournalEntry& entry = data_->entries[next_];
        if (data_->fail_at_cursor == entry.cursor) {
            data_->fail_at_cursor.reset();
            throw JournalError("sd_journal_next failed: Bad message");
        }
        ++next_;
        return entry;
    }

private:
    std::shared_ptr<FakeJournalData> data_;
    size_t next_ = 0;
};

}  // namespace ombrel::test
