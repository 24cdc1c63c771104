// The storyline's use of the real store: the hidden signatures (read, add and
// write in one transaction; a value that does not read is never replaced) and
// the event texts read back by row id.
#include "core/storyline_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ombrel_db.h"
#include "test_support.h"

namespace ombrel {
namespace {

class StorylineStore : public ::testing::Test {
protected:
    void SetUp() override { init_db(db_); }
    std::optional<std::string> stored() const { return get_state(db_, STORYLINE_HIDDEN_FILTERS_KEY); }
    std::set<std::string> stored_set() const {
        const auto set = load_hidden_filters(db_);
        return {set.begin(), set.end()};
    }

    test::TempDir dir_;
    std::string db_ = dir_.str("store.db");
};

TEST_F(StorylineStore, AddsKeepEveryEarlierHideAndClearLeavesAnEmptyArray) {
    EXPECT_TRUE(load_hidden_filters(db_).empty());  // absent key
    add_hidden_filter(db_, "4624:User alice logged in.");
    add_hidden_filter(db_, "4624:User alice logged in.");
    // Another console hid something after this one last loaded the set: the
    // add reads the stored set inside its own transaction and keeps it.
    set_state(db_, STORYLINE_HIDDEN_FILTERS_KEY, R"(["4624:User alice logged in.", "4647:User bob logged off."])");
    add_hidden_filter(db_, "6005:System startup.");
    EXPECT_EQ(stored_set(), (std::set<std::string>{"4624:User alice logged in.", "4647:User bob logged off.",
                                                   "6005:System startup."}));
    EXPECT_EQ(nlohmann::json::parse(*stored()).size(), 3u);
    clear_hidden_filters(db_);
    EXPECT_EQ(stored(), "[]");
    EXPECT_TRUE(load_hidden_filters(db_).empty());
}

TEST_F(StorylineStore, AValueThatDoesNotReadIsNeverOverwritten) {
    for (const std::string bad : {"not json", "{\"a\": 1}", "[\"unterminated"}) {
        set_state(db_, STORYLINE_HIDDEN_FILTERS_KEY, bad);
        EXPECT_THROW(load_hidden_filters(db_), std::runtime_error) << bad;
        EXPECT_THROW(add_hidden_filter(db_, "4624:User alice logged in."), std::runtime_error) << bad;
        EXPECT_EQ(stored(), bad);
    }
    // Members that are not strings are ignored for filtering and kept on write.
    set_state(db_, STORYLINE_HIDDEN_FILTERS_KEY, R"([1, "4624:x"])");
    add_hidden_filter(db_, "4647:y");
    EXPECT_EQ(nlohmann::json::parse(*stored()), nlohmann::json::parse(R"([1, "4624:x", "4647:y"])"));
    EXPECT_EQ(stored_set(), (std::set<std::string>{"4624:x", "4647:y"}));
}

TEST_F(StorylineStore, AStoreThatCannotBeWrittenFailsTheAddAndKeepsTheSet) {
    set_state(db_, STORYLINE_HIDDEN_FILTERS_KEY, R"(["4624:x"])");
    test::ReadOnlyFile lock(db_);
    if (!lock.ok())
        GTEST_SKIP() << "cannot make the file read-only here";
    EXPECT_THROW(add_hidden_filter(db_, "4647:y"), DbError);
    EXPECT_THROW(clear_hidden_filters(db_), DbError);
    lock.release();
    EXPECT_EQ(stored(), R"(["4624:x"])");
}

TEST_F(StorylineStore, AStoreWithoutTablesFailsTheLoad) {
    const std::string bare = dir_.str("bare.db");
    Connection(bare).exec("CREATE TABLE other (x)");
    EXPECT_THROW(load_hidden_filters(bare), DbError);
    EXPECT_THROW(add_hidden_filter(bare, "4647:y"), DbError);
}

TEST_F(StorylineStore, EventTextsComeBackInTheOrderOfTheIds) {
    EventRecord e;
    for (int i = 1; i <= 5; ++i) {
        e.event_id = std::to_string(4620 + i);
        e.timestamp = "2026-12-14 09:00:0" + std::to_string(i);
        e.category = "C" + std::to_string(i);
        e.details = i == 3 ? std::nullopt : std::optional<std::string>("User: u" + std::to_string(i));
        log_event(db_, e);
    }
    const std::vector<std::int64_t> ids = {4, 3, 99, 1, 5};
    const auto events = read_story_events(db_, ids, 4);
    ASSERT_EQ(events.size(), 3u);  // the first four ids; 99 is not stored
    EXPECT_EQ(events[0].event_id, "4624");
    EXPECT_EQ(events[0].timestamp, "2026-12-14 09:00:04");
    EXPECT_EQ(events[0].category, "C4");
    EXPECT_EQ(events[0].details, "User: u4");
    EXPECT_EQ(events[1].details, "");  // NULL details
    EXPECT_EQ(events[2].event_id, "4621");
    EXPECT_TRUE(read_story_events(db_, {}, 10).empty());
}

}  // namespace
}  // namespace ombrel
