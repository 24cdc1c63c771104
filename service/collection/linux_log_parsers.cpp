/*
 * Turns one line of the audit log, the CUPS page log or the kernel log into its time and, where
 * the line is of interest, a finished event record. An empty result means the line has no readable
 * form; a time without a record means the line was read but is too old or no event, and the
 * collector relies on that difference when it counts lines not understood and advances its
 * bookmark. Each parser reads the stamp first and compares it with newer_than before it does the
 * costlier work on fields and texts. The parsers keep no state between lines except two per-thread
 * caches of time conversions, which affect speed and not results. The classification of kernel
 * messages stands apart from the stamp reading, so journal entries go through it as well.
 */
#include "linux_log_parsers.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "event_vocabulary.h"
#include "time_format.h"
#include "time_parse.h"

namespace ombrel {

namespace {

using namespace std::string_view_literals;

// ---- small scanners ----

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII only and independent of the locale, matching what \w stands for in the patterns quoted
// below.
constexpr bool is_word(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Reads 1 to max_digits digits at text[i]; moves i past them.
std::optional<int> read_number(std::string_view text, size_t& i, size_t max_digits, size_t min_digits = 1) {
    // With at most four digits asked for by the callers, the value cannot overflow an int. A
    // longer run is not an error here: "123" read with max_digits 2 gives 12 and leaves i at the
    // "3", so the caller's next expect or end check has to reject it.
    int value = 0;
    size_t n = 0;
    while (i < text.size() && n < max_digits && is_digit(text[i])) {
        value = value * 10 + (text[i] - '0');
        ++i;
        ++n;
    }
    // On failure i may already have moved past some digits; the callers give up on the text then,
    // so it is not put back.
    if (n < min_digits)
        return std::nullopt;
    return value;
}

// True only when at least one space was passed, so it serves as a required separator of any width,
// as in "Jan  5", where a one-digit day is padded.
bool skip_spaces(std::string_view text, size_t& i) {
    const size_t start = i;
    while (i < text.size() && is_log_space(text[i]))
        ++i;
    return i > start;
}

// Moves i only on a match, so a failed call leaves the position on the unexpected character.
bool expect(std::string_view text, size_t& i, char c) {
    if (i >= text.size() || text[i] != c)
        return false;
    ++i;
    return true;
}

// English month abbreviation, any letter case; 1 to 12.
std::optional<int> read_month(std::string_view text, size_t& i) {
    static constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    if (i + 3 > text.size())
        return std::nullopt;
    // Lowered by hand for A to Z only, so the result does not depend on the process locale.
    char lower[3];
    for (int k = 0; k < 3; ++k) {
        const char c = text[i + k];
        lower[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (size_t m = 0; m < MONTHS.size(); ++m) {
        if (std::string_view(lower, 3) == MONTHS[m]) {
            // Exactly three letters are consumed. A longer name such as "June" leaves i on the
            // "e", where the separator the caller expects is missing.
            i += 3;
            return static_cast<int>(m) + 1;
        }
    }
    return std::nullopt;
}

constexpr int MIN_YEAR = MIN_CLOCK_YEAR;
constexpr int MAX_YEAR = MAX_CLOCK_YEAR;

// Date and time as separate numbers with no zone of their own; whether they are local or carry an
// offset is known only to the parser that filled them. The zero defaults for month and day are not
// a valid date, so a value never filled in fails valid().
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int micros = 0;

    bool valid() const {
        using namespace std::chrono;
        const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                 std::chrono::day(static_cast<unsigned>(day))};
        // ymd.ok() checks the day against its month and leap years, so 29 February passes only in
        // a leap year. A second of 60 is refused. Lower bounds for the clock parts are not tested,
        // because the readers never produce negative numbers.
        return year >= MIN_YEAR && year <= MAX_YEAR && ymd.ok() && hour <= 23 && minute <= 59 && second <= 59;
    }
};

// "hh:mm:ss" with one or two digits each.
bool read_clock(std::string_view text, size_t& i, Fields& f) {
    const auto h = read_number(text, i, 2);
    if (!h || !expect(text, i, ':'))
        return false;
    const auto m = read_number(text, i, 2);
    if (!m || !expect(text, i, ':'))
        return false;
    const auto s = read_number(text, i, 2);
    if (!s)
        return false;
    // The fields are written only after all three parts were read, so a failed read leaves f as it
    // was.
    f.hour = *h;
    f.minute = *m;
    f.second = *s;
    return true;
}

// ---- time texts ----

void put2(std::string& out, int v) {
    // Always two characters: 7 gives "07". Digits above the tens are dropped, which put4 avoids by
    // splitting first, so 2024 is written as 20 and 24.
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void put4(std::string& out, int v) {
    put2(out, v / 100);
    put2(out, v % 100);
}

// "YYYY-MM-DD?HH:MM:SS" with the given separator between date and time.
std::string datetime_text(const Fields& f, char separator) {
    std::string out;
    // The date and time take 19 characters and a fraction from append_micros 7 more, so adding it
    // does not allocate again.
    out.reserve(26);
    put4(out, f.year);
    out.push_back('-');
    put2(out, f.month);
    out.push_back('-');
    put2(out, f.day);
    out.push_back(separator);
    put2(out, f.hour);
    out.push_back(':');
    put2(out, f.minute);
    out.push_back(':');
    put2(out, f.second);
    return out;
}

// Six digits with leading zeros, so 5000 microseconds become ".005000". A whole second gets no
// fraction at all, the same form the journal's ISO text uses.
void append_micros(std::string& out, int micros) {
    if (micros == 0)
        return;
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%06d", micros % 1000000);
    out += buf;
}

// The local date-time fields of an epoch second. The last answer is kept, as
// an audit log's records mostly share their second with the record before.
const Fields& local_fields(std::int64_t epoch_seconds) {
    // One cache per thread, so no lock is needed. The start value -1 cannot match a real request,
    // since the audit parser passes only seconds read from plain digits. The returned reference is
    // overwritten by the next call on the same thread with another second, so use it before
    // calling again.
    thread_local std::int64_t cached_second = -1;
    thread_local Fields cached;
    if (epoch_seconds != cached_second) {
        const std::tm tm = local_tm(std::chrono::system_clock::time_point(std::chrono::seconds(epoch_seconds)));
        cached = Fields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
        cached_second = epoch_seconds;
    }
    return cached;
}

// The epoch second of local fields. The C library's conversion is slow when
// TZ is unset (it looks at /etc/localtime again on every call), so it runs
// once per hour of local time: in an hour whose first and last second lie
// 3599 s apart no offset changes, and every second of it follows by
// arithmetic. An hour with a change takes the library's answer second by second.
double local_epoch(const Fields& f) {
    // The empty start value has month 0, which valid() refuses. Callers check valid() first, so
    // the first call never matches it by accident and always fills the cache.
    thread_local Fields hour{};
    thread_local double hour_epoch = 0.0;
    thread_local bool hour_is_even = false;
    const bool same_hour = f.year == hour.year && f.month == hour.month && f.day == hour.day && f.hour == hour.hour;
    if (!same_hour) {
        const auto start =
            std::chrono::system_clock::to_time_t(from_local_fields(f.year, f.month, f.day, f.hour, 0, 0));
        const auto end =
            std::chrono::system_clock::to_time_t(from_local_fields(f.year, f.month, f.day, f.hour, 59, 59));
        hour = f;
        hour_epoch = static_cast<double>(start);
        hour_is_even = end - start == 3599;
    }
    // For 14:05:09 in an even hour this is the epoch of 14:00:00 plus 5 * 60 + 9 = 309 seconds.
    // The microseconds are added here because the cached start is a whole second.
    if (hour_is_even)
        return hour_epoch + f.minute * 60 + f.second + f.micros / 1e6;
    const auto t = from_local_fields(f.year, f.month, f.day, f.hour, f.minute, f.second);
    return static_cast<double>(std::chrono::system_clock::to_time_t(t)) + f.micros / 1e6;
}

// The latest epoch second of year 2261 (see MAX_YEAR).
constexpr std::int64_t MAX_EPOCH_SECOND = 9214646399;

// ---- audit ----

struct AuditMatch {
    // Views into the line being parsed, copying nothing; they must not outlive it. Whatever goes
    // into the event record is copied into strings of its own.
    std::string_view type;
    std::string_view seconds;   // digits before the point
    std::string_view fraction;  // digits after it
    std::string_view stamp;     // both, with the point
    std::string_view rest;
};

// Tries "type=(\w+) msg=audit\((\d+\.\d+):(\d+)\): (.*)" at position p.
std::optional<AuditMatch> match_audit_at(std::string_view line, size_t p) {
    AuditMatch m;
    // The caller guarantees that "type=" stands at p, so this cannot run past the end of the line.
    size_t i = p + 5;  // past "type="
    const size_t type_start = i;
    // Taking the longest run of word characters needs no backtracking: the text that must follow
    // starts with a space, which is no word character. The digit runs below work the same way, as
    // each ends at a point, colon or bracket.
    while (i < line.size() && is_word(line[i]))
        ++i;
    if (i == type_start)
        return std::nullopt;
    m.type = line.substr(type_start, i - type_start);
    constexpr auto MSG = " msg=audit("sv;
    if (line.substr(i, MSG.size()) != MSG)
        return std::nullopt;
    i += MSG.size();
    const size_t stamp_start = i;
    while (i < line.size() && is_digit(line[i]))
        ++i;
    if (i == stamp_start || i >= line.size() || line[i] != '.')
        return std::nullopt;
    m.seconds = line.substr(stamp_start, i - stamp_start);
    const size_t frac_start = ++i;
    while (i < line.size() && is_digit(line[i]))
        ++i;
    if (i == frac_start)
        return std::nullopt;
    m.fraction = line.substr(frac_start, i - frac_start);
    m.stamp = line.substr(stamp_start, i - stamp_start);
    if (!expect(line, i, ':'))
        return std::nullopt;
    // The serial number must be there for the line to count as a record, but its value is not
    // kept.
    const size_t serial_start = i;
    while (i < line.size() && is_digit(line[i]))
        ++i;
    if (i == serial_start)
        return std::nullopt;
    constexpr auto CLOSE = "): "sv;
    if (line.substr(i, CLOSE.size()) != CLOSE)
        return std::nullopt;
    m.rest = line.substr(i + CLOSE.size());
    return m;
}

std::optional<AuditMatch> match_audit(std::string_view line) {
    // A "type=" that does not start a full record header is passed over and the search goes on one
    // character later, so text before the header, such as a "node=" field or another word ending
    // in "type=", does not hide the record.
    for (size_t p = line.find("type="); p != std::string_view::npos; p = line.find("type=", p + 1)) {
        if (auto m = match_audit_at(line, p))
            return m;
    }
    return std::nullopt;
}

struct TypeEntry {
    std::string_view type;
    std::string_view event_id;
};

// The audit record types that become events, and their event identifiers.
constexpr std::array<TypeEntry, 19> TYPE_MAP = {{
    {"USER_LOGIN", event_ids::LOGON_SUCCESS},
    {"USER_AUTH", event_ids::LOGON_SUCCESS},
    {"USER_START", event_ids::LOGON_SUCCESS},
    {"USER_LOGOUT", event_ids::LOGOFF},
    {"USER_END", event_ids::LOGOFF},
    {"USER_CMD", event_ids::PROCESS_EXECUTION},
    {"EXECVE", event_ids::PROCESS_EXECUTION},
    {"ADD_USER", event_ids::USER_CREATED},
    {"DEL_USER", event_ids::USER_DELETED},
    {"ADD_GROUP", event_ids::GROUP_ADDED},
    {"DEL_GROUP", event_ids::GROUP_DELETED},
    {"CH_USER", event_ids::USER_CHANGED},
    {"SYSCALL", event_ids::FILE_ACCESS},
    {"DAEMON_START", event_ids::SYSTEM_STARTUP},
    {"SYSTEM_BOOT", event_ids::SYSTEM_STARTUP},
    {"DAEMON_END", event_ids::SYSTEM_SHUTDOWN},
    {"SYSTEM_SHUTDOWN", event_ids::SYSTEM_SHUTDOWN},
    {"CRED_ACQ", event_ids::NO_MAPPING},
    {"CRED_DISP", event_ids::NO_MAPPING},
}};

// No value means the record type is of no interest, which differs from a type listed with
// NO_MAPPING: that one still becomes an event.
std::optional<std::string_view> lookup_event_id(std::string_view type) {
    for (const auto& e : TYPE_MAP)
        if (e.type == type)
            return e.event_id;
    return std::nullopt;
}

// The shared table's Linux category, else the record type.
std::string category_of(std::string_view event_id, std::string_view type) {
    return std::string(event_category(event_id, EventSide::Linux).value_or(type));
}

// Removes any run of either quote from both ends, without asking for pairs. Audit text often nests
// fields in one quoted message, so the last field arrives as "res=failed'" and must lose the stray
// quote before it is compared.
std::string_view strip_quotes(std::string_view v) {
    while (!v.empty() && (v.front() == '"' || v.front() == '\''))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == '"' || v.back() == '\''))
        v.remove_suffix(1);
    return v;
}

// The fields of an audit record that its event uses; the last token of a name wins.
struct AuditFields {
    // An unset field was not in the record; a set but empty one was there without a value.
    // audit_details treats both alike for the user name, but not for the other fields.
    std::optional<std::string_view> res, acct, user, exe, syscall, cmd;
};

// Walks the tokens that hold "=" by their first "=": after one token, the
// next "=" found belongs to a later token and is that token's first.
AuditFields read_audit_fields(std::string_view rest) {
    AuditFields f;
    const char* const begin = rest.data();
    const char* const end = begin + rest.size();
    const char* p = begin;
    while (p < end) {
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
        if (eq == nullptr)
            break;
        // Walks back from the "=" to the start of its token, but never before p, where the last
        // token ended. Words without "=" in between are left behind by stopping at the space.
        const char* name = eq;
        while (name > p && !is_log_space(name[-1]))
            --name;
        const char* value_end = eq + 1;
        while (value_end < end && !is_log_space(*value_end))
            ++value_end;
        // Continuing after the whole value, not after the "=", keeps later "=" signs of the same
        // token out of the search. In "msg='op=login" the name is msg, and op is never seen as a
        // field.
        p = value_end;
        std::optional<std::string_view>* slot = nullptr;
        // Choosing by length first means memcmp reads only bytes of the name itself, and a longer
        // name that merely ends or starts alike, such as "old_user", cannot match.
        switch (eq - name) {
            case 3:
                if (std::memcmp(name, "res", 3) == 0)
                    slot = &f.res;
                else if (std::memcmp(name, "exe", 3) == 0)
                    slot = &f.exe;
                else if (std::memcmp(name, "cmd", 3) == 0)
                    slot = &f.cmd;
                break;
            case 4:
                if (std::memcmp(name, "acct", 4) == 0)
                    slot = &f.acct;
                else if (std::memcmp(name, "user", 4) == 0)
                    slot = &f.user;
                break;
            case 7:
                if (std::memcmp(name, "syscall", 7) == 0)
                    slot = &f.syscall;
                break;
            default: break;
        }
        // Each hit overwrites an earlier one, which is what makes the last token of a name win.
        if (slot != nullptr)
            *slot = strip_quotes(std::string_view(eq + 1, static_cast<size_t>(value_end - eq - 1)));
    }
    return f;
}

// Appends "key: value" pieces joined by the details separator.
class DetailsBuilder {
public:
    DetailsBuilder& piece(std::string_view key, std::string_view value) {
        if (!out_.empty())
            out_.append(DETAILS_SEPARATOR);
        out_.append(key).append(": ").append(value);
        return *this;
    }
    // Moves the text out, so it has to be the last call on a builder.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

std::string audit_details(std::string_view event_id, std::string_view type, const AuditFields& f, bool failure) {
    // acct is preferred to user, and an empty value counts as missing, so the event shows
    // "Unknown" only when neither field holds text.
    std::string_view user = "Unknown";
    if (f.acct && !f.acct->empty())
        user = *f.acct;
    else if (f.user && !f.user->empty())
        user = *f.user;
    const std::string_view exe = f.exe.value_or("N/A");
    DetailsBuilder d;
    // The file-access and command forms return here and below with their own pieces; the failure
    // suffix belongs to the general form at the end alone.
    if (event_id == event_ids::FILE_ACCESS)
        return d.piece("Syscall", f.syscall.value_or("?")).piece("Exe", exe).piece("User", user).take();
    if (type == "USER_CMD")
        return d.piece("User", user).piece("Command", f.cmd.value_or("N/A")).piece("Exe", exe).take();
    std::string out = d.piece("User", user).piece("Exe", exe).take();
    if (failure)
        out.append(FAILURE_SUFFIX);
    return out;
}

// ---- kernel ----

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Mass storage: the token after the first one naming "usb-storage" (more such
// tokens are passed over) is the bus id when it holds a colon.
std::string mass_storage_bus_id(std::string_view message) {
    // The token callback cannot end the walk, so decided makes it ignore the tokens after the one
    // that settled the answer. For "usb-storage 1-1:1.0: USB Mass Storage device detected" the
    // token "1-1:1.0:" follows the driver name and gives "1-1:1.0" once its outer colons are gone.
    bool seen = false;
    bool decided = false;
    std::string bus = "Unknown";
    for_each_token(message, [&](std::string_view token) {
        if (decided)
            return;
        if (contains(token, "usb-storage")) {
            seen = true;
            return;
        }
        if (!seen)
            return;
        decided = true;
        if (!contains(token, ":"))
            return;
        while (!token.empty() && token.front() == ':')
            token.remove_prefix(1);
        while (!token.empty() && token.back() == ':')
            token.remove_suffix(1);
        bus = std::string(token);
    });
    return bus;
}

// The first "[word]" of the message.
std::string bracketed_word(std::string_view message) {
    // Brackets holding anything besides word characters are skipped, so a kernel uptime such as
    // "[12345.678901]" is passed over and "[sdb]" behind it is found. Empty brackets do not count
    // either.
    for (size_t p = message.find('['); p != std::string_view::npos; p = message.find('[', p + 1)) {
        size_t i = p + 1;
        while (i < message.size() && is_word(message[i]))
            ++i;
        if (i > p + 1 && i < message.size() && message[i] == ']')
            return std::string(message.substr(p + 1, i - p - 1));
    }
    return "Unknown";
}

// The first "sr" followed by digits.
std::string optical_device(std::string_view message) {
    // In "sr 1:0:0:0: Attached scsi CD-ROM sr0" the first "sr" has no digit directly after it, so
    // the search goes on and returns "sr0".
    for (size_t p = message.find("sr"); p != std::string_view::npos; p = message.find("sr", p + 1)) {
        size_t i = p + 2;
        while (i < message.size() && is_digit(message[i]))
            ++i;
        if (i > p + 2)
            return std::string(message.substr(p, i - p));
    }
    return "Unknown";
}

// "usb (\S+):": after "usb ", the non-space run up to its last colon.
std::string disconnect_bus_id(std::string_view message) {
    for (size_t p = message.find("usb "); p != std::string_view::npos; p = message.find("usb ", p + 1)) {
        const size_t start = p + 4;
        size_t end = start;
        while (end < message.size() && !is_log_space(message[end]))
            ++end;
        // For "usb 1-1: USB disconnect" the run is "1-1:" and the result "1-1". A run without a
        // colon, or with its only colon in front, is no bus id, and the next "usb " is tried.
        const std::string_view run = message.substr(start, end - start);
        const size_t colon = run.rfind(':');
        if (colon != std::string_view::npos && colon > 0)
            return std::string(run.substr(0, colon));
    }
    return "Unknown";
}

// Keeps the whole message beside the extracted pieces, so an event whose device came out as
// "Unknown" still shows what the kernel wrote.
std::string raw_piece(std::string_view message) { return detail_piece("Raw", message); }

// "Mon dd hh:mm:ss" filling exactly the 15 characters.
bool read_syslog_stamp(std::string_view stamp, Fields& f) {
    // The year is left alone because the stamp has none; parse_kernel_line supplies it before it
    // calls valid().
    size_t i = 0;
    const auto month = read_month(stamp, i);
    if (!month || !skip_spaces(stamp, i))
        return false;
    const auto day = read_number(stamp, i, 2);
    if (!day || !skip_spaces(stamp, i) || !read_clock(stamp, i, f) || i != stamp.size())
        return false;
    f.month = *month;
    f.day = *day;
    return true;
}

// An ISO 8601 date-time: YYYY-MM-DD, optionally "T" and hh:mm[:ss[.fraction]],
// optionally "Z" or an offset +hh[[:]mm]. The offset in seconds when present.
bool read_iso_fields(std::string_view text, Fields& f, std::optional<int>& offset) {
    using namespace std::chrono;
    const auto stamp = read_iso_stamp(text, {.date_alone = true, .short_offset = true});
    if (!stamp)
        return false;
    const auto day = floor<days>(stamp->local);
    const year_month_day date{day};
    const hh_mm_ss clock{stamp->local - day};
    // Assigns the whole of f, which clears anything a failed attempt at the system-log stamp left
    // in it.
    f = Fields{int(date.year()),
               int(unsigned(date.month())),
               int(unsigned(date.day())),
               int(clock.hours().count()),
               int(clock.minutes().count()),
               int(clock.seconds().count()),
               int(clock.subseconds().count())};
    offset.reset();
    if (stamp->offset)
        offset = int(stamp->offset->count());
    return true;
}

std::string offset_text(int offset) {
    // The sign is taken off before dividing, so both parts come out positive: -19800 seconds give
    // "-05:30". An offset of zero is written as "+00:00".
    std::string out(1, offset < 0 ? '-' : '+');
    const int a = offset < 0 ? -offset : offset;
    put2(out, a / 3600);
    out.push_back(':');
    put2(out, a / 60 % 60);
    return out;
}

double utc_epoch(const Fields& f, int offset) {
    using namespace std::chrono;
    const sys_days days{year_month_day{std::chrono::year(f.year), std::chrono::month(static_cast<unsigned>(f.month)),
                                       std::chrono::day(static_cast<unsigned>(f.day))}};
    // The offset is how far local time is ahead of UTC, so it is subtracted: 10:00 at +02:00 is
    // 08:00 UTC. No zone rules of this host are involved.
    const auto secs = days.time_since_epoch() + hours(f.hour) + minutes(f.minute) + seconds(f.second) - seconds(offset);
    return static_cast<double>(duration_cast<seconds>(secs).count()) + f.micros / 1e6;
}

// Past the first `count` characters of text (UTF-8 code points).
size_t skip_chars(std::string_view text, size_t count) {
    // Bytes of the form 10xxxxxx continue a character and are passed with the one they belong to.
    // The result never exceeds text.size(), so it can go straight to substr even when the text is
    // shorter than count.
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

// Counts the bytes that start a character, so a two-byte letter counts once, in step with
// skip_chars.
size_t char_count(std::string_view text) {
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace

std::string_view trim_log_space(std::string_view text) {
    while (!text.empty() && is_log_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_log_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// For "type=USER_LOGIN msg=audit(1700000000.123:45): ... res=failed'" this gives the time
// 1700000000.123 and a LOGON_FAILED event whose ISO text ends in ".123000".
std::optional<ParsedLine> parse_audit_line(std::string_view line, double newer_than) {
    const auto m = match_audit(line);
    if (!m)
        return std::nullopt;
    double time = 0.0;
    const auto conv = std::from_chars(m->stamp.data(), m->stamp.data() + m->stamp.size(), time);
    // The limit keeps the seconds within what the date conversion and the integer read below can
    // hold; a stamp beyond it counts as unreadable, not as a time in the far future that would
    // drag the bookmark along.
    if (conv.ec != std::errc() || !(time <= static_cast<double>(MAX_EPOCH_SECOND)))
        return std::nullopt;
    ParsedLine out{time, std::nullopt};
    // Written as a negated "greater than", so a line with exactly the bookmark's time is old. A
    // newer_than of minus infinity lets every line through.
    if (!(time > newer_than))
        return out;
    const auto event_id = lookup_event_id(m->type);
    if (!event_id)
        return out;

    const AuditFields f = read_audit_fields(m->rest);
    bool failure = false;
    if (f.res) {
        if (*f.res == "failed" || *f.res == "0")
            failure = true;
    }
    std::string id(*event_id);
    // Only these two types change their identifier on failure; for other types a failed result
    // shows at most in the details. This has to happen before the details and the category are
    // built, since both are chosen by the final identifier.
    if (failure && (m->type == "USER_LOGIN" || m->type == "USER_AUTH"))
        id = event_ids::LOGON_FAILED;

    // Seconds and fraction are read again as integers, because a double of this size does not hold
    // every decimal fraction exactly and the text could end up one microsecond off.
    std::int64_t seconds = 0;
    std::from_chars(m->seconds.data(), m->seconds.data() + m->seconds.size(), seconds);
    int micros = 0;
    // Takes six digits, filling a short fraction with zeros and cutting a long one: "123" becomes
    // 123000 and "1234567" becomes 123456.
    for (size_t k = 0; k < 6; ++k)
        micros = micros * 10 + (k < m->fraction.size() ? m->fraction[k] - '0' : 0);
    const Fields& local = local_fields(seconds);

    EventRecord r;
    r.timestamp = datetime_text(local, ' ');
    std::string iso = datetime_text(local, 'T');
    append_micros(iso, micros);
    r.timestamp_iso = std::move(iso);
    r.details = audit_details(id, m->type, f, failure);
    r.category = category_of(id, m->type);
    r.event_id = std::move(id);
    r.source = "LinuxAudit";
    out.event = std::move(r);
    return out;
}

std::optional<ParsedLine> parse_cups_line(std::string_view line, double newer_than) {
    std::array<std::string_view, 4> fields;
    // Counts all tokens but keeps the first four: printer, user, job and the start of the stamp,
    // in the order the details below use them.
    size_t count = 0;
    for_each_token(line, [&](std::string_view token) {
        if (count < fields.size())
            fields[count] = token;
        ++count;
    });
    if (count < 4)
        return std::nullopt;
    std::string_view stamp = fields[3];
    while (!stamp.empty() && stamp.front() == '[')
        stamp.remove_prefix(1);
    while (!stamp.empty() && stamp.back() == '[')
        stamp.remove_suffix(1);

    Fields f;
    size_t i = 0;
    const auto day = read_number(stamp, i, 2);
    if (!day || !expect(stamp, i, '/'))
        return std::nullopt;
    const auto month = read_month(stamp, i);
    if (!month || !expect(stamp, i, '/'))
        return std::nullopt;
    const auto year = read_number(stamp, i, 4, 4);
    // The year needs all four digits, and the end check refuses anything left after the seconds,
    // so a stamp is read completely or not at all.
    if (!year || !expect(stamp, i, ':') || !read_clock(stamp, i, f) || i != stamp.size())
        return std::nullopt;
    f.year = *year;
    f.month = *month;
    f.day = *day;
    // Must come before local_epoch, which expects a real date and would otherwise convert
    // something like 31 February.
    if (!f.valid())
        return std::nullopt;

    ParsedLine out{local_epoch(f), std::nullopt};
    if (!(out.time > newer_than))
        return out;
    EventRecord r;
    r.event_id = std::string(event_ids::DOCUMENT_PRINTED);
    r.timestamp = datetime_text(f, ' ');
    r.timestamp_iso = datetime_text(f, 'T');
    r.source = "CUPS";
    r.category = std::string(PRINTING_CATEGORY);
    r.details = join_details({detail_piece("Doc", "Job " + std::string(fields[2])), detail_piece("User", fields[1]),
                              detail_piece("Printer", fields[0]), detail_piece("Action", PRINTED_ACTION)});
    out.event = std::move(r);
    return out;
}

// Year and instant come from the same reading of the clock. The collector takes it once per pass,
// so all lines of a pass get their missing year by the same measure.
KernelClock KernelClock::at(TimePoint now) { return KernelClock{local_tm(now).tm_year + 1900, now}; }

// The tests run in order, the first match wins, and letter case matters, which is why both
// spellings of the CD-ROM text are listed. kernel_journal_event calls this too, so a change here
// alters the events from both sources.
std::optional<KernelEvent> classify_kernel_message(std::string_view msg) {
    if (contains(msg, "usb-storage") && contains(msg, "USB Mass Storage device detected"))
        return KernelEvent{event_ids::DEVICE_ARRIVAL.data(),
                           join_details({"Device: USB Mass Storage",
                                         detail_piece("InstanceID", mass_storage_bus_id(msg)), raw_piece(msg)})};
    if (contains(msg, "Attached SCSI removable disk")) {
        const std::string dev = bracketed_word(msg);
        return KernelEvent{event_ids::DEVICE_ARRIVAL.data(),
                           join_details({detail_piece("Device", "Removable Disk (" + dev + ")"),
                                         detail_piece("InstanceID", dev), raw_piece(msg)})};
    }
    if (contains(msg, "Attached scsi CD-ROM") || contains(msg, "Attached SCSI CD-ROM")) {
        const std::string dev = optical_device(msg);
        return KernelEvent{event_ids::DEVICE_ARRIVAL.data(),
                           join_details({detail_piece("Device", "Optical Drive (CDROM/DVD) (" + dev + ")"),
                                         detail_piece("InstanceID", dev), raw_piece(msg)})};
    }
    // The broadest test comes last; it needs no driver or disk name, only the words "USB
    // disconnect".
    if (contains(msg, "USB disconnect"))
        return KernelEvent{event_ids::DEVICE_REMOVAL.data(),
                           join_details({"Device: USB Device", detail_piece("InstanceID", disconnect_bus_id(msg)),
                                         "Action: Disconnected", raw_piece(msg)})};
    return std::nullopt;
}

std::optional<ParsedLine> parse_kernel_line(std::string_view line, const KernelClock& clock, double newer_than) {
    // The line end counts towards the 16 characters a line needs.
    if (char_count(line) + 1 < 16)
        return std::nullopt;

    // Shared by both stamp forms: whichever branch accepts the line leaves the fields, the
    // comparable time, the ISO text and the message for the common part below.
    Fields f;
    double time = 0.0;
    std::string iso;
    std::string_view message;
    const size_t stamp_end = skip_chars(line, 15);
    if (read_syslog_stamp(line.substr(0, stamp_end), f)) {
        // The stamp has no year, so the present one is tried first. If that puts the line more
        // than a day ahead, it is from last year: read on 2 January 2025, "Dec 31" becomes 2024.
        // The day of slack keeps a slightly fast clock from moving a fresh line back a year. "Feb
        // 29" read in 2025 is no date at all and falls back to 2024 as well.
        f.year = clock.year;
        const double limit = static_cast<double>(std::chrono::system_clock::to_time_t(clock.now)) + 86400.0;
        if (!f.valid() || local_epoch(f) > limit)
            f.year = clock.year - 1;
        if (!f.valid())
            return std::nullopt;
        time = local_epoch(f);
        iso = datetime_text(f, 'T');
        // The sixteenth character is the separator after the stamp. Both cuts count characters,
        // not bytes, and a line of just 15 characters yields an empty message.
        message = line.substr(skip_chars(line, 16));
    } else if (line.size() > 7 && line[4] == '-' && line[7] == '-') {
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        std::optional<int> offset;
        if (!read_iso_fields(line.substr(0, space), f, offset) || !f.valid())
            return std::nullopt;
        // A stamp with an offset names its instant by itself; without one it is taken as this
        // host's local time.
        time = offset ? utc_epoch(f, *offset) : local_epoch(f);
        iso = datetime_text(f, 'T');
        append_micros(iso, f.micros);
        // The ISO text keeps the clock digits as logged and adds the offset, so it still names the
        // same instant as time.
        if (offset)
            iso += offset_text(*offset);
        message = line.substr(space + 1);
    } else {
        return std::nullopt;
    }

    ParsedLine out{time, std::nullopt};
    if (!(time > newer_than))
        return out;
    // Trimmed as kernel_journal_event trims its line, so the same message gives the same details
    // from either source.
    message = trim_log_space(message);
    auto event = classify_kernel_message(message);
    // The time is still returned for a message that is no event, so the bookmark moves past it.
    if (!event)
        return out;
    EventRecord r;
    r.event_id = event->event_id;
    r.timestamp = datetime_text(f, ' ');
    r.timestamp_iso = std::move(iso);
    r.source = "Kernel";
    r.category = std::string(USB_DRIVER_CATEGORY);
    r.details = std::move(event->details);
    out.event = std::move(r);
    return out;
}

}  // namespace ombrel
