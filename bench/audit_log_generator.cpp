/*
 * Builds a synthetic audit log event by event. A loop draws an event kind at random, and one
 * function per kind hands the lines of that event to a shared writer. The writer prefixes each
 * line with the current stamp and serial and keeps the running totals that decide when the loop
 * stops. The loop must move the writer on after every event, because lines written between two
 * moves share one stamp and serial and so read as one event.
 */
#include "audit_log_generator.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace ombrel::bench {

namespace {

// Stands between the raw fields and the enriched ones, as in the audit daemon's own enriched
// lines.
constexpr char GS = '\x1d';

// Holds the output stream by reference, so the stream must outlive it. Write errors are not looked
// at here; the stream remembers them for the check at the end of append_audit_log.
class Writer {
public:
    Writer(std::ofstream& out, double stamp) : out_(out), stamp_(stamp) {}

    // A stamp of 5.25 and the first serial give "type=CWD msg=audit(5.250:1000): " before the
    // fields. An empty enriched string leaves out the separator as well, so such a line ends with
    // its raw fields.
    void record(const std::string& type, const std::string& fields, const std::string& enriched) {
        char head[96];
        std::snprintf(head, sizeof head, "type=%s msg=audit(%.3f:%llu): ", type.c_str(), stamp_,
                      static_cast<unsigned long long>(serial_));
        // The member string is reused so that its capacity carries over from line to line.
        line_.assign(head);
        line_ += fields;
        if (!enriched.empty()) {
            line_ += GS;
            line_ += enriched;
        }
        line_ += '\n';
        out_ << line_;
        ++lines_;
        // Counted after the newline is added, so the total covers separators and line ends too.
        bytes_ += line_.size();
    }
    void next_event(double step) {
        stamp_ += step;
        ++serial_;
    }
    std::uint64_t lines() const { return lines_; }
    std::uint64_t bytes() const { return bytes_; }
    double stamp() const { return stamp_; }

private:
    std::ofstream& out_;
    double stamp_;
    // Each writer starts here again, so two appends to one file repeat serials and only the stamps
    // keep their events apart.
    std::uint64_t serial_ = 1000;
    std::uint64_t lines_ = 0;
    std::uint64_t bytes_ = 0;
    std::string line_;
};

const std::vector<std::string> USERS = {"alice", "bob", "carol", "dave", "erin"};

// Six lines for one event. With n = 100 the file is ledger-3 and the pid 3100; the names repeat
// after 97 values and the pids after 5000. The numeric ids stay at 1000 for every user, so the
// user shows only in the enriched part and the home directory.
void file_access(Writer& w, const std::string& user, int n) {
    const std::string file = "/srv/finance/ledger-" + std::to_string(n % 97) + ".xlsx";
    w.record("SYSCALL",
             "arch=c000003e syscall=257 success=yes exit=3 a0=ffffff9c a1=7ffd2b1c4e10 a2=0 a3=0 items=2 ppid=2100 "
             "pid=" +
                 std::to_string(3000 + n % 5000) +
                 " auid=1000 uid=1000 gid=1000 euid=1000 suid=1000 fsuid=1000 egid=1000 sgid=1000 fsgid=1000 "
                 "tty=pts0 ses=3 comm=\"libreoffice\" exe=\"/usr/lib/libreoffice/program/soffice.bin\" "
                 "subj=unconfined key=\"finance_watch\"",
             "ARCH=x86_64 SYSCALL=openat AUID=\"" + user + "\" UID=\"" + user + "\" GID=\"" + user + "\" EUID=\"" +
                 user + "\" SUID=\"" + user + "\" FSUID=\"" + user + "\" EGID=\"" + user + "\" SGID=\"" + user +
                 "\" FSGID=\"" + user + "\"");
    w.record("EXECVE", "argc=2 a0=\"soffice\" a1=\"" + file + "\"", "");
    w.record("CWD", "cwd=\"/home/" + user + "\"", "");
    w.record("PATH",
             "item=0 name=\"/srv/finance/\" inode=1310 dev=fe:01 mode=040750 ouid=0 ogid=1001 rdev=00:00 "
             "nametype=PARENT cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0",
             "OUID=\"root\" OGID=\"finance\"");
    w.record("PATH",
             "item=1 name=\"" + file +
                 "\" inode=1422 dev=fe:01 mode=0100640 ouid=0 ogid=1001 rdev=00:00 nametype=NORMAL cap_fp=0 cap_fi=0 "
                 "cap_fe=0 cap_fver=0 cap_frootid=0",
             "OUID=\"root\" OGID=\"finance\"");
    w.record("PROCTITLE", "proctitle=736F6666696365002F7372762F66696E616E6365", "");
}

// The values go in unescaped, so a name holding a quote would break the quoting of the msg field.
std::string pam(const std::string& op, const std::string& acct, const std::string& exe, const std::string& res) {
    return "pid=1902 uid=0 auid=1000 ses=3 subj=unconfined msg='op=" + op + " grantors=pam_permit,pam_unix acct=\"" +
           acct + "\" exe=\"" + exe + "\" hostname=192.168.1.20 addr=192.168.1.20 terminal=ssh res=" + res + "'";
}

// Five lines: the PAM records name root as the account, while the enriched part names the user who
// ran the command.
void sudo(Writer& w, const std::string& user) {
    const std::string enr = "UID=\"" + user + "\" AUID=\"" + user + "\"";
    w.record(
        "USER_CMD",
        "pid=2011 uid=1000 auid=1000 ses=3 subj=unconfined msg='cwd=\"/home/" + user +
            "\" cmd=73797374656D63746C20726573746172742063757073 exe=\"/usr/bin/sudo\" terminal=pts/0 res=success'",
        enr);
    w.record("CRED_REFR", pam("PAM:setcred", "root", "/usr/bin/sudo", "success"), enr);
    w.record("USER_START", pam("PAM:session_open", "root", "/usr/bin/sudo", "success"), enr);
    w.record("USER_END", pam("PAM:session_close", "root", "/usr/bin/sudo", "success"), enr);
    w.record("CRED_DISP", pam("PAM:setcred", "root", "/usr/bin/sudo", "success"), enr);
}

// A failed log-in is one line and stops there, since no session follows; a successful one is five
// lines. The id 4294967295 is -1 as an unsigned 32-bit number, the audit system's mark for an id
// not set.
void login(Writer& w, const std::string& user, bool failed) {
    const std::string enr = "UID=\"root\" AUID=\"unset\"";
    const std::string res = failed ? "failed" : "success";
    w.record("USER_AUTH", pam("PAM:authentication", user, "/usr/sbin/sshd", res), enr);
    if (failed)
        return;
    w.record("CRED_ACQ", pam("PAM:setcred", user, "/usr/sbin/sshd", "success"), enr);
    w.record("LOGIN",
             "pid=1902 uid=0 subj=unconfined old-auid=4294967295 auid=1000 tty=(none) old-ses=4294967295 ses=3 res=1",
             "UID=\"root\" OLD-AUID=\"unset\" AUID=\"" + user + "\"");
    w.record("USER_START", pam("PAM:session_open", user, "/usr/sbin/sshd", "success"), enr);
    w.record("USER_LOGIN",
             "pid=1902 uid=0 auid=1000 ses=3 subj=unconfined msg='op=login id=1000 exe=\"/usr/sbin/sshd\" "
             "hostname=192.168.1.20 addr=192.168.1.20 terminal=/dev/pts/0 res=success'",
             "UID=\"root\" AUID=\"" + user + "\" ID=\"" + user + "\"");
}

// Picked independently of login, so a log-out may appear without a log-in before it.
void logout(Writer& w, const std::string& user) {
    w.record("USER_END", pam("PAM:session_close", user, "/usr/sbin/sshd", "success"),
             "UID=\"root\" AUID=\"" + user + "\"");
    w.record("USER_LOGOUT",
             "pid=1902 uid=0 auid=1000 ses=3 subj=unconfined msg='op=logout id=1000 exe=\"/usr/sbin/sshd\" "
             "hostname=? addr=? terminal=/dev/pts/0 res=success'",
             "UID=\"root\" AUID=\"" + user + "\" ID=\"" + user + "\"");
}

void service(Writer& w, bool start) {
    w.record(start ? "SERVICE_START" : "SERVICE_STOP",
             "pid=1 uid=0 auid=4294967295 ses=4294967295 subj=unconfined msg='unit=cups comm=\"systemd\" "
             "exe=\"/usr/lib/systemd/systemd\" hostname=? addr=? terminal=? res=success'",
             "UID=\"root\" AUID=\"unset\"");
}

// The event number makes the account name unique within one call: n = 7 writes ADD_USER for temp7,
// n = 8 writes CH_USER for temp8.
void user_change(Writer& w, int n) {
    w.record(n % 2 ? "ADD_USER" : "CH_USER",
             "pid=2300 uid=0 auid=1000 ses=3 subj=unconfined msg='op=add-user acct=\"temp" + std::to_string(n) +
                 "\" exe=\"/usr/sbin/useradd\" hostname=ws01 addr=? terminal=pts/0 res=success'",
             "UID=\"root\" AUID=\"alice\" ID=\"temp" + std::to_string(n) + "\"");
}

}  // namespace

// Events are written whole, so the result can pass the wanted count by up to five lines, when a
// six-line file access starts with one line to go. Zero lines still creates the file.
GeneratedLog append_audit_log(const std::string& path, std::uint64_t lines, double start_stamp, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    // The engine's sequence is fixed by the standard but the distributions are not, so equal logs
    // for equal seeds need the same standard library.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> step_ms(1, 400);
    Writer w(out, start_stamp);
    int n = 0;
    while (w.lines() < lines) {
        const std::string& user = USERS[static_cast<size_t>(n) % USERS.size()];
        const int kind = pick(rng);
        // Shares of 100 events: 50 file accesses, 20 sudo, 12 log-ins of which 4 fail, 8 log-outs,
        // 9 services and 1 user change. That averages 4.7 lines per event.
        if (kind < 50)
            file_access(w, user, n);
        else if (kind < 70)
            sudo(w, user);
        else if (kind < 82)
            login(w, user, kind < 74);
        else if (kind < 90)
            logout(w, user);
        else if (kind < 99)
            service(w, kind % 2 == 0);
        else
            user_change(w, n);
        w.next_event(step_ms(rng) / 1000.0);
        ++n;
    }
    out.flush();
    // A write that failed inside the loop left the stream in a failed state, so this one check
    // after the flush reports it.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    // The counts cover this call only. The stamp is already one step past the last event, so it
    // can serve as the start of a following append.
    return GeneratedLog{w.lines(), w.bytes(), w.stamp()};
}

}  // namespace ombrel::bench
