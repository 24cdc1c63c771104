// The rows of the console's event tables, made from stored events: the field
// reading of the details text, the media rule, the user probe, and the cells
// and full texts of the Printing, External Media and Event Review tables.
// Cells are cleaned and cut for display; full texts keep the stored values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_query.h"
#include "event_vocabulary.h"

namespace ombrel {

// A prepared table row: the cells in column order and the popup's text.
struct ReviewRow {
    std::vector<std::string> values;
    std::string full_details;
    bool operator==(const ReviewRow&) const = default;
};

using DetailFields = std::map<std::string, std::string>;

// The field reading: split at every "|", keep the pieces holding ":", key and
// value split at the first ":" and trimmed; a later key replaces an earlier.
DetailFields parse_detail_fields(std::optional<std::string_view> details);

// Whether a device event concerns external storage or optical media: the
// lower-cased Device field, a space and the whole details hold one of
// "usbstor", "cdrom", "dvd", "mass storage" or "esata".
bool is_removable_media_event(const DetailFields& fields, std::optional<std::string_view> details);

// The identifiers of the two tabs' queries.
inline const std::vector<std::string> PRINT_EVENT_IDS = {std::string(event_ids::DOCUMENT_PRINTED)};
inline const std::vector<std::string> MEDIA_EVENT_IDS = {std::string(event_ids::DEVICE_ARRIVAL),
                                                         std::string(event_ids::DEVICE_REMOVAL),
                                                         std::string(event_ids::DEVICE_RECOGNIZED)};

// The user probe: the text after the first "User:" up to the next "|",
// trimmed; "Unknown" when the details hold no "User:".
std::string probe_user(std::optional<std::string_view> details);
// Event "4625", or details holding "Outcome: Failure".
bool is_failure_event(std::optional<std::string_view> event_id, std::optional<std::string_view> details);

// Printing: Timestamp, User, Document, Printer, Action.
ReviewRow print_row(const EventRow& event);
// External Media: Timestamp, Device Name, Instance ID; none when the event
// fails the media rule.
std::optional<ReviewRow> media_row(const EventRow& event);
// Event Review: Timestamp, Event_id, Category, Source, Details.
std::vector<std::string> event_review_cells(const EventRow& event);
std::string event_review_full_text(const EventRow& event);

// The single row a tab shows when its refresh fails.
std::vector<std::string> print_error_cells(const std::string& error);
std::vector<std::string> media_error_cells(const std::string& error);
std::vector<std::string> event_review_error_cells(const std::string& error);

// The popup text of a row without an entry (the error row): one labelled
// line per displayed cell.
std::string text_from_cells(const std::vector<std::string>& labels, const std::vector<std::string>& cells);
inline const std::vector<std::string> PRINT_CELL_LABELS = {
    "Timestamp: ", "User: ", "Document: ", "Printer: ", "Action: "};
inline const std::vector<std::string> MEDIA_CELL_LABELS = {"Timestamp: ", "Device: ", "Instance ID: "};
inline const std::vector<std::string> EVENT_CELL_LABELS = {
    "Timestamp: ", "ID: ", "Category: ", "Source: ", "Details: "};

}  // namespace ombrel
