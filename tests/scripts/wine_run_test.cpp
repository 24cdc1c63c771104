// scripts/windows-check.d/wine-run, ctest's emulator of the Windows build,
// with a stub standing in for Wine: it passes the output and the exit status
// on, lists every status, shows Wine's error channel for a failure only, and
// runs a program that failed without any output once more, keeping the first
// run's status.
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
        {"a passing program", "echo \"ran $*\"; echo '0024:err:x:noise' >&2; echo 'own note' >&2; exit 0", 0, false},
        {"a failure with output", "echo 'assertion failed'; echo '0024:err:x:why' >&2; exit 1", 1, false},
        {"a silent failure",
         "echo \"WINEDEBUG=$WINEDEBUG\" >>\"$(dirname \"$0\")/calls\"; "
         "echo '0024:err:module:boom' >&2; exit 3",
         3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_stub(dir.path(), "wine", c.stub_body);
        const std::string status = dir.str("status");
        Command command;
        command.argv = {"env",
                        "OMBREL_WINE_BIN=" + dir.str("wine"),
                        "OMBREL_WINE_STATUS=" + status,
                        "OMBREL_WINE_LOGS=" + dir.str(),
                        "WINEDEBUG=-all",
                        std::string(OMBREL_SOURCE_DIR) + "/scripts/windows-check.d/wine-run",
                        "prog.exe",
                        "--gtest_filter=A.B"};
        const CommandResult result = make_system_runner()->run(command);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
        const std::string line = "wine exit status " + std::to_string(c.exit_code) + ": prog.exe --gtest_filter=A.B\n";
        EXPECT_EQ(test::read_file(status), line);
        EXPECT_NE(result.out.find("wine-run: " + line), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("once more") != std::string::npos, c.second_run) << result.out;
        // Wine's error channel is shown for a failure only; the program's own errors always.
        EXPECT_EQ(result.out.find("wine-run: Wine's error channel:\n0024:err:") != std::string::npos, c.exit_code != 0)
            << result.out;
        EXPECT_EQ(result.out.find("noise"), std::string::npos) << result.out;
        if (c.exit_code == 0) {
            EXPECT_NE(result.out.find("ran prog.exe --gtest_filter=A.B\nown note\n"), std::string::npos) << result.out;
        }
        if (c.exit_code == 1) {
            EXPECT_NE(result.out.find("0024:err:x:why"), std::string::npos) << result.out;
        }
        if (c.second_run) {
            // Both runs with the error channel on, the first run's reason in the log.
            EXPECT_EQ(test::read_file(dir.path() / "calls"), "WINEDEBUG=-all,err+all\nWINEDEBUG=-all,err+all\n");
            EXPECT_NE(result.out.find("0024:err:module:boom"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("the second run's exit status: 3"), std::string::npos) << result.out;
        }
        // Its own work folder is gone.
        std::size_t left = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left += entry.path().filename().string().rfind("wine-run.", 0) == 0;
        EXPECT_EQ(left, 0u);
    }
}
