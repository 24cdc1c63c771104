// The names of the health checks. They are an interface: the console sends
// them back in a fix request, the fixes are chosen by them and the report
// prints them as they stand.
#pragma once

namespace ombrel {

inline constexpr const char* CHECK_VAULT_CAPACITY = "Storage: Vault Capacity";
inline constexpr const char* CHECK_DATABASE_SIZE = "Storage: Database Size";
inline constexpr const char* CHECK_LOGON_AUDITING = "Audit Policy: Logon/Logoff";
inline constexpr const char* CHECK_TIME_SYNC = "System Integrity: Time Sync";
inline constexpr const char* CHECK_ANTI_VIRUS = "System Integrity: Anti-Virus";
inline constexpr const char* CHECK_GUEST_USER = "Account Management: Guest User";
inline constexpr const char* CHECK_PRINT_SERVICE_LOG = "Audit Policy: Print Service";
inline constexpr const char* CHECK_EXTERNAL_MEDIA_LOG = "Audit Policy: External Media";
inline constexpr const char* CHECK_AUDIT_SERVICE = "System Integrity: Audit Service";
inline constexpr const char* CHECK_HARDWARE_BASELINE = "Hardware: Peripheral Baseline";
inline constexpr const char* CHECK_POLICY_BASELINE = "Configuration: Audit Policy Baseline";
inline constexpr const char* CHECK_LOG_CONTINUITY = "System Integrity: Log Continuity";

inline constexpr const char* STATUS_PASS = "PASS";
inline constexpr const char* STATUS_FAIL = "FAIL";
inline constexpr const char* STATUS_WARNING = "WARNING";

}  // namespace ombrel
