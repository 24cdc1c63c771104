// An array of plain values grown in blocks of a fixed size. What it holds
// never moves, so growing copies nothing and leaves at most one block's room
// spare. A vector grows by doubling: it holds up to twice the room it needs,
// and three times while it copies. The console keeps millions of small
// entries (a month's story items, a listing's row ids), built on many threads
// and joined, where that doubling would be most of the memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace ombrel {

template <typename T, unsigned BlockBits = 14>
class ChunkedArray {
    static_assert(std::is_trivially_copyable_v<T>, "values are copied as bytes");

public:
    static constexpr std::size_t BLOCK = std::size_t{1} << BlockBits;

    ChunkedArray() = default;
    ChunkedArray(ChunkedArray&& other) noexcept { swap(other); }
    ChunkedArray& operator=(ChunkedArray&& other) noexcept {
        ChunkedArray(std::move(other)).swap(*this);
        return *this;
    }
    ChunkedArray(const ChunkedArray& other) { append(other, 0, other.size()); }
    ChunkedArray& operator=(const ChunkedArray& other) {
        if (this != &other)
            ChunkedArray(other).swap(*this);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const { return blocks_[i >> BlockBits][i & (BLOCK - 1)]; }
    T& operator[](std::size_t i) { return blocks_[i >> BlockBits][i & (BLOCK - 1)]; }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size_ - 1]; }
    T& back() { return (*this)[size_ - 1]; }

    void push_back(const T& value) {
        make_room();
        (*this)[size_++] = value;
    }
    // count values of other from first, in order.
    void append(const ChunkedArray& other, std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count;) {
            make_room();
            // As many as fit in this block and lie in one block of the other.
            const std::size_t here = tail_room_ - (size_ & (BLOCK - 1));
            const std::size_t there = BLOCK - (i & (BLOCK - 1));
            const std::size_t n = std::min({here, there, first + count - i});
            std::copy_n(&other[i], n, &(*this)[size_]);
            size_ += n;
            i += n;
        }
    }
    // Room for the block list of n values (the blocks come as they fill).
    void reserve(std::size_t n) { blocks_.reserve((n + BLOCK - 1) >> BlockBits); }
    void clear() { ChunkedArray().swap(*this); }
    // The last block shrinks to the values it holds.
    void shrink_to_fit() {
        const std::size_t used = size_ - ((blocks_.size() - (blocks_.empty() ? 0 : 1)) << BlockBits);
        if (blocks_.empty() || used == tail_room_)
            return;
        if (used == 0) {
            blocks_.pop_back();
            tail_room_ = blocks_.empty() ? 0 : BLOCK;
        } else {
            resize_tail(used);
        }
        blocks_.shrink_to_fit();
    }
    // Bytes of values held, spare room included.
    std::size_t bytes() const { return blocks_.empty() ? 0 : ((blocks_.size() - 1) * BLOCK + tail_room_) * sizeof(T); }

    void swap(ChunkedArray& other) noexcept {
        blocks_.swap(other.blocks_);
        std::swap(size_, other.size_);
        std::swap(tail_room_, other.tail_room_);
    }

private:
    // Makes room for one more value at size_: a full block is followed by a
    // new one; a smaller last block (a short array's first, or one shrunk)
    // grows by doubling up to a block.
    void make_room() {
        const std::size_t in_tail = blocks_.empty() ? 0 : size_ - ((blocks_.size() - 1) << BlockBits);
        if (!blocks_.empty() && in_tail < tail_room_)
            return;
        if (blocks_.empty() || tail_room_ == BLOCK) {
            const std::size_t room = blocks_.empty() ? std::min<std::size_t>(BLOCK, 16) : BLOCK;
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(room));
            tail_room_ = room;
            return;
        }
        resize_tail(std::min(BLOCK, tail_room_ * 2));
    }
    void resize_tail(std::size_t room) {
        auto block = std::make_unique_for_overwrite<T[]>(room);
        const std::size_t in_tail = size_ - ((blocks_.size() - 1) << BlockBits);
        std::copy_n(blocks_.back().get(), std::min(in_tail, room), block.get());
        blocks_.back() = std::move(block);
        tail_room_ = room;
    }

    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
    std::size_t tail_room_ = 0;  // room of the last block
};

}  // namespace ombrel
