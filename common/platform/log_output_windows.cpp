// The service log on Windows: opened without following a reparse point; a
// reparse point, a folder or a file with more than one hard link at the path
// is moved aside first. Its folder is held open while the file is opened in
// it, without sharing delete access, so it can be neither renamed nor
// replaced meanwhile; a reparse point in place of the folder (a junction, a
// symbolic link) is moved aside too and a new folder made, so the file is
// never created through it. The handle is not inheritable.
#include "log_output.h"

#include <windows.h>
#include <memory>
#include <system_error>

#include "wide_text.h"

namespace ombrel {

namespace {

constexpr int ATTEMPTS = 3;

class HandleOutput final : public LogOutput {
public:
    explicit HandleOutput(HANDLE h) : h_(h) {}
    ~HandleOutput() override { CloseHandle(h_); }
    void write(const char* data, std::size_t size) override {
        while (size > 0) {
            DWORD n = 0;
            const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
            if (!WriteFile(h_, data, chunk, &n, nullptr) || n == 0)
                return;
            data += n;
            size -= n;
        }
    }

private:
    HANDLE h_;
};

[[noreturn]] void fail(const std::string& path) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path);
}

HANDLE open_append(const std::wstring& path, DWORD disposition) {
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool trusted(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return false;
    const DWORD bad = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    return (info.dwFileAttributes & bad) == 0 && info.nNumberOfLinks == 1 && GetFileType(h) == FILE_TYPE_DISK;
}

class HeldFolder {
public:
    explicit HeldFolder(HANDLE h) : h_(h) {}
    ~HeldFolder() { CloseHandle(h_); }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

private:
    HANDLE h_;
};

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The folder of the log, opened as itself (a reparse point is not followed).
HANDLE open_folder(const std::wstring& folder) {
    return CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool plain_folder(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Holds the log's folder: a plain folder, made when missing; anything else
// in its place is moved aside (the move takes a reparse point itself, never
// its target) to folder + ".rejected-" + stamp.
std::unique_ptr<HeldFolder> hold_folder(const std::string& folder, const std::string& stamp, std::string& rejected_to) {
    const std::wstring wide = widen(folder);
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        HANDLE h = open_folder(wide);
        if (h == INVALID_HANDLE_VALUE) {
            if (!missing(GetLastError()))
                fail(folder);
            if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                fail(folder);
            continue;
        }
        if (plain_folder(h))
            return std::make_unique<HeldFolder>(h);
        CloseHandle(h);
        const std::string aside = folder + ".rejected-" + stamp;
        if (!MoveFileExW(wide.c_str(), widen(aside).c_str(), 0) && !missing(GetLastError()))
            fail(aside);
        rejected_to = aside;
        if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            fail(folder);
    }
    fail(folder);
}

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

OpenedLogOutput open_log_output(const std::string& path, const std::string& stamp) {
    OpenedLogOutput opened;
    const std::string folder = folder_of(path);
    std::unique_ptr<HeldFolder> held;
    if (!folder.empty())
        held = hold_folder(folder, stamp, opened.rejected_to);
    const std::wstring wide = widen(path);
    HANDLE h = open_append(wide, OPEN_ALWAYS);
    if (h != INVALID_HANDLE_VALUE && trusted(h)) {
        opened.output = std::make_unique<HandleOutput>(h);
        return opened;
    }
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    else if (GetLastError() != ERROR_ACCESS_DENIED)
        fail(path);  // a folder opens as access denied
    const std::string aside = path + ".rejected-" + stamp;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        if (!MoveFileExW(wide.c_str(), widen(aside).c_str(), 0) && GetLastError() != ERROR_FILE_NOT_FOUND)
            fail(aside);
        h = open_append(wide, CREATE_NEW);
        if (h != INVALID_HANDLE_VALUE) {
            opened.output = std::make_unique<HandleOutput>(h);
            opened.rejected_to = aside;
            return opened;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            fail(path);
    }
    fail(path);
}

}  // namespace ombrel
