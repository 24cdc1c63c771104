// The report's platform layer where the system matters: the private work
// folder and its files, replacing moves, file names with non-ASCII letters,
// and on Windows (under Wine in the cross-build) the TEMP folder, the
// folder's access list, the Edge lookup at its two fixed paths, the account
// source, and printing through a stand-in for Edge, in parts merged in order.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "core/account_rules.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "report/pdf_pages.h"
#include "report/pdf_printer.h"
#include "report/private_files.h"
#include "report/report_job.h"
#include "utf8_path.h"

using namespace ombrel;
namespace fs = std::filesystem;

namespace {

// "café-é" in UTF-8: a name the ANSI code page would spell otherwise.
const std::string ACCENTED = "caf\xC3\xA9-\xC3\xA9";

std::string read_all(const std::string& path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, const std::string& text) {
    auto out = create_exclusive(path);
    *out << text;
    close_checked(out, path);
}

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A sandbox build's temporary folder is made by whoever runs first.
        fs::create_directories(utf8_path(report_temp_root()));
        dir_.emplace(report_temp_root());
    }
    void TearDown() override {
        const std::string path = dir_->path();
        dir_.reset();
        std::error_code ec;
        EXPECT_FALSE(fs::exists(utf8_path(path), ec)) << "the private folder was left: " << path;
    }
    std::optional<PrivateDir> dir_;
};

}  // namespace

TEST_F(PrivateFilesTest, TheFolderIsNewAndItsFilesAreCreatedOnlyOnce) {
    const std::string file = dir_->file(ACCENTED + ".html");
    write_all(file, "<p>one</p>");
    EXPECT_EQ(read_all(file), "<p>one</p>");
    EXPECT_THROW(create_exclusive(file), FileError);  // never written through an existing name
    EXPECT_EQ(read_all(file), "<p>one</p>");

    // The name on disk is the UTF-8 name, letter for letter.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(utf8_path(dir_->path())))
        if (entry.path().filename() != PRIVATE_DIR_OWNER_FILE)
            names.push_back(path_utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{ACCENTED + ".html"});

    PrivateDir second(report_temp_root());
    EXPECT_NE(second.path(), dir_->path());
}

TEST_F(PrivateFilesTest, AMoveReplacesTheTargetAndUniqueFilesDoNotMeet) {
    const std::string target = dir_->file(ACCENTED + ".pdf");
    write_all(target, "old");
    const std::string temp = create_temp_beside(target);
    EXPECT_EQ(utf8_path(temp).parent_path(), utf8_path(target).parent_path());
    EXPECT_EQ(read_all(temp), "");
    std::ofstream(utf8_path(temp), std::ios::binary) << "new";
    replace_file(temp, target);
    EXPECT_EQ(read_all(target), "new");
    EXPECT_FALSE(fs::exists(utf8_path(temp)));
    EXPECT_THROW(replace_file(temp, target), FileError);  // nothing left to move

    const std::string a = create_unique_file(dir_->path(), "part-", ".html");
    const std::string b = create_unique_file(dir_->path(), "part-", ".html");
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::exists(utf8_path(a)) && fs::exists(utf8_path(b)));
}

#ifdef _WIN32

namespace {

std::string environment(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return path_utf8(fs::path(value));
}

// The trustees of the folder's access list, and whether it inherits any.
struct AccessList {
    std::vector<std::vector<unsigned char>> trustees;
    bool is_protected = false;
};

AccessList access_list_of(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    AccessList out;
    const std::wstring wide = utf8_path(path).wstring();
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    out.is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        auto* sid = reinterpret_cast<unsigned char*>(&allowed->SidStart);
        out.trustees.emplace_back(sid, sid + GetLengthSid(sid));
    }
    LocalFree(descriptor);
    return out;
}

std::vector<unsigned char> current_user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    auto* sid = static_cast<unsigned char*>(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    return {sid, sid + GetLengthSid(sid)};
}

const char* const EDGE_X86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const char* const EDGE = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";

// Puts the stand-in browser at one of Edge's paths for the test's length.
class EdgeAt {
public:
    explicit EdgeAt(const char* path) : path_(path) {
        fs::create_directories(utf8_path(path_).parent_path());
        fs::copy_file(utf8_path(OMBREL_STUB_BROWSER), utf8_path(path_), fs::copy_options::overwrite_existing);
    }
    ~EdgeAt() {
        std::error_code ec;
        fs::remove(utf8_path(path_), ec);
    }

private:
    std::string path_;
};

}  // namespace

TEST_F(PrivateFilesTest, TheFolderIsUnderTempAndOpenToTheUserOnly) {
    const std::string temp = environment(L"TEMP");
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(report_temp_root(), temp);
    EXPECT_EQ(utf8_path(dir_->path()).parent_path(), utf8_path(temp));
    const AccessList list = access_list_of(dir_->path());
    const std::vector<unsigned char> user = current_user_sid();
    if (environment(L"OMBREL_UNDER_WINE") == "1") {
        // Wine keeps a folder's rights as its Unix mode and reads them back as
        // the owner's entry plus one for SYSTEM, never as inherited ones.
        const std::vector<unsigned char> system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
        std::vector<std::vector<unsigned char>> trustees = list.trustees;
        std::sort(trustees.begin(), trustees.end());
        std::vector<std::vector<unsigned char>> expected = {system, user};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(trustees, expected);
        return;
    }
    EXPECT_TRUE(list.is_protected) << "the folder inherits its parent's rights";
    EXPECT_EQ(list.trustees, std::vector<std::vector<unsigned char>>{user});
}

TEST(WindowsEdge, OnlyEdgeAtItsTwoPathsInThatOrder) {
    EXPECT_EQ(get_pdf_generator(), std::nullopt);
    {
        EdgeAt edge(EDGE);
        EXPECT_EQ(get_pdf_generator(), std::optional<std::string>(EDGE));
        EdgeAt edge_x86(EDGE_X86);
        EXPECT_EQ(get_pdf_generator(), std::optional<std::string>(EDGE_X86));
    }
    EXPECT_EQ(get_pdf_generator(), std::nullopt);
}

TEST(WindowsAccountSource, TheUsersTabAndTheSystemAccountRuleOnTheRealDatabase) {
    const auto windows = make_windows_accounts();
    const AccountSource accounts{Platform::Windows, nullptr, windows.get()};
    const auto me = windows->current_user();
    ASSERT_TRUE(me);
    EXPECT_TRUE(is_system_account(accounts, std::string("SYSTEM")));
    EXPECT_TRUE(is_system_account(accounts, std::string("DESKTOP-1$")));
    EXPECT_FALSE(is_system_account(accounts, *me));
    const UserListing listing = list_local_users(accounts, false);
    if (environment(L"OMBREL_UNDER_WINE") == "1") {
        // Wine answers the enumeration at level 0 only: the listing reports the call's failure.
        ASSERT_TRUE(listing.error.has_value());
        EXPECT_NE(listing.error->find("NetUserEnum failed: "), std::string::npos) << *listing.error;
        EXPECT_TRUE(listing.rows.empty());
    } else {
        ASSERT_FALSE(listing.error.has_value()) << *listing.error;
        bool found = false;
        for (const auto& row : listing.rows)
            found = found || row.username == *me;
        EXPECT_TRUE(found);
    }
}

// The stand-in is started by its own absolute path, as Edge is: the lookup
// has its own test, and tests of one program run at once.
TEST_F(PrivateFilesTest, EdgesStandInPrintsThePartsMergedInOrderToAnAccentedPath) {
    const std::optional<std::string> generator = path_utf8(utf8_path(OMBREL_STUB_BROWSER));
    std::vector<std::string> parts;
    for (int i = 1; i <= 3; ++i) {
        parts.push_back(dir_->file("part " + std::to_string(i) + " " + ACCENTED + ".html"));
        write_all(parts.back(), "<p>part " + std::to_string(i) + "</p>");
    }
    PrivateDir out_dir(report_temp_root());
    const std::string pdf = out_dir.file("Audit " + ACCENTED + ".pdf");
    const auto runner = make_system_runner();
    PrintSettings settings = PrintSettings::for_this_process();
    settings.parallel = 2;
    print_parts_to_pdf(*runner, *generator, parts, dir_->path(), pdf, settings);
    EXPECT_EQ(verify_pdf_file(pdf), 3);  // one page from each part, merged and numbered
    EXPECT_EQ(read_all(pdf).rfind("%PDF-", 0), 0u);

    // The arguments reached the browser whole: the part's path with its letters, last.
    const std::string args = read_all(dir_->file("part-0001.pdf.args"));
    EXPECT_NE(args.find("--print-to-pdf=" + dir_->path() + "/part-0001.pdf\n"), std::string::npos) << args;
    EXPECT_TRUE(args.ends_with("\n" + parts[0] + "\n")) << args;

    // One file, the reusable entry.
    const std::string single = out_dir.file("single " + ACCENTED + ".pdf");
    print_html_to_verified_pdf(*runner, *generator, parts[0], single, settings);
    EXPECT_EQ(verify_pdf_file(single), 1);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(utf8_path(out_dir.path())))
        if (entry.path().filename() != PRIVATE_DIR_OWNER_FILE)
            names.push_back(path_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Audit " + ACCENTED + ".pdf", "single " + ACCENTED + ".pdf"}));
}

// The whole report as ombrel_report makes it (the gate aside: Wine's account
// data has no auditors group), from a real store and vault, printed through
// the stand-in in PDF mode and saved as HTML, both at paths with accents.
TEST_F(PrivateFilesTest, AReportFromTheStorePrintedAndSavedAtAccentedPaths) {
    PrivateDir data(report_temp_root());
    const std::string db = data.file("store " + ACCENTED + ".db");
    init_db(db);
    EventRecord logon;
    logon.event_id = "4624";
    logon.timestamp = "2025-03-04 10:00:00";
    logon.source = "Microsoft-Windows-Security-Auditing";
    logon.category = "Logon Success";
    logon.details = "User: " + ACCENTED + " | IP: 127.0.0.1";
    log_event(db, logon);
    const std::string vault = data.file("Vault");
    fs::create_directories(utf8_path(vault));
    write_all(vault + "\\20250304_100000_Security.evtx", "saved log");
    update_health_check(db, "Vault: 20250304_100000_Security.evtx", "ARCHIVED", "Hash: 00");

    const auto windows = make_windows_accounts();
    ReportJob job;
    job.request.db_path = db;
    job.request.vault_path = vault;
    job.request.scope = {at_time(Date{std::chrono::year{2025} / 3 / 3}, 0, 0, 0),
                         at_time(Date{std::chrono::year{2025} / 3 / 9}, 23, 59, 59)};
    job.request.generated = job.request.scope.end;
    job.request.auditor = ACCENTED;
    job.request.accounts = AccountSource{Platform::Windows, nullptr, windows.get()};
    job.request.logo_loaded = true;
    job.request.resource_folders = {OMBREL_RESOURCE_DIR};
    job.health = read_report_health(db);
    job.generator = path_utf8(utf8_path(OMBREL_STUB_BROWSER));
    job.print = PrintSettings::for_this_process();
    const auto runner = make_system_runner();

    job.mode = ReportMode::Pdf;
    job.save_path = data.file("Rapport " + ACCENTED + ".pdf");
    const ReportOutcome pdf = run_report(*runner, job);
    EXPECT_FALSE(pdf.pdf_error.has_value()) << *pdf.pdf_error;
    EXPECT_GE(verify_pdf_file(job.save_path), 1);

    job.mode = ReportMode::Html;
    job.save_path = data.file("Rapport " + ACCENTED + ".html");
    run_report(*runner, job);
    const std::string html = read_all(job.save_path);
    EXPECT_NE(html.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);  // the logo, read and encoded
    EXPECT_NE(html.find(ACCENTED), std::string::npos);
    EXPECT_NE(html.find("20250304_100000_Security.evtx"), std::string::npos);
}

namespace {

// The id of a process that has ended (the stand-in, started without arguments).
DWORD ended_process_id() {
    std::wstring command = L"\"" + utf8_path(OMBREL_STUB_BROWSER).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info))
        return 0;
    WaitForSingleObject(info.hProcess, 60000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

}  // namespace

// A run clears the private folders that killed runs of this user left, and
// keeps those of live runs, folders it cannot tell, and other names.
TEST_F(PrivateFilesTest, TheFoldersOfKilledRunsGoAndTheOthersStay) {
    const DWORD ended = ended_process_id();
    ASSERT_NE(ended, 0u);
    const fs::path parent = utf8_path(dir_->path());
    const auto folder = [&](const std::string& name, std::optional<DWORD> pid) {
        fs::create_directories(parent / utf8_path(name));
        write_all(path_utf8(parent / utf8_path(name) / "report.html"), "evidence");
        if (pid)
            write_all(path_utf8(parent / utf8_path(name) / PRIVATE_DIR_OWNER_FILE), std::to_string(*pid) + "\n");
    };
    folder("ombrel-report-killed " + ACCENTED, ended);
    folder("ombrel-report-live", GetCurrentProcessId());
    folder("ombrel-report-unknown", std::nullopt);
    folder("other-killed", ended);
    PrivateDir in_use(dir_->path());  // a folder of this run, with its owner file

    remove_stale_private_dirs(dir_->path());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(parent))
        left.insert(path_utf8(entry.path().filename()));
    EXPECT_EQ(left, (std::set<std::string>{PRIVATE_DIR_OWNER_FILE, "ombrel-report-live", "ombrel-report-unknown",
                                           "other-killed", path_utf8(utf8_path(in_use.path()).filename())}));
    EXPECT_EQ(read_all(in_use.file(PRIVATE_DIR_OWNER_FILE)), std::to_string(GetCurrentProcessId()) + "\n");
}

#endif
