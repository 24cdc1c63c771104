// The week at a glance: for an audit scope, per day (per hour when the scope
// spans one or two days), how many logons, failed logons, process runs,
// file-access alerts (and of them, failed attempts on the vault), prints,
// removable-media events and system changes were stored, and where the
// coverage ledger says the collector was blind. Counted in SQL, one short
// statement per bucket and series on the console's read-only connection, so
// it may run on any thread and stops soon after its stop token is requested.
// No widgets: the console's chart and the report's picture both draw it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/ombrel_utils.h"
#include "coverage_ledger.h"

namespace ombrel {

enum class ActivitySeries : std::size_t {
    logons,
    failed_logons,
    process_runs,
    file_access,
    vault_alerts,
    prints,
    media,
    system_changes,
};
inline constexpr std::size_t ACTIVITY_SERIES_COUNT = 8;

struct ActivitySeriesInfo {
    ActivitySeries series;
    const char* name;  // the legend's label
    const char* one;   // "logon": the text beside a count of 1
    const char* many;  // "logons"
    bool fail;         // drawn in the fail colour
};

// The series in the order of the bars within a bucket.
const std::array<ActivitySeriesInfo, ACTIVITY_SERIES_COUNT>& activity_series();

// The event ids a series counts directly; media (the media rule) and vault
// alerts (the storyline's alert rule) are filtered further on their details.
const std::vector<std::string>& activity_event_ids(ActivitySeries series);

using ActivityCounts = std::array<std::int64_t, ACTIVITY_SERIES_COUNT>;

struct ActivityBucket {
    std::string label;   // "2026-12-14", or "2026-12-14 09" for an hour
    QueryWindow window;  // both bounds included, like every scope query
    ActivityCounts counts{};
    bool gap = false;  // a ledger gap overlaps the bucket
    std::int64_t count(ActivitySeries s) const { return counts[static_cast<std::size_t>(s)]; }
};

struct ActivityChart {
    bool hourly = false;
    std::vector<ActivityBucket> buckets;
    std::vector<LedgerEntry> gaps;  // the ledger's gaps overlapping the scope, oldest first
    ActivityCounts totals{};
    std::int64_t total(ActivitySeries s) const { return totals[static_cast<std::size_t>(s)]; }
};

// Whether a scope is counted by hour: it spans one or two days.
bool counts_by_hour(const DateRange& range);

// The buckets of a scope, without counts: its days from the start's date to
// the end's date, or the 24 hours of each when there are at most two days.
std::vector<ActivityBucket> activity_buckets(const DateRange& range);

// Counts the scope. Throws DbError when the store fails, QueryCancelled when
// stop is requested.
ActivityChart compute_activity_chart(const std::string& db_path, const DateRange& range, std::stop_token stop = {});

// The counts as text, one line per bucket that has any ("2026-12-14: 3 logons,
// 1 failed logon, ..."), then a line per gap; the accessible description of
// the console's chart and the text beside the report's picture.
std::vector<std::string> activity_lines(const ActivityChart& chart);

// "3 logons", "1 failed logon": a count with the series' name.
std::string activity_count_text(ActivitySeries series, std::int64_t n);

}  // namespace ombrel
