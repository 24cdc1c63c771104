/*
 * Builds an access list with full control for two well-known accounts and puts it on the path in
 * place of the old one. The account identifiers live in local buffers that the grants only point
 * to, so they must outlast the call that builds the list.
 */
#include "private_path.h"

#include <windows.h>
#include <aclapi.h>
#include <stdexcept>

#include "wide_text.h"

namespace ombrel {

namespace {

// Takes the code as an argument because the access-list calls return their error and do not report
// it through GetLastError.
[[noreturn]] void fail(const std::string& what, DWORD code) {
    throw std::runtime_error(what + " failed: " + std::to_string(code));
}

}  // namespace

void restrict_to_administrators(const std::string& path, bool is_folder) {
    BYTE system_sid[SECURITY_MAX_SID_SIZE];
    BYTE admins_sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(system_sid);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &size))
        fail("CreateWellKnownSid", GetLastError());
    // The call overwrites size with the length it used, so it is set again to the full buffer.
    size = sizeof(admins_sid);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_sid, &size))
        fail("CreateWellKnownSid", GetLastError());
    EXPLICIT_ACCESSW grants[2] = {};
    PSID sids[2] = {system_sid, admins_sid};
    for (int i = 0; i < 2; ++i) {
        grants[i].grfAccessPermissions = GENERIC_ALL;
        grants[i].grfAccessMode = SET_ACCESS;
        // Entries on a folder pass to the files and folders made in it; a file has nothing to pass
        // on.
        grants[i].grfInheritance = is_folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
        grants[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        grants[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        grants[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    // With no old list to merge, the result holds just these two entries.
    const DWORD made = SetEntriesInAclW(2, grants, nullptr, &acl);
    if (made != ERROR_SUCCESS)
        fail("SetEntriesInAcl", made);
    std::wstring wide = widen(path);
    // The PROTECTED flag cuts off entries inherited from the parent folder; owner and group stay
    // as they are.
    const DWORD set = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, acl, nullptr);
    LocalFree(acl);
    if (set != ERROR_SUCCESS)
        fail("SetNamedSecurityInfo", set);
}

}  // namespace ombrel
