// The sandbox's real ombrel_svc on a host without a system-log file: the
// kernel's messages come from journal files in the sandbox's
// /var/log/journal, written for the test by systemd-journal-remote from the
// journal export format. A USB stick is attached and pulled among other
// kernel and non-kernel messages; every device event is stored exactly once
// across restarts, a new journal file (rotation) and a vacuumed one.
#include <gtest/gtest.h>
#include <map>
#include <thread>

#include "ombrel_db.h"
#include "service_sandbox.h"
#include "time_format.h"

namespace ombrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr long long T0 = 1797238800;  // 2026-12-14 09:00:00 UTC
const char* const JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote";

struct Message {
    long long second;
    const char* transport;  // "kernel", "syslog", "stdout"
    const char* identifier;
    const char* text;
};

std::string export_format(const std::vector<Message>& messages) {
    std::string out;
    long long monotonic = 1000000;
    for (const auto& m : messages) {
        out += "__REALTIME_TIMESTAMP=" + std::to_string(m.second * 1000000 + 125000) + "\n";
        out += "__MONOTONIC_TIMESTAMP=" + std::to_string(monotonic += 1000000) + "\n";
        out += "_BOOT_ID=5f0c2a6e7b9d4c1e8a3b6d2f4e1c9a70\n";
        out += std::string("_TRANSPORT=") + m.transport + "\n";
        out += "_HOSTNAME=ws01\n";
        out += std::string("SYSLOG_IDENTIFIER=") + m.identifier + "\n";
        out += "PRIORITY=6\n";
        out += std::string("MESSAGE=") + m.text + "\n\n";
    }
    return out;
}

class JournalE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(JOURNAL_REMOTE))
            GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/deps)";
        fs::create_directories(journal_dir());
    }
    fs::path journal_dir() const { return sandbox_.path("/var/log/journal"); }

    // Writes one journal file from the messages, as the journal daemon would.
    void write_journal(const std::string& name, const std::vector<Message>& messages) {
        const fs::path input = sandbox_.root() / (name + ".export");
        test::write_file(input, export_format(messages));
        test::ChildProcess writer(
            {JOURNAL_REMOTE, "--output=" + (journal_dir() / name).string(), "--split-mode=none", input.string()},
            sandbox_.root() / (name + ".out"));
        ASSERT_EQ(writer.wait(30s), 0) << test::read_file(sandbox_.root() / (name + ".out"));
    }

    std::vector<std::map<std::string, std::string>> kernel_events() {
        std::vector<std::map<std::string, std::string>> out;
        try {
            Connection c(sandbox_.db_path().string());
            for (const auto& row : c.query("SELECT event_id, timestamp, category, details FROM audit_events "
                                           "WHERE source = 'Kernel' ORDER BY id")) {
                std::map<std::string, std::string> r;
                for (const auto& [k, v] : row)
                    r[k] = v.value_or("NULL");
                out.push_back(r);
            }
        } catch (const DbError&) {}
        return out;
    }
    void run_until_events(size_t n) {
        sandbox_.start();
        ASSERT_TRUE(test::wait_until([&] { return kernel_events().size() >= n; }, 30s)) << sandbox_.log_text();
        // One more whole cycle (5 s pause): nothing else may arrive.
        std::this_thread::sleep_for(6s);
        ASSERT_EQ(sandbox_.stop(), 0);
    }
    std::string stamp(long long second) { return format_local_datetime(TimePoint(std::chrono::seconds(second))); }

    test::ServiceSandbox sandbox_;
};

TEST_F(JournalE2E, UsbAttachAndDetachFromTheJournalExactlyOnce) {
    write_journal("system.journal",
                  {{T0, "kernel", "kernel", "usb 1-1: new high-speed USB device number 5 using xhci_hcd"},
                   {T0 + 1, "kernel", "kernel", "usb-storage 1-1:1.0: USB Mass Storage device detected"},
                   {T0 + 1, "kernel", "kernel", "scsi host6: usb-storage 1-1:1.0"},
                   {T0 + 2, "syslog", "sshd", "Accepted publickey for alice from 192.168.1.20 port 50022"},
                   {T0 + 3, "kernel", "kernel", "sd 6:0:0:0: [sdb] Attached SCSI removable disk"},
                   // Not from the kernel: the same words must not make a device event.
                   {T0 + 4, "stdout", "logger", "usb 9-9: USB disconnect, device number 1"},
                   {T0 + 60, "kernel", "kernel", "usb 1-1: USB disconnect, device number 5"}});
    ASSERT_FALSE(fs::exists(sandbox_.path("/var/log/syslog")));
    run_until_events(3);

    auto events = kernel_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["event_id"], "2003");
    EXPECT_EQ(events[0]["timestamp"], stamp(T0 + 1));
    EXPECT_EQ(events[0]["category"], "USB/Driver");
    EXPECT_EQ(events[0]["details"],
              "Device: USB Mass Storage | InstanceID: 1-1:1.0 | Raw: ws01 kernel: usb-storage 1-1:1.0: USB Mass "
              "Storage device detected");
    EXPECT_EQ(events[1]["details"],
              "Device: Removable Disk (sdb) | InstanceID: sdb | Raw: ws01 kernel: sd 6:0:0:0: [sdb] Attached SCSI "
              "removable disk");
    EXPECT_EQ(events[2]["event_id"], "2100");
    EXPECT_EQ(events[2]["details"],
              "Device: USB Device | InstanceID: 1-1 | Action: Disconnected | Raw: ws01 kernel: usb 1-1: USB "
              "disconnect, device number 5");
    const auto cursor = get_state(sandbox_.db_path().string(), "journal_cursor_kernel");
    ASSERT_TRUE(cursor);
    EXPECT_EQ(get_state(sandbox_.db_path().string(), "bookmark_kernel_log"), std::to_string(T0 + 60) + ".125");

    // The journal rotates: a new file with the next attach; after a restart
    // only that one is new.
    write_journal("system@rotated.journal",
                  {{T0 + 120, "kernel", "kernel", "usb-storage 2-1:1.0: USB Mass Storage device detected"}});
    run_until_events(4);
    events = kernel_events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_NE(events[3]["details"].find("InstanceID: 2-1:1.0"), std::string::npos);
    EXPECT_NE(get_state(sandbox_.db_path().string(), "journal_cursor_kernel"), cursor);

    // Both files are vacuumed and a new one holds the detach: the stored
    // cursor is gone, the time bookmark carries on.
    fs::remove(journal_dir() / "system.journal");
    fs::remove(journal_dir() / "system@rotated.journal");
    write_journal("system@later.journal", {{T0 + 120, "kernel", "kernel", "usb 2-1: USB disconnect, device number 7"},
                                           {T0 + 180, "kernel", "kernel", "usb 2-1: USB disconnect, device number 7"}});
    run_until_events(5);
    events = kernel_events();
    ASSERT_EQ(events.size(), 5u);  // the entry at the bookmark's own time is not newer
    EXPECT_EQ(events[4]["timestamp"], stamp(T0 + 180));
}

}  // namespace
}  // namespace ombrel
