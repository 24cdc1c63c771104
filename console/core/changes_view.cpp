/*
 * Builds the text of each pane from two stored JSON lists, a baseline and a snapshot. Both pane
 * functions take the same path: compare_stored either writes why there is nothing to compare,
 * which ends the pane, or returns the difference, and then the pane gets a matching text or the
 * sections from add_differences. read_changes_panes fetches the stored texts and turns an
 * exception from fetching or parsing into the error field.
 */
#include "core/changes_view.h"

#include <exception>

#include "baseline_compare.h"
#include "core/ombrel_utils.h"
#include "ombrel_db.h"
#include "state_keys.h"

namespace ombrel {

namespace {

// An empty text counts as missing, so it gets the "not found" sentence and never reaches the JSON
// parser.
bool absent(const std::optional<std::string>& value) { return !value || value->empty(); }

// A heading with its tag, then "- " or "+ " lines under the listing limit.
void add_section(PaneText& pane, const char* heading, PaneTag tag, const char* marker,
                 const std::vector<std::string>& entries) {
    pane.push_back({std::string(heading) + "\n", tag});
    std::string lines;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Tested before the entry is written, so indexes 0 to 50 are listed: 51 entries appear in
        // full, while 52 give 51 lines and the truncation line.
        if (i == LISTING_LIMIT) {
            lines += "... (truncated)\n";
            break;
        }
        lines += marker + entries[i] + "\n";
    }
    pane.push_back({lines, PaneTag::None});
}

// The texts in which the two panes differ, so one comparison path serves both. The instances fill
// it by position and all four members have one type, so reordering them would swap texts without a
// compile error.
struct PaneWords {
    const char* no_baseline;
    const char* no_snapshot;
    const char* removed;
    const char* added;
};

// The comparison of both stored lists, or the text that says one is missing.
std::optional<ListDifference> compare_stored(PaneText& pane, const PaneWords& words,
                                             const std::optional<std::string>& baseline,
                                             const std::optional<std::string>& snapshot,
                                             std::vector<std::string>& current) {
    // The baseline is tested first: when both lists are missing, the pane names only the baseline.
    if (absent(baseline)) {
        pane.push_back({words.no_baseline, PaneTag::None});
        return std::nullopt;
    }
    if (absent(snapshot)) {
        pane.push_back({words.no_snapshot, PaneTag::None});
        return std::nullopt;
    }
    const auto base = parse_json_list(*baseline);
    // Filled only when both texts are present. hardware_pane lists it when nothing differs;
    // policy_pane has to pass it but does not read it.
    current = parse_json_list(*snapshot);
    return compare_with_baseline(base, current);
}

void add_differences(PaneText& pane, const PaneWords& words, const ListDifference& diff) {
    // Removals come before additions, and a side without entries gets no heading.
    if (!diff.missing.empty())
        add_section(pane, words.removed, PaneTag::Removal, "- ", diff.missing);
    if (!diff.added.empty())
        add_section(pane, words.added, PaneTag::Addition, "+ ", diff.added);
}

}  // namespace

PaneText hardware_pane(const std::optional<std::string>& baseline, const std::optional<std::string>& snapshot) {
    static const PaneWords words{"No baseline found.", "No current snapshot found.", "MISSING:", "NEW:"};
    PaneText pane;
    std::vector<std::string> current;
    const auto diff = compare_stored(pane, words, baseline, snapshot, current);
    if (!diff)
        return pane;
    if (diff->empty()) {
        std::string text = "Hardware matches baseline.\n\n";
        for (std::size_t i = 0; i < current.size(); ++i)
            text += (i ? "\n" : "") + current[i];
        // The limit is applied to the whole text, so the opening sentence and the blank line use
        // up part of it.
        pane.push_back({safe_text(text, MATCHING_LIST_LIMIT), PaneTag::None});
        return pane;
    }
    add_differences(pane, words, *diff);
    return pane;
}

PaneText policy_pane(const std::optional<std::string>& baseline, const std::optional<std::string>& snapshot) {
    static const PaneWords words{"No policy baseline found.", "No current policy snapshot found.",
                                 "REMOVED:", "ADDED:"};
    PaneText pane;
    std::vector<std::string> current;
    const auto diff = compare_stored(pane, words, baseline, snapshot, current);
    if (!diff)
        return pane;
    if (diff->empty()) {
        pane.push_back({"Audit policy matches baseline.", PaneTag::None});
        return pane;
    }
    add_differences(pane, words, *diff);
    return pane;
}

// Adds no separators: one missing entry A and one new entry B on the hardware pane read
// "MISSING:\n- A\nNEW:\n+ B\n".
std::string pane_plain_text(const PaneText& pane) {
    std::string text;
    for (const auto& segment : pane)
        text += segment.text;
    return text;
}

// Only leaves a request in the store; neither baseline is rewritten here.
void request_baseline_update(const std::string& db_path) { set_state(db_path, UPDATE_BASELINE_KEY, "true"); }

ChangesPanes read_changes_panes(const std::string& db_path) {
    ChangesPanes panes;
    // One try covers both panes, in this order: a failure on the hardware side skips the policy
    // side and leaves both none, while a failure on the policy side keeps the hardware pane
    // already built.
    try {
        panes.hardware =
            hardware_pane(get_state(db_path, HARDWARE_BASELINE_KEY), get_state(db_path, HARDWARE_SNAPSHOT_KEY));
        panes.policy = policy_pane(get_state(db_path, POLICY_BASELINE_KEY), get_state(db_path, POLICY_SNAPSHOT_KEY));
    } catch (const std::exception& e) {
        panes.error = e.what();
    }
    return panes;
}

}  // namespace ombrel
