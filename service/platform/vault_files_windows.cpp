// The vault on Windows: a reparse point (junction, symbolic link) is never
// taken for the vault, and the folder is held open without delete sharing,
// so it cannot be renamed or swapped while a rotation or a grant acts on it.
#include "vault_files.h"

#include <windows.h>
#include <system_error>

#include "platform/wide_text.h"
#include "sha256.h"

namespace ombrel {

namespace {

[[noreturn]] void fail(const std::string& what, DWORD code = GetLastError()) {
    throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

class WindowsVaultFolder final : public VaultFolder {
public:
    WindowsVaultFolder(std::string path, HANDLE h) : VaultFolder(std::move(path)), handle_(h) {}
    ~WindowsVaultFolder() override { CloseHandle(handle_); }

    bool has(const std::string& name) const override {
        return GetFileAttributesW(widen(path() + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES ||
               GetLastError() != ERROR_FILE_NOT_FOUND;
    }

    std::optional<std::string> move_in(const std::string& from, const std::string& name) override {
        const std::string target = path() + "\\" + name;
        // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced.
        if (!MoveFileExW(widen(from).c_str(), widen(target).c_str(), MOVEFILE_COPY_ALLOWED)) {
            const DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
                return std::nullopt;
            fail("cannot move " + from + " to " + target, code);
        }
        return sha256_file_hex(target);
    }

private:
    HANDLE handle_;
};

}  // namespace

FileKind file_kind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileKind::Missing : FileKind::Other;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return FileKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return FileKind::Other;
    return FileKind::File;
}

std::unique_ptr<VaultFolder> VaultFolder::open(const std::string& path) {
    // The reparse point itself is opened, never what it points to; no delete
    // sharing, so the folder stays where it is while we hold it.
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        fail(path, code);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(h);
        throw NotAFolderError(path);
    }
    return std::make_unique<WindowsVaultFolder>(path, h);
}

void secure_tree(const std::string&, const TreeOwnership&, const SkippedEntry&) {
    throw std::runtime_error("owner and mode bits are not set on Windows");
}

}  // namespace ombrel
