/*
 * Fills a database with synthetic audit rows and tallies along the way the figures a later query
 * can be held against: print, device and media counts, search hits and the time range. One seeded
 * generator drives the loop, which picks an event kind for each row, builds its text, counts it
 * and binds it to a single prepared insert. Timestamps come from the row's index, so they never
 * fall as rows are added. The reuse path compares the stored row count first and generates only
 * when it differs.
 */
#include "event_store_generator.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "ombrel_db.h"

namespace ombrel::bench {

namespace {

const std::vector<std::string> USERS = {"alice", "bob", "carol", "dave", "erin", "frank", "grace"};
const std::vector<std::string> SYSTEM_USERS = {"root", "daemon", "www-data", "SYSTEM", "NETWORK SERVICE"};
const std::vector<std::string> PRINTERS = {"HP-LaserJet-4th-Floor", "Canon-Finance", "PDF"};
const std::string SEARCH_TERM = "/srv/finance/payroll";

// Spreads n events evenly over the days and returns the time of event i as text. As long as i < n
// the result stays inside the scope.
std::string stamp_at(const std::string& first_day, int days, std::uint64_t i, std::uint64_t n) {
    // Seconds into the scope, non-decreasing with i: several events share a second.
    const std::uint64_t total = static_cast<std::uint64_t>(days) * 86400;
    // Integer division rounds down: with 1,000,000 events over 7 days (604,800 s), events 0 and 1
    // fall on second 0, event 2 on second 1 and the last on 604,799. The n <= 1 case avoids
    // dividing by zero.
    const std::uint64_t s = n <= 1 ? 0 : i * total / n;
    int y = 0, m = 0, d = 0;
    std::sscanf(first_day.c_str(), "%d-%d-%d", &y, &m, &d);
    static const int MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    d += static_cast<int>(s / 86400);
    // Carries surplus days into later months, one month per turn: 2025-02-27 plus 3 days gives day
    // 30, more than February's 28, so it becomes March 2. The length is worked out anew each turn,
    // as month and year may have changed.
    for (;;) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int len = MONTH_DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
        if (d <= len)
            break;
        d -= len;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    const std::uint64_t tod = s % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02u:%02u:%02u", y, m, d, static_cast<unsigned>(tod / 3600),
                  static_cast<unsigned>(tod / 60 % 60), static_cast<unsigned>(tod % 60));
    return buf;
}

// A Windows field list: the long tail most Windows details carry.
std::string windows_fields(std::mt19937& rng, const std::string& user, const std::string& outcome) {
    // TimeCreated is fixed and does not follow the row's timestamp. What varies is the record
    // number, the process id (600 to 699), the logon type (2 to 10), the user and the outcome.
    std::string out =
        " | EventID: 4624 | Version: 2 | Level: 0 | Task: 12544 | Opcode: 0 | Keywords: 0x8020000000000000"
        " | TimeCreated: 2025-03-04T10:00:00.1234567Z | EventRecordID: " +
        std::to_string(rng() % 9000000) +
        " | Correlation:  | Execution: ProcessID=" + std::to_string(600 + rng() % 100) +
        " | Channel: Security | Computer: WS-FIN-07.corp.example | SubjectUserSid: S-1-5-18"
        " | SubjectUserName: WS-FIN-07$ | SubjectDomainName: CORP | TargetUserName: " +
        user + " | TargetDomainName: CORP | LogonType: " + std::to_string(2 + rng() % 9) +
        " | LogonProcessName: User32 | AuthenticationPackageName: Negotiate | WorkstationName: WS-FIN-07"
        " | LogonGuid: {00000000-0000-0000-0000-000000000000} | ProcessName: C:\\Windows\\System32\\svchost.exe";
    return out + " | Outcome: " + outcome;
}

}  // namespace

GeneratedStore generate_event_store(const std::string& db_path, const StoreShape& shape) {
    init_db(db_path);
    GeneratedStore out;
    out.search_term = SEARCH_TERM;
    out.from = shape.first_day + " 00:00:00";
    // The random choices below all draw from this one sequence, so adding, removing or reordering
    // a draw changes the rows after it, even with the same seed.
    std::mt19937 rng(shape.seed);
    Connection c(db_path);
    c.transaction([&] {
        Statement insert(c.handle(),
                         "INSERT INTO audit_events (event_id, timestamp, source, category, details, hash) "
                         "VALUES (?, ?, ?, ?, ?, '')");
        for (std::uint64_t i = 0; i < shape.events; ++i) {
            const std::string stamp = stamp_at(shape.first_day, shape.days, i, shape.events);
            // Out of 1000: 250 logons, 150 logoffs, 250 file accesses, 200 process starts, 50 CRED
            // rows, 15 prints, 10 device events, 65 system events and 10 user management rows. The
            // limits below are cumulative and have to stay in ascending order.
            const unsigned pick = rng() % 1000;
            const bool system = rng() % 4 == 0;
            const std::string& user = system ? SYSTEM_USERS[rng() % SYSTEM_USERS.size()] : USERS[rng() % USERS.size()];
            std::string id, source = "LinuxAudit", category, details;
            if (pick < 250) {
                const bool failed = rng() % 20 == 0;
                id = failed ? "4625" : "4624";
                category = failed ? "Logon Failed" : "Logon Success";
                if (rng() % 2 == 0) {
                    source = "Microsoft-Windows-Security-Auditing";
                    details = "User: " + user + " | IP: 10.0.3." + std::to_string(rng() % 254) +
                              windows_fields(rng, user, failed ? "Failure" : "Success");
                } else {
                    details = "User: " + user + " | Exe: /usr/sbin/sshd" + (failed ? " | Outcome: Failure" : "");
                }
            } else if (pick < 400) {
                id = "4647";
                category = "Logoff";
                details = "User: " + user + " | Exe: /usr/lib/systemd/systemd";
            } else if (pick < 650) {
                id = "4663";
                category = "File Access";
                // About 1% of all rows touch the payroll folder: the benchmark's search.
                const bool payroll = rng() % 25 == 0;
                // The month digit runs from 1 to 9, so the fixed zero before it gives two digits.
                // The ledger names do not contain the search term.
                const std::string object = payroll ? SEARCH_TERM + "/2025-0" + std::to_string(1 + rng() % 9) + ".xlsx"
                                                   : "/srv/finance/ledger-" + std::to_string(rng() % 97) + ".xlsx";
                details = "Syscall: 257 | Exe: /usr/lib/libreoffice/program/soffice.bin | User: " + user +
                          " | Object: " + object;
            } else if (pick < 850) {
                id = "4688";
                category = "Process Execution";
                details =
                    "User: " + user + " | Command: /usr/bin/apt-get update -qq --list-cleanup | Exe: /usr/bin/sudo";
            } else if (pick < 900) {
                id = "0";
                category = rng() % 2 ? "CRED_ACQ" : "CRED_DISP";
                details = "User: " + user + " | Exe: /usr/sbin/cron";
            } else if (pick < 915) {
                id = "307";
                source = "CUPS";
                category = "Printing";
                details = "Doc: Job " + std::to_string(1000 + i % 9000) + " | User: " + user +
                          " | Printer: " + PRINTERS[rng() % PRINTERS.size()] + " | Action: Printed";
                ++out.print_events;
            } else if (pick < 925) {
                static const char* const IDS[] = {"2003", "2100", "6416"};
                // The id and the text below are separate draws, so an id can come with any of the
                // four texts.
                id = IDS[rng() % 3];
                source = "Kernel";
                category = "USB/Driver";
                switch (rng() % 4) {
                    case 0:
                        details =
                            "Device: USB Mass Storage | InstanceID: 1-1.2 | Raw: usb-storage 1-1.2:1.0: USB Mass "
                            "Storage device detected";
                        break;
                    case 1:
                        details =
                            "Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0 | Raw: sr 0:0:0:0: Attached "
                            "scsi CD-ROM sr0";
                        break;
                    case 2:
                        details =
                            "Device: Removable Disk (sdb) | InstanceID: sdb | Raw: sd 2:0:0:0: [sdb] Attached SCSI "
                            "removable disk";
                        break;
                    default:
                        details =
                            "Device: USB Device | InstanceID: 1-1.2 | Action: Disconnected | Raw: usb 1-1.2: USB "
                            "disconnect, device number 7";
                }
                ++out.device_events;
                // Applied to the finished text: the mass storage and optical drive cases pass, the
                // removable disk and the disconnect do not, so about half of the device events
                // count.
                if (details.find("Mass Storage") != std::string::npos || details.find("CDROM") != std::string::npos)
                    ++out.media_events;
            } else if (pick < 990) {
                id = rng() % 2 ? "6005" : "6006";
                category = id == "6005" ? "System Startup" : "System Shutdown";
                details = "User: " + SYSTEM_USERS[0] + " | Exe: /usr/lib/systemd/systemd";
            } else {
                // Hostile texts: markup, control characters, invalid UTF-8, now and then a huge value.
                id = "4720";
                category = "User Mgmt";
                switch (rng() % 4) {
                    case 0:
                        details = "User: <b>" + user + "</b> | TargetUserName: <script>alert(1)</script> & \"q\"";
                        break;
                    case 1: details = "User: " + user + "\x01\x1b[31m | TargetUserName: tab\there\r\nnew"; break;
                    // 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte sequence that
                    // the bracket cannot complete. The bracket also ends the hex escape, which
                    // would swallow a following hex digit.
                    case 2: details = "User: " + user + " | TargetUserName: \xff\xfe\xc3(bad"; break;
                    default:
                        details =
                            "User: " + user + " | TargetUserName: " + std::string(i % 50000 == 0 ? 1 << 20 : 300, 'W');
                }
            }
            // Tested on the finished text rather than counted in the payroll branch, so the tally
            // holds whichever branch wrote the term.
            if (details.find(SEARCH_TERM) != std::string::npos || category.find(SEARCH_TERM) != std::string::npos)
                ++out.search_matches;
            insert.bind(1, id);
            insert.bind(2, stamp);
            insert.bind(3, source);
            insert.bind(4, category);
            insert.bind(5, details);
            insert.step();
            insert.reset();
        }
        out.events = shape.events;
        const std::uint64_t seconds = static_cast<std::uint64_t>(shape.days) * 86400;
        // With i = seconds - 1 and n = seconds, stamp_at yields the last second of the scope:
        // 2025-03-09 23:59:59 for the default shape.
        out.to = stamp_at(shape.first_day, shape.days, seconds - 1, seconds);
    });
    return out;
}

std::uint64_t reuse_or_generate_event_store(const std::string& db_path, const StoreShape& shape) {
    // A real count is never negative, so a missing file leads to generation even for a shape of 0
    // events.
    std::int64_t stored = -1;
    if (std::filesystem::exists(db_path)) {
        // The connection closes with this block, before the file may be removed below.
        Connection c(db_path, OpenMode::ReadOnly);
        Statement st(c.handle(), "SELECT COUNT(*) FROM audit_events");
        st.step();
        stored = st.column_int(0);
    }
    if (stored == static_cast<std::int64_t>(shape.events))
        return shape.events;
    // Generation appends, so rows left by a run of another size would add to the new ones.
    // Removing a file that is not there is no error.
    std::filesystem::remove(db_path);
    return generate_event_store(db_path, shape).events;
}

}  // namespace ombrel::bench
