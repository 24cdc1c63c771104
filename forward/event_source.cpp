/*
 * Pages through the audit_events table by an increasing key, opening a read-only connection for
 * each query. Each public method first calls learn_columns, which settles the key column and
 * whether leaf exists, because the SQL text is built from both. The answer is kept for the
 * object's life, so columns added later go unnoticed.
 */
#include "event_source.h"

#include "ombrel_db.h"

namespace ombrel::forward {

void EventSource::learn_columns() {
    if (known_) return;
    Connection c(db_path_, OpenMode::ReadOnly);
    bool has_seq = false;
    for (const Row& r : c.query("PRAGMA table_info(audit_events)")) {
        const std::string name = r.at("name").value_or("");
        has_seq = has_seq || name == "seq";
        has_leaf_ = has_leaf_ || name == "leaf";
    }
    key_ = has_seq ? "seq" : "id";
    // Set last, so that an exception from the query leaves the columns to be learned again on the
    // next call.
    known_ = true;
}

std::vector<StoredEvent> EventSource::read_after(std::int64_t after, int limit) {
    learn_columns();
    Connection c(db_path_, OpenMode::ReadOnly);
    // A column name cannot be bound as a parameter, so key_ is joined into the text; it is only
    // ever "seq" or "id". The optional leaf comes last to keep the indexes 0 to 5 the same either
    // way.
    const std::string sql = "SELECT " + key_ + " AS k, event_id, timestamp, source, category, details" +
                            (has_leaf_ ? ", leaf" : "") + " FROM audit_events WHERE " + key_ + " > ? ORDER BY " +
                            key_ + " LIMIT ?";
    Statement st(c.handle(), sql);
    st.bind(1, after);
    st.bind(2, static_cast<std::int64_t>(limit));
    std::vector<StoredEvent> out;
    while (st.step()) {
        StoredEvent e;
        e.seq = st.column_int(0);
        e.event_id = st.column_text(1).value_or("");
        e.timestamp = st.column_text(2).value_or("");
        e.source = st.column_text(3).value_or("");
        e.category = st.column_text(4).value_or("");
        e.details = st.column_text(5).value_or("");
        if (has_leaf_) e.leaf = st.column_text(6);
        out.push_back(std::move(e));
    }
    return out;
}

std::int64_t EventSource::newest() {
    learn_columns();
    Connection c(db_path_, OpenMode::ReadOnly);
    // An aggregate without GROUP BY returns one row even for an empty table, which is why front()
    // needs no check.
    const auto rows = c.query("SELECT COALESCE(MAX(" + key_ + "), 0) AS n FROM audit_events");
    return std::stoll(rows.front().at("n").value_or("0"));
}

std::string EventSource::first_time_after(std::int64_t after) {
    learn_columns();
    Connection c(db_path_, OpenMode::ReadOnly);
    const auto rows = c.query("SELECT timestamp FROM audit_events WHERE " + key_ + " > ? ORDER BY " + key_ +
                                  " LIMIT 1",
                              {after});
    return rows.empty() ? "" : rows.front().at("timestamp").value_or("");
}

}  // namespace ombrel::forward
