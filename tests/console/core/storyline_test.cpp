// The storyline assembly as tables of rows in, items out: the story reading,
// the sentence table, the system filter, shortening, hiding, merging across
// dropped rows, and the texts of the grouped popup.
#include "core/storyline.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace ombrel {
namespace {

// Feeds literal row tables through the story code and compares what comes out as plain values.
// Most cases travel one path: Row tables become StoryRow values through views(), assemble_story()
// filters, hides and merges them under options built on linux_options(), and items_of() reduces
// the story to comparable Expected values. Field reading, sentences, glyphs, stamps and popup text
// are checked by calling their functions directly. The later tests cover gap cards placed between
// rows, the number of system-account lookups, and stories assembled in parts and then joined. Row
// order matters throughout, because merging only joins neighbours among the visible rows.
struct Row {
    std::int64_t id;
    std::string timestamp;
    std::string event_id;
    std::string category;
    std::string details;
};

// Keeps the order of the table and hands the fields over by position, so a change in the member
// order of StoryRow has to be followed here.
std::vector<StoryRow> views(const std::vector<Row>& rows) {
    std::vector<StoryRow> out;
    for (const auto& r : rows)
        out.push_back({r.id, r.timestamp, r.event_id, r.category, r.details});
    return out;
}

// An item as the tests compare it.
struct Expected {
    // The long date, such as "Monday, December 14, 2026", or the raw stamp when it does not parse.
    std::string date;
    // Hour and minute of the first event in the item; empty when the stamp does not parse.
    std::string time;
    std::string text;
    // The rows merged into the item, in row order; empty for a gap card.
    std::vector<std::int64_t> ids;
    // Compares all four members, so an item with the right text but a missing or reordered row id
    // still fails.
    bool operator==(const Expected&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the namespace
// of Expected; without it a failed comparison would print raw bytes instead of dates, texts and
// ids.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
    os << "{" << e.date << " " << e.time << " '" << e.text << "' ids";
    for (const auto id : e.ids)
        os << " " << id;
    return os << "}";
}

// Leaves out icon, colour and event id, so a test that cares about those has to read the StoryItem
// itself.
std::vector<Expected> items_of(const std::vector<StoryItem>& items) {
    std::vector<Expected> out;
    for (const StoryItem& item : items) {
        // Checked for each item that passes through here: the count shown to the user has to match
        // the ids behind it, which means 0 for a gap card.
        EXPECT_EQ(item.count, item.row_ids.size());
        out.push_back({item.date, item.time, item.text, item.row_ids});
    }
    return out;
}

// Reads the items one by one by index and passes them to the overload above, so the count check
// applies to whole stories too.
std::vector<Expected> items_of(const Story& story) {
    std::vector<StoryItem> items;
    for (std::size_t i = 0; i < story.size(); ++i)
        items.push_back(story.item(i));
    return items_of(items);
}

// The common starting point: Linux rules, nothing hidden and no gaps set, and the system filter
// off unless the caller passes false.
StoryOptions linux_options(bool show_system = true) {
    StoryOptions o;
    o.platform = Platform::Linux;
    o.show_system = show_system;
    // A fixed rule keeps the results independent of the accounts on the machine running the tests.
    // root is not in it, so a root row can only be dropped by the cron rule.
    o.is_system_account = [](const std::string& user) { return user == "daemon" || user == "SYSTEM"; };
    return o;
}

// The headings for 2026-12-14 and 2026-12-15, two neighbouring days, so a run of equal sentences
// can be carried over midnight.
const std::string MON = "Monday, December 14, 2026";
const std::string TUE = "Tuesday, December 15, 2026";

// One bar anywhere makes bars the only separators; commas split the text only when there is none.
// Within a piece the first ":" is tried before "=". So "a=1, b=2 | c=3" gives a = "1, b=2" and c =
// "3", while "Process=C:\x.exe" splits at the colon into the key "Process=C" and the value
// "\x.exe".
TEST(StoryFields, ReadsPiecesAtBarsOrCommasWithColonsOrEquals) {
    struct Case {
        std::string details;
        std::string key;
        // nullopt means the key is not a field at all, while an empty string means it is there
        // with a blank value. "User:   | TargetUserName: bob" gives "" for User.
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"User: alice | IP: 10.0.0.1", "IP", "10.0.0.1"},
        {"User: alice | IP: 10.0.0.1", "User", "alice"},
        {"Object: C:\\Vault\\a.evtx | Access: 0x2", "Object", "C:\\Vault\\a.evtx"},  // value after the first ":"
        {"System Woke Up | Source: Power Button", "Source", "Power Button"},
        {"System Woke Up | Source: Power Button", "System Woke Up", std::nullopt},  // a bare phrase is no field
        {"Reason=Update, Process=C:\\x.exe, Param7=bob", "Param7", "bob"},          // no bar: commas and "="
        {"Reason=Update, Process=C:\\x.exe, Param7=bob", "Process=C", "\\x.exe"},   // ":" before "="
        {"a=1, b=2 | c=3", "c", "3"},                                               // a bar: "=" pieces still read
        {"a=1, b=2 | c=3", "a", "1, b=2"},
        {"Outcome: Success | x | Outcome: Failure", "Outcome", "Failure"},  // the last piece wins
        {"User:   | TargetUserName: bob", "User", ""},
        {"", "User", std::nullopt},
    };
    for (const auto& c : cases) {
        const StoryFields fields(c.details);
        const auto got = fields.get(c.key);
        // The value is copied into an optional string so that an absent field and a blank one stay
        // different in the comparison.
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.value)
            << c.details << " / " << c.key;
    }
}

// Covers the wording along with its fallbacks. The user comes from User, then from TargetUserName
// when User is blank, then becomes "Unknown User": "User:  | TargetUserName: bob" tells of bob,
// and empty details tell of Unknown User.
TEST(StorySentences, EachEventKindTellsItsSentenceIconAndColour) {
    struct Case {
        std::string event_id;
        std::string category;
        std::string details;
        std::string text;
        StoryIcon icon;
        std::string color;
    };
    const std::string accent = COLOR_ACCENT;
    // Blank and missing values do not all act alike. A blank Object falls back to ObjectName, and
    // with neither present the text says 'a file'. A blank Doc stays as '', while a missing
    // Printer becomes "printer". A blank TargetUserName in an account event gives 'Unknown
    // Account'. For file events "Outcome: Failure" changes the wording, the icon and the colour
    // together.
    const std::vector<Case> cases = {
        {"4624", "Logon Success", "User: alice | IP: 10.0.0.1", "User alice logged in.", StoryIcon::login, "#4caf50"},
        {"4624", "Logon Success", "User:  | TargetUserName: bob", "User bob logged in.", StoryIcon::login, "#4caf50"},
        {"4624", "Logon Success", "", "User Unknown User logged in.", StoryIcon::login, "#4caf50"},
        {"4625", "Logon Failed", "User: mallory | IP: 203.0.113.7", "User mallory failed to log in.", StoryIcon::fail,
         "#f44336"},
        {"4647", "Logoff", "User: alice", "User alice logged off.", StoryIcon::logoff, "#9e9e9e"},
        {"4800", "Session Lock", "User: alice", "User alice locked the workstation.", StoryIcon::lock, accent},
        {"4801", "Session Unlock", "User: alice", "User alice unlocked the workstation.", StoryIcon::unlock, accent},
        {"4778", "Session Reconnected", "User: alice | Session: RDP-1", "Session reconnected by alice.",
         StoryIcon::connect, accent},
        {"4779", "Session Disconnected", "User: alice | Session: RDP-1", "Session disconnected by alice.",
         StoryIcon::connect, accent},
        {"4616", "System Time Change", "User: alice | OldTime: a | NewTime: b", "System time was changed by alice.",
         StoryIcon::time, "#ff9800"},
        {"1074", "Shutdown/Restart Initiated", "User: bob | Reason: Update | Process: x",
         "System shutdown/restart by bob (Reason: Update).", StoryIcon::system, accent},
        {"1074", "Shutdown/Restart Initiated", "Param1=x", "System shutdown/restart by Unknown User (Reason: N/A).",
         StoryIcon::system, accent},
        {"41", "Unexpected Shutdown", "", "Unexpected system reboot (Power loss/Crash).", StoryIcon::power, "#f44336"},
        {"42", "System Sleep", "System entering sleep/hibernation", "System entering sleep/hibernation.",
         StoryIcon::sleep, "#9e9e9e"},
        {"1", "System Wake", "System Woke Up | Source: Power Button", "System woke up (Power Button).", StoryIcon::wake,
         "#ff9800"},
        {"1", "System Wake", "System Event (Wake/Time)", "System woke up (Unknown source).", StoryIcon::wake,
         "#ff9800"},
        {"4720", "User Mgmt", "User: admin | TargetUserName: carol", "Account 'carol' created by admin.",
         StoryIcon::user, "#ff9800"},
        {"4726", "User Mgmt", "User: admin | TargetUserName: carol", "Account 'carol' deleted by admin.",
         StoryIcon::user, "#ff9800"},
        {"4740", "User Mgmt", "User: admin | TargetUserName: carol", "Account 'carol' locked out by admin.",
         StoryIcon::user, "#ff9800"},
        {"4767", "User Mgmt", "User: admin | TargetUserName: carol", "Account 'carol' unlocked by admin.",
         StoryIcon::user, "#ff9800"},
        {"4722", "User Mgmt", "User: admin | TargetUserName: carol", "Account 'carol' enabled by admin.",
         StoryIcon::user, "#ff9800"},
        {"4725", "User Mgmt", "User: admin | TargetUserName: carol", "Account 'carol' disabled by admin.",
         StoryIcon::user, "#ff9800"},
        {"4723", "User Mgmt", "User: admin | TargetUserName: carol", "Account 'carol' password change by admin.",
         StoryIcon::user, "#ff9800"},
        {"4724", "User Mgmt", "User: admin | TargetUserName: carol", "Account 'carol' password reset by admin.",
         StoryIcon::user, "#ff9800"},
        {"4738", "User Mgmt", "User: admin | TargetUserName: ", "Account 'Unknown Account' modified by admin.",
         StoryIcon::user, "#ff9800"},
        {"4663", "File Access", "Outcome: Success | User: bob | Object: C:\\data\\plan.docx | Access: 0x2",
         "Access to protected item 'C:\\data\\plan.docx' by bob.", StoryIcon::file, accent},
        {"4656", "File Access Request", "Outcome: Failure | User: bob | Object: C:\\data\\plan.docx | Access: 0x2",
         "Failed access to 'C:\\data\\plan.docx' by bob.", StoryIcon::fail, "#f44336"},
        {"4663", "File Access", "Syscall: openat | Exe: /usr/bin/cat | User: bob",
         "Access to protected item 'a file' by bob.", StoryIcon::file, accent},
        {"4663", "File Access", "User: bob | Object:  | ObjectName: /srv/x",
         "Access to protected item '/srv/x' by bob.", StoryIcon::file, accent},
        // The vault rules: case-sensitive "Vault", outcome decides.
        {"4663", "File Access",
         "Outcome: Failure | User: eve | Object: C:\\ProgramData\\OmbrelAudit\\Vault\\x.evtx | Access: 0x10000",
         "ALERT: Failed attempt to access Vault file 'C:\\ProgramData\\OmbrelAudit\\Vault\\x.evtx' by eve.",
         StoryIcon::alert, "#ff0000"},
        {"4663", "File Access", "Outcome: Success | User: eve | Object: /var/lib/ombrelaudit/Vault/a.log",
         "Vault file accessed/modified: '/var/lib/ombrelaudit/Vault/a.log' by eve.", StoryIcon::warn, "#ff9800"},
        {"4663", "File Access", "Outcome: Success | User: eve | Object: /srv/vault/a.log",
         "Access to protected item '/srv/vault/a.log' by eve.", StoryIcon::file, accent},
        {"307", "Printing", "Doc: report.pdf | User: alice | Printer: HP | Action: Printed",
         "Printed 'report.pdf' on HP by alice.", StoryIcon::print, accent},
        {"307", "Printing", "User: alice | Doc: ", "Printed '' on printer by alice.", StoryIcon::print, accent},
        {"1102", "Audit Log Cleared", "SubjectUserName=admin", "Audit log cleared.", StoryIcon::clean, "#f44336"},
        {"6005", "System Startup", "", "System startup.", StoryIcon::system, accent},
        {"6006", "System Shutdown", "", "System shutdown.", StoryIcon::system, accent},
        {"2003", "USB/Driver", "Device: USB Mass Storage | InstanceID: 1-1", "USB/Driver event detected.",
         StoryIcon::usb, "#ff9800"},
        {"2100", "USB/Driver", "Device: USB Device", "USB/Driver event detected.", StoryIcon::usb, "#ff9800"},
        {"6416", "USB/Driver", "Device: X", "USB/Driver event detected.", StoryIcon::usb, "#ff9800"},
        // Outside the table: the category sentence, "Failed: " on failure.
        {"4688", "Process Execution", "User: bob | Command: ls | Exe: /usr/bin/sudo", "Process Execution event (4688).",
         StoryIcon::note, accent},
        {"0", "CRED_ACQ", "User: bob | Exe: /usr/sbin/sshd | Outcome: Failure", "Failed: CRED_ACQ event (0).",
         StoryIcon::fail, "#f44336"},
        {"4719", "Audit Policy Change", "Outcome: Success", "Audit Policy Change event (4719).", StoryIcon::note,
         accent},
    };
    for (const auto& c : cases) {
        // Id and stamp are the same for every case, so only event id, category and details can
        // make a difference.
        const StoryRow row{1, "2026-12-14 09:00:00", c.event_id, c.category, c.details};
        const StoryFields fields(c.details);
        // The facts are drawn from the row and its parsed fields, so the fields have to be read
        // first. Calling the sentence step directly keeps the system filter, hiding and merging
        // out of the result.
        const StorySentence s = story_sentence(row, fields, story_facts(row, fields));
        EXPECT_EQ(s.text, c.text) << c.event_id << " " << c.details;
        EXPECT_EQ(s.icon, c.icon) << c.event_id << " " << c.details;
        EXPECT_EQ(std::string(s.color), c.color) << c.event_id << " " << c.details;
    }
}

TEST(StoryIcons, EmojiOnWindowsTagsElsewhere) {
    struct Case {
        StoryIcon icon;
        std::string windows;
        std::string other;
    };
    // Neither set of glyphs tells every icon apart. On Windows login and unlock share the open
    // padlock and usb and connect share the plug, while the tags differ; warn and alert share
    // "[!]" as tags but differ on Windows. The trailing U+FE0F asks for the emoji form and is part
    // of the compared text.
    const std::vector<Case> cases = {
        {StoryIcon::login, "\U0001F513", "[+]"},        {StoryIcon::unlock, "\U0001F513", "[U]"},
        {StoryIcon::system, "\U0001F5A5\uFE0F", "[S]"}, {StoryIcon::wake, "\u2600\uFE0F", "[W]"},
        {StoryIcon::warn, "\u26A0\uFE0F", "[!]"},       {StoryIcon::alert, "\U0001F6A8", "[!]"},
        {StoryIcon::usb, "\U0001F50C", "[D]"},          {StoryIcon::connect, "\U0001F50C", "[C]"},
        {StoryIcon::print, "\U0001F5A8\uFE0F", "[P]"},  {StoryIcon::note, "\U0001F4DD", "[i]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(story_icon_glyph(c.icon, Platform::Windows), c.windows);
        EXPECT_EQ(story_icon_glyph(c.icon, Platform::Linux), c.other);
    }
    // The item carries the glyph of the platform the options name.
    const std::vector<Row> rows = {{1, "2026-12-14 09:00:00", "4624", "Logon Success", "User: alice"}};
    // Differs from the Linux options in the platform alone, so the change of glyph for the same
    // row can come from nothing else.
    StoryOptions windows = linux_options();
    windows.platform = Platform::Windows;
    EXPECT_EQ(assemble_story(views(rows), windows).item(0).icon, "\U0001F513");
    EXPECT_EQ(assemble_story(views(rows), linux_options()).item(0).icon, "[+]");
    EXPECT_EQ(assemble_story(views(rows), linux_options()).item(0).color, "#4caf50");
}

// Only the exact form "YYYY-MM-DD HH:MM:SS" with a date and time that exist is accepted. For
// anything else the result is empty, and the assembled item then shows the raw stamp as its date
// and no time.
TEST(StoryStamps, DateAndTimeTextsOrTheRawStamp) {
    EXPECT_EQ(parse_story_stamp("2024-01-15 09:26:53")->date, "Monday, January 15, 2024");
    // Seconds are cut off, not rounded: 09:26:53 stays 09:26.
    EXPECT_EQ(parse_story_stamp("2024-01-15 09:26:53")->time, "09:26");
    // The leap day is checked from both sides: February 29 exists in 2024 and is refused below for
    // 2023.
    EXPECT_EQ(parse_story_stamp("2024-02-29 23:59:59")->date, "Thursday, February 29, 2024");
    // The day keeps its leading zero, "December 05".
    EXPECT_EQ(parse_story_stamp("2026-12-05 00:00:00")->date, "Saturday, December 05, 2026");
    // Each text breaks one rule or more: a day that does not exist, no time, a fraction of a
    // second, no stamp at all, hour 24, month 13, and "T" in place of the space.
    for (const char* bad : {"2023-02-29 10:00:00", "2024-01-15", "2024-01-15 09:26:53.5", "garbage", "",
                            "2024-01-15 24:00:00", "2024-13-01 10:00:00", "2024-01-15T09:26:53"})
        EXPECT_FALSE(parse_story_stamp(bad)) << bad;
}

struct AssemblyCase {
    // Printed when the case fails, so it should state the rule being checked.
    const char* name;
    std::vector<Row> rows;
    // The "box" of the case names: false turns the system filter on, true shows every row that is
    // not hidden.
    bool show_system;
    // Signatures in the form "event id:sentence". The sentence has to be the final one, after any
    // cut, or the row is not hidden.
    std::unordered_set<std::string> hidden;
    std::vector<Expected> items;
    // Last and with a default, so that only the cases for Windows need to name a platform.
    Platform platform = Platform::Linux;
};

TEST(StoryAssembly, RowsToItems) {
    // 27 characters of directory, 140 of "v" and 4 of extension make 171, enough to push the
    // sentence well past the cut.
    const std::string long_vault = "/var/lib/ombrelaudit/Vault/" + std::string(140, 'v') + ".log";
    // The full sentence has 31 characters before the path, 171 of path and 9 after it, 211 in all.
    // The cut keeps 150, which ends inside the run of "v", and the added dots make 153; the
    // closing quote and the user name are lost.
    const std::string vault_sentence =
        ("Vault file accessed/modified: '" + long_vault + "' by eve.").substr(0, 150) + "...";
    const std::string path60 = "/home/bob/" + std::string(46, 'd') + "/x.txt";  // 62 characters
    // The shortening case takes its expected tail with substr(15), and 62 - 15 = 47 characters. If
    // the path changed length that offset would be wrong, so the test stops here first.
    ASSERT_EQ(path60.size(), 62u);
    // A dropped row leaves no trace in the merging: with row 2 hidden, rows 1 and 3 become
    // neighbours and form one item with the time of row 1. A failure passes the system filter,
    // which is why SYSTEM's failed logon and root's failed cron logon stay while their successful
    // ones go. In the last case only the control bytes are removed, so the printable "[31m" after
    // the escape byte remains in the text.
    const std::vector<AssemblyCase> cases = {
        {"five logons of one user on one day merge; the next day starts a new item",
         {{1, "2026-12-14 09:00:01", "4624", "Logon Success", "User: alice"},
          {2, "2026-12-14 09:05:00", "4624", "Logon Success", "User: alice"},
          {3, "2026-12-14 11:00:00", "4624", "Logon Success", "User: alice"},
          {4, "2026-12-14 13:00:00", "4624", "Logon Success", "User: alice"},
          {5, "2026-12-14 23:59:59", "4624", "Logon Success", "User: alice"},
          {6, "2026-12-15 00:00:00", "4624", "Logon Success", "User: alice"}},
         true,
         {},
         {{MON, "09:00", "User alice logged in.", {1, 2, 3, 4, 5}}, {TUE, "00:00", "User alice logged in.", {6}}}},
        {"a hidden row between equal sentences does not end the run",
         {{1, "2026-12-14 09:00:00", "4624", "Logon Success", "User: alice"},
          {2, "2026-12-14 09:01:00", "4647", "Logoff", "User: bob"},
          {3, "2026-12-14 09:02:00", "4624", "Logon Success", "User: alice"}},
         true,
         {"4647:User bob logged off."},
         {{MON, "09:00", "User alice logged in.", {1, 3}}}},
        {"a filtered row between equal sentences does not end the run",
         {{1, "2026-12-14 09:00:00", "4624", "Logon Success", "User: alice"},
          {2, "2026-12-14 09:01:00", "0", "CRED_ACQ", "User: alice | Exe: /usr/sbin/sshd"},
          {3, "2026-12-14 09:01:00", "4624", "Logon Success", "User: daemon"},
          {4, "2026-12-14 09:02:00", "4624", "Logon Success", "User: alice"}},
         false,
         {},
         {{MON, "09:00", "User alice logged in.", {1, 4}}}},
        {"a different visible sentence between keeps both",
         {{1, "2026-12-14 09:00:00", "4624", "Logon Success", "User: alice"},
          {2, "2026-12-14 09:01:00", "4647", "Logoff", "User: bob"},
          {3, "2026-12-14 09:02:00", "4624", "Logon Success", "User: alice"}},
         true,
         {},
         {{MON, "09:00", "User alice logged in.", {1}},
          {MON, "09:01", "User bob logged off.", {2}},
          {MON, "09:02", "User alice logged in.", {3}}}},
        {"a 62-character path is shortened to ... and its last 47 characters",
         {{1, "2026-12-14 09:00:00", "4663", "File Access", "Outcome: Success | User: bob | Object: " + path60}},
         true,
         {},
         {{MON, "09:00", "Access to protected item '..." + path60.substr(15) + "' by bob.", {1}}}},
        {"a vault path is never shortened but the sentence is cut at 150",
         {{1, "2026-12-14 09:00:00", "4663", "File Access", "Outcome: Success | User: eve | Object: " + long_vault},
          {2, "2026-12-14 09:00:01", "4663", "File Access", "Outcome: Success | User: eve | Object: " + long_vault}},
         true,
         {},
         {{MON, "09:00", vault_sentence, {1, 2}}}},
        {"the cut sentence is what the hide signature holds",
         {{1, "2026-12-14 09:00:00", "4663", "File Access", "Outcome: Success | User: eve | Object: " + long_vault}},
         true,
         {"4663:" + vault_sentence},
         {}},
        {"box off: a system account's failed logon stays, its logon goes",
         {{1, "2026-12-14 09:00:00", "4625", "Logon Failed", "User: SYSTEM | IP: -"},
          {2, "2026-12-14 09:00:01", "4624", "Logon Success", "User: SYSTEM | IP: -"}},
         false,
         {},
         {{MON, "09:00", "User SYSTEM failed to log in.", {1}}},
         Platform::Windows},
        {"box off: CRED_ACQ only on failure; CRED_DISP dropped",
         {{1, "2026-12-14 09:00:00", "0", "CRED_ACQ", "User: bob | Exe: /usr/sbin/sshd"},
          {2, "2026-12-14 09:00:01", "0", "CRED_ACQ", "User: bob | Exe: /usr/sbin/sshd | Outcome: Failure"},
          {3, "2026-12-14 09:00:02", "0", "CRED_DISP", "User: bob | Exe: /usr/sbin/sshd"}},
         false,
         {},
         {{MON, "09:00", "Failed: CRED_ACQ event (0).", {2}}}},
        {"box on: CRED events are shown",
         {{1, "2026-12-14 09:00:00", "0", "CRED_ACQ", "User: bob | Exe: /usr/sbin/sshd"}},
         true,
         {},
         {{MON, "09:00", "CRED_ACQ event (0).", {1}}}},
        {"box off on Linux: root's cron activity is dropped, its other activity stays",
         {{1, "2026-12-14 09:00:00", "4624", "Logon Success", "User: root | Exe: /usr/sbin/cron"},
          {2, "2026-12-14 09:00:01", "4624", "Logon Success", "User: root | Exe: /usr/sbin/sshd"},
          {3, "2026-12-14 09:00:02", "4625", "Logon Failed", "User: root | Exe: /usr/sbin/cron | Outcome: Failure"}},
         false,
         {},
         {{MON, "09:00", "User root logged in.", {2}}, {MON, "09:00", "User root failed to log in.", {3}}}},
        {"box on on Linux: root's cron activity is shown",
         {{1, "2026-12-14 09:00:00", "4624", "Logon Success", "User: root | Exe: /usr/sbin/cron"}},
         true,
         {},
         {{MON, "09:00", "User root logged in.", {1}}}},
        {"box off on Windows: the cron rule does not apply",
         {{1, "2026-12-14 09:00:00", "4624", "Logon Success", "User: root | Exe: cron.exe"}},
         false,
         {},
         {{MON, "09:00", "User root logged in.", {1}}},
         Platform::Windows},
        {"an unlisted id gives the category sentence",
         {{1, "2026-12-14 09:00:00", "4688", "Process Execution", "User: bob | Command: id | Exe: /usr/bin/sudo"}},
         true,
         {},
         {{MON, "09:00", "Process Execution event (4688).", {1}}}},
        {"an unparsable stamp shows its raw text and no time, and merges with its twin",
         {{1, "yesterday", "4624", "Logon Success", "User: alice"},
          {2, "yesterday", "4624", "Logon Success", "User: alice"},
          {3, "2026-12-14 09:00:00", "4624", "Logon Success", "User: alice"}},
         true,
         {},
         {{"yesterday", "", "User alice logged in.", {1, 2}}, {MON, "09:00", "User alice logged in.", {3}}}},
        {"hiding takes the event id: the same sentence under another id stays",
         {{1, "2026-12-14 09:00:00", "4663", "File Access", "Outcome: Success | User: bob | Object: /srv/a"},
          {2, "2026-12-14 09:00:01", "4656", "File Access Request", "Outcome: Success | User: bob | Object: /srv/a"}},
         true,
         {"4663:Access to protected item '/srv/a' by bob."},
         {{MON, "09:00", "Access to protected item '/srv/a' by bob.", {2}}}},
        {"control characters are removed from the sentence",
         {{1, "2026-12-14 09:00:00", "4624", "Logon Success", std::string("User: al\x01ice\x1b[31m")}},
         true,
         {},
         {{MON, "09:00", "User alice[31m logged in.", {1}}}},
    };
    for (const auto& c : cases) {
        // Options are built anew for each case, so no hidden signature or platform carries over to
        // the next one.
        StoryOptions options = linux_options(c.show_system);
        options.platform = c.platform;
        options.hidden = c.hidden;
        // A mismatch does not end the loop; the remaining cases still run and each failure prints
        // its name.
        EXPECT_EQ(items_of(assemble_story(views(c.rows), options)), c.items) << c.name;
    }
}

// Merging looks at the day and the sentence, not at the event id, so one item can stand for rows
// with different ids.
TEST(StoryAssembly, AnItemKeepsTheIconColourAndIdOfItsFirstEvent) {
    // 4663 and 4656 tell the same sentence: one item, the first event's id and look.
    const std::vector<Row> rows = {
        {1, "2026-12-14 09:00:00", "4656", "File Access Request", "Outcome: Success | User: bob | Object: /srv/a"},
        {2, "2026-12-14 09:00:01", "4663", "File Access", "Outcome: Success | User: bob | Object: /srv/a"}};
    const StoryItem item = assemble_story(views(rows), linux_options()).item(0);
    EXPECT_EQ(item.count, 2u);
    EXPECT_EQ(item.event_id, "4656");
    // The signature names the first event only. Since hiding matches each row with its own id,
    // hiding this signature would drop row 1 (4656) and leave row 2 (4663) to be shown.
    EXPECT_EQ(item.signature(), "4656:Access to protected item '/srv/a' by bob.");
    EXPECT_EQ(item.icon, "[F]");
    EXPECT_EQ(item.color, COLOR_ACCENT);
}

TEST(StoryAssembly, GapsStandInTheirPlaceInTimeWhateverIsFilteredOrHidden) {
    // The user in these details is daemon, which linux_options() counts as a system account, so
    // row 3 goes through the system filter while the other rows go through the hidden set.
    const std::string logon_root = "User: daemon | Exe: /usr/sbin/sshd";  // a system account
    const std::vector<Row> rows = {{1, "2026-12-14 01:00:00", "4624", "Logon Success", "User: alice"},
                                   {2, "2026-12-14 07:00:00", "4624", "Logon Success", "User: alice"},
                                   {3, "2026-12-14 08:00:00", "4624", "Logon Success", logon_root},
                                   {4, "2026-12-15 09:00:00", "4624", "Logon Success", "User: alice"}};
    // Fills in the source, the detail text and the last flag, which are the same for every entry
    // here. The count stays empty except for the kernel loss, whose sentence quotes it.
    const auto gap = [](const char* kind, const char* start, const char* end, std::optional<std::int64_t> count) {
        return LedgerEntry{kind, "src", start, end, count, "d", false};
    };
    // Together the two settings remove every row: 1, 2 and 4 are hidden and 3 is filtered. Cards
    // must therefore not depend on a visible event next to them.
    StoryOptions o = linux_options(false);      // the system filter on
    o.hidden = {"4624:User alice logged in."};  // and alice's log-ins hidden
    // Four entries give three cards, since the rotation entry is not shown as a gap. The last
    // entry lies after every row, so it can only appear if the remaining gaps are added once the
    // rows have run out.
    o.gaps = {gap(GAP_COLLECTOR_DOWN, "2026-12-14 02:10:00", "2026-12-14 06:45:00", {}),
              gap(GAP_ROTATION_CLEAR, "2026-12-14 06:50:00", "2026-12-14 06:50:00", {}),  // no gap: no card
              gap(GAP_KERNEL_LOST, "2026-12-14 07:30:00", "2026-12-14 07:30:05", 25),
              gap(GAP_CLOCK_CHANGED, "2026-12-16 10:00:00", "2026-12-16 10:00:00", {})};  // after every row
    const Story story = assemble_story(views(rows), std::move(o));
    // The loop below reads items by index, so a wrong number of them has to stop the test here.
    ASSERT_EQ(story.size(), 3u);
    const std::vector<std::tuple<std::string, std::string, const char*>> expected = {
        {"02:10", "The collector was not running from 02:10 to 06:45.", "#ff9800"},
        {"07:30", "The kernel dropped 25 audit records.", "#f44336"},
        {"10:00", "The clock changed at 10:00.", "#ff9800"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const StoryItem item = story.item(i);
        // A card takes its time from the start of the gap, so 02:10:00 shows as 02:10.
        EXPECT_EQ(item.time, std::get<0>(expected[i]));
        EXPECT_EQ(item.text, std::get<1>(expected[i]));
        EXPECT_EQ(item.color, std::get<2>(expected[i]));
        // No stored row stands behind a card, so it has no ids by which event texts could be read.
        EXPECT_TRUE(item.row_ids.empty());
    }
    // The date also comes from the start of the gap, as no event of that day is visible to supply
    // it.
    EXPECT_EQ(story.item(0).date, MON);

    // Between events: each in its place, and the events around it do not merge across it.
    StoryOptions plain = linux_options();
    // A single gap between two equal sentences on one day; without it the two rows would merge
    // into one item with ids 1 and 2.
    plain.gaps = {gap(GAP_COLLECTOR_DOWN, "2026-12-14 02:10:00", "2026-12-14 06:45:00", {})};
    const std::vector<Row> same = {{1, "2026-12-14 01:00:00", "4624", "Logon Success", "User: alice"},
                                   {2, "2026-12-14 07:00:00", "4624", "Logon Success", "User: alice"}};
    // The card ends the run, so the second logon starts an item of its own.
    EXPECT_EQ(items_of(assemble_story(views(same), std::move(plain))),
              (std::vector<Expected>{{MON, "01:00", "User alice logged in.", {1}},
                                     {MON, "02:10", "The collector was not running from 02:10 to 06:45.", {}},
                                     {MON, "07:00", "User alice logged in.", {2}}}));
}

TEST(StoryAssembly, TheSystemRuleIsAskedOncePerDistinctUserAndOnlyWithTheBoxOff) {
    std::vector<Row> rows;
    // The remainder of i by 3 picks the user, giving 1000 rows each for alice, bob and daemon,
    // interleaved so that the same name never comes twice in a row.
    for (int i = 0; i < 3000; ++i)
        rows.push_back({i, "2026-12-14 09:00:00", "4624", "Logon Success",
                        "User: " + std::string(i % 3 == 0   ? "alice"
                                               : i % 3 == 1 ? "bob"
                                                            : "daemon")});
    int asked = 0;
    StoryOptions options = linux_options(false);
    // The counter is captured by reference, so copies of the options made further on still add to
    // the same number.
    options.is_system_account = [&](const std::string& user) {
        ++asked;
        return user == "daemon";
    };
    // The assembler is driven by hand here because the lookup and seen-row counters are read from
    // it, not from the finished story.
    StoryAssembler off(options);
    for (const auto& r : views(rows))
        off.add(r);
    // One question per distinct name, not per row: the answer for a name has to be remembered
    // after its first row.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(off.account_lookups(), 3u);
    // The 1000 rows of daemon are dropped, which leaves 2000.
    EXPECT_EQ(off.story().rows_kept(), 2000u);
    // Counts the dropped rows as well, unlike rows_kept().
    EXPECT_EQ(off.rows_seen(), 3000u);

    // The same options are used again with the box on, and the counter is reset so that questions
    // from the first run are not counted.
    options.show_system = true;
    asked = 0;
    const Story on = assemble_story(views(rows), options);
    // With the box on the answer could not change anything, so the rule must not be asked even
    // once.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(on.rows_kept(), 3000u);
}

// A scope assembled in two parts cut at any row and joined gives the story of
// one pass: an equal sentence on the same day either side of the cut is one
// item; across a day, a gap or a different sentence it stays two.
TEST(StoryJoin, PartsJoinedGiveTheOnePassStoryAtEveryCut) {
    // Lies between the logoffs of rows 4 and 5, so those equal sentences on one day have to stay
    // apart.
    const auto gap =
        LedgerEntry{GAP_COLLECTOR_DOWN, "src", "2026-12-14 09:30:00", "2026-12-14 09:40:00", {}, "d", false};
    // Holds each kind of border a cut can fall on: inside a run (rows 1 to 3), at a different
    // sentence (3 and 4), at the gap (4 and 5), at midnight with an equal sentence (6 and 7), and
    // inside a run of stamps that do not parse (9 and 10).
    const std::vector<Row> rows = {{1, "2026-12-14 09:00:00", "4624", "Logon Success", "User: alice"},
                                   {2, "2026-12-14 09:00:00", "4624", "Logon Success", "User: alice"},
                                   {3, "2026-12-14 09:10:00", "4624", "Logon Success", "User: alice"},
                                   {4, "2026-12-14 09:20:00", "4634", "Logoff", "User: alice"},
                                   {5, "2026-12-14 09:50:00", "4634", "Logoff", "User: alice"},
                                   {6, "2026-12-14 23:59:59", "4624", "Logon Success", "User: bob"},
                                   {7, "2026-12-15 00:00:00", "4624", "Logon Success", "User: bob"},
                                   {8, "2026-12-15 00:00:01", "4624", "Logon Success", "User: bob"},
                                   {9, "not a stamp", "4624", "Logon Success", "User: bob"},
                                   {10, "not a stamp", "4624", "Logon Success", "User: bob"}};
    // Returns new options on each call, because every cut clears the gaps of one set and moves
    // both away.
    auto options = [&] {
        StoryOptions o = linux_options();
        o.gaps = {gap};
        return o;
    };
    const auto whole = items_of(assemble_story(views(rows), options()));
    // The seven are rows 1 to 3, row 4, the gap card, row 5, row 6, rows 7 and 8, and rows 9 and
    // 10.
    ASSERT_EQ(whole.size(), 7u);  // the repeats merged, the gap between the logoffs
    // Runs from 0 up to and including the number of rows, so the first part is empty at one end
    // and the second part at the other.
    for (std::size_t cut = 0; cut <= rows.size(); ++cut) {
        SCOPED_TRACE("cut before row " + std::to_string(cut));
        const std::vector<Row> before(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::vector<Row> after(rows.begin() + static_cast<std::ptrdiff_t>(cut), rows.end());
        // The gap goes with the part holding the first row after it.
        StoryOptions first = options(), second = options();
        // Stamps of this fixed form sort as text in time order. Row 5 is the first row after the
        // gap, so cuts 0 to 4 leave the gap to the second part and cuts 5 to 10 give it to the
        // first. If both parts kept it, its card would appear twice.
        const bool in_first =
            std::any_of(before.begin(), before.end(), [&](const Row& r) { return gap.start < r.timestamp; });
        (in_first ? second : first).gaps.clear();
        Story joined = assemble_story(views(before), std::move(first));
        Story next = assemble_story(views(after), std::move(second));
        // The first items of the two joined, without joining them: all but
        // the last one taken are final.
        const std::vector<const Story*> parts = {&joined, &next};
        for (std::size_t limit = 0; limit <= whole.size(); ++limit) {
            const std::vector<Expected> front(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(limit));
            // One item more than wanted is requested, because the last one taken may still lack
            // rows that a later part would merge into it.
            std::vector<StoryItem> got = first_joined_items(parts, limit + 1);
            // Drops that extra item. The minimum keeps resize() from padding a short result with
            // blank items, so a missing item shows up as a missing item.
            got.resize(std::min(got.size(), limit));
            EXPECT_EQ(items_of(got), front) << "limit " << limit;
        }
        // Has to come after the loop over the limits: next is moved from here, and parts still
        // points at it.
        joined.append(std::move(next));
        EXPECT_EQ(items_of(joined), whole);
        // Merging two items across the cut must not lose rows from the count: ten rows stay ten
        // even though they make seven items.
        EXPECT_EQ(joined.rows_kept(), rows.size());
    }
}

// Compares icon, colour and event id as well, which items_of() leaves out and the test above
// therefore does not see.
TEST(StoryJoin, EmptyPartsAndColoursSurviveTheJoin) {
    // A failed and a successful logon differ in icon and colour, so a join that mixed up the looks
    // of the parts would show.
    const std::vector<Row> rows = {{1, "2026-12-14 09:00:00", "4625", "Logon Failure", "User: eve"},
                                   {2, "2026-12-14 09:05:00", "4624", "Logon Success", "User: eve"}};
    // Starts from an empty story and joins another empty one between the two rows, so an empty
    // part has to work both as the receiver and as the one appended.
    Story joined = assemble_story({}, linux_options());
    joined.append(assemble_story(views({rows[0]}), linux_options()));
    joined.append(assemble_story({}, linux_options()));
    joined.append(assemble_story(views({rows[1]}), linux_options()));
    const Story whole = assemble_story(views(rows), linux_options());
    // Both stories are read by the same index below, so their sizes have to agree first.
    ASSERT_EQ(joined.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(joined.item(i).color, whole.item(i).color);
        EXPECT_EQ(joined.item(i).icon, whole.item(i).icon);
        EXPECT_EQ(joined.item(i).event_id, whole.item(i).event_id);
        EXPECT_EQ(joined.item(i).text, whole.item(i).text);
    }
}

TEST(StoryPopupText, GroupedBlocksAndTheTailOfAHugeGroup) {
    const StoryEventText event{"2026-12-14 09:00:00", "4624", "Logon Success",
                               "User: alice | IP: 10.0.0.1 | Note: a, b,c"};
    // Each bar becomes a line break and the spaces around it stay, hence "alice \n IP". A comma
    // followed by a space becomes a break too, but a bare comma is kept, so "a, b,c" turns into
    // "a" and "b,c". The category does not appear in the block.
    EXPECT_EQ(grouped_event_block(event),
              "[2026-12-14 09:00:00] Event ID: 4624\n"
              "User: alice \n IP: 10.0.0.1 \n Note: a\nb,c\n" +
                  std::string(40, '-') + "\n");
    const std::vector<StoryEventText> two = {event, event};
    // Blocks follow each other with nothing in between, and no tail is added when the total equals
    // the events given.
    EXPECT_EQ(grouped_events_body(two, 2), grouped_event_block(event) + grouped_event_block(event));

    // Only as many events as the popup prints are passed in; the size of the whole group goes in
    // as a number, so the rest need not be loaded.
    const std::vector<StoryEventText> many(GROUPED_BLOCK_LIMIT, event);
    const std::string body = grouped_events_body(many, 100000);
    // The tail counts what is not printed: 100000 less the 500 blocks of the limit is 99500,
    // written without a thousands separator.
    EXPECT_TRUE(body.ends_with(std::string(40, '-') + "\n\u2026 and 99500 more\n"));
    // The exact length shows that every block is there once and nothing stands between them. The
    // ellipsis takes several bytes in UTF-8, so the tail is measured from the same literal and not
    // counted by hand.
    EXPECT_EQ(body.size(),
              GROUPED_BLOCK_LIMIT * grouped_event_block(event).size() + std::string("\u2026 and 99500 more\n").size());
}

}  // namespace
}  // namespace ombrel
