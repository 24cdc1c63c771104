/*
 * Compares two string lists and turns such a list into JSON text and back. The comparison looks
 * entries up in hash sets but walks the vectors, so its results keep the input order. Reading
 * refuses anything other than an array of strings.
 */
#include "baseline_compare.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

namespace ombrel {

ListDifference compare_with_baseline(const std::vector<std::string>& baseline,
                                     const std::vector<std::string>& inventory) {
    const std::unordered_set<std::string> in_baseline(baseline.begin(), baseline.end());
    const std::unordered_set<std::string> in_inventory(inventory.begin(), inventory.end());
    ListDifference diff;
    std::unordered_set<std::string> named;
    // Baseline a, b, b, c against inventory c, d gives missing a, b: the second b is already in
    // named.
    for (const auto& entry : baseline)
        if (!in_inventory.count(entry) && named.insert(entry).second)
            diff.missing.push_back(entry);
    named.clear();
    for (const auto& entry : inventory)
        if (!in_baseline.count(entry) && named.insert(entry).second)
            diff.added.push_back(entry);
    return diff;
}

std::string to_json_list(const std::vector<std::string>& entries) {
    // Invalid UTF-8 would make a strict dump throw; here it is written as U+FFFD, so such an entry
    // does not read back byte for byte.
    return nlohmann::json(entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> parse_json_list(const std::string& text) {
    const nlohmann::json parsed = nlohmann::json::parse(text);
    if (!parsed.is_array())
        throw std::runtime_error("stored list is not a JSON array");
    std::vector<std::string> entries;
    entries.reserve(parsed.size());
    for (const auto& item : parsed) {
        if (!item.is_string())
            throw std::runtime_error("stored list holds a value that is not a string");
        entries.push_back(item.get<std::string>());
    }
    return entries;
}

}  // namespace ombrel
