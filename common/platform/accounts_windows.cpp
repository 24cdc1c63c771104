// The local account database through the network-management calls:
// NetUserEnum (levels 1 and 2), NetUserGetLocalGroups, and GetUserName.
// accounts.h first: lm.h defines the UF_ flags as macros of the same values.
#include "accounts.h"

#include <windows.h>
#include <lm.h>

#include "wide_text.h"

namespace ombrel {

namespace {

// A buffer the network-management calls allocated, freed on every path.
class NetBuffer {
public:
    // Runs during a throw too, which matters because fail() leaves the function while the buffer
    // is in scope.
    ~NetBuffer() {
        if (p_ != nullptr)
            NetApiBufferFree(p_);
    }
    // Pass this to one call per object: a second call would overwrite the pointer and the first
    // block would never be freed.
    LPBYTE* out() { return &p_; }
    template <typename T>
    const T* as() const {
        // The result points into the buffer, so it must not outlive this object.
        return reinterpret_cast<const T*>(p_);
    }

private:
    LPBYTE p_ = nullptr;
};

// The network-management calls return their error instead of setting the thread's last error, so
// the status has to be passed in.
[[noreturn]] void fail(const char* call, NET_API_STATUS status) {
    throw AccountError(std::string(call) + " failed: " + windows_error_text(status));
}

// Both a full answer and the first part of a longer one count; the
// enumeration is not resumed.
bool answered(NET_API_STATUS status) { return status == NERR_Success || status == ERROR_MORE_DATA; }

class NetAccounts final : public WindowsAccounts {
public:
    std::vector<WindowsUser> enum_users(int level) override {
        // The level also decides which record layout the buffer is read as below, so a value
        // outside these two would have no matching struct.
        if (level != 1 && level != 2)
            throw AccountError("unsupported NetUserEnum level " + std::to_string(level));
        NetBuffer buffer;
        DWORD read = 0;
        DWORD total = 0;
        DWORD resume = 0;
        // The null server name means this computer, and MAX_PREFERRED_LENGTH lets the call
        // allocate as much as it needs. The loop runs to read, the entries delivered, and not to
        // total, which may count entries beyond them.
        const NET_API_STATUS status = NetUserEnum(nullptr, static_cast<DWORD>(level), FILTER_NORMAL_ACCOUNT,
                                                  buffer.out(), MAX_PREFERRED_LENGTH, &read, &total, &resume);
        if (!answered(status))
            fail("NetUserEnum", status);
        std::vector<WindowsUser> users;
        users.reserve(read);
        for (DWORD i = 0; i < read; ++i) {
            WindowsUser user;
            // USER_INFO_1 carries no logon time, so last_logon stays 0 at level 1.
            if (level == 1) {
                const USER_INFO_1& info = buffer.as<USER_INFO_1>()[i];
                user.name = narrow(info.usri1_name ? info.usri1_name : L"");
                user.flags = info.usri1_flags;
            } else {
                const USER_INFO_2& info = buffer.as<USER_INFO_2>()[i];
                user.name = narrow(info.usri2_name ? info.usri2_name : L"");
                user.flags = info.usri2_flags;
                user.last_logon = info.usri2_last_logon;
            }
            users.push_back(std::move(user));
        }
        return users;
    }

    std::vector<std::string> local_groups(const std::string& user) override {
        const std::wstring name = widen(user);
        NetBuffer buffer;
        DWORD read = 0;
        DWORD total = 0;
        // LG_INCLUDE_INDIRECT adds the local groups the account belongs to through a global group,
        // not just those that list it directly.
        const NET_API_STATUS status = NetUserGetLocalGroups(nullptr, name.c_str(), 0, LG_INCLUDE_INDIRECT, buffer.out(),
                                                            MAX_PREFERRED_LENGTH, &read, &total);
        if (!answered(status))
            fail("NetUserGetLocalGroups", status);
        std::vector<std::string> groups;
        groups.reserve(read);
        for (DWORD i = 0; i < read; ++i) {
            const LOCALGROUP_USERS_INFO_0& info = buffer.as<LOCALGROUP_USERS_INFO_0>()[i];
            groups.push_back(narrow(info.lgrui0_name ? info.lgrui0_name : L""));
        }
        return groups;
    }

    std::optional<std::string> current_user() override {
        wchar_t name[UNLEN + 1];
        // UNLEN leaves out the terminating null, hence the extra character.
        DWORD size = UNLEN + 1;
        if (!GetUserNameW(name, &size) || size == 0)
            return std::nullopt;
        // On success size counts the terminating null: "ann" gives 4, and 3 characters are
        // converted. The check for 0 above keeps the subtraction from wrapping.
        return narrow(std::wstring_view(name, size - 1));
    }
};

}  // namespace

std::unique_ptr<WindowsAccounts> make_windows_accounts() { return std::make_unique<NetAccounts>(); }

}  // namespace ombrel
