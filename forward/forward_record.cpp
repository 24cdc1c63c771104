/*
 * Turns stored events, ledger entries and checkpoint lines into single RFC 5424 syslog records,
 * with either plain text or a JSON object as the message. For an event, the id and the details
 * text decide the ECS class, the outcome, the user and the priority, and the stored local time is
 * converted through the host's local_to_utc. build_record picks the format; in JSON format it
 * builds the object first and hands it to the syslog builder, so both formats share one header and
 * one structured data block. An unreadable time does not stop a record: the UTC time is left out
 * or written as "-".
 */
#include "forward_record.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "text_util.h"
#include "time_format.h"
#include "time_parse.h"

namespace ombrel::forward {
namespace {

struct LocalFields {
    int year, month, day, hour, minute, second;
};

std::optional<LocalFields> read_local(std::string_view text) {
    const auto t = read_stored_time(text);
    if (!t)
        return std::nullopt;
    // floor rounds towards the past, so the time of day is never negative, even before 1970: one
    // second before the epoch gives the day before and 23:59:59.
    const auto days = std::chrono::floor<std::chrono::days>(*t);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss hms{*t - days};
    return LocalFields{static_cast<int>(ymd.year()),
                       static_cast<int>(static_cast<unsigned>(ymd.month())),
                       static_cast<int>(static_cast<unsigned>(ymd.day())),
                       static_cast<int>(hms.hours().count()),
                       static_cast<int>(hms.minutes().count()),
                       static_cast<int>(hms.seconds().count())};
}

// Reads the local clock digits as though they were UTC, so that subtracting the real UTC time
// leaves the zone offset. The text must already have parsed, since the optional is dereferenced
// unchecked; local_text_with_offset makes sure of it through read_local.
std::chrono::sys_seconds as_if_utc(std::string_view local) {
    return std::chrono::sys_seconds{read_stored_time(local)->time_since_epoch()};
}

// The ECS table: the categories and types of the event ids the store knows.
const std::map<std::string, EcsClass, std::less<>>& ecs_table() {
    // Built once, on first use. The transparent std::less<> lets the callers look up a string_view
    // without making a std::string.
    static const std::map<std::string, EcsClass, std::less<>> table = {
        {"4624", {{"authentication", "session"}, {"start"}}},
        {"4625", {{"authentication"}, {"start"}}},
        {"4647", {{"authentication", "session"}, {"end"}}},
        {"4778", {{"session"}, {"start"}}},
        {"4779", {{"session"}, {"end"}}},
        {"4800", {{"session"}, {"info"}}},
        {"4801", {{"session"}, {"info"}}},
        {"4656", {{"file"}, {"access"}}},
        {"4663", {{"file"}, {"access"}}},
        {"4688", {{"process"}, {"start"}}},
        {"4616", {{"configuration"}, {"change"}}},
        {"4719", {{"configuration"}, {"change"}}},
        {"1102", {{"configuration"}, {"deletion"}}},
        {"4720", {{"iam"}, {"user", "creation"}}},
        {"4722", {{"iam"}, {"user", "change"}}},
        {"4723", {{"iam"}, {"user", "change"}}},
        {"4724", {{"iam"}, {"user", "change"}}},
        {"4725", {{"iam"}, {"user", "change"}}},
        {"4726", {{"iam"}, {"user", "deletion"}}},
        {"4727", {{"iam"}, {"group", "creation"}}},
        {"4728", {{"iam"}, {"group", "deletion"}}},
        {"4738", {{"iam"}, {"user", "change"}}},
        {"4740", {{"iam"}, {"user", "change"}}},
        {"4767", {{"iam"}, {"user", "change"}}},
        {"2003", {{"driver"}, {"start"}}},
        {"2100", {{"driver"}, {"end"}}},
        {"6416", {{"driver"}, {"info"}}},
        {"6005", {{"host"}, {"start"}}},
        {"6006", {{"host"}, {"end"}}},
        {"41", {{"host"}, {"end"}}},
        {"1074", {{"host"}, {"end"}}},
        {"1", {{"host"}, {"info"}}},
        {"42", {{"host"}, {"info"}}},
    };
    return table;
}

// PRINTUSASCII without blanks, as RFC 5424 wants for HOSTNAME and MSGID.
std::string header_token(std::string_view text, std::size_t max_len) {
    std::string out;
    for (const char c : text) {
        if (out.size() == max_len)
            break;
        // Other characters are dropped, not replaced, so "my host" becomes "myhost". Bytes above
        // 127 fail one of the two tests whether char is signed or not. If nothing is left, the
        // result is "-", the RFC's nil value.
        if (c > 32 && c < 127)
            out += c;
    }
    return out.empty() ? "-" : out;
}

// A PARAM-VALUE: '"', '\' and ']' are escaped with a backslash.
std::string param_value(std::string_view text) {
    std::string out;
    // The three escaped characters are ASCII and never occur inside a multibyte UTF-8 sequence, so
    // going byte by byte cannot split one. For example, a]b becomes a\]b.
    for (const char c : to_valid_utf8(text)) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

// The stored fields as text; a NULL column reads as empty.
struct EventText {
    std::string event_id, timestamp, source, category, details;
};

EventText text_of(const EventRecord& r) {
    return {r.event_id.value_or(""), r.timestamp.value_or(""), r.source.value_or(""), r.category.value_or(""),
            r.details.value_or("")};
}

// The UTC and offset texts of a stored time. Events come in runs of the same
// second, so the last answer is kept (one per thread and zone reading).
struct TimeTexts {
    std::string utc;      // empty when the time is unreadable
    std::string created;  // local with its offset
};

// The reference points at this thread's single cached answer, and the next call with another time
// or host overwrites it, so use it up before calling again. A hit needs the same text and the same
// host address; the null last_host makes the first call a miss even for an empty time.
const TimeTexts& time_texts(std::string_view local, const RecordHost& host) {
    thread_local std::string last_local;
    thread_local const void* last_host = nullptr;
    thread_local TimeTexts last;
    if (last_host == &host && last_local == local)
        return last;
    last = {};
    if (const auto utc = host.local_to_utc ? host.local_to_utc(local) : std::nullopt) {
        last.utc = utc_text(*utc);
        last.created = local_text_with_offset(local, *utc);
    }
    last_local.assign(local);
    last_host = &host;
    return last;
}

int syslog_priority(std::string_view event_id, std::string_view details) {
    constexpr int AUTHPRIV = 10;
    // An event without an outcome compares unequal to "failure" and so counts as a notice. The
    // results are 10 * 8 + 4 = 84 for a failure and 85 for everything else.
    const bool failure = ecs_outcome_of(event_id, details) == "failure";
    return AUTHPRIV * 8 + (failure ? 4 : 5);  // warning or notice
}

}  // namespace

std::optional<TimePoint> system_local_to_utc(std::string_view local) {
    const auto f = read_local(local);
    if (!f)
        return std::nullopt;
    return from_local_fields(f->year, f->month, f->day, f->hour, f->minute, f->second);
}

std::string utc_text(TimePoint t) {
    // Whole seconds are taken by rounding down, so 13:07:09.9 is written as 13:07:09Z.
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    const auto days = std::chrono::floor<std::chrono::days>(secs);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss hms{secs - days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string local_text_with_offset(std::string_view local, TimePoint utc) {
    const auto f = read_local(local);
    if (!f)
        return std::string(local);
    // Local minus UTC: 14:07:09 local against 13:07:09 UTC is 60 minutes, written +01:00. The sign
    // is split off before dividing, so -210 minutes becomes -03:30 and not a text with two minus
    // signs.
    const auto offset = std::chrono::duration_cast<std::chrono::minutes>(as_if_utc(local) -
                                                                         std::chrono::floor<std::chrono::seconds>(utc));
    const long long total = offset.count();
    const long long mag = total < 0 ? -total : total;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", total < 0 ? '-' : '+', mag / 60, mag % 60);
    std::string out(local);
    // Replaces the separator after the ten characters of the date, as in 2024-03-05T14:07:09.
    out[10] = 'T';
    return out + buf;
}

// An unknown id gives empty lists, which build_json_record takes as the sign to leave out category
// and type.
EcsClass ecs_class_of(std::string_view event_id) {
    const auto& table = ecs_table();
    const auto it = table.find(event_id);
    return it == table.end() ? EcsClass{} : it->second;
}

std::optional<std::string> ecs_outcome_of(std::string_view event_id, std::string_view details) {
    // Failure has to be tested first: 4625 is in the authentication category, so the default
    // further down would otherwise report it as a success.
    if (event_id == "4625" || details.find("Outcome: Failure") != std::string_view::npos)
        return "failure";
    if (details.find("Outcome: Success") != std::string_view::npos)
        return "success";
    if (ecs_table().contains(event_id)) {
        // Binding the reference to a member of the returned temporary keeps the whole EcsClass
        // alive to the end of the block. Only the first category counts: 4624 without an outcome
        // text is a success, while 4663, a file event, stays without one.
        const auto& c = ecs_class_of(event_id).category;
        if (!c.empty() && (c.front() == "authentication" || c.front() == "iam"))
            return "success";
    }
    return std::nullopt;
}

std::optional<std::string> user_named_in(std::string_view details) {
    const auto at = details.find("User:");
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = details.substr(at + 5);
    // Without a '|' find returns npos and the rest of the text is taken. "User: alice | Outcome:
    // Failure" gives "alice".
    std::string user = trim(rest.substr(0, rest.find('|')));
    if (user.empty() || user == "N/A" || user == "Unknown")
        return std::nullopt;
    return user;
}

// Keys come out in the order they are inserted here, because the object is an ordered_json. When
// the time is unreadable both "@timestamp" and "created" are missing, but "local_time" still
// carries the stored text.
std::string build_json_record(const StoredEvent& stored, const RecordHost& host) {
    const EventText event = text_of(stored.record);
    nlohmann::ordered_json j;
    const TimeTexts& times = time_texts(event.timestamp, host);
    if (!times.utc.empty())
        j["@timestamp"] = times.utc;
    nlohmann::ordered_json ev;
    ev["code"] = event.event_id;
    const EcsClass cls = ecs_class_of(event.event_id);
    if (!cls.category.empty()) {
        ev["category"] = cls.category;
        ev["type"] = cls.type;
    }
    if (const auto outcome = ecs_outcome_of(event.event_id, event.details))
        ev["outcome"] = *outcome;
    if (!times.utc.empty())
        ev["created"] = times.created;
    ev["provider"] = event.source;
    ev["kind"] = "event";
    j["event"] = ev;
    j["host"] = {{"name", host.name}, {"id", host.id}};
    if (const auto user = user_named_in(event.details))
        j["user"] = {{"name", *user}};
    j["message"] = event.details;
    nlohmann::ordered_json om;
    om["seq"] = stored.seq.value_or(0);
    if (stored.leaf)
        om["leaf"] = *stored.leaf;
    om["category"] = event.category;
    om["local_time"] = event.timestamp;
    j["ombrel"] = om;
    // An indent of -1 keeps the object on one line. The replace handler substitutes invalid UTF-8,
    // where the default one would throw and lose the record.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A given msg is appended as it stands, so the caller must pass valid UTF-8; without one the
// details are repaired and used. The event id appears twice on purpose of form: reduced to a
// header token as MSGID, and escaped but otherwise whole as event_id.
std::string build_rfc5424_record(const StoredEvent& stored, const RecordHost& host,
                                 const std::optional<std::string>& msg) {
    const EventText event = text_of(stored.record);
    const TimeTexts& times = time_texts(event.timestamp, host);
    std::string out = "<";
    out += std::to_string(syslog_priority(event.event_id, event.details));
    out += ">1 ";
    out += times.utc.empty() ? "-" : times.utc;
    out += ' ';
    out += header_token(host.name, 255);
    out += " ombrel-audit - ";
    out += header_token(event.event_id, 32);
    out += " [ombrel@" + host.enterprise_id + " seq=\"" + std::to_string(stored.seq.value_or(0)) + "\"";
    if (stored.leaf)
        out += " leaf=\"" + param_value(*stored.leaf) + "\"";
    out += " event_id=\"" + param_value(event.event_id) + "\" category=\"" + param_value(event.category) +
           "\" host_id=\"" + param_value(host.id) + "\"]";
    out += ' ';
    out += msg ? *msg : to_valid_utf8(event.details);
    return out;
}

std::string build_record(const StoredEvent& event, const RecordHost& host, RecordFormat format) {
    // The second time lookup for the same event, made by the syslog builder, is answered from the
    // cache in time_texts.
    if (format == RecordFormat::Json)
        return build_rfc5424_record(event, host, build_json_record(event, host));
    return build_rfc5424_record(event, host);
}

std::string build_ledger_record(std::int64_t id, const LedgerEntry& entry, const RecordHost& host,
                                RecordFormat format) {
    const TimeTexts& times = time_texts(entry.start, host);
    // Only the plain format uses this repaired text. The JSON branch starts from the raw detail,
    // since dump does its own replacement.
    std::string msg = to_valid_utf8(entry.detail);
    if (format == RecordFormat::Json) {
        nlohmann::ordered_json j;
        if (!times.utc.empty())
            j["@timestamp"] = times.utc;
        j["event"] = {{"kind", "state"}, {"code", "ledger"}, {"action", entry.kind}, {"provider", entry.source}};
        j["host"] = {{"name", host.name}, {"id", host.id}};
        j["message"] = entry.detail;
        nlohmann::ordered_json l = {
            {"id", id}, {"kind", entry.kind}, {"source", entry.source}, {"start", entry.start}, {"end", entry.end}};
        if (entry.count)
            l["count"] = *entry.count;
        // The inner braces are one key and value pair, which the library reads as an object:
        // {"ombrel":{"ledger":{...}}}.
        j["ombrel"] = {{"ledger", l}};
        msg = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // The priority is fixed at 84, the value syslog_priority gives a failure, whatever the kind of
    // entry. The header time is the UTC form of start, while the start and end parameters keep the
    // stored text.
    std::string out = "<84>1 ";
    out += times.utc.empty() ? "-" : times.utc;
    out += " " + header_token(host.name, 255) + " ombrel-audit - ledger [ombrel@" + host.enterprise_id + " ledger=\"" +
           std::to_string(id) + "\" kind=\"" + param_value(entry.kind) + "\" source=\"" + param_value(entry.source) +
           "\" start=\"" + param_value(entry.start) + "\" end=\"" + param_value(entry.end) + "\"";
    if (entry.count)
        out += " count=\"" + std::to_string(*entry.count) + "\"";
    out += " host_id=\"" + param_value(host.id) + "\"] " + msg;
    return out;
}

std::string build_checkpoint_record(std::int64_t number, const std::string& line, const RecordHost& host,
                                    RecordFormat format) {
    std::string msg = to_valid_utf8(line);
    if (format == RecordFormat::Json) {
        nlohmann::ordered_json j;
        j["event"] = {{"kind", "state"}, {"code", "checkpoint"}, {"provider", "ombrel-seal"}};
        j["host"] = {{"name", host.name}, {"id", host.id}};
        j["message"] = line;
        j["ombrel"] = {{"checkpoint", number}};
        msg = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // No time is passed in, so the timestamp field is always "-" and the JSON has no "@timestamp".
    // The priority 86 is 10 * 8 + 6, informational, one step below the notice of an ordinary
    // event.
    return "<86>1 - " + header_token(host.name, 255) + " ombrel-audit - checkpoint [ombrel@" + host.enterprise_id +
           " checkpoint=\"" + std::to_string(number) + "\" host_id=\"" + param_value(host.id) + "\"] " + msg;
}

}  // namespace ombrel::forward
