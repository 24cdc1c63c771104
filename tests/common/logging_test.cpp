#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "logging.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;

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
        EXPECT_EQ(m.position(0), 0) << lines[i];
        EXPECT_EQ(lines[i].substr(24), rest[i]);
    }
}

TEST_F(LoggingTest, FileIsOnlyAppendedTo) {
    test::write_file(dir.path() / "ombrel_svc.log", "older line\n");
    ASSERT_TRUE(configure_logging(dir.str(), "ombrel_svc.log"));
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
    log_debug("to stderr");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches(err, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} DEBUG to stderr\n)")) << err;

    // No temporary folder at all (Windows without TEMP).
    EXPECT_EQ(setup_service_logging(bad_dir, nullptr, "ombrel_svc.log"), "");
}

TEST_F(LoggingTest, UnopenableFileInAWritableFolderIsRefused) {
    std::filesystem::create_directories(dir.path() / "ombrel_svc.log");  // a folder where the file should be
    EXPECT_FALSE(configure_logging(dir.str(), "ombrel_svc.log"));
}

TEST_F(LoggingTest, ConsoleFormNamesTheLoggerAndHonoursItsThreshold) {
    ::testing::internal::CaptureStdout();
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
