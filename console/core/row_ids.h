// A list of row ids held compactly: four bytes an id while every id lies
// within ±2^31 of the first one (the store's ids of a scope do), eight bytes
// an id otherwise, in blocks that never move. The console keeps millions of
// them (a table's listing, the storyline's merged events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/chunked_array.h"

namespace ombrel {

class RowIds {
public:
    RowIds() = default;
    explicit RowIds(std::span<const std::int64_t> ids) { append(ids); }

    std::size_t size() const { return wide_ ? wide_ids_.size() : narrow_.size(); }
    bool empty() const { return size() == 0; }
    std::int64_t operator[](std::size_t i) const {
        return wide_ ? wide_ids_[i] : base_ + static_cast<std::int64_t>(narrow_[i]);
    }

    void push_back(std::int64_t id);
    void append(std::span<const std::int64_t> ids);
    void append(const RowIds& other, std::size_t first, std::size_t count);
    void reserve(std::size_t n);
    void clear();
    // Gives the spare capacity back.
    void shrink_to_fit();
    // count ids from first, as plain ids.
    std::vector<std::int64_t> slice(std::size_t first, std::size_t count) const;
    std::vector<std::int64_t> to_vector() const { return slice(0, size()); }
    // Bytes held, capacity included.
    std::size_t bytes() const;

private:
    void widen();

    std::int64_t base_ = 0;
    bool wide_ = false;
    ChunkedArray<std::int32_t> narrow_;
    ChunkedArray<std::int64_t> wide_ids_;
};

}  // namespace ombrel
