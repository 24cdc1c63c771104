/*
 * Drives the process-wide log from configuration to written text: a test points it at a fresh
 * folder or the console, logs, and compares what arrived. The log is shared by the whole process,
 * so the fixture resets it after each test. Two parameterised groups first put something foreign
 * at the log file's path or in place of its folder, then require a notice as the new file's first
 * line, one entry set aside and, where a target exists, its content unchanged.
 */
#include "logging.h"

#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Matches the whole text, not a part of it, so one extra character or line in the captured output
// fails the test.
bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Every test leaves the process log on standard error again.
class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override { log_to_stderr(); }
    TempDir dir;
};

TEST_F(LoggingTest, ServiceLinesHaveMillisecondsAfterACommaAndUpperCaseLevels) {
    ASSERT_TRUE(configure_logging(dir.str("Logs/deeper"), "ombrel_svc.log"));
    log_debug("first");
    log_info("Service started (Linux).");
    log_warning("careful");
    log_error("Error checking force rotation: database is locked");
    const auto lines = test::read_lines(dir.path() / "Logs/deeper/ombrel_svc.log");
    ASSERT_EQ(lines.size(), 4u);
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )");
    const std::vector<std::string> rest = {"DEBUG first", "INFO Service started (Linux).", "WARNING careful",
                                           "ERROR Error checking force rotation: database is locked"};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, stamp)) << lines[i];
        // regex_search accepts the stamp anywhere in the line, so its position is checked too. It
        // is 23 characters and a space, which is why the rest starts at 24.
        EXPECT_EQ(m.position(0), 0) << lines[i];
        EXPECT_EQ(lines[i].substr(24), rest[i]);
    }
}

TEST_F(LoggingTest, FileIsOnlyAppendedTo) {
    test::write_file(dir.path() / "ombrel_svc.log", "older line\n");
    ASSERT_TRUE(configure_logging(dir.str(), "ombrel_svc.log"));
    // The braces must survive: the message is plain text, not a format string to be filled in.
    log_info("newer {braces} stay as written");
    const auto lines = test::read_lines(dir.path() / "ombrel_svc.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "older line");
    EXPECT_THAT(lines[1], ::testing::EndsWith(" INFO newer {braces} stay as written"));
}

TEST_F(LoggingTest, FallsBackToTheTemporaryFolderThenToStandardError) {
    // A regular file where the folder should be: no one, not even root, can
    // create the log folder there.
    test::write_file(dir.path() / "blocker", "");
    const std::string bad_dir = dir.str("blocker/Logs");
    EXPECT_FALSE(configure_logging(bad_dir, "ombrel_svc.log"));

    const std::string temp = dir.str("tmp");
    EXPECT_EQ(setup_service_logging(bad_dir, &temp, "ombrel_svc.log"), dir.str("tmp/ombrel_svc.log"));
    log_info("to temp");
    EXPECT_THAT(test::read_file(dir.path() / "tmp/ombrel_svc.log"), ::testing::HasSubstr("INFO to temp"));

    const std::string bad_temp = dir.str("blocker/tmp");
    EXPECT_EQ(setup_service_logging(bad_dir, &bad_temp, "ombrel_svc.log"), "");
    ::testing::internal::CaptureStderr();
    // The capture starts after the setup, so this line alone must be in it, stamped as it would be
    // in a file.
    log_debug("to stderr");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches(err, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} DEBUG to stderr\n)")) << err;

    // No temporary folder at all (Windows without TEMP).
    EXPECT_EQ(setup_service_logging(bad_dir, nullptr, "ombrel_svc.log"), "");
}

// What a member of the group that may write the log folder could plant at the
// log's path: each is moved aside, the target stays untouched, and the new
// file says where the old entry went.
struct PlantedEntry {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores. The test also compares it to find the case that needs root.
    const char* name;
    // Called when the log's folder and the target already exist, but before logging is configured.
    std::function<void(const fs::path& log, const fs::path& target)> plant;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the struct's raw bytes.
void PrintTo(const PlantedEntry& c, std::ostream* os) { *os << c.name; }

class PlantedAtTheLogPath : public LoggingTest, public ::testing::WithParamInterface<PlantedEntry> {};

TEST_P(PlantedAtTheLogPath, IsMovedAsideAndANewFileBegins) {
    const fs::path log = dir.path() / "Logs" / "ombrel_svc.log";
    const fs::path target = dir.path() / "root-only.txt";
    fs::create_directories(log.parent_path());
    test::write_file(target, "secret\n");
    if (std::string(GetParam().name) == "OtherUsersFile" && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    GetParam().plant(log, target);

    ASSERT_TRUE(configure_logging(log.parent_path().string(), "ombrel_svc.log"));
    log_info("after the swap");

    EXPECT_EQ(test::read_file(target), "secret\n");
    // Comes before is_regular_file, which follows links and would accept a link to a regular file.
    ASSERT_FALSE(fs::is_symlink(log));
    ASSERT_TRUE(fs::is_regular_file(log));
    const auto lines = test::read_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    // The time in the new name is matched by shape only: eight digits, an underscore and six
    // digits. The leading .* takes the line's own stamp.
    const std::regex notice(R"(.* WARNING The log path held a link or a file that is not the service's own; )"
                            R"(it was moved to .*/ombrel_svc\.log\.rejected-\d{8}_\d{6} and this file begun)");
    EXPECT_TRUE(std::regex_match(lines[0], notice)) << lines[0];
    EXPECT_THAT(lines[1], ::testing::EndsWith(" INFO after the swap"));
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(log.parent_path()))
        if (entry.path().filename().string().rfind("ombrel_svc.log.rejected-", 0) == 0)
            ++aside;
    // One entry means that the old one was renamed rather than deleted, and that the second
    // message did not move the new file aside again.
    EXPECT_EQ(aside, 1u);
}

// The cases fail in different ways if opened plainly: a write through the dangling link would
// create its target, the hard link looks like a regular file, and opening the FIFO for writing
// would block, as nobody reads it.
INSTANTIATE_TEST_SUITE_P(
    Entries, PlantedAtTheLogPath,
    ::testing::Values(
        PlantedEntry{"SymbolicLink",
                     [](const fs::path& log, const fs::path& target) { fs::create_symlink(target, log); }},
        PlantedEntry{"DanglingLink", [](const fs::path& log,
                                        const fs::path& target) { fs::create_symlink(target.string() + ".new", log); }},
        PlantedEntry{"HardLink",
                     [](const fs::path& log, const fs::path& target) { fs::create_hard_link(target, log); }},
        PlantedEntry{"Folder", [](const fs::path& log, const fs::path&) { fs::create_directories(log); }},
        PlantedEntry{"Fifo", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        PlantedEntry{"OtherUsersFile",
                     [](const fs::path& log, const fs::path&) {
                         test::write_file(log, "someone else's\n");
                         // The test runs as root when it gets here, so this user number makes the
                         // file someone else's.
                         ASSERT_EQ(::chown(log.c_str(), 4711, 4711), 0);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A link in place of the log folder: to a folder, to nothing, to a file.
class LinkedLogFolder : public LoggingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LinkedLogFolder, IsMovedAsideAndItsTargetGetsNothing) {
    const fs::path logs = dir.path() / "Logs";
    const fs::path target = dir.path() / "root-only";
    // Copied into a string because == between two const char pointers compares addresses, not
    // text.
    const std::string kind = GetParam();
    if (kind == "Folder")
        fs::create_directories(target);
    if (kind == "File")
        test::write_file(target, "secret\n");
    fs::create_symlink(target, logs);

    ASSERT_TRUE(configure_logging(logs.string(), "ombrel_svc.log"));
    log_info("after the swap");

    // Each branch shows that nothing was made through the link: the folder is still empty, the
    // file unchanged, and the target that the dangling link names still does not exist.
    if (kind == "Folder") {
        EXPECT_TRUE(fs::is_empty(target));
    } else if (kind == "File") {
        EXPECT_EQ(test::read_file(target), "secret\n");
    } else {
        EXPECT_FALSE(fs::exists(target));
    }
    ASSERT_FALSE(fs::is_symlink(logs));
    ASSERT_TRUE(fs::is_directory(logs));
    const auto lines = test::read_lines(logs / "ombrel_svc.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::regex notice(R"(.* WARNING The log path held a link or a file that is not the service's own; )"
                            R"(it was moved to .*/Logs\.rejected-\d{8}_\d{6} and this file begun)");
    EXPECT_TRUE(std::regex_match(lines[0], notice)) << lines[0];
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("Logs.rejected-", 0) == 0) {
            // The link itself was renamed; had its target been moved or copied, this entry would
            // be a folder or a file.
            EXPECT_TRUE(fs::is_symlink(entry.path()));
            ++aside;
        }
    EXPECT_EQ(aside, 1u);
}

INSTANTIATE_TEST_SUITE_P(Targets, LinkedLogFolder, ::testing::Values("Folder", "Nothing", "File"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(LoggingTest, ControlCharactersInAMessageCannotStartALineOfTheirOwn) {
    ASSERT_TRUE(configure_logging(dir.str(), "ombrel_svc.log"));
    // The NUL is added as a char because inside the literal it would end the C string and lose
    // what follows.
    log_info(std::string("Processing fix request for: x\nINJECTED: text\r\n\x1b[2J\ttab\x7f") + '\0' + "end");
    const auto lines = test::read_lines(dir.path() / "ombrel_svc.log");
    ASSERT_EQ(lines.size(), 1u);
    // Newline, carriage return, escape, tab and NUL come out as the visible texts \n, \r, \x1b,
    // \x09 and \x00, so the message stays on one line. The middle literal is not raw: it is the
    // DEL byte itself, expected unchanged.
    EXPECT_THAT(lines[0], ::testing::EndsWith(R"( INFO Processing fix request for: x\nINJECTED: text\r\n\x1b[2J\x09tab)"
                                              "\x7f"
                                              R"(\x00end)"));
}

TEST_F(LoggingTest, ConsoleFormNamesTheLoggerAndHonoursItsThreshold) {
    ::testing::internal::CaptureStdout();
    // With false the debug line is dropped, with true it passes. The expected text covers the
    // whole capture, so a leaked "hidden" line would fail the match.
    configure_console_logging("OmbrelAuditGUI", false);
    log_debug("hidden");
    log_warning("shown");
    configure_console_logging("OmbrelAuditGUI", true);
    log_debug("now shown");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(matches(out, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - OmbrelAuditGUI - WARNING - shown\n)"
                             R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - OmbrelAuditGUI - DEBUG - now shown\n)"))
        << out;
}

}  // namespace
}  // namespace ombrel
