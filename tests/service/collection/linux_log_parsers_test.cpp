// The three Linux line parsers against lines in the real formats of the audit
// daemon (including its enriched form), CUPS and the system logger.
#include "linux_log_parsers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "time_format.h"

namespace ombrel {
namespace {

constexpr char GS = '\x1d';  // the enriched format's separator

// SetUp runs before each test body, so every test on this fixture starts in UTC whatever zone the
// machine or an earlier test left behind. There is no TearDown: the zone stays UTC for the rest of
// the process until something sets it again.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument makes setenv replace a TZ that is already set.
        setenv("TZ", "UTC", 1);
        // The C library caches the zone it last read. Without tzset, a conversion through
        // localtime_r may still use the old one, because only localtime has to reread TZ.
        tzset();
    }
};

// Builds one enriched line, for example type=USER_END msg=audit(1797239700.245:4711): followed by
// a space, the body, the separator and the enriched fields. The stamp is passed as text so that a
// test controls its exact digits. The default enriched part carries an upper-case UID="root", so a
// case that expects "User: Unknown" also shows that this field is not taken for the user. An empty
// enriched argument still leaves the separator at the end.
std::string audit(const std::string& type, const std::string& stamp, const std::string& body,
                  const std::string& enriched = "UID=\"root\" AUID=\"unset\"") {
    return "type=" + type + " msg=audit(" + stamp + ":4711): " + body + GS + enriched;
}

// One line and the record it must give. When event_id is nullptr the test returns before it reads
// category and details, so those may be nullptr too.
struct AuditCase {
    const char* name;
    std::string line;
    const char* event_id;  // nullptr: dated, but no event
    const char* category;
    const char* details;
};

// UtcZone already derives from ::testing::Test, and so does TestWithParam. Taking only the
// parameter interface here leaves a single Test base.
class AuditLineTest : public UtcZone, public ::testing::WithParamInterface<AuditCase> {};

// The limit of 0.0 lets every stamp of the table count as new, so a missing event can only come
// from the record's type. The time is checked before the event because a line of an unlisted type
// must still be dated.
TEST_P(AuditLineTest, BuildsTheRecordOfTheLayout) {
    const AuditCase& c = GetParam();
    const auto parsed = parse_audit_line(c.line, 0.0);
    // ASSERT ends the test here; an EXPECT would go on to dereference an empty result.
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_DOUBLE_EQ(parsed->time, 1797239700.245);
    if (c.event_id == nullptr) {
        EXPECT_FALSE(parsed->event);
        return;
    }
    ASSERT_TRUE(parsed->event);
    const EventRecord& r = *parsed->event;
    EXPECT_EQ(r.event_id, c.event_id);
    EXPECT_EQ(r.category, c.category);
    EXPECT_EQ(r.details, c.details);
    EXPECT_EQ(r.source, "LinuxAudit");
    // Both texts show the same moment, 1797239700.245. The plain one stops at whole seconds, while
    // the ISO one writes the fraction with six digits, so .245 becomes .245000.
    EXPECT_EQ(r.timestamp, "2026-12-14 09:15:00");
    EXPECT_EQ(r.timestamp_iso, "2026-12-14T09:15:00.245000");
    // The parser has to leave the hash empty.
    EXPECT_EQ(r.hash, "");
}

// Kept as text because it goes into the line unchanged. All cases of the table share it, which is
// why the test body can compare the time with one fixed number.
const std::string STAMP = "1797239700.245";

// A failed result acts differently by type. USER_AUTH and USER_LOGIN change from 4624 to 4625 and
// gain the Outcome suffix; USER_START gains the suffix but keeps 4624; USER_CMD and SYSCALL show
// no suffix. Other cases fix the choice of user: an empty acct falls back to user=, a later acct
// replaces an earlier one, and a numeric id is never shown as a name. A command in hex stays as
// written. The lambda turns each name into a test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AuditLineTest,
    ::testing::Values(
        AuditCase{"failed_auth_quote_closes_message",
                  audit("USER_AUTH", STAMP,
                        "pid=1840 uid=0 auid=4294967295 ses=4294967295 subj=unconfined msg='op=PAM:authentication "
                        "grantors=? acct=\"mallory\" exe=\"/usr/sbin/sshd\" hostname=203.0.113.7 addr=203.0.113.7 "
                        "terminal=ssh res=failed'"),
                  "4625", "Logon Failed", "User: mallory | Exe: /usr/sbin/sshd | Outcome: Failure"},
        AuditCase{"failed_login_res_zero",
                  audit("USER_LOGIN", STAMP, "pid=1 uid=0 msg='op=login acct=\"eve\" exe=\"/usr/sbin/sshd\" res=0'"),
                  "4625", "Logon Failed", "User: eve | Exe: /usr/sbin/sshd | Outcome: Failure"},
        AuditCase{"login_without_account_name",
                  audit("USER_LOGIN", STAMP,
                        "pid=1902 uid=0 auid=1000 ses=3 msg='op=login id=1000 exe=\"/usr/sbin/sshd\" "
                        "hostname=192.168.1.20 terminal=/dev/pts/0 res=success'",
                        "UID=\"root\" AUID=\"alice\" ID=\"alice\""),
                  "4624", "Logon Success", "User: Unknown | Exe: /usr/sbin/sshd"},
        AuditCase{"session_open",
                  audit("USER_START", STAMP,
                        "pid=1902 uid=0 auid=1000 ses=3 msg='op=PAM:session_open grantors=pam_unix acct=\"alice\" "
                        "exe=\"/usr/sbin/sshd\" res=success'"),
                  "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd"},
        AuditCase{"failed_session_open_keeps_its_id",
                  audit("USER_START", STAMP, "msg='op=PAM:session_open acct=\"alice\" exe=\"/usr/bin/su\" res=failed'"),
                  "4624", "Logon Success", "User: alice | Exe: /usr/bin/su | Outcome: Failure"},
        AuditCase{"logout", audit("USER_LOGOUT", STAMP, "msg='op=logout id=1000 exe=\"/usr/sbin/sshd\" res=success'"),
                  "4647", "Logoff", "User: Unknown | Exe: /usr/sbin/sshd"},
        AuditCase{
            "session_close",
            audit("USER_END", STAMP, "msg='op=PAM:session_close acct=\"root\" exe=\"/usr/bin/sudo\" res=success'"),
            "4647", "Logoff", "User: root | Exe: /usr/bin/sudo"},
        AuditCase{"credentials_acquired",
                  audit("CRED_ACQ", STAMP, "msg='op=PAM:setcred acct=\"alice\" exe=\"/usr/sbin/sshd\" res=success'"),
                  "0", "CRED_ACQ", "User: alice | Exe: /usr/sbin/sshd"},
        AuditCase{"credentials_disposed",
                  audit("CRED_DISP", STAMP, "msg='op=PAM:setcred acct=\"root\" exe=\"/usr/bin/sudo\" res=success'"),
                  "0", "CRED_DISP", "User: root | Exe: /usr/bin/sudo"},
        AuditCase{"sudo_command",
                  audit("USER_CMD", STAMP,
                        "pid=2011 uid=1000 auid=1000 ses=3 msg='cwd=\"/home/alice\" "
                        "cmd=73797374656D63746C20726573746172742063757073 exe=\"/usr/bin/sudo\" terminal=pts/0 "
                        "res=success'"),
                  "4688", "Process Execution",
                  "User: Unknown | Command: 73797374656D63746C20726573746172742063757073 | Exe: /usr/bin/sudo"},
        AuditCase{"failed_sudo_command_has_no_suffix",
                  audit("USER_CMD", STAMP,
                        "msg='cwd=\"/home/alice\" cmd=6964 exe=\"/usr/bin/sudo\" terminal=pts/0 res=failed'"),
                  "4688", "Process Execution", "User: Unknown | Command: 6964 | Exe: /usr/bin/sudo"},
        AuditCase{"execve_defaults", audit("EXECVE", STAMP, "argc=2 a0=\"cat\" a1=\"/etc/shadow\"", ""), "4688",
                  "Process Execution", "User: Unknown | Exe: N/A"},
        AuditCase{"syscall_without_user",
                  audit("SYSCALL", STAMP,
                        "arch=c000003e syscall=257 success=yes exit=3 items=1 ppid=2100 pid=2101 auid=1000 uid=0 "
                        "comm=\"cat\" exe=\"/usr/bin/cat\" key=\"shadow_watch\"",
                        "ARCH=x86_64 SYSCALL=openat AUID=\"alice\" UID=\"root\""),
                  "4663", "File Access", "Syscall: 257 | Exe: /usr/bin/cat | User: Unknown"},
        AuditCase{"failed_syscall_has_no_suffix",
                  audit("SYSCALL", STAMP, "arch=c000003e success=no exit=-13 res=failed", ""), "4663", "File Access",
                  "Syscall: ? | Exe: N/A | User: Unknown"},
        AuditCase{"add_group_takes_its_type",
                  audit("ADD_GROUP", STAMP, "msg='op=add-group acct=\"bob\" exe=\"/usr/sbin/useradd\" res=success'"),
                  "4727", "ADD_GROUP", "User: bob | Exe: /usr/sbin/useradd"},
        AuditCase{"del_group_takes_its_type",
                  audit("DEL_GROUP", STAMP, "msg='op=delete-group acct=\"bob\" exe=\"/usr/sbin/userdel\" res=1'"),
                  "4728", "DEL_GROUP", "User: bob | Exe: /usr/sbin/userdel"},
        AuditCase{"add_user",
                  audit("ADD_USER", STAMP, "msg='op=add-user acct=\"bob\" exe=\"/usr/sbin/useradd\" res=success'"),
                  "4720", "User Mgmt", "User: bob | Exe: /usr/sbin/useradd"},
        AuditCase{
            "change_user_falls_back_to_user_field",
            audit("CH_USER", STAMP, "msg='op=changing-shell acct=\"\" user=carol exe=\"/usr/sbin/usermod\" res=ok'"),
            "4738", "User Mgmt", "User: carol | Exe: /usr/sbin/usermod"},
        AuditCase{"del_user_later_name_wins",
                  audit("DEL_USER", STAMP, "acct=first msg='op=delete-user acct=\"bob\" exe=\"/usr/sbin/userdel\"'"),
                  "4726", "User Mgmt", "User: bob | Exe: /usr/sbin/userdel"},
        AuditCase{
            "daemon_start",
            audit("DAEMON_START", STAMP, "op=start ver=3.0.9 format=enriched auid=4294967295 pid=612 res=success"),
            "6005", "System Startup", "User: Unknown | Exe: N/A"},
        AuditCase{"system_boot", audit("SYSTEM_BOOT", STAMP, "msg=' comm=\"systemd-update-utmp\" res=success'"), "6005",
                  "System Startup", "User: Unknown | Exe: N/A"},
        AuditCase{"daemon_end", audit("DAEMON_END", STAMP, "op=terminate auid=0 pid=1 res=success"), "6006",
                  "System Shutdown", "User: Unknown | Exe: N/A"},
        AuditCase{"system_shutdown", audit("SYSTEM_SHUTDOWN", STAMP, "msg=' exe=\"/usr/lib/systemd/x\" res=success'"),
                  "6006", "System Shutdown", "User: Unknown | Exe: /usr/lib/systemd/x"},
        AuditCase{"record_after_a_node_prefix",
                  "node=ws01 " + audit("USER_END", STAMP,
                                       "msg='op=PAM:session_close acct=\"root\" exe=\"/usr/bin/sudo\" res=success'"),
                  "4647", "Logoff", "User: root | Exe: /usr/bin/sudo"},
        AuditCase{"unlisted_type", audit("PATH", STAMP, "item=0 name=\"/etc/shadow\" nametype=NORMAL", ""), nullptr,
                  nullptr, nullptr},
        AuditCase{"unlisted_service_start", audit("SERVICE_START", STAMP, "msg='unit=cups res=success'"), nullptr,
                  nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// These lines give no result at all, unlike an unlisted type, which gives a time without an event.
// Each line but the empty one and the noise breaks one part of the record pattern or, in the case
// of the huge stamp, the range of the clock.
TEST_F(UtcZone, AuditLinesWithoutTheRecordPatternAreSkipped) {
    for (const std::string& line : {
             std::string(""),
             std::string("type=USER_LOGIN msg=audit(1797239700:12): res=failed"),        // no fraction
             std::string("type= msg=audit(1797239700.1:12): res=failed"),                // no type
             std::string("type=USER_LOGIN msg=audit(1797239700.1:): res=failed"),        // no serial
             std::string("type=USER_LOGIN msg=audit(1797239700.1:12):res=failed"),       // no space
             std::string("type=USER_LOGIN  msg=audit(1797239700.1:12): res=failed"),     // two spaces
             std::string("type=USER_LOGIN msg=audit(99999999999999.5:12): res=failed"),  // past what a clock holds
             std::string("random noise"),
         })
        EXPECT_FALSE(parse_audit_line(line, 0.0)) << line;
}

// The same whole-second stamp is parsed with a limit below it and then with a limit equal to it.
// Only a time strictly greater than the limit yields an event, but the time itself is returned in
// both cases.
TEST_F(UtcZone, AuditTimeRulesAndTheNewerThanLimit) {
    const std::string line = audit("USER_END", "1797239700.000", "acct=root res=success");
    auto parsed = parse_audit_line(line, 0.0);
    ASSERT_TRUE(parsed && parsed->event);
    EXPECT_EQ(parsed->event->timestamp_iso, "2026-12-14T09:15:00");  // no fraction when it is zero

    parsed = parse_audit_line(line, 1797239700.0);  // not newer: dated, no record
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(parsed->time, 1797239700.0);
    EXPECT_FALSE(parsed->event);

    // The fraction is cut off, not rounded.
    parsed = parse_audit_line(audit("USER_END", "1797239700.999999", "res=1"), 0.0);
    // Rounding .999999 to whole seconds would show 09:15:01, a second the record never reached.
    ASSERT_TRUE(parsed && parsed->event);
    EXPECT_EQ(parsed->event->timestamp, "2026-12-14 09:15:00");
    // All six digits have to survive. A double of this size moves in steps of about 0.00000024
    // seconds, so a fraction cut from the double could come out as .999998 if the stored value
    // lies just below the written one.
    EXPECT_EQ(parsed->event->timestamp_iso, "2026-12-14T09:15:00.999999");
}

TEST_F(UtcZone, AuditOutcomeValues) {
    // Returns the event id, in which the outcome shows: USER_AUTH becomes 4625 on failure and 4624
    // otherwise. Both results are dereferenced without a check, so the line built here has to
    // remain a valid record of a listed type.
    const auto details = [](const std::string& res) {
        return parse_audit_line(audit("USER_AUTH", STAMP, "acct=a exe=/x " + res), 0.0)->event->event_id.value();
    };
    EXPECT_EQ(details("res=failed"), "4625");
    EXPECT_EQ(details("res=0"), "4625");
    EXPECT_EQ(details("res=success"), "4624");
    EXPECT_EQ(details("res=1"), "4624");
    EXPECT_EQ(details("res=FAILED"), "4624");  // any other value leaves Success
    // Without a res field the outcome stays Success, the same as for a value that is not
    // recognised.
    EXPECT_EQ(details(""), "4624");
    // The quotes are removed before the value is compared, so "failed" in quotes counts like the
    // bare word.
    EXPECT_EQ(details("res=\"failed\""), "4625");
}

TEST_F(UtcZone, AuditWhiteSpaceIncludesTheSeparators) {
    // Fields run into the enriched part through code 29 and the other separators.
    for (const char sep : {'\x1c', '\x1d', '\x1e', '\x1f', '\t', '\v', '\f', '\r'}) {
        // The line is put together by hand because audit() always inserts code 29, and here the
        // character between the two parts has to vary. If it did not end the field, the res value
        // would run on into UID="root", would no longer equal failed, and the suffix would be
        // missing.
        const std::string line = std::string("type=USER_AUTH msg=audit(") + STAMP +
                                 ":1): msg='op=PAM:authentication acct=\"mallory\" exe=\"/usr/sbin/sshd\" res=failed'" +
                                 sep + "UID=\"root\"";
        const auto parsed = parse_audit_line(line, 0.0);
        ASSERT_TRUE(parsed && parsed->event);
        // The character is printed as a number on failure because most of these codes have no
        // visible form.
        EXPECT_EQ(parsed->event->details, "User: mallory | Exe: /usr/sbin/sshd | Outcome: Failure") << int(sep);
    }
}

// ---- CUPS ----

TEST_F(UtcZone, CupsLineBecomesAPrintEvent) {
    // The first three fields are the printer, the user and the job number, and the fourth opens
    // the stamp.
    const auto parsed = parse_cups_line(
        "HP_LaserJet_400 alice 12 [14/Dec/2026:09:25:04 +0000] total 3 - 192.168.1.20 quarterly-report.pdf A4 -", 0.0);
    ASSERT_TRUE(parsed && parsed->event);
    EXPECT_DOUBLE_EQ(parsed->time, 1797240304.0);
    const EventRecord& r = *parsed->event;
    EXPECT_EQ(r.event_id, "307");
    EXPECT_EQ(r.category, "Printing");
    EXPECT_EQ(r.source, "CUPS");
    EXPECT_EQ(r.timestamp, "2026-12-14 09:25:04");
    // The stamp has no fraction, so the ISO text ends at the seconds.
    EXPECT_EQ(r.timestamp_iso, "2026-12-14T09:25:04");
    // The document name further along the line does not reach the details; Doc is made from the
    // job number, here 12.
    EXPECT_EQ(r.details, "Doc: Job 12 | User: alice | Printer: HP_LaserJet_400 | Action: Printed");
}

TEST_F(UtcZone, CupsStampForms) {
    struct Case {
        std::string line;
        bool dated;
        double time;
    };
    // The stamp is the fourth field between white space, with opening brackets removed from both
    // its ends. That is why [[...[ is read, while a closing bracket directly after the seconds
    // remains and spoils the time. The zone is a fifth field and changes nothing: 09:25:04 gives
    // 1797240304 with +0100, with +0000 and without any zone. Dates that do not exist, such as 29
    // February 2026, are refused and not moved to a neighbouring day.
    for (const auto& c : std::vector<Case>{
             {"p u 1 [14/Dec/2026:09:25:04 +0100] 1 1", true, 1797240304.0},  // zone ignored, local time
             {"p u 1 [5/dec/2026:08:00:00 +0000] 1 1", true, 1796457600.0},   // one-digit day, lower case
             {"p u 1 [14/Dec/2026:09:25:04] 1 1", false, 0},                  // the bracket stays on the time
             {"p u 1 14/Dec/2026:09:25:04", true, 1797240304.0},              // no bracket, exactly four fields
             {"p u 1 [[14/Dec/2026:09:25:04[", true, 1797240304.0},
             {"p u 1", false, 0},  // three fields
             {"p u 1 [32/Dec/2026:09:25:04 +0000]", false, 0},
             {"p u 1 [29/Feb/2026:09:25:04 +0000]", false, 0},
             {"p u 1 [14/Dez/2026:09:25:04 +0000]", false, 0},
             {"p u 1 [14/Dec/26:09:25:04 +0000]", false, 0},
             {"p u 1 [14/Dec/2026:24:00:00 +0000]", false, 0},
             {"p u 1 [14/Dec/2026:09:25 +0000]", false, 0},
             {"p u 1 [ 14/Dec/2026:09:25:04 +0000]", false, 0},  // fourth field is "["
         }) {
        const auto parsed = parse_cups_line(c.line, 0.0);
        // An ASSERT, so that the time and the event below are read only when a result exists.
        ASSERT_EQ(parsed.has_value(), c.dated) << c.line;
        if (c.dated) {
            EXPECT_DOUBLE_EQ(parsed->time, c.time) << c.line;
            EXPECT_TRUE(parsed->event);
        }
    }
    // The limit equals the stamp's own time. As with audit lines, equal is not newer, so the line
    // is dated but yields no event.
    const auto same = parse_cups_line("p u 1 [14/Dec/2026:09:25:04 +0000]", 1797240304.0);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->event);
}

// ---- kernel ----

KernelClock clock_at(int year, int month, int day, int hour, int minute) {
    // The fields are read in the zone in force at the time of the call. Call this only after TZ
    // has been set, as the tests do by building their clocks inside the body; a clock made in a
    // static table would use whatever zone the process started with.
    return KernelClock::at(from_local_fields(year, month, day, hour, minute, 0));
}

// The summary leaves out the raw part because the test appends the message itself, which spares
// each case from repeating it.
struct KernelCase {
    const char* name;
    std::string message;
    const char* event_id;  // nullptr: no event
    const char* summary;   // the details before " | Raw: "
};

// Classification works on the message text alone and involves no time, so the UTC fixture is not
// needed.
class KernelMessageTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelMessageTest, Classifies) {
    const KernelCase& c = GetParam();
    const auto event = classify_kernel_message(c.message);
    if (c.event_id == nullptr) {
        EXPECT_FALSE(event);
        return;
    }
    ASSERT_TRUE(event);
    // Both sides are C strings. EXPECT_EQ would compare the pointers and not the characters.
    EXPECT_STREQ(event->event_id, c.event_id);
    // The message is repeated after "Raw: " in full, including the host name and the kernel's own
    // time in brackets.
    EXPECT_EQ(event->details, std::string(c.summary) + " | Raw: " + c.message);
}

// The mass storage id is taken from a token after usb-storage and must contain a colon:
// ::2-3:1.0:: loses its outer colons and gives 2-3:1.0, while host6 gives Unknown. The mere driver
// name is not enough for an event, as driver_line_is_noise shows. A message that fits both the
// storage and the disconnect rule counts as storage, so the order of the rules matters. A device
// that cannot be found never suppresses the event; it is only reported as Unknown.
INSTANTIATE_TEST_SUITE_P(
    Rules, KernelMessageTest,
    ::testing::Values(
        KernelCase{"mass_storage_bus_id",
                   "ws01 kernel: [ 5123.612345] usb-storage 1-1:1.0: USB Mass Storage device detected", "2003",
                   "Device: USB Mass Storage | InstanceID: 1-1:1.0"},
        KernelCase{"mass_storage_repeated_driver_token",
                   "ws01 kernel: usb-storage usb-storage ::2-3:1.0:: USB Mass Storage device detected", "2003",
                   "Device: USB Mass Storage | InstanceID: 2-3:1.0"},
        KernelCase{"mass_storage_token_without_colon",
                   "ws01 kernel: usb-storage host6 USB Mass Storage device detected", "2003",
                   "Device: USB Mass Storage | InstanceID: Unknown"},
        KernelCase{"mass_storage_driver_token_last", "ws01 kernel: USB Mass Storage device detected by usb-storage",
                   "2003", "Device: USB Mass Storage | InstanceID: Unknown"},
        KernelCase{"removable_disk", "ws01 kernel: [ 5124.701234] sd 6:0:0:0: [sdb] Attached SCSI removable disk",
                   "2003", "Device: Removable Disk (sdb) | InstanceID: sdb"},
        KernelCase{"removable_disk_without_device", "ws01 kernel: sd 6:0:0:0: Attached SCSI removable disk", "2003",
                   "Device: Removable Disk (Unknown) | InstanceID: Unknown"},
        KernelCase{"cdrom_lower_case", "ws01 kernel: [ 7652.3] sr 2:0:0:0: Attached scsi CD-ROM sr0", "2003",
                   "Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0"},
        KernelCase{"cdrom_upper_case", "ws01 kernel: sr 2:0:0:0: Attached SCSI CD-ROM sr12", "2003",
                   "Device: Optical Drive (CDROM/DVD) (sr12) | InstanceID: sr12"},
        KernelCase{"cdrom_without_device", "ws01 kernel: Attached SCSI CD-ROM", "2003",
                   "Device: Optical Drive (CDROM/DVD) (Unknown) | InstanceID: Unknown"},
        KernelCase{"disconnect", "ws01 kernel: [ 6633.1] usb 1-1: USB disconnect, device number 5", "2100",
                   "Device: USB Device | InstanceID: 1-1 | Action: Disconnected"},
        KernelCase{"disconnect_port_path", "ws01 kernel: usb 3-1.2:1.0: USB disconnect, device number 7", "2100",
                   "Device: USB Device | InstanceID: 3-1.2:1.0 | Action: Disconnected"},
        KernelCase{"disconnect_without_bus", "ws01 kernel: USB disconnect, device number 5", "2100",
                   "Device: USB Device | InstanceID: Unknown | Action: Disconnected"},
        KernelCase{"mass_storage_wins_over_disconnect",
                   "usb-storage 1-1:1.0: USB Mass Storage device detected after USB disconnect", "2003",
                   "Device: USB Mass Storage | InstanceID: 1-1:1.0"},
        KernelCase{"new_device_is_noise", "ws01 kernel: usb 1-1: new high-speed USB device number 5 using xhci_hcd",
                   nullptr, nullptr},
        KernelCase{"driver_line_is_noise", "ws01 kernel: scsi host6: usb-storage 1-1:1.0", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UtcZone, KernelSyslogLineTakesThePassYear) {
    const KernelClock clock = clock_at(2026, 12, 20, 12, 0);
    // The stamp has no year, so 2026 comes from the clock. The two spaces at the end of the line
    // must not show up in the raw text expected below.
    const auto parsed = parse_kernel_line(
        "Dec 14 10:20:01 ws01 kernel: [ 5123.612345] usb-storage 1-1:1.0: USB Mass Storage device detected  ", clock,
        0.0);
    ASSERT_TRUE(parsed && parsed->event);
    EXPECT_DOUBLE_EQ(parsed->time, 1797243601.0);
    EXPECT_EQ(parsed->event->timestamp, "2026-12-14 10:20:01");
    EXPECT_EQ(parsed->event->timestamp_iso, "2026-12-14T10:20:01");
    EXPECT_EQ(parsed->event->source, "Kernel");
    EXPECT_EQ(parsed->event->category, "USB/Driver");
    EXPECT_EQ(parsed->event->details,
              "Device: USB Mass Storage | InstanceID: 1-1:1.0 | Raw: ws01 kernel: [ 5123.612345] usb-storage 1-1:1.0: "
              "USB Mass Storage device detected");
}

TEST_F(UtcZone, KernelYearRule) {
    struct Case {
        KernelClock clock;
        std::string stamp;
        const char* expected;  // nullptr: skipped
    };
    // The stamp is first placed in the clock's year and falls back to the year before if that lies
    // more than 24 hours ahead. With the clock at 2027-01-01 00:30, Jan 2 00:30:00 is exactly a
    // day ahead and stays in 2027, while 00:30:01 becomes 2026. Dec 31 would be almost a year
    // ahead, so it becomes 2026 as well. The day's tolerance accepts stamps slightly ahead of the
    // clock. The last case keeps the stamp's width of 15 characters, yet its one-digit hour is
    // refused.
    for (const auto& c : std::vector<Case>{
             {clock_at(2027, 1, 1, 0, 30), "Dec 31 23:59:00", "2026-12-31 23:59:00"},    // read on New Year's Day
             {clock_at(2027, 1, 1, 0, 30), "Jan  1 23:00:00", "2027-01-01 23:00:00"},    // under a day ahead
             {clock_at(2027, 1, 1, 0, 30), "Jan  2 00:30:00", "2027-01-02 00:30:00"},    // exactly a day ahead
             {clock_at(2027, 1, 1, 0, 30), "Jan  2 00:30:01", "2026-01-02 00:30:01"},    // more than a day ahead
             {clock_at(2026, 12, 20, 12, 0), "Dec  5 08:00:00", "2026-12-05 08:00:00"},  // padded day
             {clock_at(2026, 12, 20, 12, 0), "Dec 05 08:00:00", "2026-12-05 08:00:00"},
             {clock_at(2028, 3, 1, 0, 0), "Feb 29 10:00:00", "2028-02-29 10:00:00"},
             {clock_at(2027, 3, 1, 0, 0), "Feb 29 10:00:00", nullptr},  // 2027 and 2026 have no Feb 29
             {clock_at(2026, 12, 20, 12, 0), "Dec 32 08:00:00", nullptr},
             {clock_at(2026, 12, 20, 12, 0), "Dez 14 08:00:00", nullptr},
             {clock_at(2026, 12, 20, 12, 0), "Dec 14 24:00:00", nullptr},
             {clock_at(2026, 12, 20, 12, 0), "Dec 14 8:00:00 ", nullptr},
         }) {
        const auto parsed = parse_kernel_line(c.stamp + " ws01 kernel: usb 1-1: USB disconnect", c.clock, 0.0);
        if (c.expected == nullptr) {
            EXPECT_FALSE(parsed) << c.stamp;
            continue;
        }
        ASSERT_TRUE(parsed && parsed->event) << c.stamp;
        EXPECT_EQ(parsed->event->timestamp, c.expected) << c.stamp;
    }
}

// Two things are checked for each stamp: the time is the true moment with the offset applied,
// while the texts keep the hour that was written. For +02:00 the time is 06:30:12 UTC, but the
// timestamp still says 08:30:12.
TEST_F(UtcZone, KernelIsoStampKeepsItsWrittenTimeAndOffset) {
    const KernelClock clock = clock_at(2026, 12, 20, 12, 0);
    auto parsed = parse_kernel_line(
        "2026-12-15T08:30:12.345678+02:00 ws01 kernel: [  412.1] usb-storage 2-1:1.0: USB Mass Storage device detected",
        clock, 0.0);
    ASSERT_TRUE(parsed && parsed->event);
    EXPECT_DOUBLE_EQ(parsed->time, 1797316212.345678);  // 06:30:12.345678 UTC
    EXPECT_EQ(parsed->event->timestamp, "2026-12-15 08:30:12");
    EXPECT_EQ(parsed->event->timestamp_iso, "2026-12-15T08:30:12.345678+02:00");
    // The message starts after the stamp and its space.
    EXPECT_EQ(parsed->event->details,
              "Device: USB Mass Storage | InstanceID: 2-1:1.0 | Raw: ws01 kernel: [  412.1] usb-storage 2-1:1.0: USB "
              "Mass Storage device detected");

    parsed = parse_kernel_line("2026-12-15T08:30:12Z ws01 kernel: usb 2-1: USB disconnect", clock, 0.0);
    ASSERT_TRUE(parsed && parsed->event);
    EXPECT_DOUBLE_EQ(parsed->time, 1797323412.0);
    // Z is written out as +00:00 in the ISO text.
    EXPECT_EQ(parsed->event->timestamp_iso, "2026-12-15T08:30:12+00:00");

    parsed = parse_kernel_line("2026-12-15T08:30:12-0130 ws01 kernel: usb 2-1: USB disconnect", clock, 0.0);
    ASSERT_TRUE(parsed && parsed->event);
    // A negative offset lies behind UTC, so its 90 minutes are added: 08:30:12-0130 is 10:00:12
    // UTC, 5400 seconds after the same reading with Z. The offset is accepted without its colon
    // and shown with one.
    EXPECT_DOUBLE_EQ(parsed->time, 1797323412.0 + 5400);
    EXPECT_EQ(parsed->event->timestamp_iso, "2026-12-15T08:30:12-01:30");

    // Without an offset the time is local.
    parsed = parse_kernel_line("2026-12-15T08:30:12.5 ws01 kernel: usb 2-1: USB disconnect", clock, 0.0);
    ASSERT_TRUE(parsed && parsed->event);
    // The fixture's zone is UTC, so the local reading has the same seconds as the Z stamp above,
    // plus the half second. The ISO text carries no offset because none was written.
    EXPECT_DOUBLE_EQ(parsed->time, 1797323412.5);
    EXPECT_EQ(parsed->event->timestamp_iso, "2026-12-15T08:30:12.500000");
}

TEST_F(UtcZone, KernelLinesThatAreSkipped) {
    const KernelClock clock = clock_at(2026, 12, 20, 12, 0);
    // Lengths are counted as if the line end were still there: "Dec 14 10:20:0" has 14 characters
    // and counts as 15, one too few. The other lines fail because no space follows the stamp, a
    // field is out of range, the offset has a single digit, or something other than a stamp comes
    // first.
    for (const std::string& line : {
             std::string("Dec 14 10:20:0"),             // 15 characters with its line end
             std::string("2026-12-15T08:30:12+02:00"),  // no space after the stamp
             std::string("2026-12-15T25:30:12 ws01 kernel: usb 1-1: USB disconnect"),
             std::string("2026-13-15T08:30:12 ws01 kernel: usb 1-1: USB disconnect"),
             std::string("2026-12-15T08:30:12+2 ws01 kernel: usb 1-1: USB disconnect"),
             std::string("<13>1 2026-12-15T08:30:12Z ws01 kernel - - - usb 1-1: USB disconnect"),
             std::string("kernel: usb 1-1: USB disconnect, device number 5"),
         })
        EXPECT_FALSE(parse_kernel_line(line, clock, 0.0)) << line;

    // Exactly 16 characters with its line end: dated, with an empty message.
    const auto bare = parse_kernel_line("Dec 14 10:20:01", clock, 0.0);
    ASSERT_TRUE(bare);
    // An empty message fits no rule, so only the time is returned.
    EXPECT_FALSE(bare->event);
    // A date-only ISO stamp reads as midnight.
    const auto date_only = parse_kernel_line("2026-12-15 ws01 kernel: usb 1-1: USB disconnect", clock, 0.0);
    ASSERT_TRUE(date_only && date_only->event);
    EXPECT_EQ(date_only->event->timestamp, "2026-12-15 00:00:00");
}

// Times without a zone are local, summer time included; audit stamps are
// shown in local time.
TEST(LocalZone, LinesAreReadInTheMachinesZone) {
    // This test has no fixture, so it sets its own zone and puts UTC back at the end. Tests on
    // UtcZone set theirs again in SetUp and do not depend on that.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const auto cups = parse_cups_line("p u 1 [14/Jul/2026:12:00:00 +0200] total 1", 0.0);
    ASSERT_TRUE(cups);
    // Berlin is two hours ahead of UTC in July, so 12:00 local is 10:00 UTC. A fixed winter offset
    // would be wrong by 3600 seconds.
    EXPECT_DOUBLE_EQ(cups->time, 1784023200.0);  // 10:00 UTC
    const auto kernel =
        parse_kernel_line("Jan 10 12:00:00 ws01 kernel: usb 1-1: USB disconnect", clock_at(2027, 1, 20, 0, 0), 0.0);
    ASSERT_TRUE(kernel);
    // In January the lead is one hour. The clock stands at 20 January 2027, so Jan 10 is already
    // past and keeps the year 2027.
    EXPECT_DOUBLE_EQ(kernel->time, 1799578800.0);  // 11:00 UTC
    const auto record = parse_audit_line(audit("USER_END", "1784030400.5", "acct=root res=success"), 0.0);
    ASSERT_TRUE(record && record->event);
    // The audit stamp is a moment and not a local reading: 1784030400.5 is 12:00:00.5 UTC and is
    // shown as 14:00 in Berlin.
    EXPECT_EQ(record->event->timestamp, "2026-07-14 14:00:00");
    EXPECT_EQ(record->event->timestamp_iso, "2026-07-14T14:00:00.500000");
    setenv("TZ", "UTC", 1);
    tzset();
}

// Local stamps are converted an hour at a time; across the summer-time
// changes every minute still gives the C library's own answer.
TEST(LocalZone, StampsAcrossTheClockChangesMatchTheLibrary) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // On 29 March 2026 the clocks jump from 02:00 to 03:00, so that hour does not exist; on 25
    // October they go back from 03:00 to 02:00, so that hour occurs twice. Both days are walked
    // from midnight to 03:58, which covers the hours on either side of the change.
    for (const auto& [day, month] : {std::pair{29, "Mar"}, std::pair{25, "Oct"}}) {
        // Seven does not divide 60, so the samples fall on different minutes from one hour to the
        // next.
        for (int minute = 0; minute < 4 * 60; minute += 7) {
            const int h = minute / 60, m = minute % 60;
            char line[96];
            // The written +0100 is wrong for the summer part of each day, but it is ignored and so
            // does not affect the result.
            std::snprintf(line, sizeof line, "p u 1 [%02d/%s/2026:%02d:%02d:31 +0100] total 1", day, month, h, m);
            const auto parsed = parse_cups_line(line, 0.0);
            ASSERT_TRUE(parsed) << line;
            // The expected value comes from converting each full stamp separately, so an hour that
            // was converted once and wrongly reused would differ from it. The stamps have whole
            // seconds, so to_time_t loses nothing.
            const double expected = static_cast<double>(std::chrono::system_clock::to_time_t(
                from_local_fields(2026, std::string(month) == "Mar" ? 3 : 10, day, h, m, 31)));
            EXPECT_DOUBLE_EQ(parsed->time, expected) << line;
        }
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(LogSpace, TrimsAndSplitsAtEveryKind) {
    // Only the ends are trimmed; the space between a and b stays.
    EXPECT_EQ(trim_log_space("\x1d\t a b \r\n\x1f"), "a b");
    std::vector<std::string> tokens;
    // The literal is split because a hex escape takes in every hex digit that follows it: joined,
    // \x1c and a would be read as one escape. The compiler puts the pieces together again.
    // Neighbouring separators count as one, and those at the start or end give no empty token.
    for_each_token(
        "\x1c"
        "a\x1d"
        "b\x1e\x1f"
        "c  d\x0b",
        [&](std::string_view t) { tokens.emplace_back(t); });
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c", "d"}));
    // These are the codes just outside the separators: 27 lies below 28, 33 above the space, and 8
    // below the tab. A range check that is off by one at these edges would fail here.
    EXPECT_FALSE(is_log_space('\x1b'));
    EXPECT_FALSE(is_log_space('\x20' + 1));
    EXPECT_FALSE(is_log_space('\x09' - 1));
}

}  // namespace
}  // namespace ombrel
