/*
 * Turns settings text into a ForwardSettings, or throws a SettingsError naming the file and, for
 * bad content, the line. load_forward_settings reads the bytes and hands them to
 * parse_forward_settings, which goes line by line and leaves rules between keys until after the
 * last line, as keys may come in either order. The small value parsers return false on bad input
 * and leave the wording of the error to their caller. The rest works out where the settings file
 * and the state folder are.
 */
#include "forward_settings.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "ombrel_config.h"
#include "text_util.h"

namespace ombrel::forward {
namespace {

// Must not return: the parser calls it with no return after it and would otherwise go on to store
// the refused value.
[[noreturn]] void fail_at(std::string_view name, int line, const std::string& what) {
    throw SettingsError(std::string(name) + " line " + std::to_string(line) + ": " + what);
}

// Case is ignored, so "YES" and "On" pass, while "1", "0" and an empty value are refused. A
// refusal leaves out unchanged.
bool parse_yes_no(std::string_view value, bool& out) {
    const std::string v = to_lower_ascii(value);
    if (v == "yes" || v == "true" || v == "on") {
        out = true;
        return true;
    }
    if (v == "no" || v == "false" || v == "off") {
        out = false;
        return true;
    }
    return false;
}

// from_chars accepts no leading space or plus sign and reports overflow through ec. Comparing end
// with the end of the text refuses a tail, so "10s" fails although 10 was read. Both limits are
// inclusive, and out is written only on success.
bool parse_number(std::string_view value, long long low, long long high, long long& out) {
    long long n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < low || n > high)
        return false;
    out = n;
    return true;
}

// "relp://host:port", "syslog+tls://host:port", "syslog+tcp://host:port";
// an IPv6 address goes in brackets.
bool parse_destination(std::string_view value, ForwardSettings& s) {
    const auto sep = value.find("://");
    if (sep == std::string_view::npos)
        return false;
    const std::string_view scheme = value.substr(0, sep);
    // The scheme is stored before host and port are checked, so s is half set when false is
    // returned; the caller has to give s up, as the parser does by throwing.
    if (scheme == "relp")
        s.scheme = Scheme::Relp;
    else if (scheme == "syslog+tls")
        s.scheme = Scheme::SyslogTls;
    else if (scheme == "syslog+tcp")
        s.scheme = Scheme::SyslogTcp;
    else
        return false;
    std::string_view rest = value.substr(sep + 3);
    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        // For "[::1]:2514" close is 4: the host is the 3 characters from index 1, "::1", and the
        // port starts at index 6.
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // An unbracketed "::1:2514" does not show where the address ends, so a host that still
        // holds a colon is refused.
        if (host.find(':') != std::string_view::npos)
            return false;
    }
    long long n = 0;
    if (host.empty() || host.find_first_of(" /\t") != std::string_view::npos)
        return false;
    if (!parse_number(port, 1, 65535, n))
        return false;
    s.host = std::string(host);
    s.port = std::string(port);
    // Cursors are stored under this exact text, so another spelling of the same server has a
    // cursor of its own.
    s.destination = std::string(value);
    return true;
}

}  // namespace

ForwardSettings parse_forward_settings(std::string_view text, std::string_view name) {
    ForwardSettings s;
    std::set<std::string> seen;
    // 0 means no destination was seen, as lines count from 1.
    int destination_line = 0;
    std::istringstream in{std::string(text)};
    std::string raw;
    int line_no = 0;
    while (std::getline(in, raw)) {
        ++line_no;
        const std::string line = trim(raw);
        // A # starts a comment only at the front of a line: "batch = 10 # ten" has the value "10 #
        // ten" and is refused.
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            fail_at(name, line_no, "expected \"key = value\"");
        const std::string key = trim(std::string_view(line).substr(0, eq));
        const std::string value = trim(std::string_view(line).substr(eq + 1));
        if (key.empty())
            fail_at(name, line_no, "expected \"key = value\"");
        // Checked before the value is looked at, so a later line can never override an earlier one
        // unnoticed.
        if (!seen.insert(key).second)
            fail_at(name, line_no, "\"" + key + "\" is set twice");
        long long n = 0;
        bool flag = false;
        if (key == "destination") {
            if (!parse_destination(value, s))
                fail_at(name, line_no,
                        "destination must be relp://HOST:PORT, syslog+tls://HOST:PORT or syslog+tcp://HOST:PORT");
            destination_line = line_no;
        } else if (key == "format") {
            if (value == "json")
                s.format = RecordFormat::Json;
            else if (value == "rfc5424")
                s.format = RecordFormat::Rfc5424;
            else
                fail_at(name, line_no, "format must be json or rfc5424");
        } else if (key == "ca_file" || key == "cert_file" || key == "key_file" || key == "peer_name" ||
                   key == "host_id") {
            if (value.empty())
                fail_at(name, line_no, key + " is empty");
            (key == "ca_file"     ? s.ca_file
             : key == "cert_file" ? s.cert_file
             : key == "key_file"  ? s.key_file
             : key == "peer_name" ? s.peer_name
                                  : s.host_id) = value;
        } else if (key == "tls_verify" || key == "allow_plaintext") {
            if (!parse_yes_no(value, flag))
                fail_at(name, line_no, key + " must be yes or no");
            (key == "tls_verify" ? s.tls_verify : s.allow_plaintext) = flag;
        } else if (key == "batch") {
            if (!parse_number(value, 1, 100000, n))
                fail_at(name, line_no, "batch must be a number from 1 to 100000");
            s.batch = static_cast<int>(n);
        } else if (key == "retry_max") {
            if (!parse_number(value, 1, 3600, n))
                fail_at(name, line_no, "retry_max must be 1 to 3600 seconds");
            s.retry_max_seconds = static_cast<int>(n);
        } else if (key == "stall_after") {
            if (!parse_number(value, 1, 86400, n))
                fail_at(name, line_no, "stall_after must be 1 to 86400 seconds");
            s.stall_seconds = static_cast<int>(n);
        } else if (key == "enterprise_id") {
            if (!parse_number(value, 1, 4294967295LL, n))
                fail_at(name, line_no, "enterprise_id must be a number");
            // The number is only a range check; the text goes into the records as written.
            s.enterprise_id = value;
        } else {
            fail_at(name, line_no, "unknown key \"" + key + "\"");
        }
    }
    if (destination_line == 0)
        fail_at(name, line_no + 1, "no destination is set");
    if (s.scheme == Scheme::SyslogTcp && !s.allow_plaintext)
        fail_at(name, destination_line,
                "syslog+tcp sends the events in the clear; set allow_plaintext = yes to permit it");
    if (s.scheme != Scheme::SyslogTcp) {
        // RELP needs ca_file even with tls_verify = no; syslog+tls can do without it then.
        if (s.ca_file.empty() && (s.tls_verify || s.scheme == Scheme::Relp))
            fail_at(name, destination_line, "ca_file is needed to check the server's certificate");
        // True when exactly one of the two is set.
        if (s.cert_file.empty() != s.key_file.empty())
            fail_at(name, destination_line, "cert_file and key_file go together");
    }
    // Filled in after the loop because the destination may stand below other keys, so the host is
    // not known earlier.
    if (s.peer_name.empty())
        s.peer_name = s.host;
    return s;
}

ForwardSettings load_forward_settings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SettingsError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_forward_settings(text.str(), path);
}

ForwardPaths forward_paths(Platform platform, const EnvLookup& env, std::string_view root_prefix) {
    if (platform == Platform::Windows) {
        // root_prefix plays no part on Windows, and the fallback applies when the variable is
        // absent.
        const std::string dir =
            join_path(platform, env("PROGRAMDATA").value_or("C:\\ProgramData"), "OmbrelAuditForward");
        return {join_path(platform, dir, "forwarding.conf"), dir};
    }
    const std::string prefix(root_prefix);
    // Plain joining: the prefix should have no trailing slash, and an empty one gives the system
    // paths.
    return {prefix + "/etc/ombrel-audit/forwarding.conf", prefix + "/var/lib/ombrelaudit-forward"};
}

namespace {
const ForwardPaths& build_paths() {
    // Worked out once, at the first call; later changes to the environment have no effect.
    static const ForwardPaths paths = forward_paths(BUILD_PLATFORM, process_env, sandbox_root());
    return paths;
}
}  // namespace

std::string default_settings_path() { return build_paths().settings; }
std::string default_state_dir() { return build_paths().state_dir; }

}  // namespace ombrel::forward
