/*
 * Runs real programs through the system's CommandRunner and checks what comes back: output, exit
 * status, or an exception for a failed start, a time-out or a stop request. The two kill tests let
 * a shell write the process id of a background sleep to a file, end the shell early, then probe
 * that id until the sleep is gone too. The others cover arguments, empty input, full pipes and
 * inherited descriptors.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;

class ProcessTest : public ::testing::Test {
protected:
    // A program that ran and ended badly still gives a CommandResult with its status. The
    // 30-second default keeps a hanging child from blocking the whole test run.
    CommandResult run(std::vector<std::string> argv, bool capture_stderr = false,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return runner->run({std::move(argv), timeout, capture_stderr});
    }
    std::unique_ptr<CommandRunner> runner = make_system_runner();
    test::TempDir dir;
};

TEST_F(ProcessTest, CapturesOutputAndExitStatus) {
    const auto ok = run({"sh", "-c", "printf 'one\\ntwo\\n'; echo oops >&2; exit 3"});
    EXPECT_EQ(ok.out, "one\ntwo\n");
    EXPECT_EQ(ok.err, "");  // discarded unless asked for
    EXPECT_EQ(ok.exit_code, 3);
    const auto with_err = run({"sh", "-c", "echo oops >&2"}, true);
    EXPECT_EQ(with_err.err, "oops\n");
    EXPECT_EQ(with_err.exit_code, 0);
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUninterpreted) {
    const std::string marker = dir.str("should-not-exist");
    // printf reuses its format for every further argument, so the bars show where each one ends. A
    // shell in between would have split, expanded or run them and created the marker file.
    const auto r = run({"printf", "%s|", "a b", "; touch " + marker, "$(id)", "*"});
    EXPECT_EQ(r.out, "a b|; touch " + marker + "|$(id)|*|");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// cat ends only at end of file, so an input left open would hold it until the time limit.
TEST_F(ProcessTest, StandardInputIsEmpty) { EXPECT_EQ(run({"cat"}).out, ""); }

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // Both amounts are far more than a Linux pipe holds by default. A runner that emptied one
    // stream before the other would leave the child blocked on the full one.
    const auto r =
        run({"sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' a; head -c 500000 /dev/zero | tr '\\0' b >&2"}, true);
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.err.size(), 500000u);
}

TEST_F(ProcessTest, StartFailureIsAnError) {
    try {
        run({"ombrel-no-such-program-here"});
        FAIL() << "no error";
    } catch (const ProcessError& e) {
        EXPECT_THAT(e.what(), HasSubstr("ombrel-no-such-program-here"));
        EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
    }
    EXPECT_THROW(run({}), ProcessError);
}

TEST_F(ProcessTest, ChildOutlivingItsLimitIsKilledWithItsChildren) {
    const std::string pidfile = dir.str("grandchild.pid");
    try {
        run({"sh", "-c", "sleep 60 & echo $! > " + pidfile + "; wait"}, false, std::chrono::milliseconds(500));
        FAIL() << "no time-out";
    } catch (const ProcessTimeout& e) {
        EXPECT_THAT(e.what(), HasSubstr("timed out"));
    }
    const std::string pid = test::read_file(pidfile);
    ASSERT_FALSE(pid.empty());
    // The background sleep was in the child's process group and died with it.
    EXPECT_TRUE(test::wait_until(
        [&] {
            // The file holds the id and echo's newline, so the last character is cut off. kill -0
            // sends no signal and fails once the process is gone, which may take a moment after
            // the kill, hence the polling.
            return run({"kill", "-0", pid.substr(0, pid.size() - 1)}).exit_code != 0;
        },
        std::chrono::seconds(5)));
}

// A stop request ends the child and its group long before the time limit.
TEST_F(ProcessTest, StopRequestKillsTheChildWithItsChildren) {
    const std::string pidfile = dir.str("grandchild.pid");
    std::stop_source stop;
    // Waits for the id in the file so that the stop arrives when the background sleep is already
    // running. After ten seconds it requests the stop anyway.
    std::thread stopper([&] {
        test::wait_until([&] { return !test::read_file(pidfile).empty(); }, std::chrono::seconds(10),
                         std::chrono::milliseconds(20));
        stop.request_stop();
    });
    Command command{{"sh", "-c", "sleep 60 & echo $! > " + pidfile + "; wait"}, std::chrono::seconds(60)};
    command.stop = stop.get_token();
    const auto start = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT, so that join is reached even on failure: destroying a joinable
    // thread ends the process.
    EXPECT_THROW(runner->run(command), ProcessCancelled);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const std::string pid = test::read_file(pidfile);
    EXPECT_TRUE(test::wait_until(
        [&] {
            return run({"kill", "-0", pid.substr(0, pid.size() - 1)}).exit_code != 0;
        },
        std::chrono::seconds(5)));
}

TEST_F(ProcessTest, ExitIsSeenWhileABackgroundChildHoldsThePipe) {
    // The sleep inherits the output pipe and holds it open for 30 seconds. Waiting for end of file
    // instead of the shell's exit would run into the 20-second limit.
    const auto r = run({"sh", "-c", "sleep 30 & echo started"}, false, std::chrono::seconds(20));
    EXPECT_EQ(r.out, "started\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ProcessTest, ChildInheritsOnlyItsThreeStandardStreams) {
    // One descriptor opened the careless way, without close-on-exec.
    const int leaked = ::open(dir.str("open-log").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 3);
    const auto r = run({"ls", "/proc/self/fd"});
    ::close(leaked);
    // ls itself holds one descriptor for the listing it reads.
    std::vector<std::string> fds;
    std::istringstream lines(r.out);
    for (std::string fd; std::getline(lines, fd);)
        fds.push_back(fd);
    // Descriptors 0, 1 and 2 and the one ls opens make four; the leaked one would be a fifth.
    ASSERT_EQ(fds.size(), 4u) << r.out;
    EXPECT_EQ(std::vector<std::string>(fds.begin(), fds.begin() + 3), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(ProcessTest, SignalEndsAreReportedAsStatus) { EXPECT_EQ(run({"sh", "-c", "kill -9 $$"}).exit_code, 128 + 9); }

}  // namespace
}  // namespace ombrel
