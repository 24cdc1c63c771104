// A scripted Windows Event Log for the tests: channels hold events in the
// order they were written; a query is read the way the Event Log reads the
// two query forms the ingestor sends (the id filter, and the time condition
// against SystemTime); failures are injected by call number.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/event_log_api.h"

namespace ombrel::test {

struct FakeEvent {
    int event_id = 0;
    std::string system_time;  // the SystemTime the query compares with
    std::string xml;          // what rendering returns
};

class FakeEventLog final : public EventLogApi {
public:
    void add_channel(const std::string& channel) { channels_[channel]; }
    void add(const std::string& channel, FakeEvent event) { channels_[channel].push_back(std::move(event)); }
    // The log wrapped: its n oldest records were overwritten by newer ones.
    void overwrite_oldest(const std::string& channel, std::size_t n);

    // The n-th call (from 1, over the life of the log) fails.
    void fail_render_at(int n) { fail_render_at_ = n; }
    void fail_next_at(int n) { fail_next_at_ = n; }

    // What `wevtutil cl CHANNEL /bu:PATH` does: the channel's events move
    // to a saved log at path (and a file appears there), the channel is empty.
    void save_and_clear(const std::string& channel, const std::string& path);

    std::unique_ptr<EventResultSet> query(const std::string& channel, const std::string& query_text) override;
    std::unique_ptr<EventResultSet> query_file(const std::string& path, const std::string& query_text) override;
    // Records are numbered from 1 in the order they were written; a clear
    // keeps the numbering going.
    RecordRange record_range(const std::string& channel) override;

    struct Query {
        std::string channel;
        std::string text;
    };
    std::vector<Query> queries;
    std::vector<std::size_t> batch_limits;  // max_count of every next call
    int open_handles = 0;                   // result sets and events not yet released

private:
    friend class FakeResultSet;
    friend class FakeLoggedEvent;
    std::unique_ptr<EventResultSet> run_query(const std::vector<FakeEvent>& events, const std::string& query_text);
    std::map<std::string, std::vector<FakeEvent>> channels_;
    std::map<std::string, std::vector<FakeEvent>> files_;
    std::map<std::string, std::uint64_t> oldest_;  // number of each channel's first record, from 1
    int render_calls_ = 0;
    int next_calls_ = 0;
    int fail_render_at_ = 0;
    int fail_next_at_ = 0;
};

}  // namespace ombrel::test
