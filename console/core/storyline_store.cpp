#include "storyline_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "ombrel_db.h"

namespace ombrel {

namespace {

nlohmann::json read_array(std::string_view stored) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(stored);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
    }
    if (!value.is_array()) throw std::runtime_error("the stored value is not a JSON array");
    return value;
}

std::optional<std::string> read_value(Connection& c) {
    const auto rows = c.query("SELECT value FROM service_state WHERE key = ?", {std::string(STORYLINE_HIDDEN_FILTERS)});
    if (rows.empty()) return std::nullopt;
    return rows.front().at("value");
}

void write_value(Connection& c, const std::string& value) {
    c.execute("INSERT OR REPLACE INTO service_state (key, value) VALUES (?, ?)",
              {std::string(STORYLINE_HIDDEN_FILTERS), value});
}

}  // namespace

std::unordered_set<std::string> parse_hidden_filters(std::string_view stored) {
    std::unordered_set<std::string> out;
    for (const auto& member : read_array(stored))
        if (member.is_string()) out.insert(member.get<std::string>());
    return out;
}

std::unordered_set<std::string> load_hidden_filters(const std::string& db_path) {
    const auto stored = get_state(db_path, STORYLINE_HIDDEN_FILTERS);
    if (!stored) return {};
    return parse_hidden_filters(*stored);
}

void add_hidden_filter(const std::string& db_path, const std::string& signature) {
    Connection c(db_path);
    c.transaction([&] {
        const auto stored = read_value(c);
        nlohmann::json set = stored ? read_array(*stored) : nlohmann::json::array();
        if (std::find(set.begin(), set.end(), nlohmann::json(signature)) == set.end()) set.push_back(signature);
        write_value(c, set.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
}

void clear_hidden_filters(const std::string& db_path) {
    Connection c(db_path);
    write_value(c, "[]");
}

std::vector<StoryEventText> read_story_events(const std::string& db_path, std::span<const std::int64_t> ids,
                                              std::size_t limit) {
    ids = ids.first(std::min(ids.size(), limit));
    std::vector<StoryEventText> out;
    if (ids.empty()) return out;
    std::string sql = "SELECT id, timestamp, event_id, category, details FROM audit_events WHERE id IN (";
    std::vector<DbValue> params;
    params.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        sql += i == 0 ? "?" : ",?";
        params.emplace_back(ids[i]);
    }
    sql += ")";
    Connection c(db_path);
    std::unordered_map<std::int64_t, StoryEventText> by_id;
    for (auto& row : c.query(sql, params)) {
        auto text = [&](const char* column) { return row.at(column).value_or(std::string()); };
        by_id.emplace(std::stoll(text("id")), StoryEventText{text("timestamp"), text("event_id"), text("category"),
                                                              text("details")});
    }
    out.reserve(ids.size());
    for (const auto id : ids)
        if (const auto it = by_id.find(id); it != by_id.end()) out.push_back(it->second);
    return out;
}

}  // namespace ombrel
