// Every key of the service_state table, in one place for both programs. The
// console leaves its requests under these keys and the service takes them on
// its next cycle; the service keeps its own progress here too.
#pragma once

namespace ombrel {

// ---- the collector's progress ----

// A Windows channel's bookmark is this prefix followed by the channel name.
inline constexpr const char* BOOKMARK_PREFIX = "bookmark_";
inline constexpr const char* SECURITY_BOOKMARK_KEY = "bookmark_Security";
// A Windows channel's newest record number when its last pass began and the
// local time of that pass: this prefix followed by the channel name.
inline constexpr const char* RECORD_NUMBER_PREFIX = "record_number_";
inline constexpr const char* AUDIT_BOOKMARK_KEY = "bookmark_audit_log";
inline constexpr const char* CUPS_BOOKMARK_KEY = "bookmark_cups_log";
inline constexpr const char* KERNEL_BOOKMARK_KEY = "bookmark_kernel_log";
// Where each Linux source's last pass stopped reading (see log_tail.h).
inline constexpr const char* AUDIT_POSITION_KEY = "read_position_audit_log";
inline constexpr const char* CUPS_POSITION_KEY = "read_position_cups_log";
inline constexpr const char* KERNEL_POSITION_KEY = "read_position_kernel_log";
// The journal cursor of the last kernel entry read, on hosts whose kernel
// messages come from the systemd journal (no kernel log file).
inline constexpr const char* KERNEL_CURSOR_KEY = "journal_cursor_kernel";
// The local time of the last scheduled rotation into the vault.
inline constexpr const char* LAST_ROTATION_KEY = "last_rotation_timestamp";
// Since when a rotation waits for a complete collection ("" when none waits).
inline constexpr const char* ROTATION_POSTPONED_KEY = "rotation_postponed_since";

// ---- baselines ----

inline constexpr const char* HARDWARE_BASELINE_KEY = "hardware_baseline";
inline constexpr const char* HARDWARE_SNAPSHOT_KEY = "current_hardware_snapshot";
inline constexpr const char* POLICY_BASELINE_KEY = "policy_baseline";
inline constexpr const char* POLICY_SNAPSHOT_KEY = "current_policy_snapshot";

// ---- requests from the console to the service ----

inline constexpr const char* FORCE_ROTATION_KEY = "force_rotation_request";
inline constexpr const char* UPDATE_BASELINE_KEY = "update_baseline_request";
inline constexpr const char* FIX_REQUEST_KEY = "fix_request";

// ---- the console's own records ----

inline constexpr const char* STORYLINE_HIDDEN_FILTERS_KEY = "storyline_hidden_filters";
inline constexpr const char* MANUAL_CHECK_TAMPER_KEY = "manual_check_tamper";
inline constexpr const char* MANUAL_CHECK_VISITOR_KEY = "manual_check_visitor";
inline constexpr const char* MANUAL_CHECK_NOTES_KEY = "manual_check_notes";

}  // namespace ombrel
