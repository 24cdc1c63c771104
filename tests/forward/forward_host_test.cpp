// Who the host is to the receiver, and which transports this build has.
#include <gtest/gtest.h>

#include "host_identity.h"
#include "ombrel_config.h"
#include "test_support.h"
#include "transport.h"

namespace ombrel::forward {
namespace {

TEST(ForwardHost, MachineIdIsTheFilesFirstLineTrimmed) {
    test::TempDir dir;
    struct Case {
        std::string content;
        std::string expected;
    };
    // The second case takes "  f00d \r" as the first line, and trimming both ends, carriage return
    // included, leaves "f00d". An empty file gives an empty id.
    for (const Case& c : {Case{"0123abcd\n", "0123abcd"}, Case{"  f00d \r\nsecond line\n", "f00d"}, Case{"", ""}}) {
        test::write_file(dir.path() / "machine-id", c.content);
        EXPECT_EQ(read_machine_id(dir.str("machine-id")), c.expected) << c.content;
    }
    // A file that does not exist reads like an empty one, with no exception.
    EXPECT_EQ(read_machine_id(dir.str("absent")), "");
}

TEST(ForwardHost, TheHostHasANameAndOnWindowsTheSystemsMachineId) {
    EXPECT_FALSE(local_host_name().empty());
    if (BUILD_PLATFORM == Platform::Windows) {
        // The registry's MachineGuid: a GUID in its text form, the same at every read.
        const std::string id = machine_id();
        // The text form has 32 hex digits in groups of 8-4-4-4-12 with four hyphens, so 36
        // characters and the first hyphen at index 8. The assertion stops the test before a
        // shorter text is indexed.
        ASSERT_EQ(id.size(), 36u) << id;
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id, machine_id());
    }
}

TEST(ForwardTransports, EveryDestinationHasATransportOnLinuxAndAClearRefusalOnWindows) {
    for (const char* destination : {"relp://127.0.0.1:1", "syslog+tls://127.0.0.1:1"}) {
        // The settings come from the parser and not from a hand-filled struct, so the scheme is
        // the one a configured destination would give. The test builds the transport but sends
        // nothing through it.
        const ForwardSettings settings =
            parse_forward_settings(std::string("destination = ") + destination + "\nca_file = ca.pem\n", "f");
        const auto reason = transport_unavailable(settings.scheme);
        if (BUILD_PLATFORM == Platform::Windows) {
            ASSERT_TRUE(reason.has_value()) << destination;
            EXPECT_NE(reason->find("is not available in this build of ombrel_forward"), std::string::npos) << *reason;
            try {
                // The next line is reached when no exception came, and then fails the test. The
                // exception must carry the same text as transport_unavailable, so both ways of
                // asking give one reason.
                make_transport(settings);
                ADD_FAILURE() << "a transport for " << destination;
            } catch (const TransportError& e) {
                EXPECT_EQ(std::string(e.what()), *reason);
            }
        } else {
            EXPECT_EQ(reason, std::nullopt) << destination;
            EXPECT_NE(make_transport(settings), nullptr) << destination;
        }
    }
}

}  // namespace
}  // namespace ombrel::forward
