// Sorting many rows by a few keys in memory with little of either: each
// reading thread keeps a column's distinct cells once (a dictionary) and
// each row only the number of its cell there; the distinct values of all
// threads are ranked together (equal values, equal rank), and the rows are
// put in order by those ranks with one stable counting pass per key, from
// the least significant key to the most. Rows with equal keys stay in row
// order, the order the threads read them in, one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel {

// The cells of one column as one thread read them: the distinct cells'
// bytes once, and each row's cell by its code (its place among them).
class CellDictionary {
public:
    // The next row's cell.
    void add(std::string_view cell);
    std::size_t rows() const { return codes_.size(); }
    std::size_t distinct() const { return ends_.size(); }
    std::string_view cell(std::uint32_t code) const;
    std::uint32_t code(std::size_t row) const { return codes_[row]; }
    // The lookup table is needed only while rows are added.
    void finish_adding();
    // Each row's code, taken out (the cells stay).
    std::vector<std::uint32_t> take_codes() { return std::move(codes_); }

private:
    void grow();
    std::uint32_t find_or_add(std::string_view cell, std::size_t hash);

    std::string bytes_;
    std::vector<std::uint32_t> ends_;   // where each distinct cell ends in bytes_
    std::vector<std::size_t> hashes_;   // each distinct cell's hash
    std::vector<std::uint32_t> slots_;  // open addressing: code + 1, 0 free
    std::vector<std::uint32_t> codes_;  // each row's code
};

// The rank of every distinct value of every part among all parts' values:
// rank[p][code]. Equal values share a rank; ranks run from 0 to count - 1,
// ascending, or descending with reverse. The parts are sorted on up to
// threads threads, then merged.
struct ValueRanks {
    std::vector<std::vector<std::uint32_t>> rank;
    std::uint32_t count = 0;
};
ValueRanks rank_values(const std::vector<std::vector<double>>& values, bool reverse, std::size_t threads);
// Text compared as bytes, shorter first on a common prefix.
ValueRanks rank_values(const std::vector<std::vector<std::string_view>>& values, bool reverse, std::size_t threads);

// One key of every row, in row order: its rank among count ranks.
struct RowKey {
    std::vector<std::uint32_t> rank;
    std::uint32_t count = 0;
};

// Each row's rank: the rank of its part's code (codes[p][row]), the parts'
// rows one after the other.
RowKey row_key(const std::vector<const std::vector<std::uint32_t>*>& codes, const ValueRanks& ranks);

// The rows (0 .. n - 1) ordered by the keys, the most significant first;
// equal keys keep row order. Every key has a rank for each of the n rows.
std::vector<std::uint32_t> order_by_keys(const std::vector<RowKey>& keys, std::size_t n);

// Rows named by their place in an order shown (0 .. rank.size() - 1), each
// with its rank of one key, or NO_RANK for a place left out: the places that
// have a rank, ordered by it and, among equal ranks, by place. This is the
// stable sort by that key over the order shown, in one counting pass.
inline constexpr std::uint32_t NO_RANK = UINT32_MAX;
std::vector<std::uint32_t> order_places_by_rank(const std::vector<std::uint32_t>& rank, std::uint32_t count);

// Runs fn(0) .. fn(count - 1) on up to threads threads (the caller's among
// them), each taking the next call when it is free; after a failure no new
// call starts, and the first failure is rethrown once every thread is done.
void run_side_by_side(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& fn);

}  // namespace ombrel
