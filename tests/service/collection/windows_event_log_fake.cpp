/*
 * Plays an event log from memory: channels and saved files are lists of events, and a query
 * filters one list and hands out the matches in batches. query and query_file record the request,
 * find the list and pass it to run_query, whose result set owns copies of the matching events.
 * Result sets and events keep a reference to the log, where they count open handles and calls, so
 * the log must outlive them. Clearing or overwriting a channel also moves the number of its oldest
 * record, which record_range reports.
 */
#include "windows_event_log_fake.h"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace ombrel::test {

class FakeLoggedEvent final : public LoggedEvent {
public:
    FakeLoggedEvent(FakeEventLog& log, std::string xml) : log_(log), xml_(std::move(xml)) { ++log_.open_handles; }
    ~FakeLoggedEvent() override { --log_.open_handles; }
    std::string render_xml() override {
        // Counted before it is compared, so the first call is 1 and an unset fail_render_at_ of 0
        // does not match. The failure hits one call; the next pass renders normally.
        if (++log_.render_calls_ == log_.fail_render_at_)
            throw EventLogError("The handle is invalid.");
        return xml_;
    }

private:
    FakeEventLog& log_;
    std::string xml_;
};

class FakeResultSet final : public EventResultSet {
public:
    FakeResultSet(FakeEventLog& log, std::vector<FakeEvent> events) : log_(log), events_(std::move(events)) {
        ++log_.open_handles;
    }
    ~FakeResultSet() override { --log_.open_handles; }
    std::vector<std::unique_ptr<LoggedEvent>> next(std::size_t max_count) override {
        // Recorded before the injected failure, so the size of batch_limits equals the number of
        // next calls made.
        log_.batch_limits.push_back(max_count);
        if (++log_.next_calls_ == log_.fail_next_at_)
            throw EventLogError("The RPC server is unavailable.");
        std::vector<std::unique_ptr<LoggedEvent>> out;
        // pos_ carries over between calls: 25 events read with a limit of 10 come as 10, 10, 5 and
        // then an empty batch.
        while (out.size() < max_count && pos_ < events_.size())
            out.push_back(std::make_unique<FakeLoggedEvent>(log_, events_[pos_++].xml));
        return out;
    }

private:
    FakeEventLog& log_;
    std::vector<FakeEvent> events_;
    std::size_t pos_ = 0;
};

namespace {

bool consume(std::string_view& text, std::string_view prefix) {
    // On a mismatch text is left as it was, so the caller can try another form.
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

[[noreturn]] void invalid_query() { throw EventLogError("The specified query is invalid."); }

}  // namespace

void FakeEventLog::save_and_clear(const std::string& channel, const std::string& path) {
    auto& events = channels_.at(channel);
    std::ofstream out(path, std::ios::binary);
    for (const auto& event : events)
        out << event.xml << '\n';
    // Numbering starts at 1, where operator[] alone would start at 0. Clearing 5 events of a new
    // channel makes 6 the next oldest.
    oldest_.try_emplace(channel, 1);
    oldest_[channel] += events.size();
    // The size was added above because the move takes the events away; the clear below leaves the
    // channel reliably empty.
    files_[path] = std::move(events);
    events.clear();
}

void FakeEventLog::overwrite_oldest(const std::string& channel, std::size_t n) {
    auto& events = channels_.at(channel);
    n = std::min(n, events.size());
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(n));
    oldest_.try_emplace(channel, 1);
    oldest_[channel] += n;
}

RecordRange FakeEventLog::record_range(const std::string& channel) {
    const auto found = channels_.find(channel);
    if (found == channels_.end())
        throw EventLogError("The specified channel could not be found.");
    if (found->second.empty())
        return {};
    const auto oldest = oldest_.find(channel);
    return {oldest == oldest_.end() ? 1 : oldest->second, found->second.size()};
}

std::unique_ptr<EventResultSet> FakeEventLog::query(const std::string& channel, const std::string& query_text) {
    // Recorded before the lookup, so a query on a channel that does not exist shows up too.
    queries.push_back({channel, query_text});
    const auto found = channels_.find(channel);
    if (found == channels_.end())
        throw EventLogError("The specified channel could not be found.");
    return run_query(found->second, query_text);
}

std::unique_ptr<EventResultSet> FakeEventLog::query_file(const std::string& path, const std::string& query_text) {
    queries.push_back({path, query_text});
    const auto found = files_.find(path);
    if (found == files_.end())
        throw EventLogError("The system cannot find the file specified.");
    return run_query(found->second, query_text);
}

std::unique_ptr<EventResultSet> FakeEventLog::run_query(const std::vector<FakeEvent>& events,
                                                        const std::string& query_text) {
    // "*[System[(EventID=a or EventID=b ...)]]", optionally with
    // " and TimeCreated[@SystemTime>'T']" before the closing brackets.
    std::string_view text = query_text;
    if (!consume(text, "*[System[("))
        invalid_query();
    std::vector<int> ids;
    while (consume(text, "EventID=")) {
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        if (digits == 0)
            invalid_query();
        ids.push_back(std::stoi(std::string(text.substr(0, digits))));
        text.remove_prefix(digits);
        if (!consume(text, " or "))
            break;
    }
    if (ids.empty() || !consume(text, ")"))
        invalid_query();
    std::string after;
    bool has_time = false;
    if (consume(text, " and TimeCreated[@SystemTime>'")) {
        const auto quote = text.find('\'');
        if (quote == std::string_view::npos)
            invalid_query();
        // Kept as text and compared as text, which follows time order when both sides have the
        // same fixed width.
        after = std::string(text.substr(0, quote));
        text.remove_prefix(quote + 1);
        if (!consume(text, "]"))
            invalid_query();
        has_time = true;
    }
    if (text != "]]")
        invalid_query();

    std::vector<FakeEvent> matching;
    for (const auto& event : events) {
        bool id_matches = false;
        for (int id : ids)
            id_matches = id_matches || id == event.event_id;
        // Strictly later: an event at exactly the given time is left out.
        if (id_matches && (!has_time || event.system_time > after))
            matching.push_back(event);
    }
    return std::make_unique<FakeResultSet>(*this, std::move(matching));
}

}  // namespace ombrel::test
