// What the storyline keeps in the store: the hidden signatures under
// STORYLINE_HIDDEN_FILTERS_KEY (a JSON array of strings), and the texts of the
// events an opened item merged, read again by their row ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/storyline.h"
#include "state_keys.h"

namespace ombrel {

// The string members of a stored array. Throws std::runtime_error for a
// value that is not a JSON array.
std::unordered_set<std::string> parse_hidden_filters(std::string_view stored);

// The stored set; empty when the key is absent. Throws DbError when the store
// cannot be read and std::runtime_error when the value does not read.
std::unordered_set<std::string> load_hidden_filters(const std::string& db_path);

// Adds one signature to the stored set: the read, the addition and the write
// are one IMMEDIATE transaction, so a hide made meanwhile by another console
// is kept. A stored value that does not read fails the call and stays as it
// is. Every other member of the stored array is kept.
void add_hidden_filter(const std::string& db_path, const std::string& signature);

// Stores "[]".
void clear_hidden_filters(const std::string& db_path);

// The rows of the given ids (at most limit of them, from the front), in the
// order of the ids; an id no longer stored is left out.
std::vector<StoryEventText> read_story_events(const std::string& db_path, std::span<const std::int64_t> ids,
                                              std::size_t limit);

}  // namespace ombrel
