// The compact id list: four bytes an id near the first one, every id kept
// exactly when they spread further (the list widens), slices and appends.
#include "core/row_ids.h"

#include <gtest/gtest.h>
#include <limits>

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

}  // namespace
}  // namespace ombrel
