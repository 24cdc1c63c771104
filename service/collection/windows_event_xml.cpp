/*
 * Turns the XML of one Windows event into an EventRecord and builds the query text that selects
 * events. parse_event_xml drives the reading: the System element is flattened into one
 * OrderedFields, EventData and UserData into a second, and the outcome, category, summary and
 * field list are worked out from those two maps. A text without a single root, a System element or
 * an EventID gives nullopt, while a missing or unreadable time only makes the timestamp fall back
 * to the clock. Nothing is kept between calls. The order in which fields are set is the order in
 * which the details text lists them.
 */
#include "windows_event_xml.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <pugixml.hpp>

#include "event_record.h"
#include "event_vocabulary.h"
#include "platform/event_log_api.h"
#include "text_util.h"
#include "time_format.h"
#include "time_parse.h"

namespace ombrel {

// index_ holds the position of each key in entries_. Entries are not removed or reordered, so a
// stored position stays right for the life of the map.
void OrderedFields::set(const std::string& key, std::string value) {
    const auto it = index_.find(key);
    if (it != index_.end()) {
        entries_[it->second].second = std::move(value);
        return;
    }
    // The position is taken before the entry is appended, so size() is the index the new entry is
    // about to get.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
}

// The pointer leads into entries_, so a later set can leave it dangling when the vector grows.
// Look-ups belong after the map is filled, as parse_event_xml does it.
const std::string* OrderedFields::find(const std::string& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

namespace {

// Bit 52 of the Keywords mask. 0x8010000000000000 has it set and reads as a failure;
// 0x8020000000000000 does not.
constexpr std::uint64_t AUDIT_FAILURE_KEYWORD = 0x0010000000000000ULL;
constexpr const char* NOT_AVAILABLE = "N/A";

bool all_digits(std::string_view text) {
    // The empty text is refused first, because all_of is true for an empty range.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The tag without its namespace part.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const auto colon = name.find(':');
    // "e:Data" becomes "Data". The prefix is dropped without being resolved, so elements match
    // whatever prefix the document uses.
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only and takes the first match. Without one it returns an empty node,
// which tests false, so callers can use the result as a condition.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && local_name(child) == name)
            return child;
    return {};
}

// The element's own text: the character data before its first child
// element, or nullopt when there is none.
std::optional<std::string> element_text(const pugi::xml_node& node) {
    std::optional<std::string> text;
    for (pugi::xml_node child : node.children()) {
        // With the text "x", a child element and then the text "y", the result is "x": nothing
        // after the first child element is joined. Several text and CDATA pieces before it are put
        // together.
        if (child.type() == pugi::node_element)
            break;
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            if (!text)
                text.emplace();
            text->append(child.value());
        }
    }
    // An empty CDATA section would leave an empty string here; resetting it gives callers a single
    // case for "no text".
    if (text && text->empty())
        text.reset();
    return text;
}

// pugixml answers a missing attribute with an empty value, so the callers see "" and not an
// absence.
std::string attribute(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

OrderedFields read_system(const pugi::xml_node& system) {
    OrderedFields map;
    for (pugi::xml_node child : system.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string tag(local_name(child));
        if (tag == "TimeCreated") {
            // The tags with a branch of their own get fixed keys, and those keys are set even when
            // the attribute is missing. A reader must therefore expect empty values as well as
            // absent ones.
            map.set("TimeCreated", attribute(child, "SystemTime"));
        } else if (tag == "Provider") {
            map.set("ProviderName", attribute(child, "Name"));
            map.set("ProviderGuid", attribute(child, "Guid"));
        } else if (tag == "Correlation") {
            map.set("ActivityID", attribute(child, "ActivityID"));
            map.set("RelatedActivityID", attribute(child, "RelatedActivityID"));
        } else if (tag == "Execution") {
            map.set("ProcessID", attribute(child, "ProcessID"));
            map.set("ThreadID", attribute(child, "ThreadID"));
        } else if (tag == "Security") {
            map.set("UserID", attribute(child, "UserID"));
        } else if (const auto text = element_text(child); text && !trim(*text).empty()) {
            // Text wins over attributes: an EventID element with the text 4624 and a Qualifiers
            // attribute gives EventID = 4624, and the attribute is dropped.
            map.set(tag, trim(*text));
        } else {
            // An element without text is kept through its attributes: a Foo element with Bar set
            // to 1 gives Foo_Bar = 1. An EventID element without text thus leaves no EventID
            // entry, and parse_event_xml refuses the event.
            for (pugi::xml_attribute attr : child.attributes())
                map.set(tag + "_" + attr.name(), attr.value());
        }
    }
    return map;
}

// Flattens the tree under UserData at any depth into one map. An element is set before its
// children, and the key is the bare tag without its path, so a later element of the same name
// replaces the earlier value.
void read_user_data(const pugi::xml_node& parent, OrderedFields& map) {
    for (pugi::xml_node child : parent.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (const auto text = element_text(child))
            map.set(std::string(local_name(child)), trim(*text));
        read_user_data(child, map);
    }
}

OrderedFields read_data(const pugi::xml_node& root) {
    OrderedFields map;
    if (const pugi::xml_node event_data = child_named(root, "EventData")) {
        int position = 0;
        for (pugi::xml_node data : event_data.children()) {
            if (data.type() != pugi::node_element || local_name(data) != "Data")
                continue;
            // Named entries count too: after a named first Data, an unnamed second one becomes
            // Param2, not Param1. summary_for picks values by these numbers.
            ++position;
            const std::string name = attribute(data, "Name");
            map.set(name.empty() ? "Param" + std::to_string(position) : name, element_text(data).value_or(""));
        }
    }
    // UserData is read into the same map after EventData. For a name found in both, the UserData
    // value wins but keeps the place the name already had.
    if (const pugi::xml_node user_data = child_named(root, "UserData"))
        read_user_data(user_data, map);
    return map;
}

// Reads a hexadecimal number the way the keyword mask is written ("0x"
// prefix and a sign allowed, surrounding blanks ignored), keeping its low 64
// bits; nullopt when the text is not such a number.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
    std::string t = trim(text);
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        // One underscore may follow the prefix, so "0x_10" reads as 16. Without the prefix a
        // leading underscore is refused in the loop.
        if (!s.empty() && s.front() == '_')
            s.remove_prefix(1);
    }
    // A text that was blank, or only a sign or a bare "0x", ends here.
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    bool last_was_digit = false;
    for (char c : s) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c == '_' && last_was_digit) {
            // An underscore is allowed only after a digit. "1_0" reads as 16, "1__0" fails at the
            // second underscore, and "10_" fails at the check after the loop.
            last_was_digit = false;
            continue;
        }
        if (digit < 0)
            return std::nullopt;
        // Each digit shifts the value by four bits, so of seventeen digits the first falls out at
        // the top and the last sixteen remain.
        value = (value << 4) | static_cast<std::uint64_t>(digit);
        last_was_digit = true;
    }
    if (!last_was_digit)
        return std::nullopt;
    // Two's complement in 64 bits: "-1" gives a value with every bit set.
    return negative ? ~value + 1 : value;
}

std::string decide_outcome(const std::string& event_id, const OrderedFields& system) {
    // For the two logon ids the id alone settles the outcome and the mask is not looked at. For
    // other ids a missing or unreadable mask counts as Success.
    if (event_id == event_ids::LOGON_SUCCESS)
        return "Success";
    if (event_id == event_ids::LOGON_FAILED)
        return "Failure";
    const std::string* keywords = system.find("Keywords");
    const auto mask = parse_hex(keywords ? *keywords : "0x0");
    return mask && (*mask & AUDIT_FAILURE_KEYWORD) ? "Failure" : "Success";
}

// An ISO 8601 date-time: "YYYY-MM-DD", "T" or a blank, "HH:MM[:SS[.f...]]",
// then "Z", "+HH:MM" or "-HH:MM"; digits beyond the sixth of the fraction are
// dropped. Without a zone the time is local. nullopt when it does not read.
std::optional<TimePoint> parse_iso_time(std::string_view text) {
    using namespace std::chrono;
    const auto stamp = read_iso_stamp(text, {.blank_separator = true});
    if (!stamp)
        return std::nullopt;
    const auto day = floor<days>(stamp->local);
    const year_month_day date{day};
    // Checked before either conversion below, so both work only with years inside the clock's
    // range.
    if (int(date.year()) < MIN_CLOCK_YEAR || int(date.year()) > MAX_CLOCK_YEAR)
        return std::nullopt;
    const auto time_of_day = stamp->local - day;
    if (!stamp->offset) {
        // from_local_fields takes whole seconds, so the fraction is cut off here and added back to
        // its result: 12:00:00.25 is converted as 12:00:00 and then gets 0.25 s.
        const hh_mm_ss clock{floor<seconds>(time_of_day)};
        return from_local_fields(int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())),
                                 int(clock.hours().count()), int(clock.minutes().count()),
                                 int(clock.seconds().count())) +
               (time_of_day - floor<seconds>(time_of_day));
    }
    // The offset is how far the written time is ahead of UTC, so it is subtracted: 10:00 with
    // +02:00 is 08:00 UTC.
    return TimePoint{sys_days{date}.time_since_epoch() + time_of_day - *stamp->offset};
}

std::optional<TimePoint> event_time(const std::string& time_created) {
    std::string text = time_created;
    // The first "Z" is rewritten as a zero offset before the text is parsed. Both is_event_time
    // and local_timestamp go through here, so they agree on which times can be read.
    if (const auto z = text.find('Z'); z != std::string::npos)
        text.replace(z, 1, "+00:00");
    return parse_iso_time(text);
}

std::string local_timestamp(const std::string& time_created, const Clock& clock) {
    if (const auto t = event_time(time_created))
        return format_local_datetime(*t);
    return format_local_datetime(clock.now());
}

// {Name}: the data entry's value, "N/A" when absent.
std::string value_or_na(const OrderedFields& data, const std::string& name) {
    // An entry that is present but empty gives the empty text, not "N/A"; first_non_empty treats
    // that case differently.
    const std::string* value = data.find(name);
    return value ? *value : NOT_AVAILABLE;
}

// The first non-empty of the entries, or the fallback.
std::string first_non_empty(const OrderedFields& data, std::initializer_list<const char*> names,
                            const char* fallback = NOT_AVAILABLE) {
    // The order of names is the order of preference; an entry that exists but is empty does not
    // stop the search.
    for (const char* name : names) {
        const std::string* value = data.find(name);
        if (value && !value->empty())
            return *value;
    }
    return fallback;
}

// The same, with the entry names matched without regard to case (Windows
// writes "param1" where others write "Param1").
std::string first_non_empty_any_case(const OrderedFields& data, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // The map's index is case-sensitive, so the entries are scanned one by one. The order of
        // names decides first, the order of the entries only among keys that differ in case.
        const std::string wanted = to_lower_ascii(name);
        for (const auto& [key, value] : data.entries())
            if (!value.empty() && to_lower_ascii(key) == wanted)
                return value;
    }
    return NOT_AVAILABLE;
}

// Picks the wording by event id, compared as text, and returns from the first branch that matches.
// An id without a branch falls through to the generic list at the end, which is empty when the
// event has no data.
std::string summary_for(const std::string& event_id, const std::string& provider, const std::string& outcome,
                        const OrderedFields& data) {
    auto v = [&](const char* name) { return value_or_na(data, name); };
    using namespace event_ids;
    auto is_one_of = [&](std::initializer_list<std::string_view> ids) {
        return std::any_of(ids.begin(), ids.end(), [&](std::string_view id) { return event_id == id; });
    };
    if (is_one_of({LOGON_SUCCESS, LOGON_FAILED}))
        return join_details({detail_piece("User", v("TargetUserName")), detail_piece("IP", v("IpAddress"))});
    if (is_one_of({LOGOFF, SESSION_LOCKED, SESSION_UNLOCKED}))
        return detail_piece("User", v("TargetUserName"));
    if (is_one_of({SESSION_RECONNECTED, SESSION_DISCONNECTED}))
        return join_details({detail_piece("User", v("AccountName")), detail_piece("Session", v("SessionName"))});
    if (event_id == SYSTEM_TIME_CHANGE)
        return join_details({detail_piece("User", v("SubjectUserName")), detail_piece("OldTime", v("PreviousTime")),
                             detail_piece("NewTime", v("NewTime"))});
    if (is_one_of({FILE_ACCESS, FILE_ACCESS_REQUEST}))
        return join_details({detail_piece("Outcome", outcome), detail_piece("User", v("SubjectUserName")),
                             detail_piece("Object", v("ObjectName")), detail_piece("Access", v("AccessMask"))});
    if (event_id == DOCUMENT_PRINTED)
        // In the events Windows writes, Param2 is the document's title and
        // Param6 the port; the action is the one the CUPS side names.
        return join_details({detail_piece("Doc", first_non_empty(data, {"Param2", "DocumentName"})),
                             detail_piece("User", first_non_empty(data, {"Param3", "UserName"})),
                             detail_piece("Printer", first_non_empty(data, {"Param5", "PrinterName"})),
                             detail_piece("Action", PRINTED_ACTION)});
    if (is_one_of({DEVICE_ARRIVAL, DEVICE_REMOVAL, DEVICE_RECOGNIZED})) {
        std::string out = detail_piece(
            "Device", first_non_empty(data, {"InstanceId", "DeviceInstanceId", "DeviceId"}, "Unknown Device"));
        // The lifetime is added only when the event carries it, so its absence leaves no "N/A"
        // piece.
        if (const std::string* lifetime = data.find("LifetimeId"))
            out.append(DETAILS_SEPARATOR).append(detail_piece("LifetimeId", *lifetime));
        return out;
    }
    if (event_id == AUDIT_POLICY_CHANGE)
        return join_details({detail_piece("User", v("SubjectUserName")), detail_piece("Category", v("CategoryId")),
                             detail_piece("Subcategory", v("SubcategoryId")),
                             detail_piece("Changes", v("AuditPolicyChanges"))});
    if (event_id == SHUTDOWN_INITIATED)
        return join_details({detail_piece("User", first_non_empty_any_case(data, {"Param7"})),
                             detail_piece("Reason", first_non_empty_any_case(data, {"Reason", "Param3"})),
                             detail_piece("Process", first_non_empty_any_case(data, {"Param1"}))});
    if (event_id == SYSTEM_SLEEP)
        return "System entering sleep/hibernation";
    // Different providers use this same id for different events, so the provider name decides
    // between waking up and a time change. Only part of the name is compared, which lets a longer
    // provider name match.
    if (event_id == WAKE_OR_TIME_CHANGE) {
        if (provider.find("Power-Troubleshooter") != std::string::npos)
            return "System Woke Up | " + detail_piece("Source", first_non_empty(data, {"WakeSourceText"}, "Unknown"));
        if (provider.find("Kernel-General") != std::string::npos)
            return "System Time Changed | " + detail_piece("NewTime", v("NewTime"));
        return "System Event (Wake/Time)";
    }
    if (is_one_of({USER_CREATED, USER_ENABLED, PASSWORD_CHANGED, PASSWORD_RESET, USER_DISABLED, USER_DELETED,
                   USER_CHANGED, USER_LOCKED_OUT, USER_UNLOCKED}))
        return join_details(
            {detail_piece("User", v("SubjectUserName")), detail_piece("TargetUserName", v("TargetUserName"))});
    std::string fallback;
    std::size_t shown = 0;
    for (const auto& [name, value] : data.entries()) {
        // Stops at the fifth entry, so at most four are shown, as in "a=1, b=2, c=3, d=4". The
        // full set still reaches the details through field_list.
        if (shown++ == 4)
            break;
        if (!fallback.empty())
            fallback += ", ";
        fallback.append(name).append("=").append(value);
    }
    return fallback;
}

std::string field_list(const OrderedFields& system, const OrderedFields& data, const std::string& outcome) {
    // Starts from the System fields and lays the data over them, so a data entry of the same name
    // replaces the System value in its place. event_log_gap relies on this to find the cleared
    // channel under "Channel".
    OrderedFields fields = system;
    for (const auto& [name, value] : data.entries())
        fields.set(name, value);
    // Set last, so the outcome decided here also replaces a data entry that happens to be called
    // Outcome.
    fields.set("Outcome", outcome);
    std::vector<std::string> pieces;
    pieces.reserve(fields.size());
    for (const auto& [name, value] : fields.entries())
        pieces.push_back(detail_piece(name, value));
    return join_details(pieces);
}

// Parses XML the way the event reader needs it: character data kept even
// when it is only white space, no DTD processing, and exactly one root.
pugi::xml_node parse_root(pugi::xml_document& doc, std::string_view xml) {
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    if (!doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8))
        return {};
    pugi::xml_node root;
    for (pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_element) {
            // A second top-level element makes the whole text count as unreadable, not just the
            // extra part.
            if (root)
                return {};
            root = node;
        } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
                   !trim(node.value()).empty()) {
            return {};
        }
    }
    // The node is a handle into doc's tree, so doc must outlive every use of it; parse_event_xml
    // keeps both in the same scope.
    return root;
}

// The category of an id that is all digits and in the table, else "Unknown".
std::string category_of(const std::string& event_id) {
    int number = 0;
    const auto [end, ec] = std::from_chars(event_id.data(), event_id.data() + event_id.size(), number);
    // from_chars would accept "-5" and stop quietly at the "x" of "12x"; the digit and end checks
    // refuse both. A number too large for int sets ec and also gives "Unknown".
    if (!all_digits(event_id) || ec != std::errc() || end != event_id.data() + event_id.size())
        return "Unknown";
    // Going through the number drops leading zeros, so "04624" is looked up as "4624".
    return std::string(event_category(std::to_string(number), EventSide::Windows).value_or("Unknown"));
}

}  // namespace

std::optional<EventRecord> parse_event_xml(std::string_view xml_str, const Clock& now) {
    pugi::xml_document doc;
    const pugi::xml_node root = parse_root(doc, xml_str);
    if (!root)
        return std::nullopt;
    const pugi::xml_node system = child_named(root, "System");
    if (!system)
        return std::nullopt;
    const OrderedFields system_map = read_system(system);
    const std::string* event_id = system_map.find("EventID");
    if (event_id == nullptr || event_id->empty())
        return std::nullopt;
    const OrderedFields data_map = read_data(root);

    // Decided before the summary and the field list, since both take the outcome as input.
    const std::string outcome = decide_outcome(*event_id, system_map);
    const std::string* time_created = system_map.find("TimeCreated");
    const std::string time_text = time_created ? *time_created : std::string();
    const std::string* provider = system_map.find("ProviderName");

    const std::string category = category_of(*event_id);

    std::string summary = summary_for(*event_id, provider ? *provider : std::string(), outcome, data_map);
    // The suffix marks a failure that the summary does not already show. File access summaries
    // carry an Outcome piece of their own, and a failed logon is left out by its id.
    if (outcome == "Failure" && summary.find("Outcome") == std::string::npos && *event_id != event_ids::LOGON_FAILED)
        summary += FAILURE_SUFFIX;
    const std::string fields = field_list(system_map, data_map, outcome);

    EventRecord record;
    record.event_id = *event_id;
    record.timestamp = local_timestamp(time_text, now);
    // The event's own time text is kept unchanged, even when it is empty or unreadable, because
    // the ingestor takes its bookmark from this field.
    record.timestamp_iso = time_text;
    record.source = provider ? *provider : std::string("Unknown");
    record.category = category;
    // The summary comes first and the field list after a separator. With no summary the details
    // start directly with the fields.
    record.details = summary.empty() ? fields : summary + std::string(DETAILS_SEPARATOR) + fields;
    record.hash = std::string();
    return record;
}

bool is_event_time(const std::string& time_created) { return event_time(time_created).has_value(); }

std::string build_event_query(const std::vector<int>& event_ids, const std::optional<std::string>& bookmark) {
    std::string ids;
    for (int id : event_ids) {
        if (!ids.empty())
            ids += " or ";
        ids += "EventID=" + std::to_string(id);
    }
    // With the ids 1 and 42 this gives *[System[(EventID=1 or EventID=42)]]. The parentheses keep
    // the "or" list together once a time condition is joined with "and".
    if (!bookmark)
        return "*[System[(" + ids + ")]]";
    // The bookmark sits inside a quoted literal of the query: a quote in it
    // would change the query, so such a value is refused.
    if (bookmark->find_first_of("'\"") != std::string::npos)
        throw EventLogError("bookmark is not an event time: " + *bookmark);
    // The comparison is strict, so the event the bookmark was taken from is not fetched again.
    return "*[System[(" + ids + ") and TimeCreated[@SystemTime>'" + *bookmark + "']]]";
}

}  // namespace ombrel
