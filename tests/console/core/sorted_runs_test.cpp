// The merge of sorted runs: rows handed over in chunks from threads of their
// own come out in one order, smallest key first and equal keys in run order,
// whatever the chunk sizes; a run's failure and a stop reach the merge.
#include "core/sorted_runs.h"

#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/event_query.h"

namespace ombrel {
namespace {

// One row of a run: its id, a text key and a numeric key.
struct TestRow {
    // Results are compared by id alone, so ids are unique across the runs of one input; otherwise
    // a swap of tied rows would go unseen.
    std::int64_t id;
    std::string text;
    double number;
};

// Pushes each run from a thread of its own in chunks of chunk_rows, merges
// them here and returns the ids in merged order.
std::vector<std::int64_t> merged(const std::vector<std::vector<TestRow>>& runs, const KeyLayout& layout,
                                 std::size_t chunk_rows, std::size_t piece = 3) {
    // Declared before the threads, so the jthreads join on return before the queues they push to
    // are destroyed.
    std::vector<std::unique_ptr<RunQueue>> queues;
    for (std::size_t i = 0; i < runs.size(); ++i)
        queues.push_back(std::make_unique<RunQueue>(2));
    std::vector<std::jthread> threads;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        threads.emplace_back([&, r] {
            KeyChunk chunk(layout);
            for (const auto& row : runs[r]) {
                chunk.add_row(row.id);
                // After add_row, one value goes in for each key of the layout, in the layout's
                // order.
                for (const auto& key : layout.keys) {
                    if (key.numeric) {
                        chunk.add_number(row.number);
                    } else {
                        chunk.add_text(row.text);
                    }
                }
                if (chunk.rows() == chunk_rows) {
                    queues[r]->push(std::move(chunk));
                    // The pushed chunk was moved from, so a new one takes its place before the
                    // next row.
                    chunk = KeyChunk(layout);
                }
            }
            // The rest that fills no whole chunk: 37 rows in chunks of 4 leave one row, and in
            // chunks of 1000 the whole run goes out here. An empty run pushes nothing.
            if (chunk.rows() > 0)
                queues[r]->push(std::move(chunk));
            // Needed for an empty run too: it tells the merge that no more rows will come from
            // this queue.
            queues[r]->finish();
        });
    }
    std::vector<std::int64_t> ids;
    merge_sorted_runs(queues, layout, piece, [&](std::vector<std::int64_t>& p) {
        EXPECT_FALSE(p.empty());
        ids.insert(ids.end(), p.begin(), p.end());
    });
    return ids;
}

// The same order by a plain stable sort of the runs one after the other.
std::vector<std::int64_t> expected(const std::vector<std::vector<TestRow>>& runs, const KeyLayout& layout) {
    std::vector<TestRow> all;
    for (const auto& r : runs)
        all.insert(all.end(), r.begin(), r.end());
    // Stability settles ties: rows equal in every key keep the order of the runs, then their order
    // within the run. A reversed key flips only its own comparison, so ties stay in run order even
    // then.
    std::stable_sort(all.begin(), all.end(), [&](const TestRow& a, const TestRow& b) {
        for (const auto& key : layout.keys) {
            const int c = key.numeric ? (a.number < b.number ? -1 : (b.number < a.number ? 1 : 0))
                                      : a.text.compare(b.text);  // std::string compares as unsigned bytes
            if (c != 0)
                return key.reverse ? c > 0 : c < 0;
        }
        return false;
    });
    std::vector<std::int64_t> ids;
    for (const auto& r : all)
        ids.push_back(r.id);
    return ids;
}

// Random runs of few distinct keys (many ties), each sorted by the layout.
std::vector<std::vector<TestRow>> random_runs(std::size_t count, std::size_t rows, const KeyLayout& layout,
                                              std::uint32_t seed) {
    // Bytes above 127 and an embedded zero byte catch a signed or zero-terminated comparison. The
    // explicit length 3 keeps the zero, and the order is "", "a", "a\0b", "ab", "b", "ba", then
    // the two with high bytes.
    const std::vector<std::string> texts = {"", "a", "ab", "b", "\xc3\xa9", "\xff", std::string("a\0b", 3), "ba"};
    std::mt19937 rng(seed);
    std::vector<std::vector<TestRow>> runs(count);
    std::int64_t id = 1;
    for (auto& run : runs) {
        // The remainder becomes an int before 2 is taken off, so the keys run from -2 to 2 instead
        // of wrapping round as unsigned.
        for (std::size_t i = 0; i < rows; ++i)
            run.push_back({id++, texts[rng() % texts.size()], static_cast<double>(static_cast<int>(rng() % 5) - 2)});
        const auto sorted = expected({run}, layout);
        std::vector<TestRow> in_order;
        // The sort returns only ids, so each row is looked up again; the search always finds one
        // because the ids come from this run.
        for (const auto i : sorted)
            in_order.push_back(*std::find_if(run.begin(), run.end(), [&](const TestRow& r) { return r.id == i; }));
        run = std::move(in_order);
    }
    return runs;
}

TEST(SortedRuns, MergeGivesTheStableOrderOfTheRunsWhateverTheChunks) {
    // Each pair is numeric, then reverse: the fourth layout sorts by number descending, then by
    // text ascending.
    const std::vector<KeyLayout> layouts = {
        {{{false, false}}},
        {{{false, true}}},
        {{{true, false}}},
        {{{true, true}, {false, false}}},
        {{{false, true}, {true, false}}},
    };
    for (std::size_t l = 0; l < layouts.size(); ++l) {
        for (const std::size_t runs : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{4}, std::size_t{1000}}) {
                SCOPED_TRACE("layout " + std::to_string(l) + " runs " + std::to_string(runs) + " chunk " +
                             std::to_string(chunk));
                // The chunk size is not part of the seed, so all three sizes merge the same rows,
                // while each pair of layout and run count gets a seed of its own.
                const auto input = random_runs(runs, 37, layouts[l], static_cast<std::uint32_t>(l * 31 + runs));
                EXPECT_EQ(merged(input, layouts[l], chunk), expected(input, layouts[l]));
            }
        }
    }
}

TEST(SortedRuns, EmptyRunsAndNoRunsMergeToWhatIsThere) {
    const KeyLayout layout{{{false, false}}};
    EXPECT_TRUE(merged({}, layout, 4).empty());
    EXPECT_TRUE(merged({{}, {}}, layout, 4).empty());
    // The smaller key sits in the later run, so merely joining the runs would give 5, 6.
    EXPECT_EQ(merged({{}, {{5, "b", 0}}, {}, {{6, "a", 0}}}, layout, 4), (std::vector<std::int64_t>{6, 5}));
}

TEST(SortedRuns, ARunsFailureEndsTheMergeAndReleasesTheOthers) {
    const KeyLayout layout{{{true, false}}};
    std::vector<std::unique_ptr<RunQueue>> queues;
    queues.push_back(std::make_unique<RunQueue>(1));
    queues.push_back(std::make_unique<RunQueue>(1));
    // The first run would push forever: only the merge's end releases it.
    std::jthread endless([&] {
        // Every key here is 0 and the other run's only row has key 1, so that row's turn never
        // comes. The merge has to notice the failure while the row still waits, or it would never
        // end.
        for (std::int64_t i = 0;; ++i) {
            KeyChunk c(layout);
            c.add_row(i);
            c.add_number(0);
            if (!queues[0]->push(std::move(c)))
                return;
        }
    });
    std::jthread failing([&] {
        KeyChunk c(layout);
        c.add_row(-1);
        c.add_number(1);
        queues[1]->push(std::move(c));
        queues[1]->finish(std::make_exception_ptr(std::runtime_error("database is locked")));
    });
    // Joined before the merge starts, so the failure is already in the queue; the single chunk
    // must fit without a reader.
    failing.join();
    std::size_t handed = 0;
    try {
        merge_sorted_runs(queues, layout, 2, [&](std::vector<std::int64_t>& p) { handed += p.size(); });
        ADD_FAILURE() << "the merge ended without the run's failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "database is locked");
    }
    endless.join();  // returns: the queue was abandoned
}

TEST(SortedRuns, AStopEndsTheMerge) {
    const KeyLayout layout{{{true, false}}};
    std::vector<std::vector<TestRow>> runs(2);
    // Even ids go to the first run and odd ones to the second, so the merge has to alternate
    // between them to give 0, 1, 2.
    for (std::int64_t i = 0; i < 100; ++i)
        runs[static_cast<std::size_t>(i % 2)].push_back({i, "", static_cast<double>(i)});
    std::vector<std::unique_ptr<RunQueue>> queues;
    for (auto& r : runs) {
        // All 50 chunks of a run are pushed on this thread before the merge reads any, so the
        // queue needs room for them all.
        queues.push_back(std::make_unique<RunQueue>(1000));
        for (const auto& row : r) {
            KeyChunk c(layout);
            c.add_row(row.id);
            c.add_number(row.number);
            queues.back()->push(std::move(c));
        }
        queues.back()->finish();
    }
    std::stop_source stop;
    std::vector<std::int64_t> ids;
    EXPECT_THROW(merge_sorted_runs(
                     queues, layout, 10,
                     [&](std::vector<std::int64_t>& p) {
                         ids.insert(ids.end(), p.begin(), p.end());
                         // Requested from within the first piece of 10, so the merge must see the
                         // stop before it hands over a second one; 90 rows are still left then.
                         stop.request_stop();
                     },
                     stop.get_token()),
                 QueryCancelled);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace ombrel
