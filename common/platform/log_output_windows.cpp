// The service log on Windows: opened without following a reparse point; a
// reparse point, a folder or a file with more than one hard link at the path
// is moved aside first. The handle is not inheritable.
#include "log_output.h"

#include <windows.h>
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

}  // namespace

OpenedLogOutput open_log_output(const std::string& path, const std::string& stamp) {
    OpenedLogOutput opened;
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
