// The normalised security event that both ingestors hand to the store, and the
// pieces of its details text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_util.h"

namespace ombrel {

// Every field is text. A field left unset is stored as NULL; hash is always
// the empty text; timestamp_iso is never stored (the Windows channel bookmark).
struct EventRecord {
    std::optional<std::string> event_id;       // decimal, no leading zeros: "4624"
    std::optional<std::string> timestamp;      // local "%Y-%m-%d %H:%M:%S"
    std::optional<std::string> timestamp_iso;  // ISO 8601, not stored
    std::optional<std::string> source;
    std::optional<std::string> category;
    std::optional<std::string> details;
    std::optional<std::string> hash = std::string();

    bool operator==(const EventRecord&) const = default;
};

// Details pieces are joined by " | "; a key and its value by ": ".
inline constexpr std::string_view DETAILS_SEPARATOR = " | ";
inline constexpr std::string_view FAILURE_SUFFIX = " | Outcome: Failure";

inline std::string detail_piece(std::string_view key, std::string_view value) {
    std::string out;
    out.reserve(key.size() + 2 + value.size());
    out.append(key).append(": ").append(value);
    return out;
}

inline std::string join_details(const std::vector<std::string>& pieces) { return join(pieces, DETAILS_SEPARATOR); }

}  // namespace ombrel
