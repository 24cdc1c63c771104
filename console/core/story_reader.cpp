#include "core/story_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/memory_release.h"
#include "core/work_pool.h"

namespace ombrel {

namespace {

std::optional<std::chrono::year_month_day> date_of(const std::string& stamp) {
    int y = 0;
    unsigned m = 0, d = 0;
    char dash1 = 0, dash2 = 0;
    if (stamp.size() < 10 || std::sscanf(stamp.c_str(), "%4d%c%2u%c%2u", &y, &dash1, &m, &dash2, &d) != 5 ||
        dash1 != '-' || dash2 != '-')
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!date.ok())
        return std::nullopt;
    return date;
}

std::string day_text(const std::chrono::year_month_day& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

StoryRow story_row(const EventRow& r) {
    auto view = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); };
    return {r.id, r.timestamp, view(r.event_id), view(r.category), view(r.details)};
}

// The system-account rule shared by the parts: one answer per user, one
// question at a time (the account lookup need not be thread-safe).
class SharedAccountRule {
public:
    explicit SharedAccountRule(std::function<bool(const std::string&)> rule) : rule_(std::move(rule)) {}
    bool operator()(const std::string& user) {
        std::lock_guard lock(mutex_);
        if (const auto it = known_.find(user); it != known_.end())
            return it->second;
        const bool system = rule_ && rule_(user);
        known_.emplace(user, system);
        return system;
    }

private:
    std::function<bool(const std::string&)> rule_;
    std::mutex mutex_;
    std::unordered_map<std::string, bool> known_;
};

}  // namespace

std::vector<EventQuery> story_day_queries(const QueryWindow& window) {
    std::vector<EventQuery> parts;
    const auto first = date_of(window.from), last = date_of(window.to);
    if (!first || !last || window.to < window.from) {
        parts.push_back(scope_query(window));
        return parts;
    }
    // A part holds every stamp from its day's date on (any time of day, any
    // form) up to the next day's date: the parts tile the scope exactly.
    std::string from = window.from;
    for (std::chrono::sys_days day = std::chrono::sys_days(*first) + std::chrono::days(1);
         day <= std::chrono::sys_days(*last); day += std::chrono::days(1)) {
        const std::string next = day_text(std::chrono::year_month_day(day));
        if (next <= from)
            continue;
        EventQuery q = scope_query({from, window.to});
        q.before = next;
        parts.push_back(std::move(q));
        from = next;
    }
    parts.push_back(scope_query({from, window.to}));
    return parts;
}

ReadStory read_story(const std::string& db_path, const QueryWindow& window, StoryOptions options,
                     std::size_t page_items, const StoryProgress& progress, std::stop_token stop, std::size_t threads) {
    const std::vector<EventQuery> parts = story_day_queries(window);
    // Each part places the gaps that start within it; the first takes the
    // ones before it too, the last the ones after.
    std::vector<std::vector<LedgerEntry>> gaps(parts.size());
    for (auto& gap : options.gaps) {
        std::size_t k = 0;
        while (k + 1 < parts.size() && !(gap.start < parts[k].before))
            ++k;
        gaps[k].push_back(std::move(gap));
    }
    options.gaps.clear();
    auto rule = std::make_shared<SharedAccountRule>(std::move(options.is_system_account));
    options.is_system_account = [rule](const std::string& user) { return (*rule)(user); };

    if (threads == 0)
        threads = reading_threads();
    threads = std::clamp<std::size_t>(threads, 1, parts.size());

    std::vector<Story> stories(parts.size());
    std::vector<bool> done(parts.size(), false);  // under report_mutex, as the stories of the parts done
    std::vector<std::size_t> rows(parts.size(), 0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> rows_read{0};
    std::atomic<std::size_t> items_done{0};
    std::mutex report_mutex;  // the callbacks are called one at a time
    std::mutex error_mutex;
    std::exception_ptr error;
    std::stop_source failed;  // the first failure stops the other parts
    std::stop_callback forward(stop, [&] { failed.request_stop(); });

    // The first page, under report_mutex, once it is final: once the parts
    // done from the first on, then the one being read after them (part k,
    // its story so far), joined, hold an item beyond it. The first days of a
    // scope may hold no event at all, or fewer than a page.
    bool first_page_sent = !progress.first_page;
    auto offer_first_page = [&](std::size_t k, const Story* reading) {
        if (first_page_sent)
            return;
        std::vector<const Story*> front;
        for (std::size_t j = 0; j < parts.size() && (done[j] || (j == k && reading)); ++j)
            front.push_back(done[j] ? &stories[j] : reading);
        std::vector<StoryItem> page = first_joined_items(front, page_items + 1);
        if (page.size() <= page_items)
            return;
        page.pop_back();
        progress.first_page(std::move(page), rows_read);
        first_page_sent = true;
    };

    auto work = [&] {
        try {
            for (std::size_t k = next++; k < parts.size(); k = next++) {
                StoryOptions part_options = options;
                part_options.gaps = std::move(gaps[k]);
                StoryAssembler assembler(std::move(part_options));
                read_events(
                    db_path, parts[k],
                    [&](std::vector<EventRow>& batch) {
                        for (const auto& row : batch)
                            assembler.add(story_row(row));
                        rows_read += batch.size();
                        const Story& story = assembler.story();
                        std::lock_guard lock(report_mutex);
                        offer_first_page(k, &story);
                        if (progress.progress)
                            progress.progress(rows_read, items_done + story.size());
                    },
                    failed.get_token());
                Story story = assembler.take_story();
                std::lock_guard lock(report_mutex);
                rows[k] = assembler.rows_seen();
                stories[k] = std::move(story);
                items_done += stories[k].size();
                done[k] = true;
                offer_first_page(k, nullptr);
            }
        } catch (...) {
            std::lock_guard lock(error_mutex);
            if (!error)
                error = std::current_exception();
            failed.request_stop();
        }
    };
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
    }
    throw_if_stopped(stop);
    if (error)
        std::rethrow_exception(error);

    // The days joined in order, into room for exactly all of them.
    ReadStory out;
    std::size_t items = 0, ids = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        items += stories[k].size();
        ids += stories[k].rows_kept();
        out.rows += rows[k];
    }
    out.story = std::move(stories.front());
    out.story.reserve(items, ids);
    for (std::size_t k = 1; k < parts.size(); ++k)
        out.story.append(std::move(stories[k]));
    stories.clear();
    release_free_memory();  // the days' stories and batches, freed on many threads
    return out;
}

}  // namespace ombrel
