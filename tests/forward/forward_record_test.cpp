/*
 * Checks the text that stored events, checkpoints and ledger entries become, as JSON and as RFC
 * 5424 syslog lines. The events come from small builders with fixed times, and the host from
 * test_host, whose fixed zone gives the same UTC times on any machine. JSON is parsed back and
 * compared field by field, while syslog headers are compared as exact text. In the Json format the
 * object follows a syslog header, so those tests first cut the record after the "] " that closes
 * the structured data; build_json_record alone returns the bare object.
 */
#include "forward_record.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ombrel::forward {
namespace {

using namespace std::chrono;

// A zone one hour east of UTC, whatever the test machine's zone is.
RecordHost test_host() {
    RecordHost h;
    h.name = "auditbox";
    h.id = "0123abcd";
    h.local_to_utc = [](std::string_view local) -> std::optional<TimePoint> {
        // Asked just whether the text is a time; its result is dropped because it depends on the
        // machine's zone. The sscanf below relies on this check, since the six ints start without
        // a value.
        if (!system_local_to_utc(local))
            return std::nullopt;
        int y, mo, d, hh, mm, ss;
        std::sscanf(std::string(local).c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &hh, &mm, &ss);
        // One hour is taken off as a duration, so midnight needs no special case: 2026-03-14
        // 00:30:00 becomes 2026-03-13 23:30:00 UTC.
        return sys_days{year{y} / mo / d} + hours{hh - 1} + minutes{mm} + seconds{ss};
    };
    return h;
}

StoredEvent stored(std::int64_t seq, std::string event_id, std::string timestamp, std::string category,
                   std::string details) {
    StoredEvent e;
    // Kept different from seq so that a record using the wrong one is noticed: seq 42 has id 142,
    // and the tests expect 42.
    e.id = seq + 100;
    e.seq = seq;
    e.record.event_id = std::move(event_id);
    e.record.timestamp = std::move(timestamp);
    e.record.source = "LinuxAudit";
    e.record.category = std::move(category);
    e.record.details = std::move(details);
    return e;
}

// A successful logon at 09:26:53 local time, which test_host turns into 08:26:53 UTC.
StoredEvent logon(std::int64_t seq, std::string details) {
    return stored(seq, "4624", "2026-03-14 09:26:53", "Logon Success", std::move(details));
}

TEST(ForwardRecord, JsonCarriesEcsNamesAndTheKey) {
    StoredEvent e = logon(42, "User: alice | Exe: /usr/sbin/sshd");
    e.leaf = "ab12";
    const auto j = nlohmann::json::parse(build_json_record(e, test_host()));
    EXPECT_EQ(j["@timestamp"], "2026-03-14T08:26:53Z");
    // The local time keeps its clock reading and gains the offset, here 09:26:53 less 08:26:53, so
    // +01:00.
    EXPECT_EQ(j["event"]["created"], "2026-03-14T09:26:53+01:00");
    EXPECT_EQ(j["event"]["code"], "4624");
    EXPECT_EQ(j["event"]["category"], nlohmann::json::array({"authentication", "session"}));
    EXPECT_EQ(j["event"]["type"], nlohmann::json::array({"start"}));
    EXPECT_EQ(j["event"]["outcome"], "success");
    EXPECT_EQ(j["event"]["provider"], "LinuxAudit");
    EXPECT_EQ(j["host"]["name"], "auditbox");
    EXPECT_EQ(j["host"]["id"], "0123abcd");
    EXPECT_EQ(j["user"]["name"], "alice");
    EXPECT_EQ(j["message"], "User: alice | Exe: /usr/sbin/sshd");
    EXPECT_EQ(j["ombrel"]["seq"], 42);
    EXPECT_EQ(j["ombrel"]["leaf"], "ab12");
    EXPECT_EQ(j["ombrel"]["category"], "Logon Success");
    EXPECT_EQ(j["ombrel"]["local_time"], "2026-03-14 09:26:53");
}

TEST(ForwardRecord, OutcomeUserAndClassByEvent) {
    struct Case {
        const char* event_id;
        const char* details;
        // No value means that the key must be missing from the record, not that it is null or
        // empty.
        std::optional<std::string> outcome;
        std::optional<std::string> user;
        std::vector<std::string> category;
    };
    // The rows cover the choices one by one. The user is found wherever it stands in the details,
    // and "User: root" wins over TargetUserName. "N/A" and "Unknown" count as no user. An event
    // such as 4720 is a success without any outcome text, while 307 and 9999 get neither outcome
    // nor category.
    const std::vector<Case> cases = {
        {"4625", "User: bob | Exe: /bin/login | Outcome: Failure", "failure", "bob", {"authentication"}},
        {"4663", "Outcome: Failure | User: carol | Object: /etc/shadow | Access: 0x1", "failure", "carol", {"file"}},
        {"4720", "User: root | TargetUserName: dave", "success", "root", {"iam"}},
        {"307", "Doc: Job 4 | User: N/A | Printer: lp | Action: Printed", std::nullopt, std::nullopt, {}},
        {"2003", "Device: USB Mass Storage | InstanceID: 1-1 | Raw: x", std::nullopt, std::nullopt, {"driver"}},
        {"9999", "Something odd", std::nullopt, std::nullopt, {}},
        {"0", "User: Unknown | Exe: x", std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const StoredEvent e = stored(7, c.event_id, "2026-03-14 09:26:53", "Cat", c.details);
        const auto j = nlohmann::json::parse(build_json_record(e, test_host()));
        EXPECT_EQ(j["event"]["code"], c.event_id);
        EXPECT_EQ(j["message"], c.details) << "an unmapped id keeps its text";
        // Absence is tested with contains because j is const, and operator[] on a const object
        // must not be used with a missing key.
        if (c.outcome)
            EXPECT_EQ(j["event"]["outcome"], *c.outcome) << c.event_id;
        else
            EXPECT_FALSE(j["event"].contains("outcome")) << c.event_id;
        if (c.user)
            EXPECT_EQ(j["user"]["name"], *c.user) << c.event_id;
        else
            EXPECT_FALSE(j.contains("user")) << c.event_id;
        if (c.category.empty())
            EXPECT_FALSE(j["event"].contains("category")) << c.event_id;
        else
            EXPECT_EQ(j["event"]["category"], nlohmann::json(c.category)) << c.event_id;
    }
}

TEST(ForwardRecord, BadTextStillMakesARecord) {
    // The byte ff can't occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD below. The
    // time can't be converted, so @timestamp is left out while the text itself survives in
    // local_time.
    const StoredEvent e = stored(3, "4624", "not a time", "c", std::string("bad \xff byte \"q\"\n"));
    const std::string text = build_json_record(e, test_host());
    const auto j = nlohmann::json::parse(text);
    EXPECT_FALSE(j.contains("@timestamp"));
    EXPECT_EQ(j["ombrel"]["local_time"], "not a time");
    EXPECT_EQ(j["message"], "bad \xEF\xBF\xBD byte \"q\"\n");
    // The message does hold a newline, but JSON writes it as an escape, so the raw text has none.
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line per record";
}

TEST(ForwardRecord, Rfc5424HeaderAndStructuredData) {
    StoredEvent e = logon(42, "User: alice | Exe: /usr/sbin/sshd");
    // The bracket and the quotes test the escaping: inside structured data values, a quote, a
    // backslash and a closing bracket need a backslash before them, so "ab]12" is written as
    // "ab\]12".
    e.leaf = "ab]12";
    e.record.category = "Logon \"Success\"";
    // The number in front is facility times 8 plus severity: 85 is 10 * 8 + 5, a notice. The
    // failed logon below gets 84, a warning, and the checkpoint further down 86, informational.
    EXPECT_EQ(build_rfc5424_record(e, test_host()),
              "<85>1 2026-03-14T08:26:53Z auditbox ombrel-audit - 4624 [ombrel@32473 seq=\"42\" leaf=\"ab\\]12\""
              " event_id=\"4624\" category=\"Logon \\\"Success\\\"\" host_id=\"0123abcd\"] "
              "User: alice | Exe: /usr/sbin/sshd");
    RecordHost h = test_host();
    h.enterprise_id = "99999";
    // Header fields are separated by spaces, so a space in the name would shift the fields after
    // it; the record carries "badhostname".
    h.name = "bad host name";
    StoredEvent f = logon(5, "User: bob | Exe: x | Outcome: Failure");
    f.record.event_id = "4625";
    const std::string r = build_rfc5424_record(f, h);
    // This event has no leaf, so that parameter is left out and event_id follows seq directly.
    EXPECT_EQ(r.rfind("<84>1 2026-03-14T08:26:53Z badhostname ombrel-audit - 4625 [ombrel@99999 seq=\"5\" event_id", 0),
              0u)
        << r;
}

TEST(ForwardRecord, JsonTravelsAsTheSyslogMessage) {
    const StoredEvent e = logon(9, "User: alice");
    const std::string r = build_record(e, test_host(), RecordFormat::Json);
    const auto brace = r.find("] {");
    ASSERT_NE(brace, std::string::npos) << r;
    // Skipping two characters passes the bracket and the space and lands on the opening brace.
    EXPECT_EQ(nlohmann::json::parse(r.substr(brace + 2))["ombrel"]["seq"], 9);
    EXPECT_EQ(build_record(e, test_host(), RecordFormat::Rfc5424), build_rfc5424_record(e, test_host()));
    EXPECT_EQ(build_record(e, test_host(), RecordFormat::Json), build_record(e, test_host(), RecordFormat::Json))
        << "the same event always gives the same record";
}

TEST(ForwardRecord, CheckpointsCarryTheirLine) {
    const std::string line = "checkpoint 3 events=120 head=ab sig=cd";
    const std::string r = build_checkpoint_record(3, line, test_host(), RecordFormat::Json);
    // A checkpoint is built without an event time, so the header has "-" in the place of the
    // timestamp.
    EXPECT_EQ(
        r.rfind("<86>1 - auditbox ombrel-audit - checkpoint [ombrel@32473 checkpoint=\"3\" host_id=\"0123abcd\"] ", 0),
        0u)
        << r;
    const auto j = nlohmann::json::parse(r.substr(r.find("] ") + 2));
    EXPECT_EQ(j["event"]["kind"], "state");
    EXPECT_EQ(j["ombrel"]["checkpoint"], 3);
    EXPECT_EQ(j["message"], line);
    // The cut position was found in the JSON record; it fits here because both formats put the
    // same header before the message.
    EXPECT_EQ(build_checkpoint_record(3, line, test_host(), RecordFormat::Rfc5424).substr(r.find("] ") + 2), line);
}

TEST(ForwardRecord, LedgerEntriesCarryTheirGap) {
    LedgerEntry e;
    e.kind = "Audit records lost by the kernel";
    e.source = "kernel";
    e.start = "2026-03-14 09:26:53";
    e.end = "2026-03-14 09:30:00";
    e.count = 12;
    e.detail = "lost counter 5 -> 17";
    const std::string r = build_ledger_record(8, e, test_host(), RecordFormat::Rfc5424);
    // The header takes the start of the gap in UTC, while start and end in the structured data
    // stay in local time as stored.
    EXPECT_EQ(r,
              "<84>1 2026-03-14T08:26:53Z auditbox ombrel-audit - ledger [ombrel@32473 ledger=\"8\" kind=\"Audit "
              "records lost by the kernel\" source=\"kernel\" start=\"2026-03-14 09:26:53\" end=\"2026-03-14 "
              "09:30:00\" count=\"12\" host_id=\"0123abcd\"] lost counter 5 -> 17");
    const std::string js = build_ledger_record(8, e, test_host(), RecordFormat::Json);
    const auto j = nlohmann::json::parse(js.substr(js.find("] ") + 2));
    EXPECT_EQ(j["event"]["code"], "ledger");
    EXPECT_EQ(j["event"]["action"], "Audit records lost by the kernel");
    EXPECT_EQ(j["ombrel"]["ledger"]["id"], 8);
    EXPECT_EQ(j["ombrel"]["ledger"]["count"], 12);
    EXPECT_EQ(j["ombrel"]["ledger"]["end"], "2026-03-14 09:30:00");
}

TEST(ForwardRecord, OffsetsOfTheTimeTexts) {
    // The offset comes from comparing the local text with this moment, not from the machine's
    // zone: 00:15 on the next day is two hours after 22:15, and 17:45 is four and a half hours
    // before it.
    const TimePoint t = sys_days{year{2026} / 7 / 1} + hours{22} + minutes{15};
    EXPECT_EQ(utc_text(t), "2026-07-01T22:15:00Z");
    EXPECT_EQ(local_text_with_offset("2026-07-02 00:15:00", t), "2026-07-02T00:15:00+02:00");
    EXPECT_EQ(local_text_with_offset("2026-07-01 17:45:00", t), "2026-07-01T17:45:00-04:30");
}

}  // namespace
}  // namespace ombrel::forward
