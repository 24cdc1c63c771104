// The process token's user: its SID as text, its account name and, for the
// local system account, the computer's own account name ("HOST$"), which the
// Security log writes as the subject of what that account does.
#include "process_account.h"

#include <windows.h>
#include <sddl.h>
#include <vector>

#include "platform/wide_text.h"

namespace ombrel {

namespace {

class TokenHandle {
public:
    TokenHandle() {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h_))
            h_ = nullptr;
    }
    ~TokenHandle() {
        if (h_ != nullptr)
            CloseHandle(h_);
    }
    TokenHandle(const TokenHandle&) = delete;
    TokenHandle& operator=(const TokenHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_ = nullptr;
};

void add_names(PSID sid, ProcessAccount& out) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        out.names.push_back(narrow(name));
    if (IsWellKnownSid(sid, WinLocalSystemSid)) {
        wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (GetComputerNameW(computer, &size))
            out.names.push_back(narrow(std::wstring_view(computer, size)) + "$");
    }
}

}  // namespace

ProcessAccount current_process_account() {
    ProcessAccount out;
    const TokenHandle token;
    if (token.get() == nullptr)
        return out;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return out;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return out;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        out.sid = narrow(text);
        LocalFree(text);
    }
    add_names(sid, out);
    return out;
}

}  // namespace ombrel
