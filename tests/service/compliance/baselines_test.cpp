/*
 * Drives the hardware and policy baseline checks against canned command output and reads back the
 * result row, the stored state and the log. Inventory tests follow the path from a tool's raw text
 * to a sorted list of strings. Baseline tests go further: a check compares that list with a JSON
 * list kept under a state key. Within one test the host keeps its stored state between checks, so
 * order matters: a check that finds no baseline stores one, and later checks are measured against
 * it. The last tests cover the helpers for CSV records, list comparison, line splitting and UTF-8
 * repair.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check_names.h"
#include "compliance_support.h"
#include "compliance_test_host.h"
#include "csv_records.h"

namespace ombrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Argv = RecordingRunner::Argv;

// Replies are registered under the whole argument list, so these vectors must match, word for
// word, the commands the inventory runs. A changed option or query there needs the same change
// here.
const Argv LSUSB = {"lsusb"};
const Argv LSBLK = {"lsblk", "-d", "-o", "MODEL,SERIAL"};
const Argv AUDITCTL = {"auditctl", "-l"};
const Argv AUDITPOL_ALL = {"auditpol", "/get", "/category:*", "/r"};
const Argv DISK_QUERY = {"powershell", "-Command",
                         "Get-WmiObject Win32_DiskDrive | Select-Object Model, SerialNumber, InterfaceType | "
                         "ConvertTo-Json"};
const Argv USB_QUERY = {"powershell", "-Command",
                        "Get-WmiObject Win32_PnPEntity | Where-Object { $_.Name -like '*USB Mass Storage*' } | "
                        "Select-Object Name, DeviceID | ConvertTo-Json"};
const Argv PCI_QUERY = {"powershell", "-Command",
                        "Get-WmiObject Win32_PnPEntity | Where-Object { $_.DeviceID -like 'PCI*' } | "
                        "Select-Object Name, DeviceID | ConvertTo-Json"};

// By text the order is HUB, KEYBOARD, STICK, since inventories sort their entries and the bus and
// device numbers come first.
const std::string HUB = "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub";
const std::string STICK = "Bus 002 Device 003: ID 0781:5583 SanDisk Corp. Ultra Fit";
const std::string KEYBOARD = "Bus 001 Device 004: ID 046d:c31c Logitech, Inc. Keyboard K120";
// The inventory drops the first lsblk line, so a reply without this heading would lose its first
// disk.
const std::string LSBLK_HEADER = "MODEL                  SERIAL\n";

// Ends each item with a newline, as the tools do. An empty list gives empty text, which yields no
// entries at all, while an empty item gives a blank line.
std::string lines(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        out += item + "\n";
    return out;
}

// Shared tail of the hardware FAIL messages. The counts stand before it, joined by " | " when
// devices are both missing and new.
const std::string CLOSING = ". Review in 'System Changes' tab.";

// A Linux host whose devices the test sets.
struct LinuxDevices : ComplianceHost {
    LinuxDevices() : ComplianceHost(Platform::Linux) {}
    // Replaces both replies, so a call must list the full set of devices and not just the change.
    // The stored baseline is untouched, which lets a test plug in a second set and check again.
    void plug(std::vector<std::string> usb, std::vector<std::string> disks) {
        runner->answer(LSUSB, 0, lines(usb));
        runner->answer(LSBLK, 0, LSBLK_HEADER + lines(disks));
    }
    // Runs one full check and returns the row it left. The first call on a new host also creates
    // the baseline.
    std::optional<RowView> check() {
        baselines()->check_hardware_baseline();
        return row(CHECK_HARDWARE_BASELINE);
    }
    // Decodes a stored JSON list. The key must already have been written, so call this after a
    // check.
    std::vector<std::string> stored(const char* key) { return parse_json_list(state(key).value()); }
};

// With no baseline stored, the check records the current devices and then compares against them,
// so it passes. The hub is listed second with spaces around it, yet comes out trimmed and ahead of
// the stick, which shows both trimming and sorting.
TEST(HardwareBaseline, FirstCheckCreatesTheBaselineAndPasses) {
    LinuxDevices host;
    host.plug({STICK, "  " + HUB + "  "}, {"Samsung SSD 870 EVO 1TB S6PNNX0R123456"});
    EXPECT_EQ(host.check(), RowView("PASS", "Hardware matches baseline (3 devices)."));
    const std::vector<std::string> expected = {"Disk: Samsung SSD 870 EVO 1TB S6PNNX0R123456", "USB: " + HUB,
                                               "USB: " + STICK};
    EXPECT_EQ(host.stored(HARDWARE_BASELINE_KEY), expected);
    EXPECT_EQ(host.stored(HARDWARE_SNAPSHOT_KEY), expected);
    EXPECT_TRUE(host.logged("INFO Hardware baseline updated: " + to_json_list(expected)));
    // The update takes one inventory and the check a second.
    EXPECT_EQ(host.runner->count(LSUSB), 2u);
}

// An entry is compared as one whole string. A disk whose serial goes from WD-1 to WD-2 is
// therefore one missing entry plus one new entry, not a modified one. Order in the tool output has
// no effect.
TEST(HardwareBaseline, DifferencesAreCountedAsMissingThenNew) {
    struct Case {
        const char* label;
        std::vector<std::string> usb, disks;
        RowView row;
    };
    // Baseline: HUB, STICK and one disk.
    for (const auto& c : std::vector<Case>{
             {"unchanged", {HUB, STICK}, {"WDC WD10EZEX WD-1"}, {"PASS", "Hardware matches baseline (3 devices)."}},
             {"reordered", {STICK, HUB}, {"WDC WD10EZEX WD-1"}, {"PASS", "Hardware matches baseline (3 devices)."}},
             {"one unplugged", {HUB}, {"WDC WD10EZEX WD-1"}, {"FAIL", "Missing: 1 devices" + CLOSING}},
             {"one added",
              {HUB, STICK, KEYBOARD},
              {"WDC WD10EZEX WD-1"},
              {"FAIL", "New/Unauthorized: 1 devices" + CLOSING}},
             {"one swapped",
              {HUB, KEYBOARD},
              {"WDC WD10EZEX WD-1"},
              {"FAIL", "Missing: 1 devices | New/Unauthorized: 1 devices" + CLOSING}},
             {"serial changed",
              {HUB, STICK},
              {"WDC WD10EZEX WD-2"},
              {"FAIL", "Missing: 1 devices | New/Unauthorized: 1 devices" + CLOSING}},
             {"all gone", {}, {}, {"FAIL", "Missing: 3 devices" + CLOSING}},
         }) {
        SCOPED_TRACE(c.label);
        // A new host for each case keeps the baseline at the same three devices. With a shared
        // host, state from one case would reach the next.
        LinuxDevices host;
        host.plug({HUB, STICK}, {"WDC WD10EZEX WD-1"});
        host.check();
        host.plug(c.usb, c.disks);
        EXPECT_EQ(host.check(), c.row);
        EXPECT_EQ(host.stored(HARDWARE_BASELINE_KEY).size(), 3u) << "the check never renews the baseline";
    }
}

// Hardware entries are unique, unlike policy entries. The blank line and the empty line both trim
// to "Disk: " and merge, as do the two equal disks, so four lines give two entries.
TEST(HardwareBaseline, DuplicateDiskLinesGiveOneEntryAndTheHeaderIsSkipped) {
    LinuxDevices host;
    host.plug({}, {"                    ", "", "ST1000DM010 Z9A1", "ST1000DM010 Z9A1"});
    EXPECT_THAT(host.baselines()->get_current_hardware(), ElementsAre("Disk: ", "Disk: ST1000DM010 Z9A1"));
    EXPECT_EQ(host.check(), RowView("PASS", "Hardware matches baseline (2 devices)."));
}

// Presence is decided by the stored text and not by the number of entries. "[]" is a real baseline
// with no devices, so both devices count as new. Empty text counts as no baseline, so the check
// creates one from the two devices and passes.
TEST(HardwareBaseline, StoredEmptyListIsABaselineButEmptyTextIsNone) {
    LinuxDevices host;
    host.plug({HUB, STICK}, {});
    set_state(host.db(), HARDWARE_BASELINE_KEY, "[]");
    EXPECT_EQ(host.check(), RowView("FAIL", "New/Unauthorized: 2 devices" + CLOSING));

    set_state(host.db(), HARDWARE_BASELINE_KEY, "");
    EXPECT_EQ(host.check(), RowView("PASS", "Hardware matches baseline (2 devices)."));
    EXPECT_EQ(host.stored(HARDWARE_BASELINE_KEY).size(), 2u);
}

// A failure ends the inventory but does not discard earlier entries, and the check still compares
// the partial list. Devices that could not be read are thus reported as missing: both when lsusb
// fails, only the disk when lsblk does.
TEST(HardwareBaseline, AFailingInventoryReturnsWhatItGathered) {
    LinuxDevices host;
    host.plug({HUB}, {"WDC WD10EZEX WD-1"});
    host.check();
    host.runner->answer(LSUSB, 1);
    // The first check already ran lsblk, so the record is cleared to make the zero count below
    // speak for the second check alone.
    host.runner->clear_calls();
    EXPECT_EQ(host.check(), RowView("FAIL", "Missing: 2 devices" + CLOSING));
    EXPECT_EQ(host.runner->count(LSBLK), 0u) << "a failing lsusb skips lsblk";
    EXPECT_TRUE(host.logged("ERROR Error getting linux hardware: lsusb: exit status 1"));

    host.runner->answer(LSUSB, 0, lines({HUB}));
    // A thrown timeout is handled like a nonzero exit status: it is logged and the USB entry
    // gathered before it is kept. The partial list is also what the snapshot stores.
    host.runner->raise(LSBLK, ProcessTimeout("lsblk -d -o MODEL,SERIAL: timed out after 90 s"));
    EXPECT_EQ(host.check(), RowView("FAIL", "Missing: 1 devices" + CLOSING));
    EXPECT_EQ(host.stored(HARDWARE_SNAPSHOT_KEY), std::vector<std::string>{"USB: " + HUB});
    EXPECT_TRUE(host.logged("Error getting linux hardware: lsblk -d -o MODEL,SERIAL: timed out after 90 s"));
}

// A failed first inventory still becomes the baseline, as an empty list, and the row reads PASS
// with 0 devices. The next successful check then reports the hub and the disk as two new devices.
TEST(HardwareBaseline, FirstInventoryFailingMakesLaterDevicesNew) {
    LinuxDevices host;
    host.runner->raise(LSUSB, ProcessError("lsusb: No such file or directory"));
    EXPECT_EQ(host.check(), RowView("PASS", "Hardware matches baseline (0 devices)."));
    host.plug({HUB}, {"WDC WD10EZEX WD-1"});
    EXPECT_EQ(host.check(), RowView("FAIL", "New/Unauthorized: 2 devices" + CLOSING));
}

// Three ways to be unreadable: JSON cut short, an object in place of a list, and a list whose
// items are not strings. Each must give a FAIL row and a log line.
TEST(HardwareBaseline, CorruptStoredBaselineIsAFailedCheck) {
    for (const std::string stored : {"[\"USB: x\"", "{\"a\": 1}", "[1, 2]"}) {
        SCOPED_TRACE(stored);
        LinuxDevices host;
        host.plug({HUB}, {});
        set_state(host.db(), HARDWARE_BASELINE_KEY, stored);
        const auto row = host.check();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->first, "FAIL");
        EXPECT_THAT(row->second, HasSubstr("Error performing check: "));
        EXPECT_TRUE(host.logged("ERROR Error checking hardware baseline: "));
        EXPECT_EQ(host.state(HARDWARE_BASELINE_KEY), stored) << "a corrupt baseline is not replaced";
    }
}

// Checks leave an existing baseline alone, so the FAIL lasts until an explicit update. The update
// stores the new list and also refreshes the row, so no further check is needed to see PASS.
TEST(HardwareBaseline, UpdateRenewsTheBaselineAndWritesTheRow) {
    LinuxDevices host;
    host.plug({HUB}, {});
    host.check();
    host.plug({HUB, STICK}, {});
    EXPECT_EQ(host.check()->first, "FAIL");
    host.baselines()->update_hardware_baseline();
    EXPECT_EQ(host.row(CHECK_HARDWARE_BASELINE), RowView("PASS", "Hardware matches baseline (2 devices)."));
    EXPECT_EQ(host.stored(HARDWARE_BASELINE_KEY), host.stored(HARDWARE_SNAPSHOT_KEY));
}

// Lone Latin-1 bytes are repaired before the entry is stored. The second check repairs them the
// same way, so the fresh entry still equals the stored one and the device does not appear as
// changed.
TEST(HardwareBaseline, BytesThatAreNotUtf8AreReplacedAlike) {
    LinuxDevices host;
    host.plug({"Bus 003 Device 002: ID 1234:5678 Fabrikam \xE9t\xE9"}, {});
    EXPECT_EQ(host.check(), RowView("PASS", "Hardware matches baseline (1 devices)."));
    EXPECT_EQ(host.check(), RowView("PASS", "Hardware matches baseline (1 devices)."));
    EXPECT_EQ(host.stored(HARDWARE_BASELINE_KEY),
              std::vector<std::string>{"USB: Bus 003 Device 002: ID 1234:5678 Fabrikam \uFFFDt\uFFFD"});
}

// ConvertTo-Json prints a bare object for a single result and an array for several, so both shapes
// must be read.
TEST(WindowsDevices, EntriesFromOneObjectOrAnArray) {
    ComplianceHost host(Platform::Windows);
    // The model keeps its trailing space, which is why the expected entry has two spaces before
    // "(S/N:".
    host.runner->answer(DISK_QUERY, 0,
                        "{\r\n  \"Model\": \"Samsung SSD 980 \",\r\n  \"SerialNumber\": \"0025_38B3\",\r\n"
                        "  \"InterfaceType\": \"SCSI\"\r\n}\r\n");
    host.runner->answer(USB_QUERY, 0,
                        "[{\"Name\": \"USB Mass Storage Device\", \"DeviceID\": \"USB\\\\VID_0781&PID_5583\\\\01\"},"
                        " {\"Name\": \"USB Mass Storage Device\", \"DeviceID\": null}]");
    // A name that is absent and a name that is empty both become "Unknown", as the null device ID
    // does in the USB reply.
    host.runner->answer(PCI_QUERY, 0,
                        "[{\"Name\": \"Intel(R) Ethernet\", \"DeviceID\": \"PCI\\\\VEN_8086&DEV_15BC\"},"
                        " {\"DeviceID\": \"PCI\\\\VEN_8086&DEV_A3B1\"}, {\"Name\": \"\", \"DeviceID\": \"PCI\\\\X\"}]");
    EXPECT_THAT(host.baselines()->get_current_hardware(),
                ElementsAre("Disk: Samsung SSD 980  (S/N: 0025_38B3)",
                            "PCI: Intel(R) Ethernet (PCI\\VEN_8086&DEV_15BC)", "PCI: Unknown (PCI\\VEN_8086&DEV_A3B1)",
                            "PCI: Unknown (PCI\\X)", "USB: USB Mass Storage Device (USB\\VID_0781&PID_5583\\01)",
                            "USB: USB Mass Storage Device (Unknown)"));
}

// Separates two kinds of trouble. Blank or unparsable output with exit status 0 adds no entries
// and the next query still runs. A nonzero exit status stops the inventory, keeping what came
// before.
TEST(WindowsDevices, EmptyOrBrokenOutputAddsNothingAndAFailingQueryEndsTheInventory) {
    ComplianceHost host(Platform::Windows);
    host.runner->answer(DISK_QUERY, 0, "\r\n");
    host.runner->answer(USB_QUERY, 0, "[{\"Name\": \"USB Mass");
    host.runner->answer(PCI_QUERY, 0, "{\"Name\": \"Bridge\", \"DeviceID\": \"PCI\\\\1\"}");
    EXPECT_THAT(host.baselines()->get_current_hardware(), ElementsAre("PCI: Bridge (PCI\\1)"));

    host.runner->answer(DISK_QUERY, 0, "{\"Model\": \"A\", \"SerialNumber\": \"1\"}");
    // The disk query runs before this one and the PCI query after it, so the disk entry survives
    // and PCI is not asked.
    host.runner->answer(USB_QUERY, 1, "Get-WmiObject : Access denied");
    host.runner->clear_calls();
    EXPECT_THAT(host.baselines()->get_current_hardware(), ElementsAre("Disk: A (S/N: 1)"));
    EXPECT_EQ(host.runner->count(PCI_QUERY), 0u);
    EXPECT_TRUE(host.logged("ERROR Error getting hardware info: powershell -Command Get-WmiObject Win32_PnPEntity"));
    for (const auto& command : host.runner->commands())
        EXPECT_EQ(command.timeout, CHECK_COMMAND_TIMEOUT);
}

TEST(WindowsDevices, BaselineCheckWithTheWindowsQueries) {
    ComplianceHost host(Platform::Windows);
    // Gives the USB and PCI queries a successful empty reply, so the disk is the only device. Its
    // serial going from 1 to 2 then yields one missing and one new.
    host.runner->fallback(CommandResult{0, "", ""});
    host.runner->answer(DISK_QUERY, 0, "{\"Model\": \"A\", \"SerialNumber\": \"1\"}");
    host.baselines()->check_hardware_baseline();
    host.runner->answer(DISK_QUERY, 0, "[{\"Model\": \"A\", \"SerialNumber\": \"2\"}]");
    host.baselines()->check_hardware_baseline();
    EXPECT_EQ(host.row(CHECK_HARDWARE_BASELINE),
              RowView("FAIL", "Missing: 1 devices | New/Unauthorized: 1 devices" + CLOSING));
}

// A blank line is a record with one empty field, while ",," is a record with three. The newline
// after the last record adds nothing.
TEST(CsvRecords, QuotedFieldsAndLineEnds) {
    EXPECT_THAT(parse_csv_records("a,b,c\r\n1,\"x, y\",\"say \"\"hi\"\"\"\n\n,,\n"),
                ElementsAre(ElementsAre("a", "b", "c"), ElementsAre("1", "x, y", "say \"hi\""), ElementsAre(""),
                            ElementsAre("", "", "")));
    // Edge cases in turn: a quoted field may span lines, a quote inside an unquoted field is
    // literal, text after a closing quote is appended, an unclosed quote runs to the end of input,
    // and a trailing comma adds an empty field.
    EXPECT_THAT(parse_csv_records("\"two\nlines\",z"), ElementsAre(ElementsAre("two\nlines", "z")));
    EXPECT_THAT(parse_csv_records("ab\"c,\"d\"e"), ElementsAre(ElementsAre("ab\"c", "de")));
    EXPECT_THAT(parse_csv_records("\"open,end"), ElementsAre(ElementsAre("open,end")));
    EXPECT_THAT(parse_csv_records("last,"), ElementsAre(ElementsAre("last", "")));
    EXPECT_THAT(parse_csv_records(""), IsEmpty());
}

const std::string AUDITPOL_HEADER =
    "Machine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting,Exclusion Setting\r\n";

// Entries join the third and fifth columns, so the first row gives "Logon: Success and Failure".
// Blank lines, the heading and the three-field row are skipped, and the heading is recognised even
// after a leading blank line. Repeated rows stay repeated here.
TEST(PolicyInventory, WindowsEntriesAreSubcategoryAndInclusionSetting) {
    ComplianceHost host(Platform::Windows);
    host.runner->answer(AUDITPOL_ALL, 0,
                        "\r\n" + AUDITPOL_HEADER +
                            "HOST,System,Logon,{0CCE9215-69AE-11D9-BED3-505054503030},Success and Failure,\r\n"
                            "HOST,System,\"Other Logon/Logoff Events\",{0CCE921C},No Auditing,\r\n"
                            "\r\n"
                            "HOST,System,\"Sensitive, Privilege Use\",{0CCE9228},Success,\r\n"
                            "HOST,System,Logon,{0CCE9215-69AE-11D9-BED3-505054503030},Success and Failure,\r\n"
                            "HOST,System,Short\r\n\r\n");
    EXPECT_THAT(host.baselines()->get_current_policy(),
                ElementsAre("Logon: Success and Failure", "Logon: Success and Failure",
                            "Other Logon/Logoff Events: No Auditing", "Sensitive, Privilege Use: Success"));
}

// The blank line in the middle becomes an empty entry and sorts first. The newline that ends the
// output does not add another.
TEST(PolicyInventory, LinuxEntriesAreTrimmedRuleLinesWithEmptyLinesKept) {
    ComplianceHost host(Platform::Linux);
    host.runner->answer(AUDITCTL, 0, "-w /etc/shadow -p wa -k identity  \n\n  -a always,exit -F arch=b64 -S execve\n");
    EXPECT_THAT(host.baselines()->get_current_policy(),
                ElementsAre("", "-a always,exit -F arch=b64 -S execve", "-w /etc/shadow -p wa -k identity"));
}

// A failure is not passed on to the caller, so an empty list can mean either no rules or a failed
// command. Only the log tells them apart.
TEST(PolicyInventory, AFailingCommandGivesAnEmptyListAndALogLine) {
    for (Platform platform : {Platform::Linux, Platform::Windows}) {
        ComplianceHost host(platform);
        host.runner->answer(platform == Platform::Windows ? AUDITPOL_ALL : AUDITCTL, 1, "You must be root");
        EXPECT_THAT(host.baselines()->get_current_policy(), IsEmpty());
        EXPECT_TRUE(host.logged(platform == Platform::Windows ? "ERROR Error getting audit policy: auditpol"
                                                              : "ERROR Error getting linux audit policy: auditctl"));
    }
}

// Differs from the hardware check in two ways: the run that creates the baseline writes no row,
// and a later difference gives WARNING instead of FAIL.
TEST(PolicyBaseline, FirstRunCreatesTheBaselineWithoutARowAndTheSecondPasses) {
    ComplianceHost host(Platform::Windows);
    host.runner->answer(AUDITPOL_ALL, 0, AUDITPOL_HEADER + "H,System,Logon,{1},Success,\r\n");
    host.baselines()->check_policy_baseline();
    EXPECT_FALSE(host.row(CHECK_POLICY_BASELINE));
    EXPECT_EQ(host.state(POLICY_BASELINE_KEY), "[\"Logon: Success\"]");
    EXPECT_EQ(host.state(POLICY_SNAPSHOT_KEY), "[\"Logon: Success\"]");

    host.baselines()->check_policy_baseline();
    EXPECT_EQ(host.row(CHECK_POLICY_BASELINE), RowView("PASS", "Audit policy matches baseline."));

    // After this change the snapshot follows the current policy while the baseline keeps the old
    // setting, so the two keys differ.
    host.runner->answer(AUDITPOL_ALL, 0, AUDITPOL_HEADER + "H,System,Logon,{1},Success and Failure,\r\n");
    host.baselines()->check_policy_baseline();
    EXPECT_EQ(host.row(CHECK_POLICY_BASELINE),
              RowView("WARNING", "Audit policy has changed. Review in 'System Changes' tab."));
    EXPECT_EQ(host.state(POLICY_SNAPSHOT_KEY), "[\"Logon: Success and Failure\"]");
    EXPECT_EQ(host.state(POLICY_BASELINE_KEY), "[\"Logon: Success\"]");
}

// The inventory keeps repeated rules, but the comparison asks only whether an entry occurs. Two
// copies in the baseline against one in the output is therefore a match.
TEST(PolicyBaseline, RepetitionDoesNotCountAsAChange) {
    ComplianceHost host(Platform::Linux);
    host.runner->answer(AUDITCTL, 0, "-w /etc/passwd -p wa\n");
    set_state(host.db(), POLICY_BASELINE_KEY, "[\"-w /etc/passwd -p wa\", \"-w /etc/passwd -p wa\"]");
    host.baselines()->check_policy_baseline();
    EXPECT_EQ(host.row(CHECK_POLICY_BASELINE), RowView("PASS", "Audit policy matches baseline."));

    set_state(host.db(), POLICY_BASELINE_KEY, "[]");
    host.baselines()->check_policy_baseline();
    EXPECT_EQ(host.row(CHECK_POLICY_BASELINE)->first, "WARNING") << "an empty list is a baseline";
}

// An unreadable baseline leaves the previous policy row in place, where the hardware check would
// write FAIL. The PASS row seen here is the one set up by hand, so the log line is the sign that
// the check did not complete.
TEST(PolicyBaseline, AnErrorIsLoggedAndTheOldRowStays) {
    ComplianceHost host(Platform::Linux);
    host.runner->answer(AUDITCTL, 0, "-w /etc/passwd -p wa\n");
    update_health_check(host.db(), CHECK_POLICY_BASELINE, "PASS", "Audit policy matches baseline.");
    set_state(host.db(), POLICY_BASELINE_KEY, "not json");
    host.baselines()->check_policy_baseline();
    EXPECT_EQ(host.row(CHECK_POLICY_BASELINE), RowView("PASS", "Audit policy matches baseline."));
    EXPECT_TRUE(host.logged("ERROR Error checking policy baseline: "));
    EXPECT_EQ(host.state(POLICY_SNAPSHOT_KEY), "[\"-w /etc/passwd -p wa\"]") << "the snapshot comes first";
}

// Each difference is listed once, at its first position in its own list. Here "a" is in the
// baseline twice and "z" in the inventory twice, yet each is reported once; "c" is in both and
// drops out.
TEST(ListComparison, MissingInBaselineOrderNewInInventoryOrder) {
    const auto diff = compare_with_baseline({"d", "a", "c", "a"}, {"z", "c", "b", "z", "y"});
    EXPECT_THAT(diff.missing, ElementsAre("d", "a"));
    EXPECT_THAT(diff.added, ElementsAre("z", "b", "y"));
    EXPECT_TRUE(compare_with_baseline({"a", "b"}, {"b", "a", "a"}).empty());
    EXPECT_FALSE(compare_with_baseline({"a"}, {"A"}).empty()) << "entries compare case-sensitively";
}

// Splitting happens at the newline only, so a carriage return stays on the line for the caller to
// trim. A final newline ends the last line and does not start another.
TEST(ToolOutputText, LinesAndUtf8Repair) {
    EXPECT_THAT(output_lines(""), IsEmpty());
    EXPECT_THAT(output_lines("\n"), ElementsAre(""));
    EXPECT_THAT(output_lines("a\r\n\nb"), ElementsAre("a\r", "", "b"));
    // The UTF-8 bytes of U+FFFD. One is written for each rejected byte and not for each bad
    // sequence, so a three-byte surrogate gives three. Valid two-, three- and four-byte characters
    // pass unchanged.
    const std::string bad = "\xEF\xBF\xBD";
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE", "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE"},
             {"\xE9t\xE9", bad + "t" + bad},               // Latin-1
             {"\xC0\xAF", bad + bad},                      // overlong
             {"\xED\xA0\x80", bad + bad + bad},            // surrogate
             {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
             {"cut \xE2\x82", "cut " + bad + bad},         // sequence cut short
         }) {
        SCOPED_TRACE(in);
        EXPECT_EQ(to_valid_utf8(in), out);
    }
}

}  // namespace
}  // namespace ombrel::test
