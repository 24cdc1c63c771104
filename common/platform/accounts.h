// The local account databases: the password and group files on Linux, the
// network-management account calls on Windows. Each has an implementation for
// its own system; tests use fakes of both, so the logic above them is tested
// on Linux for either platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel {

class AccountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PosixUser {
    std::string name;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string gecos;
    std::string home;
    std::string shell;
};

struct PosixGroup {
    std::string name;
    std::uint32_t gid = 0;
    std::vector<std::string> members;
};

class PosixAccounts {
public:
    virtual ~PosixAccounts() = default;
    // Every entry, in the database's order. Throws AccountError when the
    // database cannot be read.
    virtual std::vector<PosixUser> users() = 0;
    virtual std::vector<PosixGroup> groups() = 0;
    // The running process: its real user id, its supplementary group ids, the
    // USER variable and the login name of its controlling terminal.
    virtual std::uint32_t process_uid() = 0;
    virtual std::vector<std::uint32_t> process_group_ids() = 0;
    virtual std::optional<std::string> env_user() = 0;
    virtual std::optional<std::string> login_name() = 0;

    // One entry by name or id. These scan the enumeration unless the
    // database can look an entry up directly (the system's account lookup
    // finds directory entries that enumeration may leave out).
    virtual std::optional<PosixUser> find_user(const std::string& name);
    virtual std::optional<PosixUser> find_user(std::uint32_t uid);
    virtual std::optional<PosixGroup> find_group(const std::string& name);
    virtual std::optional<PosixGroup> find_group(std::uint32_t gid);
};

// Reads the password and group files at the given paths.
std::unique_ptr<PosixAccounts> make_posix_accounts(const std::string& passwd_path, const std::string& group_path);
// The system's account lookup (NSS: files, directories, ...). A group lists
// as members also the users whose group list (getgrouplist) holds it.
std::unique_ptr<PosixAccounts> make_nss_accounts();
// This build's accounts: the system's lookup in a release build; the sandbox's
// own etc/passwd and etc/group in a sandbox build.
std::unique_ptr<PosixAccounts> make_posix_accounts();

// Account flags of the Windows account records.
inline constexpr std::uint32_t UF_ACCOUNTDISABLE = 0x0002;
inline constexpr std::uint32_t UF_LOCKOUT = 0x0010;
inline constexpr std::uint32_t UF_DONT_EXPIRE_PASSWD = 0x10000;

struct WindowsUser {
    std::string name;
    std::uint32_t flags = 0;
    std::int64_t last_logon = 0;  // Unix seconds; 0 when never or not reported
};

class WindowsAccounts {
public:
    virtual ~WindowsAccounts() = default;
    // One enumeration of the local accounts at the given information level
    // (1 or 2), not resumed beyond what the call returns. Throws AccountError.
    virtual std::vector<WindowsUser> enum_users(int level) = 0;
    // The local groups of one account. Throws AccountError.
    virtual std::vector<std::string> local_groups(const std::string& user) = 0;
    // The name of the user running this process; nullopt when the call fails.
    virtual std::optional<std::string> current_user() = 0;
};

// The account calls of this system; on other systems every call fails.
std::unique_ptr<WindowsAccounts> make_windows_accounts();

// The account databases of this build's system, as the programs' entries use
// them: the Windows calls on Windows, this build's POSIX databases elsewhere;
// the other one is null. A sandbox build reads its own passwd and group files
// on both systems (on Windows with the system's name of the current user).
struct SystemAccounts {
    std::unique_ptr<PosixAccounts> posix;
    std::unique_ptr<WindowsAccounts> windows;
};
SystemAccounts make_system_accounts();

}  // namespace ombrel
