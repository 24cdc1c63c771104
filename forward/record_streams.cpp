/*
 * Reads three kinds of evidence from the store as keyed records, each read resuming after the key
 * it is given. Checkpoints and ledger entries are queried over a read-only connection opened for
 * each call, while events go through helpers that take the database path. The streams keep no
 * position of their own, so the caller must pass the last key it got to move on.
 */
#include "record_streams.h"

#include "ombrel_db.h"

namespace ombrel::forward {
namespace {

bool has_checkpoints(Connection& c) {
    return !c.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'seal_checkpoints'").empty();
}

}  // namespace

std::vector<OutgoingRecord> EventStream::read_after(std::int64_t after, int limit) {
    std::vector<OutgoingRecord> out;
    for (const StoredEvent& e : read_events_after_seq(db_path_, after, static_cast<std::size_t>(limit)))
        out.push_back({e.seq.value_or(0), build_record(e, host_, format_)});
    return out;
}

std::int64_t EventStream::newest() { return last_event_seq(db_path_); }

std::vector<OutgoingRecord> CheckpointStream::read_after(std::int64_t after, int limit) {
    Connection c(db_path_, OpenMode::ReadOnly);
    std::vector<OutgoingRecord> out;
    // A store without the table has no checkpoints to send; querying it anyway would be an SQL
    // error.
    if (!has_checkpoints(c))
        return out;
    Statement st(c.handle(), "SELECT number, line FROM seal_checkpoints WHERE number > ? ORDER BY number LIMIT ?");
    st.bind_all({after, static_cast<std::int64_t>(limit)});
    while (st.step()) {
        const std::int64_t n = st.column_int(0);
        out.push_back({n, build_checkpoint_record(n, st.column_text(1).value_or(""), host_, format_)});
    }
    return out;
}

std::int64_t CheckpointStream::newest() {
    Connection c(db_path_, OpenMode::ReadOnly);
    if (!has_checkpoints(c))
        return 0;
    // MAX over an empty table is still one row, holding NULL, so front() has a row and COALESCE
    // turns it into 0.
    return std::stoll(
        c.query("SELECT COALESCE(MAX(number), 0) AS n FROM seal_checkpoints").front().at("n").value_or("0"));
}

std::vector<OutgoingRecord> LedgerStream::read_after(std::int64_t after, int limit) {
    Connection c(db_path_, OpenMode::ReadOnly);
    std::vector<OutgoingRecord> out;
    for (const auto& [id, entry] : ledger_entries_after(c, after, static_cast<std::size_t>(limit))) {
        // Stops rather than skips: with 4 closed, 5 open and 6 closed, a read after 3 gives only
        // 4, and 6 waits until 5 is closed.
        if (entry.open)
            break;
        out.push_back({id, build_ledger_record(id, entry, host_, format_)});
    }
    return out;
}

// Open entries count here too, so this can be greater than the last key read_after() gives out.
std::int64_t LedgerStream::newest() {
    Connection c(db_path_, OpenMode::ReadOnly);
    if (!has_ledger_table(c))
        return 0;
    return std::stoll(c.query("SELECT COALESCE(MAX(id), 0) AS n FROM coverage_ledger").front().at("n").value_or("0"));
}

}  // namespace ombrel::forward
