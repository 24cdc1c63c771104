// Windows file security as the vault protection needs it: a privilege of the
// service's own token, the system audit list of a file or folder, and the
// security identifier of an account name. The Windows build implements it
// over the security calls; tests use a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel {

class SecurityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A security identifier in its binary form.
using Sid = std::vector<std::uint8_t>;

// Entry kinds and flags of an audit list, as the system stores them.
inline constexpr std::uint8_t SYSTEM_AUDIT_ENTRY = 0x02;
inline constexpr std::uint8_t AUDIT_SUCCESS_FLAG = 0x40;
inline constexpr std::uint8_t AUDIT_FAILURE_FLAG = 0x80;

// One entry of an audit list. Entries read from a file keep their stored
// bytes in `raw` and are written back unchanged; an entry with empty `raw` is
// a new system-audit entry built from sid, mask and the two audit flags.
struct AuditEntry {
    std::uint8_t type = SYSTEM_AUDIT_ENTRY;
    std::uint8_t flags = 0;
    std::uint32_t mask = 0;
    Sid sid;  // empty for entry kinds other than SYSTEM_AUDIT_ENTRY
    std::vector<std::uint8_t> raw;
};

struct AuditList {
    std::vector<AuditEntry> entries;
    std::uint8_t revision = 2;  // the list's own revision, kept on write-back
};

// True when the list already holds a system-audit entry for this trustee
// with exactly this mask and these flags.
bool has_audit_entry(const AuditList& list, const Sid& trustee, std::uint32_t mask, std::uint8_t flags);

class FileSecurity {
public:
    virtual ~FileSecurity() = default;
    // Enables a privilege (such as "SeSecurityPrivilege") in the process
    // token, leaving the others as they are. Throws SecurityError.
    virtual void enable_privilege(const std::string& name) = 0;
    // The audit list of a file or folder; an empty list when it has none.
    // Throws SecurityError.
    virtual AuditList read_audit_list(const std::string& path) = 0;
    // Replaces the audit list of a file or folder. Throws SecurityError.
    virtual void write_audit_list(const std::string& path, const AuditList& list) = 0;
    // The identifier of an account on the local system. Throws SecurityError.
    virtual Sid lookup_account_name(const std::string& name) = 0;
};

// The security calls of this system; on other systems every call fails.
std::unique_ptr<FileSecurity> make_windows_file_security();

}  // namespace ombrel
