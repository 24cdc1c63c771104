// The line parsers of the three Linux sources: the audit log, the CUPS page
// log and the kernel messages of the system log. Each is a pure function of
// the line's text: it finds the line's time and, for a line newer than a
// given time that is an event of interest, builds its record.
#pragma once

#include <optional>
#include <string_view>

#include "event_record.h"
#include "platform/clock.h"

namespace ombrel {

// White space of the log lines: space, tab, codes 10 to 13 and the ASCII
// separators 28 to 31 (the audit daemon's enriched format puts code 29
// between the raw and the interpreted fields).
constexpr bool is_log_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && (u == ' ' || u == '\t' || (u >= 10 && u <= 13) || (u >= 28 && u <= 31));
}

std::string_view trim_log_space(std::string_view text);

// Calls fn(token) for every run of non-white-space characters, in order.
template <typename Fn>
void for_each_token(std::string_view text, Fn&& fn) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && is_log_space(text[i]))
            ++i;
        const size_t start = i;
        while (i < n && !is_log_space(text[i]))
            ++i;
        if (i > start)
            fn(text.substr(start, i - start));
    }
}

// A dated line: its time in epoch seconds and, when it is newer than the
// time the caller gave and is an event of interest, its record.
struct ParsedLine {
    double time = 0.0;
    std::optional<EventRecord> event;
};

// An audit record ("type=... msg=audit(stamp:serial): fields"). Nothing when
// the line has no such record or its stamp lies outside the calendar.
std::optional<ParsedLine> parse_audit_line(std::string_view line, double newer_than);

// A page-log line ("printer user job [dd/Mon/YYYY:HH:MM:SS zone] ..."), read
// in local time. Nothing when it has fewer than four fields or the fourth is
// not such a time.
std::optional<ParsedLine> parse_cups_line(std::string_view line, double newer_than);

// The clock of one kernel-log pass: syslog stamps carry no year, so they take
// the pass's year, or the year before when that would put them more than a
// day after now.
struct KernelClock {
    int year = 1970;
    TimePoint now{};

    static KernelClock at(TimePoint now);
};

// A system-log line with a syslog stamp ("Mon dd HH:MM:SS") or an ISO 8601
// stamp, classified into the removable-media events of the kernel.
std::optional<ParsedLine> parse_kernel_line(std::string_view line, const KernelClock& clock, double newer_than);

// The parts of the kernel classification, exposed for their tests: the
// record of a message, or nothing when it is no event.
struct KernelEvent {
    const char* event_id;  // one of event_ids, whose texts end in a NUL
    std::string details;
};
std::optional<KernelEvent> classify_kernel_message(std::string_view message);

}  // namespace ombrel
