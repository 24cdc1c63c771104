/*
 * Keeps a set of hidden signatures as one JSON array in a service_state row, and fetches event
 * texts by id. Loading goes through get_state and parse_hidden_filters, while adding and clearing
 * open their own Connection and share write_value. The array itself must be well formed, but its
 * members need not be strings: loading skips the others, and adding writes them back.
 */
#include "core/storyline_store.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/event_query.h"
#include "ombrel_db.h"

namespace ombrel {

namespace {

// Parse errors of the JSON library are rethrown as std::runtime_error, so callers meet one
// exception type both for broken JSON and for valid JSON of another shape, such as {}.
nlohmann::json read_array(std::string_view stored) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(stored);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
    }
    if (!value.is_array())
        throw std::runtime_error("the stored value is not a JSON array");
    return value;
}

// Reads through the caller's connection, so that in add_hidden_filter the read belongs to the open
// transaction.
std::optional<std::string> read_value(Connection& c) {
    const auto rows =
        c.query("SELECT value FROM service_state WHERE key = ?", {std::string(STORYLINE_HIDDEN_FILTERS_KEY)});
    if (rows.empty())
        return std::nullopt;
    return rows.front().at("value");
}

void write_value(Connection& c, const std::string& value) {
    c.execute("INSERT OR REPLACE INTO service_state (key, value) VALUES (?, ?)",
              {std::string(STORYLINE_HIDDEN_FILTERS_KEY), value});
}

}  // namespace

std::unordered_set<std::string> parse_hidden_filters(std::string_view stored) {
    std::unordered_set<std::string> out;
    for (const auto& member : read_array(stored))
        if (member.is_string())
            out.insert(member.get<std::string>());
    return out;
}

std::unordered_set<std::string> load_hidden_filters(const std::string& db_path) {
    const auto stored = get_state(db_path, STORYLINE_HIDDEN_FILTERS_KEY);
    if (!stored)
        return {};
    return parse_hidden_filters(*stored);
}

void add_hidden_filter(const std::string& db_path, const std::string& signature) {
    Connection c(db_path);
    c.transaction([&] {
        const auto stored = read_value(c);
        // An absent key starts an empty array. If read_array throws, control leaves before
        // write_value and the row is not touched.
        nlohmann::json set = stored ? read_array(*stored) : nlohmann::json::array();
        // The comparison is between JSON values, so the signature "7" does not match a stored
        // number 7 and is added beside it.
        if (std::find(set.begin(), set.end(), nlohmann::json(signature)) == set.end())
            set.push_back(signature);
        // With the replace handler, bytes that are not valid UTF-8 are written as U+FFFD; the
        // default handler would throw here.
        write_value(c, set.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
}

void clear_hidden_filters(const std::string& db_path) {
    Connection c(db_path);
    write_value(c, "[]");
}

std::vector<StoryEventText> read_story_events(const std::string& db_path, std::span<const std::int64_t> ids,
                                              std::size_t limit) {
    // span::first needs a count no larger than the span, hence the minimum: 3 ids with a limit of
    // 10 give 3, 10 ids with a limit of 3 give the first 3.
    ids = ids.first(std::min(ids.size(), limit));
    std::vector<StoryEventText> out;
    out.reserve(ids.size());
    for (auto& row : events_by_id(db_path, std::vector<std::int64_t>(ids.begin(), ids.end())))
        out.push_back(
            {std::move(row.timestamp), row.event_id.value_or(""), row.category.value_or(""), row.details.value_or("")});
    return out;
}

}  // namespace ombrel
