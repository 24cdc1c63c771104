/*
 * Feeds settings text to parse_forward_settings and compares the parsed fields, or the start of
 * the error message, with what is expected. The parser gets a label next to the text, and its
 * refusals are expected to begin with that label and a line number. load_forward_settings is tried
 * on a file in a temporary folder. The last test checks where the settings and the state folder
 * lie, with platform, environment and root prefix passed in, so one machine can check Linux and
 * Windows alike.
 */
#include "forward_settings.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "test_support.h"

namespace ombrel::forward {
namespace {

// The comment line and the blank line have to be skipped without disturbing the keys around them.
// peer_name differs from the host in destination, so a parser that filled it from the host would
// be caught.
const char* const GOOD =
    "# central log system\n"
    "destination = relp://logs.example.org:2514\n"
    "format = rfc5424\n"
    "ca_file = /etc/ssl/ca.pem\n"
    "cert_file = /etc/ssl/host.pem\n"
    "key_file = /etc/ssl/host.key\n"
    "\n"
    "peer_name = collector.example.org\n"
    "batch = 250\n"
    "host_id = host-7\n";

TEST(ForwardSettings, ReadsEveryKey) {
    const ForwardSettings s = parse_forward_settings(GOOD, "forwarding.conf");
    EXPECT_EQ(s.scheme, Scheme::Relp);
    EXPECT_EQ(s.host, "logs.example.org");
    EXPECT_EQ(s.port, "2514");
    EXPECT_EQ(s.destination, "relp://logs.example.org:2514");
    EXPECT_EQ(s.format, RecordFormat::Rfc5424);
    EXPECT_EQ(s.ca_file, "/etc/ssl/ca.pem");
    EXPECT_EQ(s.cert_file, "/etc/ssl/host.pem");
    EXPECT_EQ(s.key_file, "/etc/ssl/host.key");
    EXPECT_EQ(s.peer_name, "collector.example.org");
    EXPECT_EQ(s.batch, 250);
    EXPECT_EQ(s.host_id, "host-7");
    // GOOD has no tls_verify line, so this is the default: verification is on unless a file turns
    // it off.
    EXPECT_TRUE(s.tls_verify);
}

TEST(ForwardSettings, DefaultsAndDestinations) {
    struct Case {
        const char* destination;
        Scheme scheme;
        const char* host;
        const char* port;
    };
    for (const Case& c : {Case{"syslog+tls://10.0.0.5:6514", Scheme::SyslogTls, "10.0.0.5", "6514"},
                          Case{"relp://[::1]:2514", Scheme::Relp, "::1", "2514"},
                          Case{"relp://localhost:1", Scheme::Relp, "localhost", "1"}}) {
        const ForwardSettings s =
            parse_forward_settings(std::string("destination = ") + c.destination + "\nca_file = ca.pem\n", "f");
        EXPECT_EQ(s.scheme, c.scheme) << c.destination;
        EXPECT_EQ(s.host, c.host) << c.destination;
        EXPECT_EQ(s.port, c.port) << c.destination;
        EXPECT_EQ(s.peer_name, c.host) << "peer_name defaults to the host";
        EXPECT_EQ(s.format, RecordFormat::Json);
        EXPECT_EQ(s.enterprise_id, "32473");
    }
}

TEST(ForwardSettings, RefusesBadFilesNamingTheLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"destination = relp://h:1\nca_file = c\nnonsense\n", "f line 3: expected \"key = value\""},
        {"destination = relp://h:1\nca_file = c\ncolour = blue\n", "f line 3: unknown key \"colour\""},
        {"destination = ftp://h:1\n", "f line 1: destination must be"},
        {"destination = relp://h\n", "f line 1: destination must be"},
        {"destination = relp://h:70000\n", "f line 1: destination must be"},
        {"destination = relp://h:1\ndestination = relp://g:1\n", "f line 2: \"destination\" is set twice"},
        {"ca_file = c\nformat = xml\ndestination = relp://h:1\n", "f line 2: format must be json or rfc5424"},
        {"destination = relp://h:1\nca_file = c\nbatch = 0\n", "f line 3: batch must be"},
        {"destination = relp://h:1\nca_file = c\nbatch = 12x\n", "f line 3: batch must be"},
        {"destination = relp://h:1\nca_file = c\ntls_verify = maybe\n", "f line 3: tls_verify must be yes or no"},
        {"destination = relp://h:1\nca_file =\n", "f line 2: ca_file is empty"},
        {"# nothing\nformat = json\n", "f line 3: no destination is set"},
        {"format = json\ndestination = syslog+tcp://h:514\n", "f line 2: syslog+tcp sends the events in the clear"},
        {"destination = relp://h:1\n", "f line 1: ca_file is needed"},
        {"destination = relp://h:1\nca_file = c\ncert_file = x\n", "f line 1: cert_file and key_file go together"},
    };
    for (const Case& c : cases) {
        try {
            parse_forward_settings(c.text, "f");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const SettingsError& e) {
            // rfind with position 0 can match at the start alone, so 0 means the message begins
            // with the expected text and its tail is free to change. An exception of another type
            // is not caught here and fails the test.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what() << " for " << c.text;
        }
    }
}

TEST(ForwardSettings, PlaintextAndUncheckedTlsOnlyWhenAsked) {
    const ForwardSettings plain =
        parse_forward_settings("destination = syslog+tcp://h:514\nallow_plaintext = yes\n", "f");
    EXPECT_EQ(plain.scheme, Scheme::SyslogTcp);
    EXPECT_TRUE(plain.allow_plaintext);
    // No ca_file is given: syslog+tls without verification does without one, unlike relp below.
    const ForwardSettings unchecked = parse_forward_settings("destination = syslog+tls://h:1\ntls_verify = no\n", "f");
    EXPECT_FALSE(unchecked.tls_verify);
    // RELP checks the certificate's chain even without the name check.
    EXPECT_THROW(parse_forward_settings("destination = relp://h:1\ntls_verify = no\n", "f"), SettingsError);
    EXPECT_FALSE(parse_forward_settings("destination = relp://h:1\ntls_verify = no\nca_file = c\n", "f").tls_verify);
}

TEST(ForwardSettings, MissingFileIsAnError) {
    test::TempDir dir;
    EXPECT_THROW(load_forward_settings(dir.str("absent.conf")), SettingsError);
    test::write_file(dir.path() / "f.conf", "destination = relp://h:9\nca_file = c\n");
    EXPECT_EQ(load_forward_settings(dir.str("f.conf")).port, "9");
}

TEST(ForwardSettings, ItsPlacesOnEachPlatform) {
    struct Case {
        Platform platform;
        std::optional<std::string> program_data;
        std::string root_prefix;
        ForwardPaths expected;
    };
    const std::vector<Case> cases = {
        {Platform::Linux, std::nullopt, "", {"/etc/ombrel-audit/forwarding.conf", "/var/lib/ombrelaudit-forward"}},
        {Platform::Linux,
         "D:\\Data",
         "/sb",
         {"/sb/etc/ombrel-audit/forwarding.conf", "/sb/var/lib/ombrelaudit-forward"}},
        {Platform::Windows,
         std::nullopt,
         "/sb",
         {"C:\\ProgramData\\OmbrelAuditForward\\forwarding.conf", "C:\\ProgramData\\OmbrelAuditForward"}},
        {Platform::Windows,
         "D:\\Data\\",
         "",
         {"D:\\Data\\OmbrelAuditForward\\forwarding.conf", "D:\\Data\\OmbrelAuditForward"}},
    };
    for (const Case& c : cases) {
        // Answers for PROGRAMDATA alone, so the environment of the machine running the test cannot
        // change the result.
        const auto env = [&c](const char* name) -> std::optional<std::string> {
            return std::string(name) == "PROGRAMDATA" ? c.program_data : std::nullopt;
        };
        const ForwardPaths paths = forward_paths(c.platform, env, c.root_prefix);
        EXPECT_EQ(paths.settings, c.expected.settings);
        EXPECT_EQ(paths.state_dir, c.expected.state_dir);
    }
    // This build's places are the ones of its platform, outside the data root the auditors may change.
    EXPECT_EQ(default_settings_path(), forward_paths(BUILD_PLATFORM, process_env, sandbox_root()).settings);
    const std::string inside_data_root = join_path(BUILD_PLATFORM, DATA_DIR, "");
    EXPECT_NE(default_state_dir().rfind(inside_data_root, 0), 0u) << default_state_dir();
    EXPECT_NE(default_settings_path().rfind(inside_data_root, 0), 0u) << default_settings_path();
}

}  // namespace
}  // namespace ombrel::forward
