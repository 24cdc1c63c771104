// FileSecurity over the Windows security calls: the process token for the
// privilege, GetFileSecurity / SetFileSecurity for the audit list, and
// LookupAccountName for the trustee.
#include "file_security.h"

#include <windows.h>
#include <memory>
#include <string>
#include <vector>

namespace ombrel {

namespace {

std::wstring widen(const std::string& text) {
    // MultiByteToWideChar rejects a zero length, so empty text would otherwise end up in the error
    // below.
    if (text.empty())
        return {};
    // The first call only measures. The length is passed explicitly, so n counts no terminating
    // zero and out gets exactly the text's characters.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        throw SecurityError("invalid UTF-8 text: " + text);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// "<what> failed: <system message> (<code>)"
[[noreturn]] void fail(const std::string& what, DWORD code = GetLastError()) {
    // FormatMessageA allocates this buffer itself, so it must go back through LocalFree; the text
    // is copied out first, because the throw below leaves no later chance to free it.
    char* buffer = nullptr;
    const DWORD len =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string message = len > 0 && buffer != nullptr ? std::string(buffer, len) : std::string("error");
    if (buffer != nullptr)
        LocalFree(buffer);
    // System messages end in a line break. Trimmed, code 5 on an English system reads "... failed:
    // Access is denied. (5)" on one line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    throw SecurityError(what + " failed: " + message + " (" + std::to_string(code) + ")");
}

// Lets UniqueHandle close the token on the throwing paths of enable_privilege as well.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr)
            CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Rounds up to a multiple of four, the alignment access lists and their entries need: 28 stays 28,
// 29 becomes 32.
DWORD aligned(DWORD size) { return (size + 3u) & ~3u; }

class WindowsFileSecurity final : public FileSecurity {
public:
    void enable_privilege(const std::string& name) override {
        HANDLE raw_token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw_token))
            fail("OpenProcessToken");
        UniqueHandle token(raw_token);
        LUID luid{};
        if (!LookupPrivilegeValueW(nullptr, widen(name).c_str(), &luid))
            fail("LookupPrivilegeValue " + name);
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Luid = luid;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // FALSE keeps the token's other privileges: only the one listed changes.
        if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr))
            fail("AdjustTokenPrivileges " + name);
        // The call succeeds without enabling anything when the token lacks
        // the privilege; that is reported here rather than at the write.
        if (GetLastError() == ERROR_NOT_ALL_ASSIGNED)
            fail("AdjustTokenPrivileges " + name, ERROR_NOT_ALL_ASSIGNED);
    }

    // Windows gives out the audit list only to a caller with SeSecurityPrivilege enabled, so
    // enable_privilege has to come first; the same holds for write_audit_list.
    AuditList read_audit_list(const std::string& path) override {
        const std::wstring wide = widen(path);
        DWORD needed = 0;
        // Expected to fail: with no buffer it only reports the size needed. A size still at zero
        // means it failed for another reason, such as a missing file.
        GetFileSecurityW(wide.c_str(), SACL_SECURITY_INFORMATION, nullptr, 0, &needed);
        if (needed == 0)
            fail("GetFileSecurity " + path);
        std::vector<unsigned char> buffer(needed);
        if (!GetFileSecurityW(wide.c_str(), SACL_SECURITY_INFORMATION, buffer.data(), needed, &needed))
            fail("GetFileSecurity " + path);

        AuditList list;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        if (!GetSecurityDescriptorSacl(buffer.data(), &present, &acl, &defaulted))
            fail("GetSecurityDescriptorSacl " + path);
        // A file without an audit list is not an error: the caller gets no entries and the default
        // revision.
        if (!present || acl == nullptr)
            return list;
        list.revision = acl->AclRevision;
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(acl, i, &ace))
                fail("GetAce " + path);
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            AuditEntry entry;
            entry.type = header->AceType;
            entry.flags = header->AceFlags;
            const auto* bytes = static_cast<const std::uint8_t*>(ace);
            // The whole entry is kept, whatever its kind, so write_audit_list can put back even
            // kinds that are not decoded here.
            entry.raw.assign(bytes, bytes + header->AceSize);
            // Only this kind is decoded. Others keep mask 0 and an empty sid, and has_audit_entry
            // passes over them by their type.
            if (header->AceType == SYSTEM_AUDIT_ACE_TYPE) {
                const auto* audit = static_cast<const SYSTEM_AUDIT_ACE*>(ace);
                entry.mask = audit->Mask;
                // SidStart is just the first four bytes of the identifier, which runs on past the
                // struct; GetLengthSid gives its true length.
                PSID sid = const_cast<DWORD*>(&audit->SidStart);
                const auto* sid_bytes = static_cast<const std::uint8_t*>(sid);
                entry.sid.assign(sid_bytes, sid_bytes + GetLengthSid(sid));
            }
            list.entries.push_back(std::move(entry));
        }
        return list;
    }

    // Builds a complete new list and puts it in place of the old one. To add an entry, pass the
    // result of read_audit_list with the new entry appended; whatever is left out is gone from the
    // file.
    void write_audit_list(const std::string& path, const AuditList& list) override {
        DWORD size = sizeof(ACL);
        for (const auto& entry : list.entries) {
            // The struct already counts the identifier's first DWORD, so that is taken off. A
            // 28-byte identifier makes 12 - 4 + 28 = 36 bytes, and with the 8-byte ACL header a
            // list of one such entry takes 44.
            size += entry.raw.empty()
                        ? aligned(static_cast<DWORD>(sizeof(SYSTEM_AUDIT_ACE) - sizeof(DWORD) + entry.sid.size()))
                        : static_cast<DWORD>(entry.raw.size());
        }
        std::vector<unsigned char> acl_buffer(aligned(size));
        auto* acl = reinterpret_cast<PACL>(acl_buffer.data());
        // Some entry kinds, such as object entries, need a higher revision than ACL_REVISION, so a
        // higher one from the file is kept; a lower one is raised.
        const DWORD revision = list.revision > ACL_REVISION ? list.revision : ACL_REVISION;
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_buffer.size()), revision))
            fail("InitializeAcl");
        for (const auto& entry : list.entries) {
            if (!entry.raw.empty()) {
                std::vector<std::uint8_t> copy = entry.raw;
                // MAXDWORD appends at the end, so the entries keep their order. The copy is there
                // because AddAce takes a non-const pointer.
                if (!AddAce(acl, revision, MAXDWORD, copy.data(), static_cast<DWORD>(copy.size())))
                    fail("AddAce");
                continue;
            }
            std::vector<std::uint8_t> sid = entry.sid;
            if (!IsValidSid(sid.data()))
                throw SecurityError("invalid trustee identifier");
            // Of flags, only the success and failure bits reach a new entry: 0x40 audits
            // successes, 0xC0 both.
            if (!AddAuditAccessAce(acl, revision, entry.mask, sid.data(), (entry.flags & AUDIT_SUCCESS_FLAG) != 0,
                                   (entry.flags & AUDIT_FAILURE_FLAG) != 0))
                fail("AddAuditAccessAce");
        }
        SECURITY_DESCRIPTOR descriptor{};
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION))
            fail("InitializeSecurityDescriptor");
        if (!SetSecurityDescriptorSacl(&descriptor, TRUE, acl, TRUE))
            fail("SetSecurityDescriptorSacl");
        // The descriptor only points into acl_buffer, which must therefore live until this call
        // returns. SACL_SECURITY_INFORMATION limits the change to the audit list; owner and access
        // permissions stay as they are.
        if (!SetFileSecurityW(widen(path).c_str(), SACL_SECURITY_INFORMATION, &descriptor))
            fail("SetFileSecurity " + path);
    }

    Sid lookup_account_name(const std::string& name) override {
        const std::wstring wide = widen(name);
        DWORD sid_size = 0;
        DWORD domain_size = 0;
        SID_NAME_USE use{};
        // Also a measuring call that is expected to fail; a size of zero means the name was not
        // resolved.
        LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
        if (sid_size == 0)
            fail("LookupAccountName " + name);
        Sid sid(sid_size);
        // The domain name is not used, but the lookup fails without room for it.
        std::wstring domain(domain_size, L'\0');
        if (!LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sid_size, domain.data(), &domain_size, &use))
            fail("LookupAccountName " + name);
        sid.resize(GetLengthSid(sid.data()));
        return sid;
    }
};

}  // namespace

std::unique_ptr<FileSecurity> make_windows_file_security() { return std::make_unique<WindowsFileSecurity>(); }

}  // namespace ombrel
