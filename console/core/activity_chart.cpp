#include "core/activity_chart.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>

#include "core/event_query.h"
#include "core/event_rows.h"
#include "core/storyline.h"
#include "event_vocabulary.h"
#include "platform/host_info.h"

namespace ombrel {

namespace {

using S = ActivitySeries;

std::vector<std::string> ids(std::initializer_list<std::string_view> list) { return {list.begin(), list.end()}; }

// Changes to the system's accounts, audit policy, clock and logs.
std::vector<std::string> system_change_ids() {
    std::vector<std::string> out;
    for (const auto& entry : EVENT_CATEGORIES)
        if (entry.category == USER_MGMT_CATEGORY)
            out.emplace_back(entry.event_id);
    for (const auto id : {event_ids::GROUP_ADDED, event_ids::GROUP_DELETED, event_ids::AUDIT_POLICY_CHANGE,
                          event_ids::SYSTEM_TIME_CHANGE, event_ids::AUDIT_LOG_CLEARED})
        out.emplace_back(id);
    return out;
}

std::size_t index_of(S s) { return static_cast<std::size_t>(s); }

std::string two_digits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// Whether an event read for a filtered series counts: devices through the
// media rule, file access through the storyline's alert rule.
bool passes_filter(S series, const std::string& stamp, const std::string& event_id, const std::string& category,
                   const std::optional<std::string>& details) {
    if (series == S::media)
        return is_removable_media_event(parse_detail_fields(details), details);
    const std::string text = details.value_or("");
    const StoryRow row{0, stamp, event_id, category, text};
    const StoryFields fields(row.details);
    return story_sentence(row, fields, story_facts(row, fields)).icon == StoryIcon::alert;
}

// A cheap narrowing in SQL of the rows a filtered series reads.
const char* narrowing(S series) {
    return series == S::vault_alerts ? " AND instr(details, 'Vault') > 0 AND instr(details, 'Failure') > 0" : "";
}

// One series' count per bucket, on a connection of its own. A direct series
// is one COUNT on the (event_id, timestamp) index per id and bucket; a
// filtered one reads its few candidates per bucket and judges them here.
// Each statement is short, so the collector's writes wait little, and the
// stop token is looked at between them.
// One piece of the work: a series over the buckets [first, last).
struct CountTask {
    S series;
    std::size_t first;
    std::size_t last;
};

// Each task writes only its own series' cells.
void count_series(Connection& c, std::vector<ActivityBucket>& buckets, const CountTask& task,
                  const std::stop_token& stop) {
    const S series = task.series;
    const auto& wanted = activity_event_ids(series);
    const bool filtered = series == S::media || series == S::vault_alerts;
    std::string sql = filtered ? "SELECT timestamp, event_id, category, details" : "SELECT COUNT(*)";
    sql += " FROM audit_events WHERE event_id IN (";
    for (std::size_t i = 0; i < wanted.size(); ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ") AND timestamp BETWEEN ? AND ?";
    sql += narrowing(series);
    Statement st(c.handle(), sql);
    for (std::size_t b = task.first; b < task.last; ++b) {
        throw_if_stopped(stop);
        int i = 1;
        for (const auto& id : wanted)
            st.bind(i++, id);
        st.bind(i++, buckets[b].window.from);
        st.bind(i, buckets[b].window.to);
        while (st.step()) {
            if (!filtered) {
                buckets[b].counts[index_of(series)] += st.column_int(0);
                continue;
            }
            if (passes_filter(series, st.column_text(0).value_or(""), st.column_text(1).value_or(""),
                              st.column_text(2).value_or(""), st.column_text(3)))
                ++buckets[b].counts[index_of(series)];
        }
        st.reset();
    }
}

// The tasks of a scope: each direct series whole (its counts are quick on
// the index); each filtered series, which reads its rows, cut into runs of
// buckets so that several connections share its reading.
std::vector<CountTask> count_tasks(std::size_t buckets, std::size_t pieces) {
    std::vector<CountTask> tasks;
    for (const auto& info : activity_series()) {
        const bool filtered = info.series == S::media || info.series == S::vault_alerts;
        const std::size_t n = filtered ? std::min(pieces, buckets) : 1;
        for (std::size_t i = 0; i < n; ++i)
            tasks.push_back({info.series, buckets * i / n, buckets * (i + 1) / n});
    }
    return tasks;
}

// Runs the tasks on a few threads, each with its own read-only connection.
// The first failure is thrown once every thread has ended.
void run_tasks(const std::string& db_path, std::vector<ActivityBucket>& buckets, const std::vector<CountTask>& tasks,
               const std::stop_token& stop) {
    const std::size_t threads = std::clamp<std::size_t>(usable_cpu_count(), 1, 8);
    std::atomic<std::size_t> next{0};
    std::vector<std::future<void>> workers;
    for (std::size_t t = 0; t < std::min(threads, tasks.size()); ++t)
        workers.push_back(std::async(std::launch::async, [&] {
            const auto c = open_event_reader(db_path, stop);
            for (std::size_t i = next++; i < tasks.size(); i = next++)
                count_series(*c, buckets, tasks[i], stop);
        }));
    std::exception_ptr failure;
    for (auto& w : workers) {
        try {
            w.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
            next = tasks.size();  // the others stop after their present task
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void mark_gaps(Connection& c, ActivityChart& chart) {
    if (chart.buckets.empty())
        return;
    for (auto& entry : ledger_entries(c, chart.buckets.front().window.from, chart.buckets.back().window.to))
        if (is_gap(entry.kind))
            chart.gaps.push_back(std::move(entry));
    for (auto& bucket : chart.buckets)
        for (const auto& gap : chart.gaps)
            if (gap.start <= bucket.window.to && gap.end >= bucket.window.from)
                bucket.gap = true;
}

}  // namespace

const std::array<ActivitySeriesInfo, ACTIVITY_SERIES_COUNT>& activity_series() {
    static const std::array<ActivitySeriesInfo, ACTIVITY_SERIES_COUNT> table = {{
        {S::logons, "Logons", "logon", "logons", false},
        {S::failed_logons, "Failed logons", "failed logon", "failed logons", true},
        {S::process_runs, "Process runs", "process run", "process runs", false},
        {S::file_access, "File-access alerts", "file-access alert", "file-access alerts", false},
        {S::vault_alerts, "Vault alerts", "vault alert", "vault alerts", true},
        {S::prints, "Prints", "print", "prints", false},
        {S::media, "Media events", "media event", "media events", false},
        {S::system_changes, "System changes", "system change", "system changes", false},
    }};
    return table;
}

const std::vector<std::string>& activity_event_ids(ActivitySeries series) {
    static const std::array<std::vector<std::string>, ACTIVITY_SERIES_COUNT> table = {{
        ids({event_ids::LOGON_SUCCESS}),
        ids({event_ids::LOGON_FAILED}),
        ids({event_ids::PROCESS_EXECUTION}),
        ids({event_ids::FILE_ACCESS, event_ids::FILE_ACCESS_REQUEST}),
        ids({event_ids::FILE_ACCESS, event_ids::FILE_ACCESS_REQUEST}),
        PRINT_EVENT_IDS,
        MEDIA_EVENT_IDS,
        system_change_ids(),
    }};
    return table[index_of(series)];
}

bool counts_by_hour(const DateRange& range) {
    const auto days = std::chrono::sys_days(date_of(range.end)) - std::chrono::sys_days(date_of(range.start));
    return days >= std::chrono::days(0) && days < std::chrono::days(2);
}

std::vector<ActivityBucket> activity_buckets(const DateRange& range) {
    std::vector<ActivityBucket> out;
    const auto first = std::chrono::sys_days(date_of(range.start));
    const auto last = std::chrono::sys_days(date_of(range.end));
    if (last < first)
        return out;
    const bool hourly = counts_by_hour(range);
    for (auto day = first; day <= last; day += std::chrono::days(1)) {
        const std::string date = format_date(Date(day));
        if (!hourly) {
            out.push_back({date, {date + " 00:00:00", date + " 23:59:59"}, {}, false});
            continue;
        }
        for (int hour = 0; hour < 24; ++hour) {
            const std::string at = date + " " + two_digits(hour);
            out.push_back({at, {at + ":00:00", at + ":59:59"}, {}, false});
        }
    }
    return out;
}

ActivityChart compute_activity_chart(const std::string& db_path, const DateRange& range, std::stop_token stop) {
    ActivityChart chart;
    chart.buckets = activity_buckets(range);
    chart.hourly = counts_by_hour(range);
    try {
        throw_if_stopped(stop);
        // The series are independent reads, made at the same time on
        // connections of their own: the scope takes about as long as its
        // largest piece.
        run_tasks(db_path, chart.buckets, count_tasks(chart.buckets.size(), 8), stop);
        throw_if_stopped(stop);
        const auto c = open_event_reader(db_path, stop);
        mark_gaps(*c, chart);
    } catch (const DbError&) {
        throw_if_stopped(stop);
        throw;
    }
    for (const auto& bucket : chart.buckets)
        for (std::size_t i = 0; i < ACTIVITY_SERIES_COUNT; ++i)
            chart.totals[i] += bucket.counts[i];
    return chart;
}

std::string activity_count_text(ActivitySeries series, std::int64_t n) {
    const auto& info = activity_series()[index_of(series)];
    return std::to_string(n) + " " + (n == 1 ? info.one : info.many);
}

std::vector<std::string> activity_lines(const ActivityChart& chart) {
    std::vector<std::string> out;
    for (const auto& bucket : chart.buckets) {
        std::string line;
        for (const auto& info : activity_series()) {
            const auto n = bucket.count(info.series);
            if (n == 0)
                continue;
            line += (line.empty() ? "" : ", ") + activity_count_text(info.series, n);
        }
        if (!line.empty())
            out.push_back(bucket.label + (chart.hourly ? ":00" : "") + ": " + line + ".");
    }
    if (out.empty())
        out.emplace_back("No activity in the scope.");
    for (const auto& gap : chart.gaps)
        out.push_back("Gap: " + gap.kind + " (" + gap.source + ") from " + gap.start + " to " + gap.end + ".");
    return out;
}

}  // namespace ombrel
