// The System Changes panes: the stored baselines against the service's
// latest snapshots, compared by the collector's own rule, as lines with the
// removal and addition tags on their headings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

enum class PaneTag { None, Removal, Addition };

// A piece of a pane's text; the text carries its own line breaks.
struct PaneSegment {
    std::string text;
    PaneTag tag = PaneTag::None;
    bool operator==(const PaneSegment&) const = default;
};
using PaneText = std::vector<PaneSegment>;

// Entries listed under one heading at most; more end with "... (truncated)".
inline constexpr std::size_t LISTING_LIMIT = 51;
// The matching device list is cut to this many characters.
inline constexpr std::size_t MATCHING_LIST_LIMIT = 5000;

// The hardware pane from the stored "hardware_baseline" and
// "current_hardware_snapshot" texts (absent or empty: no list). Throws when a
// stored list is not a JSON array of strings.
PaneText hardware_pane(const std::optional<std::string>& baseline, const std::optional<std::string>& snapshot);
// The audit-policy pane from "policy_baseline" and "current_policy_snapshot".
PaneText policy_pane(const std::optional<std::string>& baseline, const std::optional<std::string>& snapshot);

// Both panes as read from the store at once; a pane that could not be read
// or parsed is none, with the error of the first such failure.
struct ChangesPanes {
    std::optional<PaneText> hardware;
    std::optional<PaneText> policy;
    std::optional<std::string> error;
};
ChangesPanes read_changes_panes(const std::string& db_path);

// The pane's whole text, tags left out.
std::string pane_plain_text(const PaneText& pane);

}  // namespace ombrel
