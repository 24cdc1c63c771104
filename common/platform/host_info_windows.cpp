#include "host_info.h"

#include <windows.h>
#include <bit>
#include <string>

#include "wide_text.h"

namespace ombrel {

std::string host_name() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    return narrow(std::wstring_view(name, size));
}

std::string os_description() {
    // The version the system reports of itself, not the one the program's
    // manifest is allowed to see.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return "Windows";
    const auto get_version =
        reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get_version || get_version(&info) != 0)
        return "Windows";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::string time_zone_at(std::time_t moment) {
    // The offset at the moment: its UTC time turned into local time by the
    // zone's rules. Windows names its zones in full ("W. Europe Standard
    // Time"); the name is given with the offset.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(moment) + 11644473600ULL) * 10000000ULL;
    FILETIME utc_file{static_cast<DWORD>(ticks & 0xffffffffULL), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME local_file{};
    if (!FileTimeToSystemTime(&utc_file, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &local_file))
        return "local time";
    const auto as_ticks = [](const FILETIME& f) {
        return static_cast<long long>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    const long offset = static_cast<long>((as_ticks(local_file) - as_ticks(utc_file)) / 10000000LL);
    TIME_ZONE_INFORMATION zone{};
    std::string name;
    if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) {
        const bool standard = offset == -(zone.Bias + zone.StandardBias) * 60L;
        name = narrow(standard ? zone.StandardName : zone.DaylightName);
    }
    const std::string offset_text = utc_offset_text(offset);
    return name.empty() ? offset_text : name + ", " + offset_text;
}

unsigned usable_cpu_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1u;
}

}  // namespace ombrel
