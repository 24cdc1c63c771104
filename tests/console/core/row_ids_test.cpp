// The compact id list: four bytes an id near the first one, every id kept
// exactly when they spread further (the list widens), slices and appends;
// and the block array under it, across its block edges.
#include "core/row_ids.h"

#include <gtest/gtest.h>
#include <limits>
#include <numeric>

namespace ombrel {
namespace {

TEST(RowIds, KeepsEveryIdExactlyNarrowOrWide) {
    constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t I32 = std::numeric_limits<std::int32_t>::max();
    const std::vector<std::vector<std::int64_t>> cases = {
        {},
        {1, 2, 3, 7, 5},
        {1000, 1000 - I32 - 1, 1000 + I32},  // the ends of the narrow span
        {1000, 1000 + I32 + 1, 3},           // just beyond: widened, earlier ids kept
        {MAX, MIN, 0, MAX},                  // differences that overflow an int64
        {MIN, MAX},
        {-5, -6, I32, -I32},
    };
    for (const auto& ids : cases) {
        RowIds list;
        for (const auto id : ids)
            list.push_back(id);
        ASSERT_EQ(list.size(), ids.size());
        EXPECT_EQ(list.to_vector(), ids);
        EXPECT_EQ(RowIds(ids).to_vector(), ids);
    }
}

TEST(RowIds, NarrowIdsTakeFourBytesAndSlicesAndAppendsKeepOrder) {
    RowIds list;
    for (std::int64_t i = 0; i < 1000; ++i)
        list.push_back(5'000'000'000 + i * 3);
    list.shrink_to_fit();
    EXPECT_EQ(list.bytes(), 1000 * sizeof(std::int32_t));
    EXPECT_EQ(list.slice(10, 3), (std::vector<std::int64_t>{5'000'000'030, 5'000'000'033, 5'000'000'036}));

    RowIds other;
    other.append(list, 998, 2);
    other.push_back(1);  // far from the first: widens
    EXPECT_EQ(other.to_vector(), (std::vector<std::int64_t>{5'000'002'994, 5'000'002'997, 1}));
    other.clear();
    EXPECT_TRUE(other.empty());
    other.push_back(-1);
    EXPECT_EQ(other[0], -1);
}

TEST(RowIds, AppendingPartOfAnotherListGivesItsIdsWhereverItsBaseLies) {
    constexpr std::int64_t I32 = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::vector<std::int64_t> head;   // this list before the append
        std::vector<std::int64_t> other;  // the list appended from
        std::size_t first, count;
    };
    const std::vector<Case> cases = {
        {{}, {7, 8, 9}, 0, 3},                           // an empty list takes the first id as its base
        {{100, 101}, {5'000, 4'000, 6'000}, 1, 2},       // both narrow, near each other
        {{0}, {I32, I32 - 5}, 0, 2},                     // the far end of the narrow span
        {{0}, {I32 + 1, 3}, 0, 2},                       // just beyond it: widens
        {{-I32}, {10, -5}, 0, 2},                        // a negative base
        {{1, 2}, {3, 4}, 1, 0},                          // nothing appended
        {{1, 5'000'000'000}, {6, 7}, 0, 2},              // this list already wide
        {{3}, {5'000'000'000, 1, 5'000'000'001}, 1, 2},  // the other list wide
    };
    for (const auto& c : cases) {
        RowIds list(c.head);
        const RowIds other(c.other);
        list.append(other, c.first, c.count);
        std::vector<std::int64_t> want = c.head;
        want.insert(want.end(), c.other.begin() + static_cast<std::ptrdiff_t>(c.first),
                    c.other.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
        EXPECT_EQ(list.to_vector(), want);
    }
}

// Small blocks (8 values) put every edge within a few values.
using Small = ChunkedArray<int, 3>;

std::vector<int> values_of(const Small& a) {
    std::vector<int> out;
    for (std::size_t i = 0; i < a.size(); ++i)
        out.push_back(a[i]);
    return out;
}

TEST(ChunkedArray, KeepsEveryValueInOrderAcrossBlockEdgesWhileGrowingShrinkingAndAppending) {
    Small a;
    std::vector<int> want;
    for (int i = 0; i < 21; ++i) {  // the first block grows to a full one, then two more follow
        a.push_back(i);
        want.push_back(i);
    }
    EXPECT_EQ(values_of(a), want);
    EXPECT_EQ(a.bytes(), 24 * sizeof(int));  // three blocks: at most one block's room spare
    a.shrink_to_fit();
    EXPECT_EQ(a.bytes(), 21 * sizeof(int));
    a.push_back(21);  // the shrunk last block grows again
    want.push_back(21);
    EXPECT_EQ(values_of(a), want);
    a.back() = -1;
    want.back() = -1;

    // Appends starting and ending anywhere in either array's blocks.
    struct Case {
        std::size_t head, first, count;
    };
    for (const Case c : {Case{0, 0, 22}, Case{3, 5, 9}, Case{8, 7, 2}, Case{13, 16, 6}, Case{5, 4, 0}}) {
        Small b;
        std::vector<int> expected;
        for (std::size_t i = 0; i < c.head; ++i) {
            b.push_back(1000 + static_cast<int>(i));
            expected.push_back(1000 + static_cast<int>(i));
        }
        b.append(a, c.first, c.count);
        expected.insert(expected.end(), want.begin() + static_cast<std::ptrdiff_t>(c.first),
                        want.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
        EXPECT_EQ(values_of(b), expected) << c.head << " " << c.first << " " << c.count;
    }

    Small copy = a;  // a copy owns its own blocks
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.bytes(), 0u);
    EXPECT_EQ(values_of(copy), want);
    Small moved = std::move(copy);
    EXPECT_EQ(values_of(moved), want);
}

TEST(RowIds, ListsLongerThanABlockKeepEveryIdThroughAppendsAndWidening) {
    constexpr std::size_t N = 3 * ChunkedArray<std::int32_t>::BLOCK + 17;
    std::vector<std::int64_t> ids(N);
    std::iota(ids.begin(), ids.end(), 1'000'000);
    RowIds list(ids);
    RowIds joined;
    joined.push_back(7);
    joined.append(list, 5, N - 5);  // a different base: every offset moves
    std::vector<std::int64_t> want = {7};
    want.insert(want.end(), ids.begin() + 5, ids.end());
    EXPECT_EQ(joined.to_vector(), want);
    joined.push_back(std::numeric_limits<std::int64_t>::max());  // widens past a block's worth of ids
    want.push_back(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(joined.to_vector(), want);
}

}  // namespace
}  // namespace ombrel
