// The real ombrel_svc of this build, run in its sandbox with stub OS tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ombrel_db.h"
#include "service_sandbox.h"

namespace ombrel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::optional<std::string> state_or_error(const std::string& db, const std::string& key) {
    try {
        return get_state(db, key);
    } catch (const DbError& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(ServiceEndToEnd, StartsTakesRequestsAndStopsCleanly) {
    test::ServiceSandbox box;
    box.start();
    ASSERT_TRUE(box.wait_for_log("Service started (Linux).", 10s)) << test::read_file(box.output_path());
    // The collector made its data root, vault, log folder and database.
    EXPECT_TRUE(std::filesystem::is_directory(box.vault_dir()));
    const std::string db = box.db_path().string();
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(db); }, 5s));
    EXPECT_EQ(get_state(db, "never_written"), std::nullopt);  // the tables are there

    set_state(db, "force_rotation_request", "true");
    set_state(db, "update_baseline_request", "true");
    set_state(db, "fix_request", "Hardware: Peripheral Baseline");
    // Taken and reset within a cycle (a 5-second pause plus the cycle).
    EXPECT_TRUE(test::wait_until(
        [&] {
            return state_or_error(db, "force_rotation_request") == "false" &&
                   state_or_error(db, "update_baseline_request") == "false" &&
                   state_or_error(db, "fix_request") == "false";
        },
        12s));
    EXPECT_TRUE(box.wait_for_log("Force rotation requested by user.", 1s));
    EXPECT_TRUE(box.wait_for_log("Hardware baseline update requested by user.", 1s));
    EXPECT_TRUE(box.wait_for_log("Processing fix request for: Hardware: Peripheral Baseline", 1s));

    EXPECT_EQ(box.stop(), 0);
    const auto lines = test::read_lines(box.log_path());
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), ::testing::EndsWith(" INFO Service stop requested."));
}

TEST(ServiceEndToEnd, ReadOnlyStoreIsLoggedAndTheServiceRecovers) {
    test::ServiceSandbox box;
    // The store exists with a request in it and is read-only before the
    // service starts, so the service cannot take the request before the test
    // has locked the file.
    const std::string db = box.db_path().string();
    init_db(db);
    set_state(db, "force_rotation_request", "true");
    test::ReadOnlyFile read_only(db);
    if (!read_only.ok())
        GTEST_SKIP() << "this file system cannot make the file read-only";
    box.start();
    ASSERT_TRUE(box.wait_for_log("Service started (Linux).", 10s));

    // The request is seen but cannot be reset while the file is read-only.
    EXPECT_TRUE(box.wait_for_log("Error checking force rotation: attempt to write a readonly database", 20s))
        << box.log_text();
    EXPECT_TRUE(box.running());
    EXPECT_EQ(get_state(db, "force_rotation_request"), "true");

    read_only.release();
    EXPECT_TRUE(test::wait_until([&] { return state_or_error(db, "force_rotation_request") == "false"; }, 20s));
    EXPECT_EQ(box.stop(), 0);
}

TEST(ServiceEndToEnd, LogFallsBackToTemporaryFolderWhenLogFolderCannotBeMade) {
    test::ServiceSandbox box;
    // A file where the data root's log folder belongs.
    test::write_file(box.data_dir() / "Logs", "not a folder");
    box.start();
    const auto fallback = box.path("/tmp/ombrel_svc.log");
    ASSERT_TRUE(test::wait_until(
        [&] { return test::read_file(fallback).find("Service started (Linux).") != std::string::npos; }, 10s));
    EXPECT_TRUE(test::wait_until(
        [&] { return test::read_file(fallback).find("Failed to create log path: ") != std::string::npos; }, 5s));
    EXPECT_EQ(box.stop(), 0);
    EXPECT_THAT(test::read_file(fallback), HasSubstr("INFO Service stop requested."));
}

}  // namespace
}  // namespace ombrel
