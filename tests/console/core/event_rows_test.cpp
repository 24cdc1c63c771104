// The details readers and the rows of the three event tables, as tables of cases.
#include "core/event_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrel {
namespace {

TEST(DetailFields, TheFieldReading) {
    struct Case {
        std::optional<std::string> details;
        DetailFields expected;
    };
    // Pieces without a colon are dropped, as "System Woke Up" shows, while an empty key or an
    // empty value is kept. The result compares as a map, so the order of the fields in the text
    // does not count.
    const std::vector<Case> cases = {
        {std::nullopt, {}},
        {"", {}},
        {"System Woke Up", {}},
        {"Doc: a.pdf | User: bob | Printer: P1 | Action: Printed",
         {{"Doc", "a.pdf"}, {"User", "bob"}, {"Printer", "P1"}, {"Action", "Printed"}}},
        // Only the first colon splits: times and paths keep theirs.
        {"NewTime: 2025-03-14T09:26:53 | Object: C:\\x:y", {{"NewTime", "2025-03-14T09:26:53"}, {"Object", "C:\\x:y"}}},
        // The last occurrence wins; keys are case-sensitive.
        {"User: a | TargetUserName: t | user: lower | User: b",
         {{"User", "b"}, {"TargetUserName", "t"}, {"user", "lower"}}},
        // A value holding " | " becomes two pieces; the second counts only with a colon.
        {"Doc: a | b | Printer: p | c: d", {{"Doc", "a"}, {"Printer", "p"}, {"c", "d"}}},
        // Every "|" splits, also without blanks; white space around key and value goes.
        {"A:1|B:2|\t C \t:  3  ", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {" : empty key | Empty: ", {{"", "empty key"}, {"Empty", ""}}},
        {"Raw: usb 1-1: new device", {{"Raw", "usb 1-1: new device"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.details.value_or("<null>"));
        EXPECT_EQ(parse_detail_fields(c.details), c.expected);
    }
}

TEST(MediaRule, KeywordsInTheDeviceOrAnywhereInTheDetails) {
    struct Case {
        std::string details;
        bool media;
    };
    // Letter case does not matter: "eSATA", "dvd" and "USBSTOR" all count. The general words do
    // not: "USB Device" and "Removable Disk" are no media by themselves, and "massstorage" without
    // its blank does not match either.
    const std::vector<Case> cases = {
        {"Device: USB Mass Storage | InstanceID: 1-1 | Raw: usb-storage 1-1:1.0: USB Mass Storage device detected",
         true},
        {"Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0 | Raw: sr 0:0:0:0: Attached scsi CD-ROM sr0", true},
        {"Device: Removable Disk (sdb) | InstanceID: sdb | Raw: sd 2:0:0:0: [sdb] Attached SCSI removable disk", false},
        {"Device: USB Device | InstanceID: 1-1 | Action: Disconnected | Raw: usb 1-1: USB disconnect, device number 2",
         false},
        {"Device: SWD\\WPDBUSENUM\\_??_USBSTOR#DISK&VEN_SANDISK | LifetimeId: {x}", true},  // capitals
        {"Device: Unknown Device", false},
        {"Device: PCI\\VEN_8086 | Raw: eSATA port", true},
        {"Raw: dvd writer", true},  // no Device field: the details alone decide
        {"Device: massstorage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.details);
        // The rule gets both the parsed fields and the raw text, because a keyword may stand in
        // the Device value or anywhere else in the details.
        EXPECT_EQ(is_removable_media_event(parse_detail_fields(c.details), c.details), c.media);
    }
    EXPECT_FALSE(is_removable_media_event({}, std::nullopt));
    // The Device value is part of the text even when the details do not hold it.
    EXPECT_TRUE(is_removable_media_event({{"Device", "CDROM"}}, std::string("x")));
}

// This reading differs from parse_detail_fields: it looks for the text "User:" itself and takes
// the first hit, not the last. "User:  SYSTEM  | User: x" gives "SYSTEM" here, where the field
// reading would give "x".
TEST(UserProbe, FirstUserUpToTheNextBar) {
    EXPECT_EQ(probe_user(std::string("User: alice | IP: 1.2.3.4")), "alice");
    EXPECT_EQ(probe_user(std::string("Syscall: 2 | Exe: /bin/cat | User: bob")), "bob");
    EXPECT_EQ(probe_user(std::string("Outcome: Failure | User:  SYSTEM  | User: x")), "SYSTEM");
    // "UserName:" does not contain "User:", so neither field counts and the result is "Unknown". A
    // "User:" with nothing after it is a hit, though, and gives an empty name.
    EXPECT_EQ(probe_user(std::string("SubjectUserName: x | TargetUserName: y")), "Unknown");
    EXPECT_EQ(probe_user(std::string("TargetUser: y")), "y");  // a substring test, as the rule says
    EXPECT_EQ(probe_user(std::string("User:")), "");
    EXPECT_EQ(probe_user(std::nullopt), "Unknown");
    // Either sign is enough: the identifier 4625 whatever the details say, or "Outcome: Failure"
    // under another identifier. Absent values are no failure.
    EXPECT_TRUE(is_failure_event(std::string("4625"), std::string("User: a")));
    EXPECT_TRUE(is_failure_event(std::string("4624"), std::string("User: a | Outcome: Failure")));
    EXPECT_FALSE(is_failure_event(std::string("4624"), std::string("User: a | Outcome: Success")));
    EXPECT_FALSE(is_failure_event(std::nullopt, std::nullopt));
}

// Everything but the details and the identifier is fixed, so the expected stamp in the cases below
// is the same throughout.
EventRow row_with(std::optional<std::string> details, std::string id = "307") {
    return EventRow{1, "2025-03-04 10:00:00", std::move(id), "Src", "Printing", std::move(details)};
}

TEST(PrintRows, FieldsByNameCleanedAndCutActionAsStored) {
    const std::string long_doc(120, 'd');
    // The values carry control characters to show which cells are cleaned: the user loses its
    // \x01, the printer keeps its tab and the action keeps its \x02. The document of 120 letters
    // is cut to 100 plus "...".
    const auto row = print_row(row_with("User: bob\x01 | Doc: " + long_doc + " | Printer: P\tQ | Action: Pri\x02nted"));
    EXPECT_EQ(row.values, (std::vector<std::string>{"2025-03-04 10:00:00", "bob", std::string(100, 'd') + "...", "P\tQ",
                                                    "Pri\x02nted"}));
    // The full text takes the values before cleaning and cutting, so nothing of the stored event
    // is lost to the reader of the details.
    EXPECT_EQ(row.full_details, "Timestamp: 2025-03-04 10:00:00\nUser: bob\x01\nDocument: " + long_doc +
                                    "\nPrinter: P\tQ\nAction: Pri\x02nted\n\nRaw Details:\nUser: bob\x01 | Doc: " +
                                    long_doc + " | Printer: P\tQ | Action: Pri\x02nted");
    // Missing fields become empty cells, not "Unknown", and the full text keeps their labels with
    // nothing behind them.
    const auto missing = print_row(row_with("User: bob"));
    EXPECT_EQ(missing.values, (std::vector<std::string>{"2025-03-04 10:00:00", "bob", "", "", ""}));
    EXPECT_THAT(missing.full_details, ::testing::HasSubstr("\nDocument: \n"));
}

TEST(MediaRows, DeviceInstanceAndTheRule) {
    struct Case {
        std::string details;
        // No value means that the event is not removable media and must give no row at all.
        std::optional<std::vector<std::string>> cells;
    };
    const std::vector<Case> cases = {
        {"Device: USB Mass Storage | InstanceID: 1-1 | Raw: m", {{"2025-03-04 10:00:00", "USB Mass Storage", "1-1"}}},
        {"Device: USBSTOR\\Disk | InstanceId: W1", {{"2025-03-04 10:00:00", "USBSTOR\\Disk", "W1"}}},
        // InstanceID before InstanceId; present but empty is kept.
        {"Device: DVD | InstanceId: w | InstanceID: ", {{"2025-03-04 10:00:00", "DVD", ""}}},
        // No instance field: the Device field.
        {"Device: CDROM drive", {{"2025-03-04 10:00:00", "CDROM drive", "CDROM drive"}}},
        // No Device field either.
        {"Raw: mass storage", {{"2025-03-04 10:00:00", "Unknown", "Unknown"}}},
        {"Device: USB Device | InstanceID: 1-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.details);
        const auto row = media_row(row_with(c.details, "2003"));
        // This has to be an ASSERT: the cells are dereferenced below on the strength of the row
        // alone, so the two must agree on whether there is a value.
        ASSERT_EQ(row.has_value(), c.cells.has_value());
        if (row) {
            EXPECT_EQ(row->values, *c.cells);
        }
    }
    // The full text uses the one label "Instance ID", with a blank, whichever spelling the stored
    // field has.
    const auto row = media_row(row_with("Device: USB Mass Storage | InstanceID: 1-1", "2003"));
    EXPECT_EQ(row->full_details,
              "Timestamp: 2025-03-04 10:00:00\nDevice: USB Mass Storage\nInstance ID: 1-1\n\nRaw Details:\n"
              "Device: USB Mass Storage | InstanceID: 1-1");
}

TEST(EventReviewRows, CellsCutFullTextWhole) {
    // The literal is split before "bc" because b and c are hexadecimal digits and would otherwise
    // become part of the \x1f escape.
    const std::string details = std::string(99, 'a') + "\r\x1f" + "bc" + std::string(20, 'z');
    const EventRow e{5, "2025-03-04 10:00:00", "4624", std::string(60, 's'), "Logon\x07 Success", details};
    // Control characters go before the cut is made: without \r and \x1f the hundredth character is
    // "b", so the cell is 99 letters, "b" and "...". The source has a shorter limit, 50, and the
    // bell in the category disappears.
    EXPECT_EQ(event_review_cells(e),
              (std::vector<std::string>{"2025-03-04 10:00:00", "4624", "Logon Success", std::string(50, 's') + "...",
                                        std::string(99, 'a') + "b..."}));
    EXPECT_EQ(event_review_full_text(e),
              "Timestamp: 2025-03-04 10:00:00\nID: 4624\nCategory: Logon\x07 Success\nSource: " + std::string(60, 's') +
                  "\n\nDetails:\n" + details);
    // Multi-byte characters count as one.
    const EventRow nuls{6, "t", "1", "é", "ü", std::string(101, '\0')};
    // 101 characters of two bytes each: a cut that counted bytes would stop after 50 of them, or
    // split one in half at an odd limit.
    const EventRow wide{7, "t", "1", std::nullopt, std::nullopt, [] {
                            std::string s;
                            for (int i = 0; i < 101; ++i)
                                s += "é";
                            return s;
                        }()};
    std::string cut;
    for (int i = 0; i < 100; ++i)
        cut += "é";
    EXPECT_EQ(event_review_cells(wide)[4], cut + "...");
    EXPECT_EQ(event_review_cells(wide)[2], "");
    // All 101 are dropped before the length is looked at, so not even the "..." of a cut remains.
    EXPECT_EQ(event_review_cells(nuls)[4], "");  // NUL bytes are control characters
}

TEST(ErrorRows, CellsAndTheTextBuiltFromThem) {
    // The message goes into a different column in each table: the second for prints and media, the
    // last for the event review. The first cell holds the fixed text in all three, and the
    // remaining cells are empty so that the row has the table's full width.
    EXPECT_EQ(print_error_cells("boom"), (std::vector<std::string>{"Error loading data", "boom", "", "", ""}));
    EXPECT_EQ(media_error_cells("boom"), (std::vector<std::string>{"Error loading data", "boom", ""}));
    EXPECT_EQ(event_review_error_cells("boom"), (std::vector<std::string>{"Error loading data", "", "", "", "boom"}));
    // Labels and cells are paired by position, so both lists must keep the same order and length.
    EXPECT_EQ(text_from_cells(EVENT_CELL_LABELS, event_review_error_cells("boom")),
              "Timestamp: Error loading data\nID: \nCategory: \nSource: \nDetails: boom");
    EXPECT_EQ(text_from_cells(MEDIA_CELL_LABELS, media_error_cells("e")),
              "Timestamp: Error loading data\nDevice: e\nInstance ID: ");
}

}  // namespace
}  // namespace ombrel
