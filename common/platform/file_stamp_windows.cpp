/*
 * Opens the path without asking for its data and fills the stamp from two queries on that one
 * handle, so identity, size and times describe the same file even if the path is renamed between
 * them.
 */
#include "file_stamp.h"

#include <windows.h>

#include "wide_text.h"

namespace ombrel {

std::optional<FileStamp> file_stamp(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened as well; the full sharing lets
    // writers and deleters carry on.
    HANDLE h =
        CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool ok =
        GetFileInformationByHandle(h, &info) && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic));
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    // 100-nanosecond ticks of the system clock.
    return FileStamp{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                     join(info.nFileSizeHigh, info.nFileSizeLow), basic.LastWriteTime.QuadPart * 100,
                     basic.ChangeTime.QuadPart * 100};
}

}  // namespace ombrel
