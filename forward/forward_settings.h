// The forwarder's settings: the lines "key = value" of forwarding.conf. A
// file that is missing or has a line the forwarder cannot use is refused as a
// whole, naming the line, so nothing is sent on a guess.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "ombrel_config.h"

namespace ombrel::forward {

enum class Scheme { Relp, SyslogTls, SyslogTcp };
enum class RecordFormat { Json, Rfc5424 };

struct ForwardSettings {
    Scheme scheme = Scheme::Relp;
    std::string destination;  // as written, also the cursor's key
    std::string host;
    std::string port;
    RecordFormat format = RecordFormat::Json;
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    std::string peer_name;  // defaults to host
    bool tls_verify = true;
    bool allow_plaintext = false;
    int batch = 1000;
    std::string host_id;  // empty: the machine id
    std::string enterprise_id = "32473";
    int retry_max_seconds = 60;  // the cap of the reconnect back-off
    int stall_seconds = 300;     // a destination down this long counts as stalled
    std::size_t max_record_bytes = 65536;
};

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the text of a settings file; `name` is how errors name the file.
ForwardSettings parse_forward_settings(std::string_view text, std::string_view name);
// Reads the file at path; a missing or unreadable file is a SettingsError.
ForwardSettings load_forward_settings(const std::string& path);

// Where the forwarder's settings file and its own state folder (the cursor,
// the dead letters) are. On Linux /etc/ombrel-audit/forwarding.conf and
// /var/lib/ombrelaudit-forward under root_prefix; on Windows one folder of its
// own beside the data root, PROGRAMDATA\OmbrelAuditForward (C:\ProgramData when
// the variable is absent), holding both: not the data root, which the auditors
// may change.
struct ForwardPaths {
    std::string settings;
    std::string state_dir;
};
ForwardPaths forward_paths(Platform platform, const EnvLookup& env, std::string_view root_prefix = {});

// The places of this build (sandbox-prefixed in a test build).
std::string default_settings_path();
std::string default_state_dir();

}  // namespace ombrel::forward
