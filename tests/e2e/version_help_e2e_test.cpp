// --version and --help of the real programs of this build: the one version
// number of the project, the help texts, and neither touching the store.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "service_sandbox.h"
#include "version.h"

namespace ombrel {
namespace {

// Standard error is captured as well because the unknown-option check further down looks for its
// message in err and not in out.
CommandResult run(const std::vector<std::string>& argv) {
    Command c{argv};
    c.capture_stderr = true;
    return make_system_runner()->run(c);
}

TEST(VersionAndHelp, EveryProgramPrintsTheProjectVersionAndTheirHelpWithoutTouchingTheStore) {
    test::ServiceSandbox sandbox;  // a fresh sandbox without a data root
    const std::string svc = (test::binary_dir() / "service" / "ombrel_svc").string();
    const std::string gui = (test::binary_dir() / "console" / "ombrel_gui").string();
    const std::string report = (test::binary_dir() / "console" / "ombrel_report").string();
    const std::string verify = (test::binary_dir() / "verify" / "ombrel_verify").string();
    struct Case {
        std::vector<std::string> argv;
        // Compared as a prefix for every case. For --version it must also be the whole output, so
        // text after the newline fails there, while a help text may go on after its first line.
        std::string out_start;
    };
    std::vector<Case> cases = {
        {{svc, "--version"}, std::string("ombrel_svc ") + OMBREL_VERSION + "\n"},
        {{svc, "--help"}, "usage: ombrel_svc [-h] [--version]\n"},
        {{svc, "-h"}, "usage: ombrel_svc [-h] [--version]\n"},
        {{verify, "--version"}, std::string("ombrel_verify ") + OMBREL_VERSION + "\n"},
        {{verify, "--help"}, "Usage: ombrel_verify [--data-root DIR] [--seal-dir DIR] [--report FILE.pdf]\n"},
    };
    // The two console programs are tested when the build has made them; the service and the
    // verifier have no such check, so a build without them fails.
    if (std::filesystem::exists(gui)) {
        cases.push_back({{gui, "--version"}, std::string("ombrel_gui ") + OMBREL_VERSION + "\n"});
        cases.push_back({{gui, "--help"}, "usage: ombrel_gui [-h] [--debug] [--version]\n"});
    }
    if (std::filesystem::exists(report)) {
        cases.push_back({{report, "--version"}, std::string("ombrel_report ") + OMBREL_VERSION + "\n"});
        cases.push_back({{report, "--help"}, "Usage: ombrel_report (--scope NAME"});
    }
    for (const auto& c : cases) {
        const auto r = run(c.argv);
        EXPECT_EQ(r.exit_code, 0) << c.argv[1];
        // substr clips at the end of the text, so output shorter than expected shows up as a
        // mismatch and does not throw.
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << r.out;
        if (c.argv[1] == "--version") {
            EXPECT_EQ(r.out, c.out_start);
        }
        // Checked after each run, so the message names the program and option that made the data
        // root.
        EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir())) << c.argv[0] << " " << c.argv[1];
    }
    // The verifier: a bad option and a missing seal are "could not verify" (2).
    const auto bad = run({verify, "--frobnicate"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("ombrel_verify: error: unknown option: --frobnicate"), std::string::npos) << bad.err;
    const auto nothing = run({verify});
    EXPECT_EQ(nothing.exit_code, 2);
    // Unlike the unknown option, this refusal is expected on standard output. rfind with position
    // 0 tests how the text begins, which leaves the folder's path after it open.
    EXPECT_EQ(nothing.out.rfind("Could not verify: no public key in the seal folder ", 0), 0u) << nothing.out;
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir()));
}

}  // namespace
}  // namespace ombrel
