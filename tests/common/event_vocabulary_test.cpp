#include "event_vocabulary.h"

#include <gtest/gtest.h>
#include <set>
#include <string_view>

namespace ombrel {
namespace {

TEST(EventVocabulary, EveryIdHasOneEntry) {
    // A second entry of an id would never be read: the first one wins.
    std::set<std::string_view> seen;
    for (const auto& entry : EVENT_CATEGORIES) {
        EXPECT_TRUE(seen.insert(entry.event_id).second) << entry.event_id;
        EXPECT_NE(entry.sides, 0u) << entry.event_id;
    }
}

TEST(EventVocabulary, EachSideReadsOnlyItsOwnEntries) {
    EXPECT_EQ(event_category(event_ids::LOGON_SUCCESS, EventSide::Windows), "Logon Success");
    EXPECT_EQ(event_category(event_ids::LOGON_SUCCESS, EventSide::Linux), "Logon Success");
    EXPECT_EQ(event_category(event_ids::PROCESS_EXECUTION, EventSide::Linux), "Process Execution");
    EXPECT_EQ(event_category(event_ids::PROCESS_EXECUTION, EventSide::Windows), std::nullopt);
    EXPECT_EQ(event_category(event_ids::SESSION_LOCKED, EventSide::Linux), std::nullopt);
    // The Linux group records and the unmapped ones take their record type.
    EXPECT_EQ(event_category(event_ids::GROUP_ADDED, EventSide::Linux), std::nullopt);
    EXPECT_EQ(event_category(event_ids::NO_MAPPING, EventSide::Linux), std::nullopt);
    EXPECT_EQ(event_category("04624", EventSide::Windows), std::nullopt);  // ids are stored without leading zeros
}

}  // namespace
}  // namespace ombrel
