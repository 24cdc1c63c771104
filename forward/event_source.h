// Reads the stored events after a cursor, in seq order, read-only. The key
// is the store's contiguous seq where the store has one, else the row id,
// which the engine hands out in order and never reuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forward_record.h"

namespace ombrel::forward {

class EventSource {
public:
    explicit EventSource(std::string db_path) : db_path_(std::move(db_path)) {}

    // At most `limit` events whose key is greater than `after`, in key order.
    std::vector<StoredEvent> read_after(std::int64_t after, int limit);
    // The greatest key stored (0 when the store is empty).
    std::int64_t newest();
    // The local time of the first event after `after`, empty when none.
    std::string first_time_after(std::int64_t after);

private:
    void learn_columns();
    std::string db_path_;
    bool known_ = false;
    std::string key_ = "id";
    bool has_leaf_ = false;
};

}  // namespace ombrel::forward
