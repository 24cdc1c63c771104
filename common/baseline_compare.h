// The one comparison of a baseline list with an inventory, used by the
// collector's baseline checks and by the console's System Changes tab, and
// the JSON form both programs store the lists in.
#pragma once

#include <string>
#include <vector>

namespace ombrel {

// What separates an inventory from its baseline: entries of the baseline
// that the inventory lacks (in the baseline's order) and entries of the
// inventory that the baseline lacks (in the inventory's order). Entries are
// exact, case-sensitive strings; each is named once, however often it repeats.
struct ListDifference {
    std::vector<std::string> missing;
    std::vector<std::string> added;
    bool empty() const { return missing.empty() && added.empty(); }
};
ListDifference compare_with_baseline(const std::vector<std::string>& baseline,
                                     const std::vector<std::string>& inventory);

// A JSON array of strings, and back. The reader throws std::runtime_error
// (or a JSON error) when the text is not an array of strings.
std::string to_json_list(const std::vector<std::string>& entries);
std::vector<std::string> parse_json_list(const std::string& text);

}  // namespace ombrel
