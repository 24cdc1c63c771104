/*
 * Merges runs that arrive already sorted by one shared layout. On a run's thread copy_sorted_run
 * packs rows into chunks and pushes them to that run's RunQueue; merge_sorted_runs pops them
 * through one Cursor per run and takes the smallest row each time. A queue's mutex guards its
 * chunks and its end flags. The producing side must call finish after copying, or the merge waits
 * forever on a drained queue.
 */
#include "core/sorted_runs.h"

#include <algorithm>
#include <cstring>

#include "core/event_query.h"

namespace ombrel {

// Numbers and texts are counted apart: keys numeric, text, numeric get slots 0, 0, 1, with two
// numbers and one text per row. The layout is kept by pointer and must outlive the chunk.
KeyChunk::KeyChunk(const KeyLayout& layout) : layout_(&layout) {
    for (const auto& key : layout.keys)
        slot_.push_back(key.numeric ? per_row_numbers_++ : per_row_texts_++);
}

void KeyChunk::add_text(std::string_view bytes) {
    text_bytes_.append(bytes);
    text_ends_.push_back(static_cast<std::uint32_t>(text_bytes_.size()));
}

std::string_view KeyChunk::text(std::size_t row, std::size_t slot) const {
    // Texts lie end to end and only their ends are stored: with one text per row, "ab" then "c"
    // give ends 2 and 3, so row 1 begins at 2 and is one byte long.
    const std::size_t k = row * per_row_texts_ + slot;
    const std::size_t begin = k == 0 ? 0 : text_ends_[k - 1];
    return std::string_view(text_bytes_).substr(begin, text_ends_[k] - begin);
}

// Always gives the ascending result; the merge applies a key's reverse flag.
int KeyChunk::compare(std::size_t row, std::size_t k, const KeyChunk& other, std::size_t other_row) const {
    const std::size_t slot = slot_[k];
    if (layout_->keys[k].numeric) {
        const double a = numbers_[row * per_row_numbers_ + slot];
        const double b = other.numbers_[other_row * per_row_numbers_ + slot];
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    const std::string_view a = text(row, slot), b = other.text(other_row, slot);
    const std::size_t common = std::min(a.size(), b.size());
    const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : (b.size() < a.size() ? 1 : 0);
}

bool RunQueue::push(KeyChunk chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || chunks_.size() < capacity_; });
    if (abandoned_)
        return false;
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
}

void RunQueue::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = std::move(error);
    changed_.notify_all();
}

std::optional<KeyChunk> RunQueue::pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || !chunks_.empty(); });
    // A failed run fails the merge at once, whatever it handed over before.
    if (error_)
        std::rethrow_exception(error_);
    // Chunks pushed before finish are still handed out; nullopt comes only once the queue is
    // empty.
    if (chunks_.empty())
        return std::nullopt;
    KeyChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    changed_.notify_all();
    return chunk;
}

void RunQueue::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    chunks_.clear();
    // Wakes a producer waiting for room, so that its push returns false.
    changed_.notify_all();
}

void copy_sorted_run(Statement& sorted, const KeyLayout& layout, std::size_t chunk_rows, RunQueue& queue,
                     const std::stop_token& stop) {
    chunk_rows = std::max<std::size_t>(chunk_rows, 1);
    KeyChunk chunk(layout);
    while (sorted.step()) {
        chunk.add_row(sorted.column_int(0));
        for (std::size_t k = 0; k < layout.keys.size(); ++k) {
            const int column = static_cast<int>(k) + 1;
            if (layout.keys[k].numeric) {
                chunk.add_number(sorted.column_double(column));
            } else {
                chunk.add_text(sorted.column_bytes(column));
            }
        }
        if (chunk.rows() >= chunk_rows) {
            // A stop is noticed once per full chunk, not per row.
            throw_if_stopped(stop);
            if (!queue.push(std::move(chunk)))
                return;
            chunk = KeyChunk(layout);
        }
    }
    if (chunk.rows() > 0)
        queue.push(std::move(chunk));
}

namespace {

// Where the merge stands in one run: its current chunk and row.
struct Cursor {
    RunQueue* queue = nullptr;
    std::optional<KeyChunk> chunk;
    std::size_t row = 0;

    bool advance() {
        // The first call finds no chunk yet and goes straight to the queue.
        if (chunk && ++row < chunk->rows())
            return true;
        do {
            chunk = queue->pop();
            row = 0;
        } while (chunk && chunk->rows() == 0);
        return chunk.has_value();
    }
};

}  // namespace

void merge_sorted_runs(std::vector<std::unique_ptr<RunQueue>>& runs, const KeyLayout& layout, std::size_t piece,
                       const std::function<void(std::vector<std::int64_t>&)>& on_ids, const std::stop_token& stop) {
    // A destructor, so that the queues are abandoned also when a run, on_ids or the stop check
    // throws; otherwise a producer could stay blocked on a full queue.
    struct Abandon {
        std::vector<std::unique_ptr<RunQueue>>& runs;
        ~Abandon() {
            for (auto& q : runs)
                q->abandon();
        }
    } abandon_on_exit{runs};

    piece = std::max<std::size_t>(piece, 1);
    std::vector<Cursor> live;
    // Waits for each run's first chunk; a run without rows never joins the merge.
    for (auto& q : runs) {
        Cursor c{q.get(), std::nullopt, 0};
        if (c.advance())
            live.push_back(std::move(c));
    }
    auto before = [&](const Cursor& a, const Cursor& b) {
        for (std::size_t k = 0; k < layout.keys.size(); ++k) {
            const int c = a.chunk->compare(a.row, k, *b.chunk, b.row);
            if (c != 0)
                return layout.keys[k].reverse ? c > 0 : c < 0;
        }
        return false;  // equal: the earlier run stays first
    };
    std::vector<std::int64_t> ids;
    ids.reserve(piece);
    while (!live.empty()) {
        std::size_t best = 0;
        // The test is strict and live keeps the run order, so among equal rows the earliest run
        // wins. For the same reason a finished run is erased in place, not swapped with the last
        // one.
        for (std::size_t i = 1; i < live.size(); ++i)
            if (before(live[i], live[best]))
                best = i;
        ids.push_back(live[best].chunk->id(live[best].row));
        if (!live[best].advance())
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(best));
        if (ids.size() >= piece) {
            throw_if_stopped(stop);
            on_ids(ids);
            // on_ids gets the vector by reference and may have changed it; clear makes it empty
            // for the next piece.
            ids.clear();
        }
    }
    if (!ids.empty())
        on_ids(ids);
}

}  // namespace ombrel
