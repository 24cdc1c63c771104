// The pure parts of the compliance tabs: the System Changes panes, the System
// Validation cards and the Log Archive rows over a real vault folder.
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "baseline_compare.h"
#include "core/archive_rows.h"
#include "core/changes_view.h"
#include "core/validation_cards.h"
#include "test_support.h"
#include "time_format.h"

namespace ombrel::test {
namespace {

using ::testing::HasSubstr;

// Counting from 100 keeps the suffixes at three digits for the sizes used here, so entries have
// equal length and sort the same as text and as numbers.
std::vector<std::string> numbered(const char* prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(prefix + std::to_string(100 + i));
    return out;
}

// Builds the expected body of a pane section. The last entry also ends in a newline, as the panes
// print it.
std::string lines(const char* marker, const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& e : entries)
        out += marker + e + "\n";
    return out;
}

// ---- System Changes panes ----

struct PaneCase {
    const char* name;
    // std::nullopt stands for no stored list at all, which the cases keep apart from an empty text
    // and from "[]", a list that is present but has no entries.
    std::optional<std::string> baseline;
    std::optional<std::string> snapshot;
    PaneText hardware;
    PaneText policy;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const PaneCase& c, std::ostream* os) { *os << c.name; }

}  // namespace
}  // namespace ombrel::test

namespace ombrel {
// Has to stand in the namespace of PaneSegment to be found by argument-dependent lookup, which is
// why the test namespace is closed and reopened around it.
void PrintTo(const PaneSegment& s, std::ostream* os) { *os << static_cast<int>(s.tag) << ":\"" << s.text << "\""; }
}  // namespace ombrel

namespace ombrel::test {
namespace {

class PaneTest : public ::testing::TestWithParam<PaneCase> {};

// Both panes get the same two lists, so each case also pins down how their wording differs:
// MISSING and NEW for hardware, REMOVED and ADDED for policy.
TEST_P(PaneTest, BuildsBothPanes) {
    const auto& c = GetParam();
    EXPECT_EQ(hardware_pane(c.baseline, c.snapshot), c.hardware);
    EXPECT_EQ(policy_pane(c.baseline, c.snapshot), c.policy);
}

const std::string AB = to_json_list({"USB: a", "USB: b"});
// 51 and 52 lie on either side of the limit: 51 new entries are listed whole, while 52 show the
// first 51 and then the truncation line.
const auto FIFTY_TWO = numbered("USB: new ", 52);
const auto FIFTY_ONE = numbered("USB: new ", 51);

// A match ignores order and repeats: b, a, a equals the baseline a, b, but the hardware pane shows
// the snapshot as stored. An empty baseline text counts as no baseline, whereas two "[]" lists
// match. Removals come before additions.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaneTest,
    ::testing::Values(
        PaneCase{"no_baseline", std::nullopt, AB, {{"No baseline found."}}, {{"No policy baseline found."}}},
        PaneCase{"empty_baseline_text", "", AB, {{"No baseline found."}}, {{"No policy baseline found."}}},
        PaneCase{
            "no_snapshot", AB, std::nullopt, {{"No current snapshot found."}}, {{"No current policy snapshot found."}}},
        PaneCase{"match_in_another_order",
                 AB,
                 to_json_list({"USB: b", "USB: a", "USB: a"}),
                 {{"Hardware matches baseline.\n\nUSB: b\nUSB: a\nUSB: a"}},
                 {{"Audit policy matches baseline."}}},
        PaneCase{"empty_lists_match",
                 "[]",
                 "[]",
                 {{"Hardware matches baseline.\n\n"}},
                 {{"Audit policy matches baseline."}}},
        PaneCase{"only_new",
                 AB,
                 to_json_list({"USB: a", "USB: c", "USB: b"}),
                 {{"NEW:\n", PaneTag::Addition}, {"+ USB: c\n"}},
                 {{"ADDED:\n", PaneTag::Addition}, {"+ USB: c\n"}}},
        PaneCase{"missing_and_new",
                 AB,
                 to_json_list({"USB: c", "USB: b"}),
                 {{"MISSING:\n", PaneTag::Removal}, {"- USB: a\n"}, {"NEW:\n", PaneTag::Addition}, {"+ USB: c\n"}},
                 {{"REMOVED:\n", PaneTag::Removal}, {"- USB: a\n"}, {"ADDED:\n", PaneTag::Addition}, {"+ USB: c\n"}}},
        PaneCase{"fifty_one_new_listed_whole",
                 "[]",
                 to_json_list(FIFTY_ONE),
                 {{"NEW:\n", PaneTag::Addition}, {lines("+ ", FIFTY_ONE)}},
                 {{"ADDED:\n", PaneTag::Addition}, {lines("+ ", FIFTY_ONE)}}},
        PaneCase{"fifty_two_new_truncated",
                 "[]",
                 to_json_list(FIFTY_TWO),
                 {{"NEW:\n", PaneTag::Addition}, {lines("+ ", FIFTY_ONE) + "... (truncated)\n"}},
                 {{"ADDED:\n", PaneTag::Addition}, {lines("+ ", FIFTY_ONE) + "... (truncated)\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Panes, ALongMatchingListIsCutAfter5000Characters) {
    // Each entry is 43 characters plus a newline, so 200 of them make about 8800, well over the
    // limit.
    const auto devices = numbered("Disk: model with a long name and serial ", 200);
    const std::string list = to_json_list(devices);
    const PaneText pane = hardware_pane(list, list);
    ASSERT_EQ(pane.size(), 1u);
    const std::string& text = pane[0].text;
    // 5000 characters are kept and "..." is added. The 28 characters of the heading count towards
    // the 5000.
    EXPECT_EQ(text.size(), 5003u);
    EXPECT_EQ(text.substr(0, 28), "Hardware matches baseline.\n\n");
    EXPECT_EQ(text.substr(5000), "...");
}

TEST(Panes, ControlCharactersLeaveTheMatchingList) {
    // The literal is split because \x takes as many hex digits as follow, and the "b" would become
    // part of the escape.
    const std::string list =
        to_json_list({"USB: a\x07"
                      "b\r"});
    // The bell and the carriage return are dropped with nothing put in their place, so "a" and "b"
    // join up. The newlines after the heading stay.
    EXPECT_EQ(pane_plain_text(hardware_pane(list, list)), "Hardware matches baseline.\n\nUSB: ab");
}

TEST(Panes, AStoredListThatIsNotJsonThrows) {
    // Covers two kinds of bad input, one on each side: a baseline whose JSON breaks off, and a
    // snapshot that is valid JSON but an object and not a list.
    EXPECT_THROW(hardware_pane("[\"a\"", AB), std::exception);
    EXPECT_THROW(policy_pane(AB, "{\"a\": 1}"), std::exception);
}

// ---- System Validation cards ----

HealthCheckRow row(const std::string& name, const std::string& status, const std::string& details) {
    return {.check_name = name, .status = status, .details = details, .last_checked = "2025-03-14 10:00:00"};
}

// length is the number of characters put in, shown the full text expected on the card.
struct DetailsCase {
    std::size_t length;
    std::string shown;
};

TEST(Cards, DetailsLimitAndSuffix) {
    const std::string suffix = "... (See report for full details)";
    // 149 characters pass unchanged. At 150 nothing is cut, yet the suffix is already added. At
    // 151 the text is cut to 150 and gets its own "..." before the suffix, so six dots stand in a
    // row.
    for (const auto& [length, shown] : std::vector<DetailsCase>{
             {149, std::string(149, 'd')},
             {150, std::string(150, 'd') + suffix},
             {151, std::string(150, 'd') + "..." + suffix},
         }) {
        const auto cards = build_check_cards({row("Storage: Database Size", "PASS", std::string(length, 'd'))});
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].details, shown) << length;
    }
    // The length counts characters, not bytes.
    const std::string accented = std::string(74, 'd') + [] {
        std::string s;
        for (int i = 0; i < 75; ++i)
            s += "\xc3\xa9";
        return s;
    }();
    // 74 plain and 75 accented letters are 149 characters but 224 bytes. A limit on bytes would
    // cut this text, and could split a letter in two.
    EXPECT_EQ(build_check_cards({row("X", "PASS", accented)})[0].details, accented);
}

TEST(Cards, StatusColoursFixButtonsAndLimits) {
    const auto cards = build_check_cards({
        row("Audit Policy: Logon/Logoff", "WARNING", "may not be enabled"),
        row("Hardware: Peripheral Baseline", "FAIL", "Missing: 1 devices"),
        row("Storage: Vault Capacity", "PASS", "Healthy."),
        row("Odd", "UNKNOWN STATUS THAT IS LONG", "x"),
        row(std::string(120, 'n'), "PASS", "long name"),
        row("Vault: 20250314_101500_audit.log", "ARCHIVED", "Hash: ab"),
    });
    ASSERT_EQ(cards.size(), 5u);  // the vault row is left out
    EXPECT_EQ(cards[0].colour, "#ff9800");
    EXPECT_TRUE(cards[0].fixable);
    // The outcome decides the colour and the button: PASS is green without a fix, FAIL is red with
    // one.
    EXPECT_EQ(cards[1].colour, "#f44336");
    EXPECT_TRUE(cards[1].fixable);
    EXPECT_EQ(cards[2].colour, "#4caf50");
    EXPECT_FALSE(cards[2].fixable);
    // The status is cut after 20 characters, here just behind a space, and names after 100. A
    // status that is not known gets the colour of WARNING and offers a fix.
    EXPECT_EQ(cards[3].status, "UNKNOWN STATUS THAT ...");
    EXPECT_EQ(cards[3].colour, "#ff9800");
    EXPECT_TRUE(cards[3].fixable);
    EXPECT_EQ(cards[4].name, std::string(100, 'n') + "...");
}

TEST(Cards, TheContinuityCardOffersNoFixAndSaysWhy) {
    // Both statuses would give other checks a fix button, so the exception must hang on the check
    // name.
    for (const char* status : {"WARNING", "FAIL"}) {
        const auto cards = build_check_cards({row("System Integrity: Log Continuity", status, "gap")});
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_FALSE(cards[0].fixable) << status;
        EXPECT_EQ(cards[0].note, NO_FIX_FOR_GAPS);
    }
    const auto passing = build_check_cards({row("System Integrity: Log Continuity", "PASS", "No gaps")});
    EXPECT_FALSE(passing[0].fixable);
    // The note explains a missing button on a problem, so a passing check carries none.
    EXPECT_TRUE(passing[0].note.empty());
}

TEST(Cards, OnlyVaultRowsGiveNoCards) {
    // The second name has no space after the colon and is left out too. With no rows left the
    // result is empty, the same as for no input.
    EXPECT_TRUE(
        build_check_cards({row("Vault: a.log", "ARCHIVED", "Hash: 1"), row("Vault:b", "ARCHIVED", "")}).empty());
    EXPECT_TRUE(build_check_cards({}).empty());
}

TEST(Cards, ThePendingFixMarksItsCard) {
    // A missing value, an empty text and the word "false" all mean that no fix is pending; other
    // text is taken as the name of the check.
    EXPECT_FALSE(pending_fix(std::nullopt));
    EXPECT_FALSE(pending_fix(""));
    EXPECT_FALSE(pending_fix("false"));
    EXPECT_EQ(pending_fix("Storage: Database Size"), "Storage: Database Size");
    const auto cards = build_check_cards({row("Storage: Database Size", "WARNING", "x"), row("Other", "FAIL", "y")},
                                         pending_fix("Storage: Database Size"));
    // The card is matched by its check name; the second one also needs a fix but stays unmarked.
    EXPECT_TRUE(cards[0].pending);
    EXPECT_FALSE(cards[1].pending);
}

// ---- Log Archive rows ----

class ArchiveTest : public ::testing::Test {
protected:
    // Must be declared before vault_, which is built from its path.
    TempDir dir_;
    fs::path vault_ = dir_.path() / "Vault";
    void SetUp() override { fs::create_directories(vault_); }
};

TEST(ArchiveSizes, KibWithOneDecimal) {
    EXPECT_EQ(format_kib(1536), "1.5");
    // 100 / 1024 is 0.098, which rounds up to 0.1, so a small file does not read as empty.
    EXPECT_EQ(format_kib(100), "0.1");
    EXPECT_EQ(format_kib(0), "0.0");
    EXPECT_EQ(format_kib(512), "0.5");
    EXPECT_EQ(format_kib(2097152), "2048.0");
}

TEST(ArchiveSizes, WithTheirUnit) {
    // The unit depends on the rounded number. 1048524 bytes are 1023.949 KiB and still read
    // 1023.9, while 1048575 would round to 1024.0 and so move on to MiB. Below 1024 the bytes are
    // shown without a decimal.
    const std::vector<std::pair<std::uintmax_t, std::string>> cases = {
        {0, "0 B"},
        {100, "100 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {8908, "8.7 KiB"},
        {1048524, "1023.9 KiB"},
        {1048575, "1.0 MiB"},  // would read "1024.0 KiB"
        {268435456, "256.0 MiB"},
        {5ull << 30, "5.0 GiB"},
        {3ull << 40, "3.0 TiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST_F(ArchiveTest, FilesWithSizesTimesAndRecordedHashes) {
    write_file(vault_ / "20250314_101500_audit.log", std::string(1536, 'a'));
    write_file(vault_ / "copied.log", std::string(100, 'b'));
    fs::create_directories(vault_ / "sub");
    // Set from local fields because the listing shows local time. The 42 seconds check that the
    // minute is cut and not rounded: 10:15:42 reads 10:15.
    const auto stamp = from_local_fields(2025, 3, 14, 10, 15, 42);
    // The file clock may have another epoch than the system clock, so the stamp is converted with
    // from_sys.
    fs::last_write_time(
        vault_ / "copied.log",
        fs::file_time_type::clock::from_sys(std::chrono::time_point_cast<std::chrono::system_clock::duration>(stamp)));
    // One file has a recorded hash, copied.log has none, and removed.log is recorded but not on
    // disk. Rows come from the folder, and the record just fills in hashes.
    const std::map<std::string, std::string> recorded = {{"20250314_101500_audit.log", "ab12"},
                                                         {"removed.log", "cd34"}};

    const auto listing = list_vault_archive(vault_.string(), recorded);
    EXPECT_FALSE(listing.error);
    // Directory iteration has no fixed order, so the rows are looked up by name and not by
    // position.
    std::map<std::string, ArchiveRow> by_name;
    for (const auto& r : listing.rows)
        by_name[r.filename] = r;
    ASSERT_EQ(by_name.size(), 3u) << "the sub-folder is listed as the report lists it; the removed file is not";
    EXPECT_EQ(by_name["sub"].size, "?");
    EXPECT_TRUE(by_name["sub"].is_file) << "it is verified like the files";
    EXPECT_EQ(by_name["20250314_101500_audit.log"].size, "1.5");
    EXPECT_EQ(by_name["20250314_101500_audit.log"].hash, "ab12");
    EXPECT_EQ(by_name["copied.log"].size, "0.1");
    EXPECT_EQ(by_name["copied.log"].modified, "2025-03-14 10:15");
    EXPECT_EQ(by_name["copied.log"].hash, "Calculating/Unknown");
}

TEST_F(ArchiveTest, EmptyAndMissingVaults) {
    EXPECT_TRUE(list_vault_archive(vault_.string(), {}).rows.empty());
    // A missing folder gives a single row that carries the message, with is_file false to tell it
    // from entries that can be verified.
    const auto missing = list_vault_archive((dir_.path() / "nowhere").string(), {});
    ASSERT_EQ(missing.rows.size(), 1u);
    EXPECT_EQ(missing.rows[0].filename, "Vault not found");
    EXPECT_EQ(missing.rows[0].size, "");
    EXPECT_FALSE(missing.rows[0].is_file);
}

TEST_F(ArchiveTest, AFileInPlaceOfTheVaultIsAnError) {
    // fs::remove deletes a folder just when it is empty, which holds here because SetUp puts
    // nothing into it.
    fs::remove(vault_);
    write_file(vault_, "not a folder");
    const auto listing = list_vault_archive(vault_.string(), {});
    ASSERT_EQ(listing.rows.size(), 1u);
    EXPECT_EQ(listing.rows[0].filename, "Error");
    EXPECT_EQ(listing.rows[0].size, "N/A");
    ASSERT_TRUE(listing.error);
    // The system's error text is shown in the hash column, and error is set as well, unlike in the
    // case of denied access.
    EXPECT_THAT(listing.rows[0].hash, HasSubstr("Not a directory"));
}

// The vault as the collector leaves it is not readable by a user outside its
// group: the listing says "Access Denied".
TEST_F(ArchiveTest, AnUnreadableVaultIsDeniedToAnotherUser) {
    write_file(vault_ / "a.log", "x");
    // Others need the execute right on the parent to reach the vault at all; otherwise the refusal
    // would come from the parent and not from the vault.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(vault_, fs::perms::owner_all);
    ArchiveListing listing;
    // Root passes permission checks, so the listing would succeed. The test therefore takes on
    // another effective user for the call.
    if (::geteuid() == 0) {
        constexpr uid_t NOBODY = 65534;
        ASSERT_EQ(::seteuid(NOBODY), 0);
        listing = list_vault_archive(vault_.string(), {});
        // Going back to 0 works because seteuid leaves the real user id as root. It happens before
        // the checks below, so a failing one cannot leave the process as the other user.
        ASSERT_EQ(::seteuid(0), 0);
    } else {
        // Without root the test owns the folder, so it has to take away its own rights, and it
        // gives them back so that the folder can be cleaned up.
        fs::permissions(vault_, fs::perms::none);
        listing = list_vault_archive(vault_.string(), {});
        fs::permissions(vault_, fs::perms::owner_all);
    }
    ASSERT_EQ(listing.rows.size(), 1u);
    EXPECT_EQ(listing.rows[0].filename, "Access Denied");
    EXPECT_EQ(listing.rows[0].size, "N/A");
    EXPECT_EQ(listing.rows[0].modified, "N/A");
    EXPECT_EQ(listing.rows[0].hash, "Check Permissions");
    // Denied access is an expected state, told by the row alone and not reported as an error.
    EXPECT_FALSE(listing.error);
}

}  // namespace
}  // namespace ombrel::test
