// The machine's id on Windows: the MachineGuid value that the system writes
// once at installation under HKLM\SOFTWARE\Microsoft\Cryptography.
#include "host_identity.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace ombrel::forward {

std::string machine_id() {
    wchar_t value[128] = {};
    DWORD size = sizeof value;
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                        RRF_RT_REG_SZ, nullptr, value, &size);
    if (status != ERROR_SUCCESS)
        return "";
    return narrow(std::wstring_view(value));
}

}  // namespace ombrel::forward
