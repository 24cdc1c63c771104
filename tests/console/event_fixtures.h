// Small helpers of the event-table tests: a stored event, a row's cells.
#pragma once

#include <optional>
#include <string>

#include "event_record.h"
#include "models/table_model.h"

namespace ombrel::test {

// Builds events from plain strings and reads table rows back as lists of texts, so that a test can
// compare a whole row at once.
inline EventRecord stored_event(std::string id, std::string stamp, std::optional<std::string> details,
                                std::string category = "Cat", std::string source = "LinuxAudit") {
    EventRecord r;
    r.event_id = std::move(id);
    r.timestamp = std::move(stamp);
    r.source = std::move(source);
    r.category = std::move(category);
    r.details = std::move(details);
    r.hash = "";
    return r;
}

inline QStringList cells_of(const TableModel& m, int row) {
    QStringList out;
    // The width comes from the model. With the lazy model, wait for the row's page first.
    for (int c = 0; c < m.columnCount(); ++c)
        out << m.cell(row, c);
    return out;
}

}  // namespace ombrel::test
