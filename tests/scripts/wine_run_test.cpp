// scripts/windows-check.d/wine-run, ctest's emulator of the Windows build,
// with a stub standing in for Wine: it passes the output and the exit status
// on, lists every status, and runs a program that failed without any output
// once more with Wine's error channel on, keeping the first run's status.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "test_support.h"

using namespace ombrel;

namespace {

struct Case {
    const char* name;
    const char* stub_body;  // the stand-in for Wine
    int exit_code;
    bool second_run;
};

}  // namespace

TEST(WineRun, StatusesAndTheSecondRunOfASilentFailure) {
    const Case cases[] = {
        {"a passing program", "echo \"ran $*\"; exit 0", 0, false},
        {"a failure with output", "echo 'assertion failed'; exit 1", 1, false},
        {"a silent failure", "echo \"WINEDEBUG=$WINEDEBUG\" >>\"$(dirname \"$0\")/calls\"; "
                             "[ \"$WINEDEBUG\" = err+all ] && { echo 'err:module:boom'; exit 5; }; exit 3",
         3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_stub(dir.path(), "wine", c.stub_body);
        const std::string status = dir.str("status");
        Command command;
        command.argv = {"env", "OMBREL_WINE_BIN=" + dir.str("wine"), "OMBREL_WINE_STATUS=" + status,
                        "OMBREL_WINE_LOGS=" + dir.str(), "WINEDEBUG=-all",
                        std::string(OMBREL_SOURCE_DIR) + "/scripts/windows-check.d/wine-run", "prog.exe",
                        "--gtest_filter=A.B"};
        const CommandResult result = make_system_runner()->run(command);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
        const std::string line =
            "wine exit status " + std::to_string(c.exit_code) + ": prog.exe --gtest_filter=A.B\n";
        EXPECT_EQ(test::read_file(status), line);
        EXPECT_NE(result.out.find("wine-run: " + line), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("once more") != std::string::npos, c.second_run) << result.out;
        if (c.second_run) {
            EXPECT_EQ(test::read_file(dir.path() / "calls"), "WINEDEBUG=-all\nWINEDEBUG=err+all\n");
            EXPECT_NE(result.out.find("err:module:boom"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("the second run's exit status: 5"), std::string::npos) << result.out;
        }
        // Its own work folder is gone.
        std::size_t left = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left += entry.path().filename().string().rfind("wine-run.", 0) == 0;
        EXPECT_EQ(left, 0u);
    }
}
