/*
 * Keeps a list of row ids as 32-bit offsets from its first id and switches the whole list to plain
 * 64-bit ids once one offset does not fit. wide_ says which of the two arrays holds the list; the
 * other one is empty. Ids that cannot be moved over in bulk go through push_back, which decides id
 * by id whether to widen. clear goes back to the narrow form.
 */
#include "core/row_ids.h"

#include <algorithm>
#include <limits>

namespace ombrel {

void RowIds::widen() {
    // The extra place is for the id that did not fit, which push_back adds right after.
    wide_ids_.reserve(narrow_.size() + 1);
    for (std::size_t i = 0; i < narrow_.size(); ++i)
        wide_ids_.push_back(base_ + static_cast<std::int64_t>(narrow_[i]));
    narrow_.clear();
    narrow_.shrink_to_fit();
    wide_ = true;
}

void RowIds::push_back(std::int64_t id) {
    if (wide_) {
        wide_ids_.push_back(id);
        return;
    }
    // The first id becomes the base, so its own offset is 0 and fits. With base 100, id 97 is kept
    // as -3; id 3000000000 is 2999999900 away, above 2147483647, and widens the list.
    if (narrow_.empty())
        base_ = id;
    // The difference of two ids may itself overflow: checked, not computed blindly.
    std::int64_t delta = 0;
    const bool fits = !__builtin_sub_overflow(id, base_, &delta) && delta >= std::numeric_limits<std::int32_t>::min() &&
                      delta <= std::numeric_limits<std::int32_t>::max();
    if (!fits) {
        widen();
        wide_ids_.push_back(id);
        return;
    }
    narrow_.push_back(static_cast<std::int32_t>(delta));
}

// No reserve here: growing by doubling keeps many small appends linear.
void RowIds::append(std::span<const std::int64_t> ids) {
    for (const auto id : ids)
        push_back(id);
}

void RowIds::append(const RowIds& other, std::size_t first, std::size_t count) {
    if (count == 0)
        return;
    if (!wide_ && !other.wide_) {
        // Both narrow: the other's offsets move onto this base in one pass
        // when every one of them fits.
        if (narrow_.empty())
            base_ = other[first];
        std::int32_t low = other.narrow_[first], high = low;
        for (std::size_t i = first + 1; i < first + count; ++i) {
            low = std::min(low, other.narrow_[i]);
            high = std::max(high, other.narrow_[i]);
        }
        std::int64_t shift = 0;
        constexpr std::int64_t FAR = std::int64_t{1} << 33;  // beyond it no offset can fit
        // The new offset is shift plus the old one: base 1000 here and 1500 there give shift 500,
        // so an offset of -20 becomes 480. Testing the lowest and the highest offset covers all
        // those between.
        if (!__builtin_sub_overflow(other.base_, base_, &shift) && shift > -FAR && shift < FAR &&
            shift + low >= std::numeric_limits<std::int32_t>::min() &&
            shift + high <= std::numeric_limits<std::int32_t>::max()) {
            if (shift == 0) {
                narrow_.append(other.narrow_, first, count);
                return;
            }
            for (std::size_t i = first; i < first + count; ++i)
                narrow_.push_back(static_cast<std::int32_t>(shift + other.narrow_[i]));
            return;
        }
    }
    for (std::size_t i = first; i < first + count; ++i)
        push_back(other[i]);
}

void RowIds::reserve(std::size_t n) {
    if (wide_) {
        wide_ids_.reserve(n);
    } else {
        narrow_.reserve(n);
    }
}

void RowIds::clear() {
    narrow_.clear();
    wide_ids_.clear();
    wide_ = false;
    base_ = 0;
}

void RowIds::shrink_to_fit() {
    narrow_.shrink_to_fit();
    wide_ids_.shrink_to_fit();
}

std::vector<std::int64_t> RowIds::slice(std::size_t first, std::size_t count) const {
    std::vector<std::int64_t> out;
    out.reserve(count);
    for (std::size_t i = first; i < first + count; ++i)
        out.push_back((*this)[i]);
    return out;
}

std::size_t RowIds::bytes() const { return narrow_.bytes() + wide_ids_.bytes(); }

}  // namespace ombrel
