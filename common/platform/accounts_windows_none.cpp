// Builds for other systems have no Windows account database: every call
// fails with a clear error, and no current user is known.
#include "accounts.h"

namespace ombrel {

namespace {

class NoWindowsAccounts final : public WindowsAccounts {
public:
    std::vector<WindowsUser> enum_users(int) override { unavailable(); }
    std::vector<std::string> local_groups(const std::string&) override { unavailable(); }
    std::optional<std::string> current_user() override { return std::nullopt; }

private:
    [[noreturn]] static void unavailable() {
        throw AccountError("the Windows account database is not available on this system");
    }
};

}  // namespace

std::unique_ptr<WindowsAccounts> make_windows_accounts() { return std::make_unique<NoWindowsAccounts>(); }

}  // namespace ombrel
