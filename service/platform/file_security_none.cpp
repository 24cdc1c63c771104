// Builds for other systems have no Windows file security: every call fails
// with a clear error.
#include "file_security.h"

namespace ombrel {

namespace {

class NoFileSecurity final : public FileSecurity {
public:
    void enable_privilege(const std::string& name) override { unavailable(name); }
    AuditList read_audit_list(const std::string& path) override { unavailable(path); }
    void write_audit_list(const std::string& path, const AuditList&) override { unavailable(path); }
    Sid lookup_account_name(const std::string& name) override { unavailable(name); }

private:
    [[noreturn]] static void unavailable(const std::string& what) {
        throw SecurityError("Windows file security is not available on this system (" + what + ")");
    }
};

}  // namespace

std::unique_ptr<FileSecurity> make_windows_file_security() { return std::make_unique<NoFileSecurity>(); }

}  // namespace ombrel
