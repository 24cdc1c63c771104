// The report's private files on Windows: the work folder under %TEMP% with
// an access list that grants only the current user (nothing inherited), files
// created only when the name is new, and moves that replace the target. Every
// path is UTF-8 and reaches the system as UTF-16.
#include "report/private_files.h"

#include <windows.h>
#include <aclapi.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sddl.h>

#include "platform/wide_text.h"
#include "report/private_stream.h"
#include "utf8_path.h"

namespace ombrel {

namespace {

std::string last_error_text() { return windows_error_text(GetLastError()); }

// One piece of the process's token (TokenUser, TokenOwner); empty when it
// cannot be read.
std::vector<unsigned char> token_information(TOKEN_INFORMATION_CLASS what) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size > 0 ? size : 1);
    const BOOL ok = GetTokenInformation(token, what, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok)
        return {};
    return buffer;
}

// "D:P(A;OICI;FA;;;<the user>)": full control for the current user only,
// handed down to everything made inside, nothing taken from the parent.
std::wstring private_access_list() {
    const std::vector<unsigned char> user = token_information(TokenUser);
    if (user.empty())
        throw FileError("cannot read the current user: " + last_error_text());
    LPWSTR sid_text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &sid_text))
        throw FileError("cannot read the current user: " + last_error_text());
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
    LocalFree(sid_text);
    return sddl;
}

struct Descriptor {
    PSECURITY_DESCRIPTOR value = nullptr;
    ~Descriptor() {
        if (value != nullptr)
            LocalFree(value);
    }
};

std::string random_part() {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 10; ++i)
        out += LETTERS[device() % (sizeof LETTERS - 1)];
    return out;
}

// A new file at path, or an invalid handle when the name exists.
HANDLE create_new(const std::string& path) {
    return CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileCalls handle_calls(HANDLE h) {
    return {[h](const char* data, std::size_t size) -> long {
                DWORD written = 0;
                const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
                if (!WriteFile(h, data, chunk, &written, nullptr))
                    return -1;
                return static_cast<long>(written);
            },
            [h] { return CloseHandle(h) != 0; }};
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    const char last = folder.back();
    return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

// The owner's process id in a new private folder, so a later run can tell a
// folder that a killed run left from one still in use. A folder without it
// is removed again.
void write_owner_file(const PrivateDir& dir) {
    const std::string path = dir.file(PRIVATE_DIR_OWNER_FILE);
    try {
        auto out = create_exclusive(path);
        *out << GetCurrentProcessId() << '\n';
        close_checked(out, path);
    } catch (const FileError&) {
        std::error_code ec;
        std::filesystem::remove_all(utf8_path(dir.path()), ec);
        throw;
    }
}

}  // namespace

std::string last_file_error_text() { return last_error_text(); }

PrivateDir::PrivateDir(const std::string& parent, const std::string& prefix) {
    Descriptor descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(private_access_list().c_str(), SDDL_REVISION_1,
                                                              &descriptor.value, nullptr))
        throw FileError("cannot create a private folder in " + parent + ": " + last_error_text());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.value, FALSE};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = join_path(parent, prefix + random_part());
        if (CreateDirectoryW(widen(candidate).c_str(), &attributes)) {
            path_ = candidate;
            write_owner_file(*this);
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw FileError("cannot create a private folder in " + parent + ": " + last_error_text());
    }
    throw FileError("cannot create a private folder in " + parent + ": no free name");
}

PrivateDir::~PrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(utf8_path(path_), ec);
}

std::string PrivateDir::file(const std::string& name) const { return join_path(path_, name); }

std::unique_ptr<std::ostream> create_exclusive(const std::string& path) {
    const HANDLE h = create_new(path);
    if (h == INVALID_HANDLE_VALUE)
        throw FileError("cannot create " + path + ": " + last_error_text());
    return std::make_unique<PrivateFileStream>(handle_calls(h));
}

std::string create_unique_file(const std::string& folder, const std::string& stem, const std::string& suffix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = join_path(folder, stem + random_part() + suffix);
        const HANDLE h = create_new(candidate);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return candidate;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            throw FileError("cannot create a temporary file in " + folder + ": " + last_error_text());
    }
    throw FileError("cannot create a temporary file in " + folder + ": no free name");
}

std::string create_temp_beside(const std::string& target) {
    const std::filesystem::path p = utf8_path(target);
    const std::string folder = p.parent_path().empty() ? "." : path_utf8(p.parent_path());
    return create_unique_file(folder, "." + path_utf8(p.filename()) + ".", ".tmp");
}

void replace_file(const std::string& from, const std::string& to) {
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError("cannot move the file into place at " + to + ": " + last_error_text());
}

// A file made in the user's folder takes that folder's inherited rights
// already; nothing to change.
void set_report_file_mode(const std::string&) {}

namespace {

// Whether the folder's owner is the current user, or the owner this user's
// new objects get (an administrator's may be the Administrators group).
bool owned_by_this_user(const std::wstring& path) {
    PSID owner = nullptr;
    Descriptor descriptor;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor.value) != ERROR_SUCCESS ||
        owner == nullptr)
        return false;
    const std::vector<unsigned char> user = token_information(TokenUser);
    const std::vector<unsigned char> default_owner = token_information(TokenOwner);
    return (!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
           (!default_owner.empty() &&
            EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner));
}

// The process id in a folder's owner file; nothing when there is none.
std::optional<DWORD> owner_process(const std::filesystem::path& folder) {
    std::ifstream in(folder / PRIVATE_DIR_OWNER_FILE, std::ios::binary);
    unsigned long pid = 0;
    if (!(in >> pid) || pid == 0 || pid > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<DWORD>(pid);
}

// Only a process that the system says does not exist, or that has ended,
// counts as gone; one this user may not look at counts as alive.
bool process_gone(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const BOOL ok = GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ok && code != STILL_ACTIVE;
}

}  // namespace

void remove_stale_private_dirs(const std::string& parent, const std::string& prefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(utf8_path(parent), ec), end; !ec && it != end; it.increment(ec)) {
        if (!path_utf8(it->path().filename()).starts_with(prefix))
            continue;
        const std::wstring path = it->path().wstring();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !owned_by_this_user(path))
            continue;  // not a folder of this user's, or a link: left alone
        const auto pid = owner_process(it->path());
        if (!pid || !process_gone(*pid))
            continue;  // being made, in use, or not one of ours
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
    }
}

bool running_as_root() {
    // The browser's sandbox is a Linux matter; Windows never turns it off.
    return false;
}

std::string report_temp_root() {
    // TEMP names the folder; without it the report cannot make its files.
    const DWORD n = GetEnvironmentVariableW(L"TEMP", nullptr, 0);
    if (n == 0)
        throw FileError("the environment variable TEMP is not set");
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"TEMP", value.data(), n);
    value.resize(got);
    return narrow(value);
}

}  // namespace ombrel
