// Sorted runs of rows merged into one order without going back to the store.
// Each run is a statement sorted by its own connection on a thread of its
// own; that thread copies its rows out in chunks of compact keys (the ids, the
// numeric keys side by side, the text keys' bytes in one buffer) and hands
// them over through a small bounded queue. The merge then compares keys in
// memory only: it takes a run's lock once per chunk, never per row, and the
// runs' statements step in parallel with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel_db.h"

namespace ombrel {

// The keys of a sorted run, in order of significance: numeric (compared as
// numbers) or text (compared as bytes, shorter first on a common prefix),
// each ascending or reversed.
struct KeyLayout {
    struct Key {
        bool numeric = false;
        bool reverse = false;
    };
    std::vector<Key> keys;
};

// Consecutive rows of one run with their keys.
class KeyChunk {
public:
    explicit KeyChunk(const KeyLayout& layout);

    // A row: its id, then its keys in the layout's order.
    void add_row(std::int64_t id) { ids_.push_back(id); }
    void add_number(double value) { numbers_.push_back(value); }
    void add_text(std::string_view bytes);

    std::size_t rows() const { return ids_.size(); }
    std::int64_t id(std::size_t row) const { return ids_[row]; }
    // Key k of a row against key k of another chunk's row: <0, 0 or >0.
    int compare(std::size_t row, std::size_t k, const KeyChunk& other, std::size_t other_row) const;

private:
    std::string_view text(std::size_t row, std::size_t slot) const;

    const KeyLayout* layout_;
    std::vector<std::size_t> slot_;  // a key's place among the numbers or the texts
    std::size_t per_row_numbers_ = 0;
    std::size_t per_row_texts_ = 0;
    std::vector<std::int64_t> ids_;
    std::vector<double> numbers_;
    std::vector<std::uint32_t> text_ends_;
    std::string text_bytes_;
};

// One run's chunks on their way from its thread to the merge.
class RunQueue {
public:
    explicit RunQueue(std::size_t capacity = 3) : capacity_(capacity) {}

    // Waits for room; false when the merge no longer wants chunks.
    bool push(KeyChunk chunk);
    // The run is complete, or failed with error.
    void finish(std::exception_ptr error = nullptr);
    // The next chunk; nullopt at the end. Rethrows the run's failure.
    std::optional<KeyChunk> pop();
    // The merge gives up: waiting and later pushes return false.
    void abandon();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<KeyChunk> chunks_;
    std::size_t capacity_;
    bool finished_ = false;
    bool abandoned_ = false;
    std::exception_ptr error_;
};

// Steps a sorted statement (column 0 the id, then the layout's keys) to its
// end and pushes its rows in chunks of chunk_rows. Returns early when the
// queue is abandoned. Does not finish the queue.
void copy_sorted_run(Statement& sorted, const KeyLayout& layout, std::size_t chunk_rows, RunQueue& queue,
                     const std::stop_token& stop);

// Merges the runs, smallest key first; equal keys come in run order. Hands
// the ids to on_ids in pieces of about piece rows. Throws a run's failure,
// or QueryCancelled when stop is requested; abandons every queue on the
// way out.
void merge_sorted_runs(std::vector<std::unique_ptr<RunQueue>>& runs, const KeyLayout& layout, std::size_t piece,
                       const std::function<void(std::vector<std::int64_t>& ids)>& on_ids,
                       const std::stop_token& stop = {});

}  // namespace ombrel
