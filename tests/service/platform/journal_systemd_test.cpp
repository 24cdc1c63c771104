// The libsystemd journal reader on real journal files written by
// systemd-journal-remote: only the kernel's entries, in order, with their
// fields; placing by cursor and by time; a cursor whose entry is gone.
#include <gtest/gtest.h>

#include "platform/journal.h"
#include "platform/process.h"
#include "test_support.h"

namespace ombrel {
namespace {

// Turns hand-written journal export text into real journal files and reads them back through
// open_kernel_journal. The text comes from entry(), and write() hands it to the
// systemd-journal-remote tool, which adds a file to the journal folder inside the fixture's
// temporary folder. A test then opens that folder, places the reader by cursor or time, and drains
// it with messages(). Files must be written before the journal is opened, and the whole fixture is
// skipped where the tool is not installed.
const char* const JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote";
// Whole seconds. The monotonic stamp counts from here plus one, so the entry at T0 + 2 gets
// 3000000 microseconds.
constexpr long long T0 = 1797238800;

std::string entry(long long second, const char* transport, const std::string& message) {
    // The 42 extra microseconds show that the reader keeps the part below a second. They also put
    // an entry just after its full second, so a seek to that second still finds it.
    return "__REALTIME_TIMESTAMP=" + std::to_string(second * 1000000 + 42) +
           "\n__MONOTONIC_TIMESTAMP=" + std::to_string(second - T0 + 1) +
           "000000\n_BOOT_ID=2e4b6f1a8c3d4e5f9a0b1c2d3e4f5a6b\n_TRANSPORT=" + transport +
           "\n_HOSTNAME=ws01\nSYSLOG_IDENTIFIER=" + (std::string(transport) == "kernel" ? "kernel" : "app") +
           "\nMESSAGE=" + message + "\n\n";
}

class SystemdJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(JOURNAL_REMOTE))
            GTEST_SKIP() << "systemd-journal-remote is not installed";
    }
    // A failed assertion here ends only this helper and marks the test failed; the caller carries
    // on.
    void write(const std::string& name, const std::string& export_text) {
        const auto input = dir_.path() / (name + ".export");
        test::write_file(input, export_text);
        std::filesystem::create_directories(dir_.path() / "journal");
        Command c{{JOURNAL_REMOTE, "--output=" + (dir_.path() / "journal" / name).string(), "--split-mode=none",
                   input.string()}};
        c.capture_stderr = true;
        const auto r = make_system_runner()->run(c);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // Reads from the current position to the end, so a second call without a seek in between finds
    // nothing.
    std::vector<std::string> messages(KernelJournal& j) {
        std::vector<std::string> out;
        while (const auto e = j.next())
            out.push_back(e->message);
        return out;
    }
    test::TempDir dir_;
};

TEST_F(SystemdJournalTest, KernelEntriesByCursorAndTime) {
    write("system.journal", entry(T0, "kernel", "one") + entry(T0 + 1, "syslog", "not the kernel") +
                                entry(T0 + 2, "kernel", "two") + entry(T0 + 3, "kernel", "three"));
    auto journal = open_kernel_journal(dir_.str("journal"));
    ASSERT_TRUE(journal);
    const auto first = journal->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message, "one");
    EXPECT_EQ(first->hostname, "ws01");
    EXPECT_EQ(first->identifier, "kernel");
    EXPECT_EQ(first->realtime_usec, T0 * 1000000 + 42);
    EXPECT_FALSE(first->cursor.empty());
    EXPECT_EQ(messages(*journal), (std::vector<std::string>{"two", "three"}));

    auto again = open_kernel_journal(dir_.str("journal"));
    ASSERT_TRUE(again->seek_after_cursor(first->cursor));
    EXPECT_EQ(messages(*again), (std::vector<std::string>{"two", "three"}));
    again->seek_time((T0 + 2) * 1000000);
    EXPECT_EQ(messages(*again), (std::vector<std::string>{"two", "three"}));
    again->seek_time(0);
    EXPECT_EQ(messages(*again).size(), 3u);
    EXPECT_FALSE(again->seek_after_cursor("not a cursor"));
}

TEST_F(SystemdJournalTest, CursorOfAVacuumedFileIsGone) {
    write("system@old.journal", entry(T0, "kernel", "old"));
    auto journal = open_kernel_journal(dir_.str("journal"));
    const auto old = journal->next();
    ASSERT_TRUE(old);
    // Closes the reader before the file beneath it is deleted; only the cursor string is kept.
    journal.reset();
    std::filesystem::remove(dir_.path() / "journal" / "system@old.journal");
    write("system.journal", entry(T0 + 10, "kernel", "new"));
    auto later = open_kernel_journal(dir_.str("journal"));
    EXPECT_FALSE(later->seek_after_cursor(old->cursor));
    // One microsecond past the lost entry: the way to go on once its cursor is refused.
    later->seek_time(old->realtime_usec + 1);
    EXPECT_EQ(messages(*later), (std::vector<std::string>{"new"}));
}

TEST_F(SystemdJournalTest, AMissingFolderIsNoJournalAndTheSystemJournalOpens) {
    EXPECT_FALSE(open_kernel_journal(dir_.str("no-such-folder")));
    // The system's own journal (what a release build reads): it opens and
    // reads, whatever it holds.
    auto system = open_kernel_journal("");
    ASSERT_TRUE(system);
    system->seek_time(0);
    EXPECT_NO_THROW(system->next());
}

}  // namespace
}  // namespace ombrel
