// The Windows platform layer: the portable rules (command-line quoting, the
// service command line, the data paths) on every system, and the real
// Windows calls (CreateProcessW, the account calls, the environment) where
// the tests run on Windows, which in CI is Wine.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "ombrel_config.h"
#include "platform/accounts.h"
#include "platform/log_output.h"
#include "platform/process.h"
#include "windows_service_cli.h"

namespace ombrel {
namespace {

// How a Windows program splits its command line back into arguments (the
// C runtime's rules), written out independently of the quoting code.
std::vector<std::string> split_windows_command_line(const std::string& line) {
    // Walks the line once. The outer loop skips blanks and starts an argument, the inner one
    // collects characters until a blank outside quotes. A pair of quotes with nothing between them
    // still enters the inner loop, so it yields an empty argument instead of vanishing.
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes are counted before they are written, because their meaning depends on
            // whether a quote follows the run.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\')
                ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // Before a quote, two backslashes stand for one. An odd one left over makes the
                // quote literal, otherwise the quote opens or closes a quoted part. So three
                // backslashes and a quote give one backslash and a quote character, while two and
                // a quote give one backslash and a toggle.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2)
                    arg += '"';
                else
                    quoted = !quoted;
                ++i;
            } else {
                // With no quote after them, backslashes stand for themselves, as in a path. The
                // next character may be a blank that ends the argument, so it is taken only when
                // quoted or not a blank.
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

// Shared by the quoting test, which splits the line with the function above, and by the runner
// test, which starts a real child. Element 0 is the program name, which the runner test replaces
// with its own. The rest are the hard inputs: an empty argument, quotes, backslashes before a
// quote or at the end, blanks, a line break and characters the command shell would interpret.
const std::vector<std::vector<std::string>>& argument_cases() {
    static const std::vector<std::vector<std::string>> cases = {
        {"auditpol", "/get", "/category:*"},
        {"wevtutil", "epl", "Security", "C:\\Program Data\\Vault\\x.evtx"},
        {"prog", ""},
        {"prog", "a\"b", "c\\\"d", "trailing\\", "two words\\\\", "\\\\server\\share"},
        {"prog", "tab\there", "new\nline", "%PATH%", "a&b|c>d", "^caret"},
        {"powershell", "-NoProfile", "-Command", "Get-MpComputerStatus | Select -Expand \"AMServiceEnabled\""},
    };
    return cases;
}

TEST(WindowsCommandLine, QuotedArgumentsSplitBackUnchanged) {
    for (const auto& argv : argument_cases()) {
        // The round trip checks the meaning of the line. The two exact strings after the loop
        // check its form, so that needless quoting is noticed too.
        const std::string line = windows_command_line(argv);
        EXPECT_EQ(split_windows_command_line(line), argv) << line;
    }
    EXPECT_EQ(windows_command_line({"sc", "query", "w32time"}), "sc query w32time");
    // The second argument holds no blank, so it stays bare and its last backslash single. The
    // third is quoted, so its last backslash is doubled; a single one would turn the closing quote
    // into a literal character.
    EXPECT_EQ(windows_command_line({"a b", "c\\d\\", "e\\ f\\"}), "\"a b\" c\\d\\ \"e\\ f\\\\\"");
}

TEST(WindowsCommandLine, BatchFilesAreRecognised) {
    // Letter case does not matter, and trailing dots and spaces are ignored, since Windows drops
    // them from file names: "run.cmd." would open run.cmd.
    for (const char* name : {"x.bat", "C:\\t\\RUN.CMD", "run.cmd.", "run.bat  "})
        EXPECT_TRUE(is_batch_program(name)) << name;
    // Only the last extension counts, so "x.bat.exe" is an ordinary program, and a bare "bat" or
    // "cmd" has no extension at all.
    for (const char* name : {"cmd", "cmd.exe", "auditpol", "x.bat.exe", ".cm", "bat"})
        EXPECT_FALSE(is_batch_program(name)) << name;
}

TEST(WindowsServiceCommandLine, VerbsAndStartTypes) {
    struct Case {
        std::vector<std::string> args;
        ServiceVerb verb;
        // Empty when no start type was given; the parser must report that as absent and not fill
        // in a default.
        std::optional<StartType> start;
    };
    const Case ok[] = {
        {{"install"}, ServiceVerb::Install, std::nullopt},
        {{"install", "--startup", "manual"}, ServiceVerb::Install, StartType::Manual},
        {{"update", "--startup=disabled"}, ServiceVerb::Update, StartType::Disabled},
        {{"update", "--startup", "auto"}, ServiceVerb::Update, StartType::Auto},
        {{"remove"}, ServiceVerb::Remove, std::nullopt},
        {{"start"}, ServiceVerb::Start, std::nullopt},
        {{"stop"}, ServiceVerb::Stop, std::nullopt},
        {{"restart"}, ServiceVerb::Restart, std::nullopt},
        {{"--help"}, ServiceVerb::Help, std::nullopt},
        {{"/?"}, ServiceVerb::Help, std::nullopt},
    };
    for (const auto& c : ok) {
        const auto command = parse_service_command(c.args);
        EXPECT_EQ(command.error, "") << c.args[0];
        EXPECT_EQ(command.verb, c.verb) << c.args[0];
        EXPECT_EQ(command.start_type, c.start) << c.args[0];
    }
    // Only the message is compared for these. The wording is part of the check, so a change to an
    // error text has to be made here as well.
    const std::pair<std::vector<std::string>, const char*> bad[] = {
        {{"instal"}, "unknown command: instal"},
        {{"install", "--startup"}, "--startup needs a value: auto, manual or disabled"},
        {{"install", "--startup", "boot"}, "unknown start type: boot"},
        {{"start", "--startup", "auto"}, "--startup applies to install and update only"},
        {{"stop", "now"}, "unexpected argument: now"},
        {{}, "no command given"},
    };
    for (const auto& [args, error] : bad)
        EXPECT_EQ(parse_service_command(args).error, error);
    const std::string usage = service_usage("ombrel_svc.exe");
    // The last entry is the service name, not a verb; the usage text has to mention it too.
    for (const char* verb : {"install", "update", "remove", "start", "stop", "restart", "OmbrelAuditSvc"})
        EXPECT_NE(usage.find(verb), std::string::npos) << verb;
}

TEST(WindowsPaths, DataRootAndTempFolderComeFromTheEnvironment) {
    std::map<std::string, std::string> env = {{"PROGRAMDATA", "D:\\Data"}, {"TEMP", "D:\\Tmp"}};
    // Holds env by reference, so clearing the map further down changes what the same lookup
    // returns.
    const EnvLookup lookup = [&](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    };
    // The platform is an argument, so the Windows rules, backslashes included, can be checked on
    // any system.
    Paths p = make_paths(Platform::Windows, lookup);
    EXPECT_EQ(p.data_dir, "D:\\Data\\OmbrelAudit");
    EXPECT_EQ(p.db_path, "D:\\Data\\OmbrelAudit\\ombrel_audit.db");
    EXPECT_EQ(p.vault_path, "D:\\Data\\OmbrelAudit\\Vault");
    EXPECT_EQ(p.log_dir, "D:\\Data\\OmbrelAudit\\Logs");
    EXPECT_EQ(temp_dir(Platform::Windows, lookup), "D:\\Tmp");
    // With nothing set, the data root falls back to a fixed folder, but the temporary folder has
    // no fallback and comes back empty.
    env.clear();
    EXPECT_EQ(make_paths(Platform::Windows, lookup).data_dir, "C:\\ProgramData\\OmbrelAudit");
    EXPECT_EQ(temp_dir(Platform::Windows, lookup), std::nullopt);
}

#ifdef _WIN32

TEST(WindowsSystem, PathsOfThisBuildFollowProgramData) {
    // Read from the real environment of this process, and asserted because the lines below
    // dereference it.
    const auto program_data = process_env("PROGRAMDATA");
    ASSERT_TRUE(program_data);
    EXPECT_EQ(DATA_DIR, *program_data + "\\OmbrelAudit");
    EXPECT_EQ(VAULT_PATH, *program_data + "\\OmbrelAudit\\Vault");
    EXPECT_EQ(temp_dir(BUILD_PLATFORM, process_env), process_env("TEMP"));
}

// A junction at `link` to `target` (an empty folder made a mount point, as
// any user who may make a folder can), or else a directory symbolic link.
// False when neither can be made or the system shows it as a plain folder.
bool make_folder_link(const std::wstring& link, const std::wstring& target) {
    // GetFileAttributesW describes the link itself, not its target. The failure value has all bits
    // set, so without the first comparison a missing path would pass for a reparse point.
    const auto is_reparse_point = [&] {
        const DWORD attributes = GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    // A junction starts as an empty folder that then receives reparse data. If the folder cannot
    // be made, the symbolic link is tried straight away.
    if (CreateDirectoryW(link.c_str(), nullptr)) {
        // Backup semantics are required to open a folder at all, and the reparse flag opens the
        // folder itself instead of following a link.
        HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // The mount point's reparse data: the NT name twice over (as
            // substitute and as print name), each ended by a zero.
            const std::wstring substitute = L"\\??\\" + target;
            // Length in bytes without the closing zero, which is how the reparse data states its
            // name lengths.
            const auto bytes = [](const std::wstring& w) { return static_cast<WORD>(w.size() * sizeof(wchar_t)); };
            // Eight bytes of header, eight for four offsets and lengths, then both names and their
            // two closing zeros. The vector starts zeroed, which supplies the terminators and the
            // reserved field. A target of 10 characters takes 20 bytes and its substitute 28, so
            // the buffer has 8 + 8 + 28 + 20 + 4 = 68 bytes.
            std::vector<unsigned char> buffer(8 + 8 + bytes(substitute) + bytes(target) + 2 * sizeof(wchar_t));
            auto word = [&](std::size_t at, WORD value) { std::memcpy(buffer.data() + at, &value, sizeof value); };
            const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
            std::memcpy(buffer.data(), &tag, sizeof tag);
            // The data length leaves out the eight header bytes: 60 in the example of 68.
            word(4, static_cast<WORD>(buffer.size() - 8));
            word(8, 0);
            word(10, bytes(substitute));
            // Name offsets count from byte 16, where the names begin. The print name follows the
            // substitute and its zero, so 28 + 2 = 30 in that example, and it is copied to byte
            // 46.
            word(12, static_cast<WORD>(bytes(substitute) + sizeof(wchar_t)));
            word(14, bytes(target));
            std::memcpy(buffer.data() + 16, substitute.data(), bytes(substitute));
            std::memcpy(buffer.data() + 16 + bytes(substitute) + sizeof(wchar_t), target.data(), bytes(target));
            DWORD returned = 0;
            const BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
            CloseHandle(h);
            // Success of the call is not enough; the folder must also show up as a reparse point,
            // or the test would run against a plain folder.
            if (set && is_reparse_point())
                return true;
        }
        // Clears the name again, because a symbolic link cannot be made where a folder already
        // exists.
        RemoveDirectoryW(link.c_str());
    }
    constexpr DWORD UNPRIVILEGED = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // Systems that do not know the unprivileged flag refuse the call, so it is repeated without
    // it, which then needs the privilege.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | UNPRIVILEGED) &&
        !CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        return false;
    return is_reparse_point();
}

TEST(WindowsSystem, ALinkInPlaceOfTheLogFolderIsMovedAsideAndItsTargetGetsNothing) {
    namespace fs = std::filesystem;
    // The process id keeps test runs side by side apart, and the removal clears what an earlier
    // run with the same id left.
    const fs::path base = fs::temp_directory_path() / ("ombrel-log-link-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(base);
    fs::create_directories(base / "root-only");
    const fs::path logs = base / "Logs";
    if (!make_folder_link(logs.wstring(), (base / "root-only").wstring())) {
        fs::remove_all(base);
        GTEST_SKIP() << "this system makes no directory link here";
    }
    const std::string stamp = "20261221_000000";
    {
        // The output lives only in this block, so it is gone before the file size is read and the
        // folders are removed.
        auto opened = open_log_output((logs / "ombrel_svc.log").string(), stamp);
        ASSERT_TRUE(opened.output);
        opened.output->write("after the swap\n", 15);
        // The new name is built from the stamp passed in, here Logs.rejected-20261221_000000, and
        // is reported back to the caller.
        EXPECT_EQ(opened.rejected_to, logs.string() + ".rejected-" + stamp);
    }
    EXPECT_TRUE(fs::is_empty(base / "root-only"));
    const DWORD attributes = GetFileAttributesW(logs.wstring().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // An ordinary folder now stands at the log path, and the 15 bytes written went into it.
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(fs::file_size(logs / "ombrel_svc.log"), 15u);
    const DWORD aside = GetFileAttributesW((base / ("Logs.rejected-" + stamp)).wstring().c_str());
    ASSERT_NE(aside, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(aside & FILE_ATTRIBUTE_REPARSE_POINT, 0u);  // the link itself was moved
    // Removes the link and not the folder it points to, before the recursive removal can come
    // across it.
    RemoveDirectoryW((base / ("Logs.rejected-" + stamp)).wstring().c_str());
    fs::remove_all(base);
}

TEST(WindowsSystem, RunnerPassesArgumentsExactlyAndReportsExitCodes) {
    auto runner = make_system_runner();
    for (const auto& args : argument_cases()) {
        std::vector<std::string> argv = {OMBREL_ARGV_ECHO};
        // Skips the case's own program name, since the echo program takes its place.
        argv.insert(argv.end(), args.begin() + 1, args.end());
        const CommandResult r = runner->run({argv});
        std::string expected;
        // The echo program prints one bracketed line per argument and skips its own name. An
        // argument with a line break prints across two lines, and the expected text is built the
        // same way.
        for (std::size_t i = 1; i < argv.size(); ++i)
            expected += "[" + argv[i] + "]\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");  // not captured
    }
    // The echo program remembers the exit code and goes on reading its arguments, so one run shows
    // both the code and the captured error text.
    Command failing{{OMBREL_ARGV_ECHO, "--exit", "7", "--stderr", "bad thing"}};
    failing.capture_stderr = true;
    const CommandResult r = runner->run(failing);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.err, "bad thing\n");
}

TEST(WindowsSystem, AChildInheritsOnlyItsStandardHandles) {
    // An inheritable handle of the service, as a carelessly opened log file
    // would be: the child must not find that file behind the same value.
    const std::wstring file = std::filesystem::temp_directory_path().wstring() + L"\\ombrel-inherit-probe.txt";
    // TRUE marks the handle as inheritable; without it no child could receive it and the test
    // would prove nothing.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Delete-on-close removes the probe file when the handle is closed below, so no other cleanup
    // is needed.
    HANDLE log = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(log));
    const CommandResult r = make_system_runner()->run({{OMBREL_ARGV_ECHO, "--handle", value}});
    CloseHandle(log);
    // Looks for the file's name instead of expecting "closed", because the child may hold some
    // unrelated handle of its own with the same value.
    EXPECT_EQ(r.out.find("ombrel-inherit-probe"), std::string::npos) << r.out;
}

TEST(WindowsSystem, RunnerEndsAChildAtItsTimeLimitAndRefusesWhatItCannotRun) {
    auto runner = make_system_runner();
    Command slow{{OMBREL_ARGV_ECHO, "--sleep", "60000"}};
    // The child would sleep for a minute. The 20 second bound is generous for a slow machine, yet
    // still shows that the runner did not wait for the child to finish by itself.
    slow.timeout = std::chrono::milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(runner->run(slow), ProcessTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // A program that is not found, a batch file name and an empty argument list must each throw,
    // not return a result with some exit code.
    EXPECT_THROW(runner->run({{"no-such-program-ombrel"}}), ProcessError);
    EXPECT_THROW(runner->run({{"cleanup.bat", "x"}}), ProcessError);
    EXPECT_THROW(runner->run({{}}), ProcessError);
}

TEST(WindowsSystem, AccountCallsAnswer) {
    auto accounts = make_windows_accounts();
    const auto me = accounts->current_user();
    ASSERT_TRUE(me);
    EXPECT_FALSE(me->empty());
    EXPECT_NO_THROW(accounts->local_groups(*me));
    // A level outside those tried below must be reported as an error.
    EXPECT_THROW(accounts->enum_users(3), AccountError);
    // Wine's NetUserEnum answers level 0 only: levels 1 and 2 must come back
    // as the call's own error, not as an empty list.
    const bool wine = process_env("OMBREL_UNDER_WINE") == "1";
    for (int level : {1, 2}) {
        if (wine) {
            try {
                accounts->enum_users(level);
                // Needed because a call that simply returned would otherwise let the test pass.
                ADD_FAILURE() << "level " << level << " answered under Wine";
            } catch (const AccountError& e) {
                EXPECT_NE(std::string(e.what()).find("NetUserEnum failed: "), std::string::npos) << e.what();
                // 124 is the Windows error ERROR_INVALID_LEVEL.
                EXPECT_NE(std::string(e.what()).find("(code 124)"), std::string::npos) << e.what();
            }
            continue;
        }
        const auto users = accounts->enum_users(level);
        bool found = false;
        // The current user is the one account sure to be known here, so finding that name shows
        // the level's records were read properly.
        for (const auto& u : users)
            found = found || u.name == *me;
        EXPECT_TRUE(found) << "level " << level << ": " << *me << " not among " << users.size() << " accounts";
    }
}

#endif

}  // namespace
}  // namespace ombrel
