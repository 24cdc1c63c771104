#include "plain_file.h"

#include <windows.h>
#include <system_error>

#include "wide_text.h"

namespace ombrel {

namespace {

constexpr int ATTEMPTS = 3;

[[noreturn]] void fail(const std::string& path) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path);
}

}  // namespace

void write_plain_file(const std::string& path, const std::string& content) {
    const std::wstring wide = widen(path);
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // CREATE_NEW fails on anything at the path; the reparse flag keeps a
        // link there from being followed.
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                fail(path);
            // DeleteFileW takes a link itself away, never its target.
            if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
                fail(path);
            continue;
        }
        DWORD written = 0;
        const BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
        if (!ok || written != content.size())
            fail(path);
        return;
    }
    SetLastError(ERROR_FILE_EXISTS);
    fail(path);
}

}  // namespace ombrel
