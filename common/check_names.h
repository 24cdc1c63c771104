// The names and statuses of the health checks, shared by both programs beside
// state_keys.h. They are an interface: the console sends a name back in a fix
// request, the fixes are chosen by them and the report prints them as they
// stand.
#pragma once

#include <array>
#include <string_view>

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
// Written by the evidence seal, not by the health checks' pass.
inline constexpr const char* CHECK_EVIDENCE_SEAL = "System Integrity: Evidence Seal";
// Written only while forwarding is set up.
inline constexpr const char* CHECK_FORWARDING = "Forwarding";

// Every check the collector writes, in one list.
inline constexpr std::array<const char*, 14> ALL_CHECKS = {
    CHECK_VAULT_CAPACITY, CHECK_DATABASE_SIZE,     CHECK_LOGON_AUDITING,    CHECK_TIME_SYNC,
    CHECK_ANTI_VIRUS,     CHECK_GUEST_USER,        CHECK_PRINT_SERVICE_LOG, CHECK_EXTERNAL_MEDIA_LOG,
    CHECK_AUDIT_SERVICE,  CHECK_HARDWARE_BASELINE, CHECK_POLICY_BASELINE,   CHECK_LOG_CONTINUITY,
    CHECK_EVIDENCE_SEAL,  CHECK_FORWARDING};

inline constexpr const char* STATUS_PASS = "PASS";
inline constexpr const char* STATUS_FAIL = "FAIL";
inline constexpr const char* STATUS_WARNING = "WARNING";

// The health rows of the vault's files: this prefix and the file's name,
// with this status.
inline constexpr const char* VAULT_ROW_PREFIX = "Vault: ";
inline constexpr const char* VAULT_ROW_STATUS = "ARCHIVED";
// Readers tell the two families apart by this shorter prefix.
inline constexpr std::string_view VAULT_FAMILY_PREFIX = "Vault:";
inline bool is_vault_row(std::string_view check_name) { return check_name.starts_with(VAULT_FAMILY_PREFIX); }

}  // namespace ombrel
