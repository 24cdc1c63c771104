/*
 * Turns stored events into table cells and into the full text behind a row. The print and media
 * rows first split the details into named fields with parse_detail_fields, while the event review
 * uses the columns as they are. Cells are shortened for the table, whereas the full texts are
 * built from the uncut values. The error functions return rows as wide as the normal ones.
 */
#include "core/event_rows.h"

#include "text_util.h"

namespace ombrel {

namespace {

constexpr std::size_t CELL_LIMIT = 100;
constexpr std::size_t SHORT_CELL_LIMIT = 50;

// Nullopt means the key is absent; a key with nothing after its colon returns an empty string, so
// a caller's value_or default does not replace it.
std::optional<std::string> field(const DetailFields& fields, const char* key) {
    const auto it = fields.find(key);
    if (it == fields.end())
        return std::nullopt;
    return it->second;
}

// The view points into the optional's string, so it must not outlive it.
std::string_view view_of(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

}  // namespace

// Splits at each bar, then at the first colon of a piece: "User: ann | Doc: a:b.txt" gives User
// "ann" and Doc "a:b.txt". A piece without a colon is dropped, and a repeated key keeps its last
// value.
DetailFields parse_detail_fields(std::optional<std::string_view> details) {
    DetailFields fields;
    if (!details || details->empty())
        return fields;
    std::string_view rest = *details;
    for (;;) {
        const auto bar = rest.find('|');
        const std::string_view piece = rest.substr(0, bar);
        if (const auto colon = piece.find(':'); colon != std::string_view::npos)
            fields[trim(piece.substr(0, colon))] = trim(piece.substr(colon + 1));
        // Leaves before the step below: npos + 1 wraps to 0, which would remove nothing and repeat
        // the last piece forever.
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    return fields;
}

bool is_removable_media_event(const DetailFields& fields, std::optional<std::string_view> details) {
    // ASCII lower case is exact here: no other character lower-cases into
    // the letters of these words except the Kelvin sign and the dotted
    // capital I, whose letters (k, i) none of them holds.
    const std::string text =
        to_lower_ascii(field(fields, "Device").value_or("") + " " + std::string(details.value_or("")));
    // A word counts wherever it stands in the raw details, whatever field it belongs to.
    for (const char* word : {"usbstor", "cdrom", "dvd", "mass storage", "esata"})
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

// Searches the raw text rather than the parsed fields, so "Logon by User: ann | Host: b" gives
// "ann", although the parser would file that piece under "Logon by User". A marker with nothing
// after it gives an empty name, not "Unknown".
std::string probe_user(std::optional<std::string_view> details) {
    if (!details)
        return "Unknown";
    const auto at = details->find("User:");
    if (at == std::string_view::npos)
        return "Unknown";
    const std::string_view rest = details->substr(at + 5);
    return trim(rest.substr(0, rest.find('|')));
}

// The phrase must match in case and spacing. An event without an identifier can still count
// through its details.
bool is_failure_event(std::optional<std::string_view> event_id, std::optional<std::string_view> details) {
    return event_id == event_ids::LOGON_FAILED ||
           (details && details->find("Outcome: Failure") != std::string_view::npos);
}

ReviewRow print_row(const EventRow& event) {
    const DetailFields f = parse_detail_fields(event.details);
    const std::string user = field(f, "User").value_or("");
    const std::string doc = field(f, "Doc").value_or("");
    const std::string printer = field(f, "Printer").value_or("");
    const std::string action = field(f, "Action").value_or("");
    ReviewRow row;
    // These five values keep the column order that print_error_cells also has to fill.
    row.values = {event.timestamp, safe_text(user, CELL_LIMIT), safe_text(doc, CELL_LIMIT),
                  safe_text(printer, CELL_LIMIT), action};
    row.full_details = "Timestamp: " + event.timestamp + "\nUser: " + user + "\nDocument: " + doc +
                       "\nPrinter: " + printer + "\nAction: " + action + "\n\nRaw Details:\n" +
                       std::string(view_of(event.details));
    return row;
}

std::optional<ReviewRow> media_row(const EventRow& event) {
    const DetailFields f = parse_detail_fields(event.details);
    if (!is_removable_media_event(f, event.details))
        return std::nullopt;
    // The event may have qualified by its raw text alone: details of "Path: USBSTOR" have no
    // Device field, so both device and instance read "Unknown".
    const std::string device = field(f, "Device").value_or("Unknown");
    std::string instance = "Unknown";
    // The first key present wins, even with an empty value; the device name stands in only when
    // neither spelling of the instance key is there.
    for (const char* key : {"InstanceID", "InstanceId", "Device"}) {
        if (const auto v = field(f, key)) {
            instance = *v;
            break;
        }
    }
    ReviewRow row;
    row.values = {event.timestamp, safe_text(device, CELL_LIMIT), safe_text(instance, CELL_LIMIT)};
    row.full_details = "Timestamp: " + event.timestamp + "\nDevice: " + device + "\nInstance ID: " + instance +
                       "\n\nRaw Details:\n" + std::string(view_of(event.details));
    return row;
}

std::vector<std::string> event_review_cells(const EventRow& event) {
    return {event.timestamp, event.event_id.value_or(""), safe_text(event.category, SHORT_CELL_LIMIT),
            safe_text(event.source, SHORT_CELL_LIMIT), safe_text(event.details, CELL_LIMIT)};
}

std::string event_review_full_text(const EventRow& event) {
    return "Timestamp: " + event.timestamp + "\nID: " + std::string(view_of(event.event_id)) +
           "\nCategory: " + std::string(view_of(event.category)) + "\nSource: " + std::string(view_of(event.source)) +
           "\n\nDetails:\n" + std::string(view_of(event.details));
}

std::vector<std::string> print_error_cells(const std::string& error) {
    return {"Error loading data", error, "", "", ""};
}

std::vector<std::string> media_error_cells(const std::string& error) { return {"Error loading data", error, ""}; }

// The error goes in the last cell, where a normal row has its details.
std::vector<std::string> event_review_error_cells(const std::string& error) {
    return {"Error loading data", "", "", "", error};
}

// The labels set the number of lines: a label without a cell stands alone, and surplus cells are
// left out. Nothing is put between label and cell, so a label brings its own colon and space.
std::string text_from_cells(const std::vector<std::string>& labels, const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += labels[i] + (i < cells.size() ? cells[i] : std::string());
    }
    return out;
}

}  // namespace ombrel
