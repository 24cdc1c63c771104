/*
 * Builds the data paths from a platform, an environment lookup and a root prefix that are passed
 * in, so one build can work out the paths of either platform. build_paths() does this once with
 * the build's own values, and the exported constants are copies of its members.
 */
#include "ombrel_config.h"

#include <cstdlib>

#ifndef OMBREL_ROOT_PREFIX
#define OMBREL_ROOT_PREFIX ""
#endif

namespace ombrel {

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::string join_path(Platform platform, std::string_view left, std::string_view right) {
    const char sep = platform == Platform::Windows ? '\\' : '/';
    std::string out(left);
    // An empty left gives right alone, and a separator already there is not doubled.
    if (!out.empty() && out.back() != sep)
        out += sep;
    out += right;
    return out;
}

Paths make_paths(Platform platform, const EnvLookup& env, std::string_view root_prefix) {
    Paths p;
    if (platform == Platform::Windows) {
        const std::string base = env("PROGRAMDATA").value_or("C:\\ProgramData");
        p.data_dir = join_path(platform, base, "OmbrelAudit");
    } else {
        p.data_dir = std::string(root_prefix) + "/var/lib/ombrelaudit";
    }
    p.seal_dir = seal_dir_beside(platform, p.data_dir);
    p.db_path = join_path(platform, p.data_dir, "ombrel_audit.db");
    p.vault_path = join_path(platform, p.data_dir, "Vault");
    p.log_dir = join_path(platform, p.data_dir, "Logs");
    return p;
}

std::string seal_dir_beside(Platform platform, std::string_view data_dir) {
    std::string dir(data_dir);
    // Trailing separators go first, or the suffix would name a folder inside the root: on Linux
    // /data/ gives /data-seal, not /data/-seal. A lone / is kept.
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir + (platform == Platform::Windows ? "Seal" : "-seal");
}

std::string_view sandbox_root() { return OMBREL_ROOT_PREFIX; }

std::string host_path(std::string_view absolute_path) {
    return std::string(sandbox_root()) + std::string(absolute_path);
}

std::optional<std::string> temp_dir(Platform platform, const EnvLookup& env) {
    if (platform == Platform::Windows)
        return env("TEMP");
    return std::string(sandbox_root()) + "/tmp";
}

namespace {
const Paths& build_paths() {
    // Built at the first call, so the constants below share one reading of the environment.
    static const Paths paths = make_paths(BUILD_PLATFORM, process_env, sandbox_root());
    return paths;
}
}  // namespace

const std::string DATA_DIR = build_paths().data_dir;
const std::string DB_PATH = build_paths().db_path;
const std::string VAULT_PATH = build_paths().vault_path;
const std::string LOG_DIR = build_paths().log_dir;
const std::string SEAL_DIR = build_paths().seal_dir;

}  // namespace ombrel
