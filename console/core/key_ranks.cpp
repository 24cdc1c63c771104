/*
 * Turns columns of cells into a row order without comparing whole rows. A CellDictionary gives
 * each row a small code for its cell; once adding is finished, the distinct values of all parts go
 * to rank_values, which merges them into one common ranking. row_key then swaps each row's code
 * for its rank, and order_by_keys sorts the rows by these numbers alone. Parts keep the same index
 * throughout, since a code means something only within its own part. run_side_by_side spreads the
 * sorting of the parts over threads.
 */
#include "core/key_ranks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>

namespace ombrel {

// ---- CellDictionary ----

std::string_view CellDictionary::cell(std::uint32_t code) const {
    // A cell begins where the one before it ends: after "ab" and "c", ends_ is {2, 3} and code 1
    // covers byte 2 alone. The view points into bytes_, so a later add or finish_adding can leave
    // it dangling.
    const std::size_t begin = code == 0 ? 0 : ends_[code - 1];
    return std::string_view(bytes_).substr(begin, ends_[code] - begin);
}

void CellDictionary::add(std::string_view cell) {
    // Counts the coming cell as if it were new, so at least half the slots stay free and the
    // search in find_or_add must meet a free one. With 64 slots, the add after the 32nd distinct
    // cell grows the table, as 2 * 33 is more than 64.
    if (slots_.size() < 2 * (ends_.size() + 1))
        grow();
    codes_.push_back(find_or_add(cell, std::hash<std::string_view>{}(cell)));
}

std::uint32_t CellDictionary::find_or_add(std::string_view cell, std::size_t hash) {
    // The mask stands in for a modulo and works only because the slot count is a power of two: 64,
    // then doubled.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0) {
            // A new cell's code is the number of distinct cells so far. bytes_ must be extended
            // before its size is stored as the cell's end.
            const auto code = static_cast<std::uint32_t>(ends_.size());
            bytes_.append(cell);
            ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
            hashes_.push_back(hash);
            slots_[at] = code + 1;
            return code;
        }
        // The stored hash is compared first, so bytes are read only for a likely match; the bytes
        // decide, as different cells can share a hash.
        if (hashes_[slot - 1] == hash && this->cell(slot - 1) == cell)
            return slot - 1;
    }
}

void CellDictionary::grow() {
    // Twice the room, at most half full: the codes placed again by their hashes.
    slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t code = 0; code < hashes_.size(); ++code) {
        // The cells placed here are already distinct, so a free slot is all that is sought and no
        // bytes are compared.
        std::size_t at = hashes_[code] & mask;
        while (slots_[at] != 0)
            at = (at + 1) & mask;
        slots_[at] = code + 1;
    }
}

// Frees what only adding needs. No add may follow, because grow rebuilds the table from hashes_,
// which are gone.
void CellDictionary::finish_adding() {
    std::vector<std::uint32_t>().swap(slots_);
    std::vector<std::size_t>().swap(hashes_);
    bytes_.shrink_to_fit();
}

// ---- ranks ----

namespace {

// Sorts each part alone, then merges them so that equal values of different parts meet. Parts {b,
// a} and {a, c} give ranks {1, 0} and {0, 2} with count 3; with reverse, {1, 2} and {2, 0}.
template <typename Value>
ValueRanks rank_sorted(const std::vector<std::vector<Value>>& values, bool reverse, std::size_t threads) {
    const std::size_t parts = values.size();
    // Each part's codes in order of their values, side by side.
    std::vector<std::vector<std::uint32_t>> order(parts);
    // Each call writes only its own order[p], so the threads need no lock.
    run_side_by_side(parts, threads, [&](std::size_t p) {
        order[p].resize(values[p].size());
        std::iota(order[p].begin(), order[p].end(), 0U);
        std::sort(order[p].begin(), order[p].end(),
                  [&v = values[p]](std::uint32_t a, std::uint32_t b) { return v[a] < v[b]; });
    });
    ValueRanks out;
    out.rank.resize(parts);
    for (std::size_t p = 0; p < parts; ++p)
        out.rank[p].resize(values[p].size());
    // The parts' orders merged through a heap of their heads: the smallest
    // next, a new rank when it is greater than the value ranked last.
    std::vector<std::size_t> head(parts, 0);
    auto value_at = [&](std::size_t p) -> const Value& { return values[p][order[p][head[p]]]; };
    // The standard heap keeps its greatest element on top, so the comparison is turned round to
    // bring up the smallest head.
    auto later = [&](std::size_t a, std::size_t b) { return value_at(b) < value_at(a); };
    std::vector<std::size_t> heap;
    for (std::size_t p = 0; p < parts; ++p)
        if (!order[p].empty())
            heap.push_back(p);
    std::make_heap(heap.begin(), heap.end(), later);
    const Value* last = nullptr;
    std::uint32_t next = 0;
    while (!heap.empty()) {
        // The comparison reads head, so a part's head may move only while the part stands at the
        // back, outside the heap. It is pushed again with its next value, or dropped when it has
        // none left.
        std::pop_heap(heap.begin(), heap.end(), later);
        const std::size_t p = heap.back();
        const std::uint32_t code = order[p][head[p]];
        const Value& value = values[p][code];
        if (last == nullptr || *last < value)
            ++next;
        last = &value;
        out.rank[p][code] = next - 1;
        if (++head[p] < order[p].size()) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
    out.count = next;
    // Mirrors the ranks instead of the rows: equal values still share a rank, so their rows stay
    // in row order in a descending sort too.
    if (reverse)
        for (auto& ranks : out.rank)
            for (auto& r : ranks)
                r = next - 1 - r;
    return out;
}

}  // namespace

// The values must hold no NaN, since the sort and the merge both rely on < being a proper
// ordering.
ValueRanks rank_values(const std::vector<std::vector<double>>& values, bool reverse, std::size_t threads) {
    return rank_sorted(values, reverse, threads);
}

ValueRanks rank_values(const std::vector<std::vector<std::string_view>>& values, bool reverse, std::size_t threads) {
    return rank_sorted(values, reverse, threads);
}

RowKey row_key(const std::vector<const std::vector<std::uint32_t>*>& codes, const ValueRanks& ranks) {
    RowKey key;
    key.count = ranks.count;
    std::size_t n = 0;
    for (const auto* part : codes)
        n += part->size();
    key.rank.reserve(n);
    for (std::size_t p = 0; p < codes.size(); ++p)
        for (const std::uint32_t code : *codes[p])
            key.rank.push_back(ranks.rank[p][code]);
    return key;
}

std::vector<std::uint32_t> order_by_keys(const std::vector<RowKey>& keys, std::size_t n) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0U);
    std::vector<std::uint32_t> moved(n);
    std::vector<std::uint32_t> start;
    // A stable pass per key, the least significant first: each pass keeps
    // the order of the passes before among rows of equal rank.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        // One element more than there are ranks: counting rank r at r + 1 makes the running sum at
        // r the first place of that rank. Ranks {1, 0, 1} give {0, 1, 2}, then {0, 1, 3}, and the
        // rows come out as 1, 0, 2.
        start.assign(static_cast<std::size_t>(key->count) + 1, 0);
        for (const std::uint32_t row : order)
            ++start[key->rank[row] + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        for (const std::uint32_t row : order)
            moved[start[key->rank[row]]++] = row;
        order.swap(moved);
    }
    return order;
}

std::vector<std::uint32_t> order_places_by_rank(const std::vector<std::uint32_t>& rank, std::uint32_t count) {
    std::vector<std::uint32_t> start(static_cast<std::size_t>(count) + 1, 0);
    for (const std::uint32_t r : rank)
        if (r != NO_RANK)
            ++start[static_cast<std::size_t>(r) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    // The last sum is the number of places that have a rank, so those left out take no room. Ranks
    // {1, NO_RANK, 0, 1} with count 2 give the places {2, 0, 3}.
    std::vector<std::uint32_t> order(start.back());
    for (std::size_t place = 0; place < rank.size(); ++place)
        if (rank[place] != NO_RANK)
            order[start[rank[place]]++] = static_cast<std::uint32_t>(place);
    return order;
}

void run_side_by_side(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& fn) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr first_error;
    auto work = [&] {
        // The shared counter hands out each index once. A failure stops further calls, but those
        // already running on other threads finish.
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!first_error)
                    first_error = std::current_exception();
                failed = true;
            }
        }
    };
    {
        // The block's end joins the threads, which use the locals above by reference; only after
        // that can first_error be read without the lock. With 4 threads and 2 calls, one thread is
        // started beside the caller.
        std::vector<std::jthread> others;
        for (std::size_t t = 1; t < std::min(threads, count); ++t)
            others.emplace_back(work);
        work();
    }
    if (first_error)
        std::rethrow_exception(first_error);
}

}  // namespace ombrel
