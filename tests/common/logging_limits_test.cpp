// The service log's bounds: a repeated warning or error is written once and
// then counted, the file is rotated within its cap, and under systemd every
// message reaches the journal's stream with its priority.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "logging.h"
#include "logging_repeats.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::EndsWith;
namespace fs = std::filesystem;

// Points the process-wide log at a file in a folder of its own; TearDown switches it away again
// before dir is destroyed.
class LogLimitsTest : public ::testing::Test {
protected:
    void TearDown() override { log_to_stderr(); }
    // The lines of the log without their stamps.
    std::vector<std::string> messages(const std::string& name = "ombrel_svc.log") {
        std::vector<std::string> out;
        // The stamp is a 10-character date, a space, a 12-character time with milliseconds and a
        // space, 24 in all. A shorter line makes substr throw std::out_of_range and fails the
        // test.
        for (const auto& line : test::read_lines(dir.path() / name))
            out.push_back(line.substr(24));
        return out;
    }
    TempDir dir;
};

// ---- the bookkeeping alone ----

struct Admission {
    LogLevel level;
    const char* text;
    bool written;
};

TEST(RepeatFolder, FoldsOnlyWarningsAndErrorsAndOnlyOnceCyclesAreMarked) {
    RepeatFolder folder;
    std::vector<FoldedLine> summaries;
    // Until the first end_cycle nothing is folded, so the same error passes twice.
    EXPECT_TRUE(folder.admit(LogLevel::Error, "before the loop", summaries));
    EXPECT_TRUE(folder.admit(LogLevel::Error, "before the loop", summaries));
    EXPECT_TRUE(folder.end_cycle().empty());
    // The rows share one folder and run in order: the second lsusb error is refused only because
    // the first was admitted.
    const Admission admissions[] = {
        {LogLevel::Error, "Error getting linux hardware: lsusb", true},
        {LogLevel::Error, "Error getting linux hardware: lsusb", false},
        {LogLevel::Warning, "Error getting linux hardware: lsusb", true},  // another level is another message
        {LogLevel::Info, "Force rotation requested by user.", true},
        {LogLevel::Info, "Force rotation requested by user.", true},
        {LogLevel::Debug, "cycle", true},
        {LogLevel::Debug, "cycle", true},
    };
    for (const auto& a : admissions)
        EXPECT_EQ(folder.admit(a.level, a.text, summaries), a.written) << a.text;
    EXPECT_TRUE(summaries.empty());
}

TEST(RepeatFolder, CountsUntilACyclePassesWithoutTheMessage) {
    RepeatFolder folder;
    std::vector<FoldedLine> summaries;
    folder.end_cycle();
    const std::vector<FoldedLine> none;
    // The index is the cycle that ends. B is written in cycle 0, folded in cycle 1 and absent from
    // cycle 2, whose end reports its single repeat; by cycle 3 it is forgotten. A occurs in all
    // four cycles, so none of these ends mentions it.
    const std::vector<std::vector<FoldedLine>> ends = {
        none, none, {FoldedLine{LogLevel::Error, "Error B (repeated 1 times)"}}, none};
    for (int cycle = 0; cycle < 4; ++cycle) {
        folder.admit(LogLevel::Error, "Error A", summaries);
        if (cycle < 2)
            folder.admit(LogLevel::Error, "Error B", summaries);
        EXPECT_EQ(folder.end_cycle(), ends[cycle]) << cycle;
    }
    EXPECT_TRUE(summaries.empty());
    // No A came in this cycle. It was admitted four times before and written the first time, which
    // leaves 3 repeats.
    EXPECT_THAT(folder.end_cycle(), ElementsAre(FoldedLine{LogLevel::Error, "Error A (repeated 3 times)"}));
    // After its count, a message is new again.
    EXPECT_TRUE(folder.admit(LogLevel::Error, "Error A", summaries));
    EXPECT_TRUE(folder.end_cycle().empty());
}

TEST(RepeatFolder, ALastingFaultIsCountedAgainEveryReportPeriod) {
    RepeatFolder folder;
    std::vector<FoldedLine> summaries;
    folder.end_cycle();
    folder.admit(LogLevel::Warning, "ClamAV gone", summaries);
    // The message is there in every cycle, so its counts come from admit, through summaries: one
    // line for each REPORT_EVERY refused calls.
    for (std::size_t i = 0; i < 2 * RepeatFolder::REPORT_EVERY; ++i) {
        folder.end_cycle();
        EXPECT_FALSE(folder.admit(LogLevel::Warning, "ClamAV gone", summaries));
    }
    const FoldedLine every{LogLevel::Warning,
                           "ClamAV gone (repeated " + std::to_string(RepeatFolder::REPORT_EVERY) + " times)"};
    // Two equal lines show that the count starts again after each report instead of growing to
    // twice the period.
    EXPECT_THAT(summaries, ElementsAre(every, every));
}

TEST(RepeatFolder, AFlushCountsWhatStillRepeatsAndForgetsIt) {
    RepeatFolder folder;
    std::vector<FoldedLine> summaries;
    folder.end_cycle();
    for (int i = 0; i < 3; ++i)
        folder.admit(LogLevel::Error, "Error A", summaries);
    folder.admit(LogLevel::Warning, "once", summaries);
    // Three admissions of A are one written line and 2 repeats. The warning came once, so it has
    // no repeat to count.
    EXPECT_THAT(folder.flush(), ElementsAre(FoldedLine{LogLevel::Error, "Error A (repeated 2 times)"}));
    EXPECT_TRUE(folder.admit(LogLevel::Error, "Error A", summaries));
    EXPECT_TRUE(folder.flush().empty());
}

// ---- through the service's log ----

TEST_F(LogLimitsTest, AnErrorOfEveryCycleIsWrittenOnceThenCountedWhenItStops) {
    ASSERT_TRUE(configure_logging(dir.str(), "ombrel_svc.log"));
    // The first mark turns folding on; before it, repeated lines are written like any other.
    mark_log_cycle();
    for (int cycle = 0; cycle < 5; ++cycle) {
        log_error("Error getting linux hardware: lsusb: No such file or directory");
        log_info("cycle " + std::to_string(cycle));
        mark_log_cycle();
    }
    // The different text makes this the first cycle without the old error. The new one is written
    // at once, the old one's count only at the mark below, hence their order in the file. Five
    // occurrences less the written one give 4.
    log_error("Error getting linux hardware: lsusb: exit status 1");
    mark_log_cycle();
    EXPECT_THAT(messages(),
                ElementsAre("ERROR Error getting linux hardware: lsusb: No such file or directory", "INFO cycle 0",
                            "INFO cycle 1", "INFO cycle 2", "INFO cycle 3", "INFO cycle 4",
                            "ERROR Error getting linux hardware: lsusb: exit status 1",
                            "ERROR Error getting linux hardware: lsusb: No such file or directory (repeated 4 times)"));
}

TEST_F(LogLimitsTest, TheStopWritesTheCountsOfWhatStillRepeats) {
    ASSERT_TRUE(configure_logging(dir.str(), "ombrel_svc.log"));
    mark_log_cycle();
    for (int cycle = 0; cycle < 3; ++cycle) {
        log_warning("Error getting linux hardware: lsusb missing");
        mark_log_cycle();
    }
    // The warning was present in the last marked cycle too, so no mark has reported it; the flush
    // is what brings its 2 repeats into the file.
    flush_log_repeats();
    EXPECT_THAT(messages(), ElementsAre("WARNING Error getting linux hardware: lsusb missing",
                                        "WARNING Error getting linux hardware: lsusb missing (repeated 2 times)"));
}

TEST_F(LogLimitsTest, ANewLogCountsNothingFromTheOldOne) {
    ASSERT_TRUE(configure_logging(dir.str(), "ombrel_svc.log"));
    mark_log_cycle();
    log_error("Error X");
    mark_log_cycle();
    // Configuring again clears the counts and leaves folding off until a new mark, so both errors
    // below are written. The file is appended to, which makes three lines.
    ASSERT_TRUE(configure_logging(dir.str(), "ombrel_svc.log"));
    log_error("Error X");
    log_error("Error X");
    EXPECT_THAT(messages(), ElementsAre("ERROR Error X", "ERROR Error X", "ERROR Error X"));
}

TEST_F(LogLimitsTest, TheFileIsRotatedWithinItsCapAndKeepsTheNewestLines) {
    const LogLimits limits{400, 3};
    ASSERT_TRUE(configure_logging(dir.str("Logs"), "ombrel_svc.log", limits));
    for (int i = 0; i < 200; ++i)
        log_info("line " + std::to_string(i));

    const fs::path logs = dir.path() / "Logs";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(logs))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ElementsAre("ombrel_svc.log", "ombrel_svc.log.1", "ombrel_svc.log.2"));
    for (const auto& name : files)
        EXPECT_LE(fs::file_size(logs / name), limits.max_bytes) << name;

    // Oldest first, the kept lines are the newest ones, none lost in between.
    std::vector<std::string> kept;
    for (const char* name : {"ombrel_svc.log.2", "ombrel_svc.log.1", "ombrel_svc.log"})
        for (const auto& m : messages(std::string("Logs/") + name))
            kept.push_back(m);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), "INFO line 199");
    // Skips the ten characters of "INFO line " to get the number of the oldest kept line; each
    // later line must be one higher than the line before it.
    const int first = std::stoi(kept.front().substr(10));
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], "INFO line " + std::to_string(first + i));
    EXPECT_GT(first, 0);
}

TEST_F(LogLimitsTest, AnExistingFileCountsTowardsTheCap) {
    // The old content is 391 bytes with its newline. The new line needs 24 + 24 + 1 = 49, and 391
    // + 49 = 440 exceeds 400, so the file has to move to .1 before the write.
    test::write_file(dir.path() / "ombrel_svc.log", std::string(390, 'x') + "\n");
    ASSERT_TRUE(configure_logging(dir.str(), "ombrel_svc.log", LogLimits{400, 2}));
    log_info("after the old lines");
    EXPECT_EQ(fs::file_size(dir.path() / "ombrel_svc.log.1"), 391u);
    EXPECT_THAT(messages(), ElementsAre("INFO after the old lines"));
}

// ---- the journal's stream ----

TEST(JournalLine, CarriesTheLevelAsTheJournalsPriority) {
    EXPECT_EQ(journal_line(LogLevel::Debug, "d"), "<7>d\n");
    EXPECT_EQ(journal_line(LogLevel::Info, "Service started (Linux)."), "<6>Service started (Linux).\n");
    EXPECT_EQ(journal_line(LogLevel::Warning, "w"), "<4>w\n");
    EXPECT_EQ(journal_line(LogLevel::Error, "Error checking fix requests: x"), "<3>Error checking fix requests: x\n");
}

// Standard error pointed at a file for the test, as systemd points it at the
// journal, with JOURNAL_STREAM naming that file or another one.
class JournalStreamTest : public LogLimitsTest {
protected:
    // The real standard error is duplicated before descriptor 2 is replaced, or it could not be
    // restored. After dup2, descriptor 2 keeps the file open by itself, so fd can be closed.
    void SetUp() override {
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(dir.str("stream").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    void TearDown() override {
        // This override replaces the base class's TearDown, so the log is switched back here as
        // well. The environment variable is process-wide and must not reach later tests.
        log_to_stderr();
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::unsetenv("JOURNAL_STREAM");
    }
    // Builds the device:inode pair that systemd puts in JOURNAL_STREAM. The file must exist, as
    // the numbers come from stat.
    static std::string identity(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    std::string stream() { return test::read_file(dir.path() / "stream"); }
    int saved_ = -1;
};

TEST_F(JournalStreamTest, UnderSystemdEveryMessageGoesToTheJournalWithTheSameText) {
    ::setenv("JOURNAL_STREAM", identity(dir.str("stream")).c_str(), 1);
    ASSERT_TRUE(configure_logging(dir.str("Logs"), "ombrel_svc.log"));
    log_info("Service started (Linux).");
    log_error("Error checking fix requests: database is locked");
    EXPECT_EQ(stream(), "<6>Service started (Linux).\n<3>Error checking fix requests: database is locked\n");
    EXPECT_THAT(messages("Logs/ombrel_svc.log"),
                ElementsAre("INFO Service started (Linux).", "ERROR Error checking fix requests: database is locked"));
}

TEST_F(JournalStreamTest, AStandardErrorThatIsNotTheNamedStreamGetsNothing) {
    // Created first so that identity has a real device and inode to give: a well-formed value that
    // names a different file.
    test::write_file(dir.path() / "other", "");
    for (const std::string& value : {identity(dir.str("other")), std::string("garbage"), std::string("")}) {
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
        ASSERT_TRUE(configure_logging(dir.str("Logs"), "ombrel_svc.log"));
        log_info("only to the file");
    }
    EXPECT_EQ(stream(), "");
    // Each of the three rounds appends its line to the same file, so the log went on working while
    // the stream stayed empty.
    EXPECT_EQ(messages("Logs/ombrel_svc.log").size(), 3u);
}

}  // namespace
}  // namespace ombrel
