#include "linux_ingestor.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "coverage_ledger.h"
#include "linux_log_parsers.h"
#include "log_tail.h"
#include "logging.h"
#include "loss_notices.h"
#include "ombrel_config.h"
#include "ombrel_db.h"
#include "time_format.h"
#include "utf8_repair.h"

namespace ombrel {

namespace {

struct Source {
    const char* error_prefix;
    const char* bookmark_key;
    const char* position_key;
    bool bad_bookmark_reads_as_zero;
    // A line that looks like a record of this source: one its parser then
    // rejects is counted as not understood. Null: no such count.
    bool (*looks_like_record)(std::string_view line);
    // The system log: its lines may report records dropped elsewhere.
    bool reads_loss_notices;
};

bool looks_like_audit_record(std::string_view line) { return line.find("msg=audit(") != std::string_view::npos; }
bool looks_like_page_log_line(std::string_view line) { return !trim_log_space(line).empty(); }

constexpr Source AUDIT{
    "Error processing audit log: ", AUDIT_BOOKMARK_KEY, AUDIT_POSITION_KEY, false, looks_like_audit_record, false};
constexpr Source CUPS{
    "Error processing CUPS log: ", CUPS_BOOKMARK_KEY, CUPS_POSITION_KEY, true, looks_like_page_log_line, false};
constexpr Source KERNEL{
    "Error processing kernel log: ", KERNEL_BOOKMARK_KEY, KERNEL_POSITION_KEY, false, nullptr, true};

// A bookmark this far after the present clock is no filter.
constexpr double FUTURE_SLACK_SECONDS = 2.0;

// What a pass found besides its events, for the ledger.
class PassFindings {
public:
    PassFindings(const Source& source, std::string path, TimePoint now)
        : source_(source), path_(std::move(path)), now_(now), stamp_(format_local_datetime(now)) {}

    void tail_broke(TailBreak how, const ReadPosition& saved) {
        if (how == TailBreak::None)
            return;
        const std::string offset = std::to_string(saved.offset);
        const std::string detail = how == TailBreak::CutShort
                                       ? path_ + " is shorter than the position read before (" + offset +
                                             " bytes) or was rewritten in place, without a rotation of ours."
                                       : path_ +
                                             " was replaced without a rotation of ours, and the file read before (" +
                                             offset + " bytes read) is not beside it.";
        ledger_.entries.push_back(LedgerEntry{GAP_FOREIGN_CLEAR, path_, stamp_, stamp_, std::nullopt, detail, false});
    }

    void future_bookmark(double bookmark) {
        if (future_noted_)
            return;
        future_noted_ = true;
        ledger_.entries.push_back(LedgerEntry{
            GAP_CLOCK_CHANGED, path_, stamp_, stamp_, std::nullopt,
            "The time bookmark " + format_local_datetime(from_epoch_seconds(bookmark)) +
                " lies after the present clock, so it filtered nothing when " + path_ + " was read from its start.",
            false});
    }

    void line(std::string_view text, bool parsed, std::optional<double> time) {
        if (!parsed && source_.looks_like_record != nullptr && source_.looks_like_record(text))
            ++not_understood_;
        if (source_.reads_loss_notices)
            if (const auto notice = read_loss_notice(text))
                losses_.add(*notice, time ? from_epoch_seconds(*time) : now_);
    }

    // The findings so far, handed to the write that stores the lines they
    // were found in.
    LedgerWrite take() {
        for (auto& e : losses_.entries(path_))
            ledger_.entries.push_back(std::move(e));
        losses_ = {};
        if (not_understood_ > 0)
            ledger_.ongoing.push_back(LedgerEntry{GAP_LINES_NOT_UNDERSTOOD, path_, stamp_, stamp_, not_understood_,
                                                  "Lines that look like records but did not parse.", false});
        not_understood_ = 0;
        return std::exchange(ledger_, {});
    }

    TimePoint now() const { return now_; }

private:
    const Source& source_;
    std::string path_;
    TimePoint now_;
    std::string stamp_;
    bool future_noted_ = false;
    std::int64_t not_understood_ = 0;
    LossTally losses_;
    LedgerWrite ledger_;
};

double read_bookmark(const std::string& db_path, const Source& source) {
    const auto stored = get_state(db_path, source.bookmark_key);
    if (!stored)
        return 0.0;
    if (const auto value = parse_bookmark(*stored))
        return *value;
    if (source.bad_bookmark_reads_as_zero)
        return 0.0;
    throw std::runtime_error("could not convert bookmark to a number: '" + *stored + "'");
}

// Writes a pass's events with the source's state: the bookmark when it
// advanced, the read position when it moved.
class PassWriter {
public:
    PassWriter(const std::string& db_path, const Source& source, double bookmark, std::optional<ReadPosition> position)
        : db_path_(db_path), source_(source), bookmark_(bookmark), position_(std::move(position)) {}

    void commit(std::vector<EventRecord>& events, double bookmark, const ReadPosition& position,
                const LedgerWrite& ledger = {}) {
        std::vector<StateEntry> state;
        if (bookmark > bookmark_)
            state.emplace_back(source_.bookmark_key, format_bookmark(bookmark));
        if (position_ != position)
            state.emplace_back(source_.position_key, format_read_position(position));
        if (events.empty() && state.empty() && ledger.empty())
            return;
        store_pass(db_path_, events, state, ledger);
        events.clear();
        bookmark_ = std::max(bookmark_, bookmark);
        position_ = position;
    }

private:
    const std::string& db_path_;
    const Source& source_;
    double bookmark_;
    std::optional<ReadPosition> position_;
};

// The slices of a large pass, stored in order on a thread of their own while
// the pass reads on, so reading and storing overlap. At most one slice waits;
// a failed store ends the pass at the next submit or at finish.
class SliceStorer {
public:
    explicit SliceStorer(PassWriter& writer) : writer_(writer) {}
    ~SliceStorer() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void submit(std::vector<EventRecord> events, double bookmark, const ReadPosition& position, LedgerWrite ledger) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        changed_.wait(lock, [&] { return failure_ || waiting_.empty(); });
        if (failure_)
            std::rethrow_exception(failure_);
        waiting_.push_back(Slice{std::move(events), bookmark, position, std::move(ledger)});
        changed_.notify_all();
    }

    // Waits until every submitted slice is stored.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || (waiting_.empty() && !busy_); });
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    struct Slice {
        std::vector<EventRecord> events;
        double bookmark;
        ReadPosition position;
        LedgerWrite ledger;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
            if (waiting_.empty() || failure_)
                return;
            Slice slice = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                writer_.commit(slice.events, slice.bookmark, slice.position, slice.ledger);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            failure_ = failure;
            changed_.notify_all();
            if (failure_)
                return;
        }
    }

    PassWriter& writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Slice> waiting_;
    bool busy_ = false;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// One pass over one source: parse(line, newer_than) gives the line's time
// and, for a newer event of interest, its record.
template <typename Parse>
void run_pass(const std::string& db_path, const Source& source, const std::string& path,
              const std::vector<std::string>& source_paths, std::unique_ptr<LogFile> file, PassFindings& findings,
              Parse&& parse) {
    const double bookmark = read_bookmark(db_path, source);
    std::optional<ReadPosition> saved;
    if (const auto text = get_state(db_path, source.position_key))
        saved = parse_read_position(*text);

    PassWriter writer(db_path, source, bookmark, saved);
    SliceStorer storer(writer);
    std::vector<TailSegment> plan = plan_tail(path, std::move(file), saved, source_paths);
    if (saved)
        findings.tail_broke(tail_break(plan, saved), *saved);
    // A bookmark after the present clock (one stamp far in the future) is no
    // filter: it would hide every line of a file read from its start.
    const bool future_bookmark = bookmark > epoch_seconds(findings.now()) + FUTURE_SLACK_SECONDS;
    double newest = bookmark;
    std::vector<EventRecord> pending;
    std::string scratch;
    ReadPosition end_position;
    for (auto& segment : plan) {
        // Where the saved position applies, every complete line after it is
        // new, whatever its stamp says (one stamp far in the future, or a
        // clock set back, must not hide what follows); the time bookmark
        // decides only where no position applies.
        const bool unfiltered = segment.resumed || future_bookmark;
        if (!segment.resumed && future_bookmark)
            findings.future_bookmark(bookmark);
        const double newer_than = unfiltered ? -std::numeric_limits<double>::infinity() : bookmark;
        LineReader reader(*segment.file, segment.start);
        while (const auto raw = reader.next()) {
            const std::string_view line = repair_utf8(*raw, scratch);
            auto parsed = parse(line, newer_than);
            findings.line(line, parsed.has_value(), parsed ? std::optional<double>(parsed->time) : std::nullopt);
            if (!parsed || !(parsed->time > newer_than))
                continue;
            // A slice may end before any line: the next pass goes on from
            // the slice's position.
            if (pending.size() >= LinuxEventIngestor::SLICE_EVENTS) {
                storer.submit(std::move(pending), newest, position_in(*segment.file, reader.line_start()),
                              findings.take());
                pending = {};
                pending.reserve(LinuxEventIngestor::SLICE_EVENTS);
            }
            newest = std::max(newest, parsed->time);
            if (parsed->event)
                pending.push_back(std::move(*parsed->event));
        }
        end_position = position_in(*segment.file, reader.offset());
    }
    storer.finish();
    writer.commit(pending, newest, end_position, findings.take());
}

// A pass with its failures handled: a source that exists but cannot be opened
// or read is an ongoing "Source unreadable" entry until a pass reads it
// again; any failure leaves the collection incomplete.
template <typename Parse>
void guarded_pass(const std::string& db_path, const Source& source, const std::vector<std::string>& paths,
                  SourceWatch& watch, Parse&& parse) {
    std::string path = paths.empty() ? std::string() : paths.front();
    try {
        for (const auto& candidate : paths) {
            path = candidate;
            if (auto file = LogFile::open(candidate)) {
                PassFindings findings(source, candidate, watch.now);
                if (watch.maybe_unreadable.erase(source.bookmark_key) > 0)
                    record_ledger(db_path, LedgerWrite{{}, {}, {{GAP_SOURCE_UNREADABLE, candidate}}});
                run_pass(db_path, source, candidate, paths, std::move(file), findings, parse);
                return;
            }
        }
    } catch (const std::system_error& e) {
        watch.complete = false;
        log_error(std::string(source.error_prefix) + e.what());
        watch.maybe_unreadable.insert(source.bookmark_key);
        const std::string stamp = format_local_datetime(watch.now);
        record_ledger(db_path, LedgerWrite{{},
                                           {LedgerEntry{GAP_SOURCE_UNREADABLE, path, stamp, stamp, std::nullopt,
                                                        path + ": " + e.what(), true}},
                                           {}});
    } catch (const std::exception& e) {
        watch.complete = false;
        log_error(std::string(source.error_prefix) + e.what());
    }
}

}  // namespace

LinuxLogPaths LinuxLogPaths::from_settings() {
    return LinuxLogPaths{host_path("/var/log/audit/audit.log"),
                         host_path("/var/log/cups/page_log"),
                         {host_path("/var/log/syslog"), host_path("/var/log/messages"), host_path("/var/log/kern.log")},
                         system_journal_folder()};
}

std::string format_bookmark(double seconds) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    std::string out(buf, r.ptr);
    if (out.find_first_of(".ni") == std::string::npos)
        out += ".0";  // not for inf or nan
    return out;
}

std::optional<double> parse_bookmark(std::string_view text) {
    text = trim_log_space(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

LinuxEventIngestor::LinuxEventIngestor(std::string db_path, LinuxLogPaths paths, std::shared_ptr<Clock> clock)
    : db_path_(std::move(db_path)), paths_(std::move(paths)), clock_(std::move(clock)) {}

void LinuxEventIngestor::collect_logs() {
    watch_.complete = true;
    process_audit_log();
    process_cups_log();
    process_kernel_log();
}

void LinuxEventIngestor::process_audit_log() {
    watch_.now = clock_->now();
    guarded_pass(db_path_, AUDIT, {paths_.audit_log}, watch_, parse_audit_line);
}

void LinuxEventIngestor::process_cups_log() {
    watch_.now = clock_->now();
    guarded_pass(db_path_, CUPS, {paths_.cups_log}, watch_, parse_cups_line);
}

void LinuxEventIngestor::process_kernel_log() {
    // A host without any of the kernel log files (no syslog daemon) keeps the
    // kernel's messages in the journal only.
    const bool no_kernel_file = std::none_of(paths_.kernel_logs.begin(), paths_.kernel_logs.end(), [](const auto& p) {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    });
    if (no_kernel_file && kernel_journal_) {
        try {
            if (auto journal = kernel_journal_())
                process_kernel_journal(db_path_, *journal, clock_->now());
        } catch (const std::exception& e) {
            watch_.complete = false;
            log_error(std::string(KERNEL.error_prefix) + e.what());
        }
        return;
    }
    watch_.now = clock_->now();
    const KernelClock clock = KernelClock::at(watch_.now);
    guarded_pass(db_path_, KERNEL, paths_.kernel_logs, watch_, [&clock](std::string_view line, double newer_than) {
        return parse_kernel_line(line, clock, newer_than);
    });
}

}  // namespace ombrel
