// Settings of Ombrel Audit: where the data lives, the Windows service identity
// and the console palette. Everything is fixed at build time; the only value
// taken from the environment is the Windows data root (PROGRAMDATA).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "version.h"

namespace ombrel {

enum class Platform { Windows, Linux };

#ifdef _WIN32
inline constexpr Platform BUILD_PLATFORM = Platform::Windows;
#else
inline constexpr Platform BUILD_PLATFORM = Platform::Linux;
#endif

// Reads one environment variable; nullopt when it is absent.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

// Joins two path pieces with the platform's separator.
std::string join_path(Platform platform, std::string_view left, std::string_view right);

struct Paths {
    std::string data_dir;
    std::string db_path;
    std::string vault_path;
    std::string log_dir;
    std::string seal_dir;  // the evidence seal's folder, outside the data root
};

// Works out the data paths of a platform. On Windows the root is
// PROGRAMDATA\OmbrelAudit (C:\ProgramData when the variable is absent); on
// Linux it is root_prefix + /var/lib/ombrelaudit and the environment is not read.
// The seal folder sits beside the data root: PROGRAMDATA\OmbrelAuditSeal or
// root_prefix + /var/lib/ombrelaudit-seal.
Paths make_paths(Platform platform, const EnvLookup& env, std::string_view root_prefix = {});

// The seal folder that belongs to a data root: its sibling "<root>-seal" on
// Linux, "<root>Seal" on Windows.
std::string seal_dir_beside(Platform platform, std::string_view data_dir);

// The compiled-in sandbox prefix (empty in a release build).
std::string_view sandbox_root();
// An absolute Linux path of the host (a log source, /etc/passwd, /tmp) as this
// build sees it: unchanged in a release build, under the sandbox otherwise.
std::string host_path(std::string_view absolute_path);

// The paths of this build, worked out once at start.
extern const std::string DATA_DIR;
extern const std::string DB_PATH;
extern const std::string VAULT_PATH;
extern const std::string LOG_DIR;
extern const std::string SEAL_DIR;

// The temporary folder the service log falls back to: TEMP on Windows (none
// when unset), /tmp (under the sandbox) elsewhere.
std::optional<std::string> temp_dir(Platform platform, const EnvLookup& env);

inline constexpr const char* SERVICE_NAME = "OmbrelAuditSvc";
inline constexpr const char* SERVICE_DISPLAY_NAME = "Ombrel Audit Collector";
inline constexpr const char* SERVICE_DESCRIPTION =
    "Collects and rotates security audit logs for Ombrel Audit compliance.";
inline constexpr const char* VERSION = OMBREL_VERSION;

inline constexpr const char* COLOR_BG = "#2b2b2b";
inline constexpr const char* COLOR_FG = "#ffffff";
inline constexpr const char* COLOR_ACCENT = "#007acc";
inline constexpr const char* COLOR_PANEL = "#3c3f41";
inline constexpr const char* COLOR_BORDER = "#555555";

}  // namespace ombrel
