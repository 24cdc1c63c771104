// Sorting by ranks: the dictionary keeps each distinct cell once and gives
// every row its cell back; the ranks of values spread over parts agree with
// one sort of all values; the rows come out in the order of a stable sort by
// the keys, equal keys in row order, whatever the parts and the threads.
#include "core/key_ranks.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel {
namespace {

TEST(CellDictionary, KeepsEachDistinctCellOnceAndEveryRowsCell) {
    CellDictionary d;
    std::vector<std::string> cells;
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        // Many repeats, an empty cell, bytes beyond ASCII and a NUL inside.
        std::string cell = "cell " + std::to_string(rng() % 300);
        if (i % 97 == 0)
            cell.clear();
        if (i % 89 == 0)
            cell += std::string("\0\xff", 2);
        cells.push_back(cell);
        d.add(cell);
    }
    d.finish_adding();
    ASSERT_EQ(d.rows(), cells.size());
    std::vector<std::string> distinct(cells);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(d.distinct(), distinct.size());
    for (std::size_t row = 0; row < cells.size(); ++row)
        EXPECT_EQ(d.cell(d.code(row)), cells[row]) << row;
}

TEST(RankValues, EqualValuesShareARankAcrossParts) {
    const std::vector<std::vector<std::string_view>> texts = {{"b", "a", "ab"}, {"ab", "", "c"}, {}, {"a"}};
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
        const ValueRanks up = rank_values(texts, false, threads);
        EXPECT_EQ(up.count, 5U);  // "", "a", "ab", "b", "c"
        EXPECT_EQ(up.rank[0], (std::vector<std::uint32_t>{3, 1, 2}));
        EXPECT_EQ(up.rank[1], (std::vector<std::uint32_t>{2, 0, 4}));
        EXPECT_TRUE(up.rank[2].empty());
        EXPECT_EQ(up.rank[3], (std::vector<std::uint32_t>{1}));
        const ValueRanks down = rank_values(texts, true, threads);
        EXPECT_EQ(down.rank[0], (std::vector<std::uint32_t>{1, 3, 2}));
        EXPECT_EQ(down.rank[1], (std::vector<std::uint32_t>{2, 4, 0}));
    }
    // Bytes compare unsigned: a byte above 0x7f sorts after every ASCII byte.
    const std::vector<std::vector<std::string_view>> high = {{"\xc3\xa9", "z"}};
    EXPECT_EQ(rank_values(high, false, 1).rank[0], (std::vector<std::uint32_t>{1, 0}));
    // Numbers by value: -0 and 0 are one value.
    const std::vector<std::vector<double>> numbers = {{10, -0.0, 2.5}, {0.0, -3, 10}};
    const ValueRanks n = rank_values(numbers, false, 2);
    EXPECT_EQ(n.count, 4U);
    EXPECT_EQ(n.rank[0], (std::vector<std::uint32_t>{3, 1, 2}));
    EXPECT_EQ(n.rank[1], (std::vector<std::uint32_t>{1, 0, 3}));
}

// The order of a stable sort of (row, keys) pairs, compared by the keys only.
std::vector<std::uint32_t> stable_reference(const std::vector<RowKey>& keys, std::size_t n) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (const auto& k : keys)
            if (k.rank[a] != k.rank[b])
                return k.rank[a] < k.rank[b];
        return false;
    });
    return order;
}

TEST(OrderByKeys, IsTheStableSortByTheKeysMostSignificantFirst) {
    std::mt19937 rng(11);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{3000}}) {
        // Few distinct ranks, so ties are everywhere, and one key of many.
        std::vector<RowKey> keys(3);
        keys[0].count = 3;
        keys[1].count = 2;
        keys[2].count = 1000;
        for (auto& k : keys)
            for (std::size_t i = 0; i < n; ++i)
                k.rank.push_back(static_cast<std::uint32_t>(rng() % k.count));
        EXPECT_EQ(order_by_keys(keys, n), stable_reference(keys, n)) << n;
        EXPECT_EQ(order_by_keys({keys[1]}, n), stable_reference({keys[1]}, n)) << n;
    }
    // No key: row order.
    EXPECT_EQ(order_by_keys({}, 3), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(OrderPlacesByRank, IsTheStableSortByRankOfThePlacesThatHaveOne) {
    std::mt19937 rng(5);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{5000}}) {
        const std::uint32_t count = 7;
        std::vector<std::uint32_t> rank(n);
        for (auto& r : rank)
            r = rng() % 5 == 0 ? NO_RANK : static_cast<std::uint32_t>(rng() % count);
        // The reference: the places with a rank as a key of their own, sorted stably.
        RowKey key;
        key.count = count;
        std::vector<std::uint32_t> kept;
        for (std::uint32_t place = 0; place < n; ++place)
            if (rank[place] != NO_RANK) {
                kept.push_back(place);
                key.rank.push_back(rank[place]);
            }
        std::vector<std::uint32_t> expected;
        for (const std::uint32_t row : stable_reference({key}, kept.size()))
            expected.push_back(kept[row]);
        EXPECT_EQ(order_places_by_rank(rank, count), expected) << n;
    }
    EXPECT_EQ(order_places_by_rank({2, NO_RANK, 0, 2, 1}, 3), (std::vector<std::uint32_t>{2, 4, 0, 3}));
}

TEST(RowKey, FollowsThePartsOneAfterTheOther) {
    CellDictionary first, second;
    for (const char* c : {"x", "y", "x"})
        first.add(c);
    for (const char* c : {"y", "w"})
        second.add(c);
    // The parts' distinct values as the ranking sees them.
    const std::vector<std::vector<std::string_view>> values = {{first.cell(0), first.cell(1)},
                                                               {second.cell(0), second.cell(1)}};
    const std::vector<std::uint32_t> first_codes = first.take_codes(), second_codes = second.take_codes();
    const RowKey key = row_key({&first_codes, &second_codes}, rank_values(values, false, 2));
    EXPECT_EQ(key.count, 3U);  // w, x, y
    EXPECT_EQ(key.rank, (std::vector<std::uint32_t>{1, 2, 1, 2, 0}));
    // Sorted: w, then the x rows and the y rows each in row order.
    EXPECT_EQ(order_by_keys({key}, 5), (std::vector<std::uint32_t>{4, 0, 2, 1, 3}));
}

TEST(RunSideBySide, RunsEveryCallOnceAndRethrowsTheFirstFailure) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
        std::vector<std::atomic<int>> calls(50);
        run_side_by_side(calls.size(), threads, [&](std::size_t i) { ++calls[i]; });
        for (const auto& c : calls)
            EXPECT_EQ(c.load(), 1);
    }
    std::atomic<int> ran{0};
    EXPECT_THROW(run_side_by_side(20, 3,
                                  [&](std::size_t i) {
                                      ++ran;
                                      if (i == 2)
                                          throw std::runtime_error("part failed");
                                  }),
                 std::runtime_error);
    EXPECT_GE(ran.load(), 3);
    run_side_by_side(0, 4, [](std::size_t) { FAIL() << "no call expected"; });
}

}  // namespace
}  // namespace ombrel
