// The Windows event reader and the channel passes, against the corpus of
// rendered event XML in tests/data/windows, a scripted Event Log and a real
// SQLite file. Built and run on Linux and, cross-compiled, under Wine.
#include "windows_ingestor.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

#include "coverage_ledger.h"
#include "logging.h"
#include "ombrel_db.h"
#include "service_steps.h"
#include "time_format.h"
#include "vault.h"
#include "windows_event_log_fake.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using test::FakeEvent;
using test::FakeEventLog;

fs::path corpus_dir() { return fs::path(OMBREL_WINDOWS_CORPUS_DIR); }

std::string slurp(const fs::path& path) {
    // Binary mode keeps the line ends as they are on both systems. A file that cannot be opened
    // gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The zone belongs to the whole process, and the C library takes up a changed TZ when tzset is
// called.
void set_time_zone(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz);
    _tzset();
#else
    setenv("TZ", tz, 1);
    tzset();
#endif
}

// A fresh folder, removed at the end (portable, unlike the POSIX helpers).
class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run at the same time out of each
        // other's folders.
        path_ = fs::temp_directory_path() / ("ombrel-win-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        // With an error code the removal does not throw, which a destructor must not do; a folder
        // that cannot be removed is left behind.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A fixed zone for every test: UTC unless the test picks another.
class WindowsXmlTest : public ::testing::Test {
protected:
    // Set before and after each test, because a zone picked by one test would otherwise shift the
    // local times that the next one expects.
    void SetUp() override { set_time_zone("UTC0"); }
    void TearDown() override { set_time_zone("UTC0"); }
    FixedClock clock_{std::chrono::system_clock::from_time_t(1767225600)};  // 2026-01-01 00:00:00 UTC
};

std::map<std::string, std::string> read_expected(const fs::path& path) {
    std::map<std::string, std::string> fields;
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first ": ", so the value may hold more of them: "details: User: al" gives
        // the key details and the value "User: al". Lines without the separator are skipped.
        const auto colon = line.find(": ");
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

TEST_F(WindowsXmlTest, EveryCorpusEventGivesItsWholeRecord) {
    int checked = 0;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus_dir()))
        if (entry.path().extension() == ".expected")
            files.push_back(entry.path());
    // A directory iterator gives no fixed order; sorting makes the failures come out in the same
    // order on each run.
    std::sort(files.begin(), files.end());
    for (const auto& expected_path : files) {
        SCOPED_TRACE(expected_path.filename().string());
        fs::path xml_path = expected_path;
        xml_path.replace_extension(".xml");
        // Not const, because operator[] below inserts an empty string for a field the file does
        // not name. A missing line therefore demands an empty value instead of being ignored.
        auto expected = read_expected(expected_path);
        const auto record = parse_event_xml(slurp(xml_path), clock_);
        ASSERT_TRUE(record.has_value());
        EventRecord want;
        want.event_id = expected["event_id"];
        want.timestamp = expected["timestamp"];
        want.timestamp_iso = expected["timestamp_iso"];
        want.source = expected["source"];
        want.category = expected["category"];
        want.details = expected["details"];
        // The parser leaves the hash empty, and the channel passes store it that way.
        want.hash = std::string();
        EXPECT_EQ(*record, want);
        ++checked;
    }
    // The corpus covers every summary layout; losing files would hide that.
    EXPECT_GE(checked, 30);
}

// An unusable event must come back as an empty result and not as an exception; the channel pass
// relies on this to skip it and go on with the rest of the batch.
TEST_F(WindowsXmlTest, UnusableEventsGiveNoRecord) {
    for (const char* name : {"broken_not_xml.txt", "broken_no_system.xml", "broken_empty_event_id.xml",
                             "broken_no_event_id.xml", "broken_two_roots.xml", "broken_truncated.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_event_xml(slurp(corpus_dir() / name), clock_).has_value());
    }
    EXPECT_FALSE(parse_event_xml("", clock_).has_value());
}

std::string event_xml(const std::string& event_id, const std::string& keywords, const std::string& body = "",
                      const std::string& time = "2025-03-14T09:26:53.5894321Z") {
    // "-" leaves the Keywords element out, while an empty string gives an element without text, so
    // both cases can be tested. The arguments are pasted in as they are, without escaping.
    std::string keywords_xml = keywords == "-" ? "" : "<Keywords>" + keywords + "</Keywords>";
    return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
           "<Provider Name='P'/><EventID>" +
           event_id + "</EventID>" + keywords_xml + "<TimeCreated SystemTime='" + time + "'/></System>" + body +
           "</Event>";
}

std::string outcome_piece(const EventRecord& r) {
    const std::string& d = *r.details;
    // The outcome is normally the last entry, so the text after the last " | " is taken: "User: u
    // | Outcome: Success" gives "Outcome: Success". The details must hold at least one separator.
    return d.substr(d.rfind(" | ") + 3);
}

TEST_F(WindowsXmlTest, OutcomeComesFromTheAuditFailureKeyword) {
    struct Case {
        const char* id;
        const char* keywords;
        const char* outcome;
    };
    // The audit failure keyword is bit 52, 0x0010000000000000. 0x8010000000000000 has it set;
    // 0x8020000000000000 has bit 53 instead. The 17-digit value still has bit 52 in its low 64
    // bits. A value that is no hex number counts as no failure, and for 4624 and 4625 the id
    // overrules the keywords.
    const Case cases[] = {
        {"4624", "0x8010000000000000", "Success"},  // always a success
        {"4625", "0x8020000000000000", "Failure"},  // always a failure
        {"4663", "0x8010000000000000", "Failure"},
        {"4663", "0x8020000000000000", "Success"},
        {"4663", "0x0010000000000000", "Failure"},
        {"4663", "8010000000000000", "Failure"},      // without the prefix
        {"4663", " 0X8010000000000000 ", "Failure"},  // blanks and upper case
        {"4663", "0x10_0000_0000_0000", "Failure"},   // digit groups
        {"4663", "0x10010000000000000", "Failure"},   // wider than 64 bits
        {"4663", "0xnothex", "Success"},
        {"4663", "", "Success"},
        {"4663", "-", "Success"},  // no Keywords element
    };
    for (const auto& c : cases) {
        // Names the id and keywords in a failure message, since most cases share the id 4663.
        SCOPED_TRACE(std::string(c.id) + " " + c.keywords);
        const auto r = parse_event_xml(event_xml(c.id, c.keywords), clock_);
        ASSERT_TRUE(r);
        EXPECT_EQ(outcome_piece(*r), std::string("Outcome: ") + c.outcome);
    }
}

TEST_F(WindowsXmlTest, FailureSuffixRule) {
    // Not 4625, failure, summary without "Outcome": the suffix comes first.
    auto r = parse_event_xml(
        event_xml("4647", "0x8010000000000000", "<EventData><Data Name='TargetUserName'>al</Data></EventData>"),
        clock_);
    ASSERT_TRUE(r);
    // The 42 characters reach exactly to the end of "ProviderName", which pins the order: summary,
    // suffix, then the list of entries.
    EXPECT_EQ(r->details->substr(0, 42), "User: al | Outcome: Failure | ProviderName");
    // 4625 never takes it; 4663 already names its outcome.
    for (const char* id : {"4625", "4663"}) {
        r = parse_event_xml(event_xml(id, "0x8010000000000000"), clock_);
        ASSERT_TRUE(r);
        // The suffix would stand directly before ProviderName, so this text must be missing. The
        // outcome entry at the end of the list is there regardless, as the next check shows.
        EXPECT_EQ(r->details->find("Outcome: Failure | ProviderName"), std::string::npos) << id;
        EXPECT_EQ(outcome_piece(*r), "Outcome: Failure") << id;
    }
}

// The number in ParamN is the element's place among the Data elements. Here first is 1, Named is 2
// and uses up its number, Binary does not count, third is 3 because an empty Name is no name, and
// the empty element is 4.
TEST_F(WindowsXmlTest, DataNumberedByPositionAmongAllData) {
    const auto r =
        parse_event_xml(event_xml("9999", "0x0",
                                  "<EventData><Data>first</Data><Data Name='Named'> kept  </Data><Binary>00</Binary>"
                                  "<Data Name=''>third</Data><Data/></EventData>"),
                        clock_);
    ASSERT_TRUE(r);
    // 9999 has no category and no summary layout, so the summary falls back to name=value pairs.
    // Blanks inside a Data value are kept, unlike those in UserData.
    EXPECT_EQ(*r->category, "Unknown");
    EXPECT_EQ(*r->details,
              "Param1=first, Named= kept  , Param3=third, Param4= | ProviderName: P | ProviderGuid:  | EventID: 9999"
              " | Keywords: 0x0 | TimeCreated: 2025-03-14T09:26:53.5894321Z | Param1: first | Named:  kept   | "
              "Param3: third | Param4:  | Outcome: Success");
}

// The entries behave like a map that keeps insertion order. A Data named EventID overwrites the
// value between ProviderGuid and Keywords, and one named Outcome fixes the place of that entry,
// ahead of TargetUserName, while its value still comes from the keywords.
TEST_F(WindowsXmlTest, DataEntriesReplaceInPlaceAndOutcomeTakesTheOutcome) {
    const auto r = parse_event_xml(event_xml("4624", "0x0",
                                             "<EventData><Data Name='EventID'>x</Data><Data Name='Outcome'>odd</Data>"
                                             "<Data Name='TargetUserName'>u</Data></EventData>"),
                                   clock_);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->details,
              "User: u | IP: N/A | ProviderName: P | ProviderGuid:  | EventID: x | Keywords: 0x0 | TimeCreated: "
              "2025-03-14T09:26:53.5894321Z | Outcome: Success | TargetUserName: u");
    // The record's own id is taken from the System element, so the Data named EventID changes the
    // details alone.
    EXPECT_EQ(*r->event_id, "4624");
}

// Elements count when they have text of their own. B is empty and C holds nothing but a child, so
// neither appears; E has blanks, which trim to an empty value but still make an entry; the CDATA
// text of F is taken literally.
TEST_F(WindowsXmlTest, UserDataAtAnyDepthWithTrimmedText) {
    const auto r =
        parse_event_xml(event_xml("1102", "0x0",
                                  "<UserData><Outer xmlns='urn:x'><A>  one </A><B attr='only'/><C><D>two</D></C>"
                                  "<E>   </E><F><![CDATA[<three>]]></F></Outer></UserData>"),
                        clock_);
    ASSERT_TRUE(r);
    // The summary ends at the first " | ", so this compares the summary without the entries that
    // follow it.
    EXPECT_EQ(r->details->substr(0, r->details->find(" | ")), "A=one, D=two, E=, F=<three>");
}

// The prefix e: stands on the tags from Event down to Data. If any of those names were compared
// with the prefix still on, the id or the user would be missing.
TEST_F(WindowsXmlTest, NamespacesAreStrippedFromPrefixedTags) {
    const std::string xml =
        "<e:Event xmlns:e='http://schemas.microsoft.com/win/2004/08/events/event'><e:System>"
        "<e:Provider Name='P'/><e:EventID>4800</e:EventID><e:TimeCreated SystemTime='2025-01-02T03:04:05Z'/>"
        "</e:System><e:EventData><e:Data Name='TargetUserName'>zoe</e:Data></e:EventData></e:Event>";
    const auto r = parse_event_xml(xml, clock_);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->details->substr(0, 9), "User: zoe");
}

TEST_F(WindowsXmlTest, SourceCategoryAndIdRules) {
    // The leading zero separates the two uses of the id: the category reads 04624 as the number
    // 4624, whereas the choice of summary layout compares the text and finds none.
    auto r = parse_event_xml("<Event><System><EventID>04624</EventID></System></Event>", clock_);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->source, "Unknown");                             // no Provider element
    EXPECT_EQ(*r->category, "Logon Success");                     // the id read as a number
    EXPECT_EQ(*r->details, "EventID: 04624 | Outcome: Success");  // layouts compare text: fallback, no data
    // Without a TimeCreated element the raw time is empty, yet the event still gives a record.
    EXPECT_EQ(*r->timestamp_iso, "");

    // Blanks around the id are trimmed, but the trailing x stays, so the id is not a number and
    // gets no category.
    r = parse_event_xml("<Event><System><Provider Guid='{g}'/><EventID> 4625x </EventID></System></Event>", clock_);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->source, "");  // a Provider without Name
    EXPECT_EQ(*r->event_id, "4625x");
    EXPECT_EQ(*r->category, "Unknown");
}

TEST_F(WindowsXmlTest, TimestampIsTheLocalTimeOfTheUtcTime) {
    // POSIX zone strings count westward, so the minus sign means east of Greenwich. The half hour
    // shows up any code that shifts by whole hours.
    set_time_zone("XST-05:30");  // local time is UTC + 5:30
    struct Case {
        const char* system_time;
        const char* local;
    };
    // An offset in the text is applied first: 20:00:00+02:00 is 18:00 UTC, and 5:30 more gives
    // 23:30. Fractions are cut and not rounded, so 20:00:00.999999999Z stays at 01:30:00 of the
    // next day. The last case crosses a leap day.
    const Case cases[] = {
        {"2025-03-14T09:26:53.5894321Z", "2025-03-14 14:56:53"},  // seven fraction digits
        {"2025-03-14T20:00:00Z", "2025-03-15 01:30:00"},
        {"2025-03-14T20:00:00.999999999Z", "2025-03-15 01:30:00"},
        {"2025-03-14T20:00:00+02:00", "2025-03-14 23:30:00"},
        {"2024-02-29T23:59:59.1Z", "2024-03-01 05:29:59"},
    };
    for (const auto& c : cases) {
        const auto r = parse_event_xml(event_xml("4624", "0x0", "", c.system_time), clock_);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r->timestamp, c.local) << c.system_time;
        // The raw text is kept unchanged beside the local time; the bookmark and the next query
        // use this form, with its full fraction.
        EXPECT_EQ(*r->timestamp_iso, c.system_time);
    }
}

TEST_F(WindowsXmlTest, UnreadableTimeGivesTheCurrentLocalTime) {
    // Besides plain garbage, these are a day and an hour that do not exist, a dot without digits
    // and a doubled Z. The years 9999 and 1000 are well formed but count as unreadable as well.
    for (const char* bad : {"", "yesterday", "2025-02-30T10:00:00Z", "2025-03-14T25:00:00Z", "2025-03-14T10:00:00.Z",
                            "2025-03-14T10:00:00ZZ", "9999-03-14T10:00:00Z", "1000-01-01T00:00:00Z"}) {
        const auto r = parse_event_xml(event_xml("4624", "0x0", "", bad), clock_);
        ASSERT_TRUE(r) << bad;
        // The time of the fixture's fixed clock, which shows that the fallback comes from the
        // clock passed in and not from the system.
        EXPECT_EQ(*r->timestamp, "2026-01-01 00:00:00") << bad;
        // The unreadable text itself is still recorded.
        EXPECT_EQ(*r->timestamp_iso, bad);
    }
}

// These two forms are what run_query of the scripted log can read; a change to the text built here
// needs the same change there.
TEST(WindowsEventQuery, QueryTexts) {
    EXPECT_EQ(build_event_query({4624, 4625}, std::nullopt), "*[System[(EventID=4624 or EventID=4625)]]");
    EXPECT_EQ(build_event_query({307}, std::string("2025-03-14T09:26:53.5894321Z")),
              "*[System[(EventID=307) and TimeCreated[@SystemTime>'2025-03-14T09:26:53.5894321Z']]]");
    // A quote in the time would end the quoted value and turn the rest into part of the query, so
    // the text is refused before it is put in.
    EXPECT_THROW(build_event_query({307}, std::string("x'] or [1")), EventLogError);
}

// ---- channel passes over the scripted log and a real store ----

std::string timed_event(int id, const std::string& time, const std::string& user) {
    // The keyword value has the audit success bit set and the failure bit clear. The user ends up
    // at the start of the details, where stored_users finds it again.
    return event_xml(std::to_string(id), "0x8020000000000000",
                     "<EventData><Data Name='TargetUserName'>" + user + "</Data></EventData>", time);
}

// A 1102 as the Security log writes it, cleared by the account of that SID and name.
std::string security_cleared(const std::string& time, const std::string& sid, const std::string& name) {
    // The parser turns these elements into entries of the details, and cleared_by reads the
    // account back from that text.
    return event_xml("1102", "0x4020000000000000",
                     "<UserData><LogFileCleared xmlns='http://manifests.microsoft.com/win/2004/08/windows/eventlog'>"
                     "<SubjectUserSid>" +
                         sid + "</SubjectUserSid><SubjectUserName>" + name +
                         "</SubjectUserName><SubjectDomainName>WORKGROUP</SubjectDomainName>"
                         "<SubjectLogonId>0x3e7</SubjectLogonId></LogFileCleared></UserData>",
                     time);
}

// The collector as the local system account of a computer named HOST.
ProcessAccount collector_account() { return {"S-1-5-18", {"SYSTEM", "HOST$"}}; }

std::string time_of(int n) {
    char buf[40];
    // The time is n seconds after 10:00:00 UTC: 33 gives 10:00:33 and 300 gives 10:05:00. The
    // fixed width makes text order equal time order; n must stay below 3600, or the minutes leave
    // their range.
    std::snprintf(buf, sizeof buf, "2025-03-14T10:%02d:%02d.0000000Z", n / 60, n % 60);
    return buf;
}

// Joins a scripted Event Log, a real SQLite store and a log file in one scratch folder. The tests
// script events, run a pass and then look at the stored rows, the bookmark, the ledger and the
// logged text.
class WindowsPassTest : public WindowsXmlTest {
protected:
    void SetUp() override {
        WindowsXmlTest::SetUp();
        db_ = (dir_.path() / "audit.db").string();
        init_db(db_);
        ASSERT_TRUE(configure_logging(dir_.path().string(), "svc.log"));
        log_ = std::make_shared<FakeEventLog>();
        // The ingestor gets a copy of the fixed clock, so its current time is 2026-01-01 00:00:00,
        // months after the scripted events, and a time taken from the clock cannot be mistaken for
        // one taken from an event.
        ingestor_ = std::make_unique<WindowsEventIngestor>(db_, log_, std::make_shared<FixedClock>(clock_),
                                                           collector_account());
    }
    void TearDown() override {
        // The log file lies in dir_, so logging has to let go of it before the folder is removed.
        log_to_stderr();
        WindowsXmlTest::TearDown();
    }

    // The user name carries the event's number, so the list of stored users shows order, losses
    // and duplicates at once. Adding to a channel also creates it.
    void add_logons(int first, int count, const std::string& channel = "Security") {
        for (int n = first; n < first + count; ++n)
            log_->add(channel, {4624, time_of(n), timed_event(4624, time_of(n), "u" + std::to_string(n))});
    }
    std::vector<std::string> stored_users() {
        std::vector<std::string> users;
        Connection c(db_);
        for (auto& row : c.query("SELECT details FROM audit_events ORDER BY id"))
            users.push_back(row["details"]->substr(6, row["details"]->find(" | ") - 6));
        return users;
    }
    std::string log_text() { return slurp(dir_.path() / "svc.log"); }
    // Empty as long as the channel has no bookmark, which differs from a bookmark that is an empty
    // string.
    std::optional<std::string> bookmark(const std::string& channel = "Security") {
        return get_state(db_, "bookmark_" + channel);
    }

    // Declared first and so destroyed last, after the ingestor and the scripted log.
    ScratchDir dir_;
    std::string db_;
    std::shared_ptr<FakeEventLog> log_;
    std::unique_ptr<WindowsEventIngestor> ingestor_;
};

std::vector<std::string> users_between(int first, int last) {
    std::vector<std::string> out;
    // Both ends are included: 0 to 24 gives 25 names.
    for (int n = first; n <= last; ++n)
        out.push_back("u" + std::to_string(n));
    return out;
}

TEST_F(WindowsPassTest, FirstPassReadsEverythingInBatchesOfTenThenOnlyLaterEvents) {
    add_logons(0, 25);
    // Security comes first in the channel list, and its ids appear in the query text in the order
    // of this list.
    const auto& security = WindowsEventIngestor::channels().front();
    ingestor_->process_channel(security.first, security.second);

    ASSERT_EQ(log_->queries.size(), 1u);
    EXPECT_EQ(log_->queries[0].channel, "Security");
    EXPECT_EQ(log_->queries[0].text,
              "*[System[(EventID=4624 or EventID=4625 or EventID=4647 or EventID=4800 or EventID=4801 or "
              "EventID=4778 or EventID=4779 or EventID=4616 or EventID=4663 or EventID=4656 or EventID=1102 or "
              "EventID=4719 or EventID=4720 or EventID=4722 or EventID=4723 or EventID=4724 or EventID=4725 or "
              "EventID=4726 or EventID=4738 or EventID=4740 or EventID=4767 or EventID=1101)]]");
    // 25 events take four calls, returning 10, 10, 5 and 0: an empty batch ends the pass, not a
    // short one.
    EXPECT_EQ(log_->batch_limits, (std::vector<std::size_t>{10, 10, 10, 10}));
    EXPECT_EQ(stored_users(), users_between(0, 24));
    EXPECT_EQ(bookmark(), time_of(24));

    // An event at exactly the bookmark's time is not read again; later ones are.
    log_->add("Security", {4624, time_of(24), timed_event(4624, time_of(24), "same")});
    // Seconds 25 and 26, both after the bookmark at second 24.
    add_logons(25, 2);
    ingestor_->process_channel(security.first, security.second);
    EXPECT_EQ(log_->queries[1].text, build_event_query(security.second, std::string("2025-03-14T10:00:24.0000000Z")));
    EXPECT_EQ(stored_users(), users_between(0, 26));
    EXPECT_EQ(bookmark(), time_of(26));
    // Each result set and event counts itself in when built and out when destroyed, so 0 means the
    // passes let go of all of them.
    EXPECT_EQ(log_->open_handles, 0);
}

TEST_F(WindowsPassTest, AClearOfTheLogThatNoRotationOfOursExplainsIsFlaggedAtOnce) {
    // Our rotation saved Security at 10:00:30 and caused the 1102 at 10:00:31;
    // an administrator cleared it at 10:00:33 (in the rotation's window, but
    // not the collector's account) and at 10:05:00.
    LedgerWrite ours;
    ours.entries.push_back(LedgerEntry{GAP_ROTATION_CLEAR, "Security", "2025-03-14 10:00:32", "2025-03-14 10:00:32",
                                       std::nullopt, "Saved to the vault as x.evtx.", false});
    // A rotation of another channel at the very second of the third clear; it must not explain a
    // clear of Security.
    ours.entries.push_back(LedgerEntry{GAP_ROTATION_CLEAR, "System", "2025-03-14 10:05:00", "2025-03-14 10:05:00",
                                       std::nullopt, "Saved to the vault as y.evtx.", false});
    record_ledger(db_, ours);
    add_logons(0, 2);
    const std::string admin = "S-1-5-21-1004336348-1177238915-682003330-1001";
    log_->add("Security", {1102, time_of(31), security_cleared(time_of(31), "S-1-5-18", "HOST$")});
    // The name is that of the collector, but the SID is not. The SID decides, so this clear is
    // foreign although it falls one second after our rotation entry.
    log_->add("Security", {1102, time_of(33), security_cleared(time_of(33), admin, "HOST$")});
    log_->add("Security", {1102, time_of(300), security_cleared(time_of(300), admin, "admin")});
    ingestor_->collect_logs();
    // The bounds compare as text and enclose every date the tests use, so the whole ledger comes
    // back.
    const auto entries = ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59");
    std::vector<std::string> foreign;
    for (const auto& e : entries)
        if (e.kind == GAP_FOREIGN_CLEAR)
            foreign.push_back(e.source + " " + e.start);
    EXPECT_EQ(foreign, (std::vector<std::string>{"Security 2025-03-14 10:00:33", "Security 2025-03-14 10:05:00"}));
    // The bookmark now stands at the last clear, so the second pass reads no event again and the
    // ledger keeps its size.
    ingestor_->collect_logs();  // read once, flagged once
    EXPECT_EQ(ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59").size(), entries.size());
}

TEST_F(WindowsPassTest, DroppedEventsAndSystemLogClearsOfOtherChannelsAreLedgerEntries) {
    // Our rotation saved Application at 10:00:32; its 104 follows at 10:00:31
    // (clocks differ by seconds). Setup's clear is no rotation of ours.
    LedgerWrite ours;
    ours.entries.push_back(LedgerEntry{GAP_ROTATION_CLEAR, "Application", "2025-03-14 10:00:32", "2025-03-14 10:00:32",
                                       std::nullopt, "Saved to the vault as a.evtx.", false});
    record_ledger(db_, ours);
    // A 104 names its clearing account without a SID.
    const auto cleared = [](int n, const std::string& channel_data, const std::string& user = "admin") {
        // The failure bit is not set in these keywords. The channel part is passed as XML so that
        // one case can leave it out.
        return event_xml("104", "0x8000000000000000",
                         "<UserData><LogFileCleared><SubjectUserName>" + user + "</SubjectUserName>" + channel_data +
                             "</LogFileCleared></UserData>",
                         time_of(n));
    };
    // The event stands in the System log but names Application as the cleared channel, so it is
    // matched with the rotation of Application. It is one second before the ledger entry and still
    // counts as ours.
    log_->add("System", {104, time_of(31), cleared(31, "<Channel>Application</Channel>", "SYSTEM")});
    log_->add("System", {104, time_of(33), cleared(33, "<Channel>Setup</Channel>")});
    // Without a Channel element the clear is booked on System, the log in which the event was
    // found.
    log_->add("System", {104, time_of(200), cleared(200, "")});
    log_->add("Security", {1101, time_of(40), event_xml("1101", "0x4020000000000000", "", time_of(40))});
    ingestor_->collect_logs();

    std::vector<std::string> gaps;
    // The ledger gives its entries by start time and not by the order of reading: Security is read
    // before System, yet its entry of 10:00:40 stands between the two clears.
    for (const auto& e : ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59"))
        if (e.kind != GAP_ROTATION_CLEAR)
            gaps.push_back(e.kind + " | " + e.source + " | " + e.start + " | " + e.detail);
    EXPECT_EQ(gaps, (std::vector<std::string>{
                        "Log cleared outside a rotation | Setup | 2025-03-14 10:00:33 | The Setup log was cleared "
                        "(event 104) with no rotation of ours at that time.",
                        "Events dropped by the event log | Security | 2025-03-14 10:00:40 | The event log dropped "
                        "audit events of Security (event 1101).",
                        "Log cleared outside a rotation | System | 2025-03-14 10:03:20 | The System log was cleared "
                        "(event 104) with no rotation of ours at that time.",
                    }));
    // The events themselves are stored as evidence too.
    EXPECT_EQ(Connection(db_).query("SELECT id FROM audit_events WHERE event_id IN ('104', '1101')").size(), 4u);
}

TEST_F(WindowsPassTest, UnusableEventsAreSkippedWithoutMovingTheBookmark) {
    add_logons(0, 2);
    // The scripted time is what the query compares, so both broken events are delivered although
    // their XML holds no time at all.
    log_->add("Security", {4624, time_of(5), "<not xml"});
    log_->add("Security", {4624, time_of(6), "<Event><NoSystem/></Event>"});
    ingestor_->process_channel("Security", {4624});
    EXPECT_EQ(stored_users(), users_between(0, 1));
    // The bookmark stays at the last event that was stored. The broken ones at seconds 5 and 6 lie
    // after it, so the next query matches them again.
    EXPECT_EQ(bookmark(), time_of(1));
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos);
}

TEST_F(WindowsPassTest, AnUnreadableTimeIsStoredAtTheCurrentTimeButNeverBecomesTheBookmark) {
    // The raw text would sort after every real time (and one with a quote
    // would be refused in the next query): the channel would stop for good.
    log_->add("Security", {4624, time_of(1), timed_event(4624, "not a time", "odd")});
    ingestor_->process_channel("Security", {4624});
    EXPECT_EQ(stored_users(), std::vector<std::string>{"odd"});
    // With no readable time in the pass, no bookmark is written at all, and the next query goes
    // without a time condition.
    EXPECT_FALSE(bookmark());
    add_logons(2, 2);
    log_->add("Security", {4624, time_of(4), timed_event(4624, "zz'9999", "odder")});
    ingestor_->process_channel("Security", {4624});
    EXPECT_EQ(bookmark(), time_of(3));
    add_logons(5, 1);
    ingestor_->process_channel("Security", {4624});
    // The channel still moves on after the odd events, which is the point of keeping their times
    // out of the bookmark.
    EXPECT_EQ(bookmark(), time_of(5));
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
    Connection c(db_);
    EXPECT_EQ(c.query("SELECT timestamp FROM audit_events WHERE details LIKE 'User: odd |%'").at(0).at("timestamp"),
              "2026-01-01 00:00:00");
}

TEST_F(WindowsPassTest, BookmarkOnlyMovesForward) {
    // An older event delivered after a newer one leaves the bookmark at the newer.
    log_->add("Security", {4624, time_of(9), timed_event(4624, time_of(9), "late")});
    // The query sees second 10, but the record carries second 3. The bookmark follows the time in
    // the record; taken from the scripted time it would have moved to 10.
    log_->add("Security", {4624, time_of(10), timed_event(4624, time_of(3), "early")});
    ingestor_->process_channel("Security", {4624});
    EXPECT_EQ(bookmark(), time_of(9));
}

TEST_F(WindowsPassTest, FailureInsideABatchStoresThatBatchOnceOnTheNextPass) {
    add_logons(0, 25);
    log_->fail_render_at(15);  // the fifth event of the second batch
    ingestor_->process_channel("Security", {4624});
    EXPECT_NE(log_text().find("ERROR EvtQuery failed for Security: The handle is invalid."), std::string::npos);
    // Users u10 to u13 were rendered before the failure, but their batch is stored as a whole or
    // not at all. Storing them without moving the bookmark would bring them in twice on the next
    // pass.
    EXPECT_EQ(stored_users(), users_between(0, 9));
    EXPECT_EQ(bookmark(), time_of(9));
    // The failure must release the result set and the events of the unfinished batch as well.
    EXPECT_EQ(log_->open_handles, 0);

    // The injected failure is tied to call 15 and the count goes on, so this pass renders without
    // trouble. It resumes after second 9 and fetches u10 to u24.
    ingestor_->process_channel("Security", {4624});
    EXPECT_EQ(stored_users(), users_between(0, 24));  // nothing twice, nothing lost
    EXPECT_EQ(bookmark(), time_of(24));
}

TEST_F(WindowsPassTest, FetchFailureAndLockedStoreEndThePassWithTheErrorLine) {
    add_logons(0, 12);
    // The first fetch brings u0 to u9, which are stored; the second fails while u10 and u11 are
    // still waiting, so the bookmark stops at second 9.
    log_->fail_next_at(2);
    ingestor_->process_channel("Security", {4624});
    EXPECT_NE(log_text().find("EvtQuery failed for Security: The RPC server is unavailable."), std::string::npos);
    EXPECT_EQ(bookmark(), time_of(9));

    // A store that takes no events: the pass ends with the same line and the
    // bookmark stays where it was.
    Connection(db_).exec("DROP TABLE audit_events");
    add_logons(20, 1);
    // A pass deals with its own failures: an exception that got out would keep the channels after
    // this one from being read.
    EXPECT_NO_THROW(ingestor_->process_channel("Security", {4624}));
    EXPECT_NE(log_text().find("EvtQuery failed for Security: no such table: audit_events"), std::string::npos);
    // Had the bookmark moved although the rows were not written, these events would be passed over
    // by the next query.
    EXPECT_EQ(bookmark(), time_of(9));
    EXPECT_EQ(log_->open_handles, 0);
}

TEST_F(WindowsPassTest, CollectLogsGoesOnAfterAFailingChannel) {
    // Only the System and DriverFrameworks channels exist.
    log_->add_channel("System");
    // The scripted time differs from the one in the corpus file; the bookmark checked below shows
    // that the file's time is the one used.
    log_->add("Microsoft-Windows-DriverFrameworks-UserMode/Operational",
              {2003, time_of(1), slurp(corpus_dir() / "2003_usb_arrival.xml")});
    log_->add("System", {6005, "2025-03-23T06:00:00Z", slurp(corpus_dir() / "6005_startup_no_data.xml")});
    ingestor_->collect_logs();

    std::vector<std::string> channels;
    for (const auto& q : log_->queries)
        channels.push_back(q.channel);
    // The log records a query before it looks the channel up, so the two missing channels appear
    // here too. All four are asked, in the order of the channel list.
    EXPECT_EQ(channels, (std::vector<std::string>{"Security", "System", "Microsoft-Windows-PrintService/Operational",
                                                  "Microsoft-Windows-DriverFrameworks-UserMode/Operational"}));
    const std::string text = log_text();
    EXPECT_NE(text.find("ERROR EvtQuery failed for Security: The specified channel could not be found."),
              std::string::npos);
    EXPECT_NE(text.find("ERROR EvtQuery failed for Microsoft-Windows-PrintService/Operational: "), std::string::npos);
    EXPECT_EQ(bookmark("System"), "2025-03-23T06:00:00Z");
    EXPECT_EQ(bookmark("Microsoft-Windows-DriverFrameworks-UserMode/Operational"), "2025-03-18T07:45:00.5Z");
    Connection c(db_);
    const auto rows = c.query("SELECT event_id, category, hash FROM audit_events ORDER BY id");
    // System is read before DriverFrameworks, so the row of 6005 has the lower id.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("event_id"), "6005");
    EXPECT_EQ(rows[1].at("category"), "USB/Driver");
    EXPECT_EQ(rows[1].at("hash"), "");
}

TEST_F(WindowsPassTest, UnreadableBookmarkIsReportedPerChannel) {
    // The store is a folder: reading the bookmark fails before any query.
    ScratchDir other;
    // A folder cannot be opened as an SQLite file, so the first read of the state fails.
    WindowsEventIngestor ingestor(other.path().string(), log_);
    ingestor.collect_logs();
    const std::string text = log_text();
    for (const auto& [channel, ids] : WindowsEventIngestor::channels())
        EXPECT_NE(text.find("ERROR Error processing channel " + channel + ": "), std::string::npos) << channel;
    EXPECT_TRUE(log_->queries.empty());
}

TEST_F(WindowsPassTest, BookmarkThatIsNotATimeIsRefused) {
    // The quote would break out of the time value, so the query builder refuses the bookmark
    // before the event log is asked.
    set_state(db_, "bookmark_Security", "2025' or '1'='1");
    add_logons(0, 3);
    ingestor_->process_channel("Security", {4624});
    EXPECT_TRUE(log_->queries.empty());
    // The refusal is logged in the same form as a failed query, and nothing is stored until the
    // bookmark is a time again.
    EXPECT_NE(log_text().find("EvtQuery failed for Security: bookmark is not an event time"), std::string::npos);
    EXPECT_TRUE(stored_users().empty());
}

TEST_F(WindowsPassTest, WindowsPlatformStepsCollectFromTheSystemEventLog) {
    StepContext context;
    context.config.db_path = db_;
    context.platform = Platform::Windows;
    ServiceSteps steps = make_platform_steps(context);
    // The platform in the context decides which ingestor is built, not the system the test runs
    // on; steps.ingestor holds a base type, hence the cast.
    ASSERT_NE(dynamic_cast<WindowsEventIngestor*>(steps.ingestor.get()), nullptr);
    steps.ingestor->collect_logs();
    // Here that is this system's Event Log: wevtapi on Windows (where Wine's
    // query is not implemented), none elsewhere. Either way every channel
    // reports its failure and nothing is stored.
    const std::string text = log_text();
    for (const auto& [channel, ids] : WindowsEventIngestor::channels())
        EXPECT_NE(text.find("ERROR EvtQuery failed for " + channel + ": "), std::string::npos) << channel;
    EXPECT_TRUE(stored_users().empty());
}

// The clearing half of wevtutil against the scripted log: "cl CHANNEL
// /bu:PATH" saves the channel to PATH and empties it.
class FakeWevtutil final : public CommandRunner {
public:
    explicit FakeWevtutil(FakeEventLog& log) : log_(log) {}
    CommandResult run(const Command& command) override {
        const auto& argv = command.argv;
        // Any other command line throws, so a change in how the rotation calls wevtutil makes the
        // tests fail instead of passing without a clear.
        if (argv.size() != 4 || argv[0] != "wevtutil" || argv[1] != "cl" || argv[3].rfind("/bu:", 0) != 0)
            throw ProcessError("unexpected command");
        // The path is what follows the four characters of "/bu:". An unknown channel makes
        // save_and_clear throw, so the channels must be added first.
        log_.save_and_clear(argv[2], argv[3].substr(4));
        saved.push_back(argv[3].substr(4));
        return CommandResult{};
    }
    // The paths in the order in which the channels were cleared.
    std::vector<std::string> saved;

private:
    FakeEventLog& log_;
};

TEST_F(WindowsXmlTest, AClearIsTheCollectorsOnlyWhenItsSubjectIsTheCollectorsAccount) {
    struct Case {
        const char* data;
        ProcessAccount collector;
        bool ours;
    };
    const std::string own_sid = "<SubjectUserSid>S-1-5-18</SubjectUserSid><SubjectUserName>HOST$</SubjectUserName>";
    const Case cases[] = {
        // The SID decides when the event has one, in any letter case.
        {"<SubjectUserSid>S-1-5-18</SubjectUserSid><SubjectUserName>HOST$</SubjectUserName>", collector_account(),
         true},
        {"<SubjectUserSid>s-1-5-18</SubjectUserSid>", collector_account(), true},
        {"<SubjectUserSid>S-1-5-21-1-2-3-1001</SubjectUserSid><SubjectUserName>HOST$</SubjectUserName>",
         collector_account(), false},
        // Without one, the name.
        {"<SubjectUserName>system</SubjectUserName><SubjectDomainName>NT AUTHORITY</SubjectDomainName>",
         collector_account(), true},
        {"<SubjectUserName>admin</SubjectUserName>", collector_account(), false},
        // No subject, or a collector whose account is not known: never ours.
        {"<Channel>Setup</Channel>", collector_account(), false},
        {"<SubjectUserSid>S-1-5-18</SubjectUserSid><SubjectUserName>SYSTEM</SubjectUserName>", ProcessAccount{}, false},
    };
    for (const auto& c : cases) {
        // The data goes through the parser first, because cleared_by works on the details text of
        // a record and not on the XML.
        const auto r = parse_event_xml(
            event_xml("104", "0x0",
                      std::string("<UserData><LogFileCleared>") + c.data + "</LogFileCleared></UserData>"),
            clock_);
        ASSERT_TRUE(r);
        EXPECT_EQ(cleared_by(c.collector, *r->details), c.ours) << c.data << " -> " << *r->details;
    }
}

TEST_F(WindowsPassTest, RecordsOverwrittenBeforeTheyWereReadAreDroppedEventsUnlessAClearExplainsThem) {
    // Gives each dropped-events entry as source, count and detail; -1 marks an entry without a
    // count.
    const auto dropped = [&] {
        std::vector<std::string> out;
        for (const auto& e : ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59"))
            if (e.kind == GAP_EVENT_LOG_DROPPED)
                out.push_back(e.source + " " + std::to_string(e.count.value_or(-1)) + " " + e.detail);
        return out;
    };
    add_logons(0, 5);
    ingestor_->collect_logs();
    // The saved state starts with the number of the newest record read, followed by a blank. The
    // five events are records 1 to 5.
    EXPECT_EQ(get_state(db_, "record_number_Security").value_or("").substr(0, 2), "5 ");
    // Records 6 to 10 written and read, 11 to 13 written: all read.
    add_logons(5, 8);
    ingestor_->collect_logs();
    // The log wraps: 14 to 20 written, but 1 to 17 overwritten before a pass:
    // 14 to 17 were never read.
    add_logons(13, 7);
    // Of 20 records 18, 19 and 20 remain. The newest one read was 13, so the gap runs from 14 to
    // 17, which is 4 records.
    log_->overwrite_oldest("Security", 17);
    ingestor_->collect_logs();
    EXPECT_EQ(
        dropped(),
        (std::vector<std::string>{"Security 4 Records 14 to 17 of Security were overwritten before they were read."}));
    EXPECT_EQ(stored_users().size(), 16u);  // 1 to 13 and 18 to 20
    // The pass before moved the saved number on to 20, so the same gap is not found again.
    ingestor_->collect_logs();              // seen once, told once
    EXPECT_EQ(dropped().size(), 1u);

    // Records 21 and 22 go to a saved file with a clear: the oldest record
    // left is past the newest one read, and the clear explains it.
    add_logons(30, 2);
    // The clear takes records 18 to 22 away and the numbering goes on, so the event added next is
    // record 23. Records 21 and 22 were not read, which would look like a gap of two.
    log_->save_and_clear("Security", (dir_.path() / "saved.evtx").string());
    add_logons(40, 1);
    // The ingestor runs on a copy of this clock, so the rotation entry falls at the time of the
    // pass that has to explain the gap.
    const std::string now = format_local_datetime(clock_.now());
    record_ledger(
        db_,
        LedgerWrite{{LedgerEntry{GAP_ROTATION_CLEAR, "Security", now, now, std::nullopt, "Saved.", false}}, {}, {}});
    ingestor_->collect_logs();
    EXPECT_EQ(dropped().size(), 1u);
    // The saved number moves on to 23 even though the gap was explained and not reported.
    EXPECT_EQ(get_state(db_, "record_number_Security").value_or("").substr(0, 3), "23 ");
    EXPECT_EQ(log_->open_handles, 0);
}

// Adds the vault rotation to the pass fixture. It clears channels through the scripted wevtutil
// and has the same ingestor collect what the saved files hold.
class WindowsRotationTest : public WindowsPassTest {
protected:
    void SetUp() override {
        // Must come first: it creates the store, the log and the ingestor that the lines below
        // use.
        WindowsPassTest::SetUp();
        // Each channel the rotation clears must exist, even if empty, because save_and_clear
        // throws for one it does not know.
        for (const auto& rotated : rotated_channels())
            log_->add_channel(rotated.channel);
        config_.db_path = db_;
        config_.vault_path = (dir_.path() / "Vault").string();
        fs::create_directories(config_.vault_path);
        wevtutil_ = std::make_shared<FakeWevtutil>(*log_);
        rotation_ = std::make_unique<VaultRotation>(config_, wevtutil_, rotation_clock_, Platform::Windows, *ingestor_);
    }
    std::map<std::string, std::string> vault_rows() {
        std::map<std::string, std::string> rows;
        for (auto& row : get_health_checks(db_))
            if (row.check_name.rfind(VAULT_ROW_PREFIX, 0) == 0)
                rows[row.check_name] = row.details;
        return rows;
    }

    ServiceConfig config_;
    std::shared_ptr<FakeWevtutil> wevtutil_;
    // The rotation runs at 10:01:00 UTC, among the scripted events.
    std::shared_ptr<FixedClock> rotation_clock_ =
        std::make_shared<FixedClock>(std::chrono::system_clock::from_time_t(1741946460));
    std::unique_ptr<VaultRotation> rotation_;
};

TEST_F(WindowsRotationTest, AnEventWrittenBetweenTheCollectionAndTheClearIsStoredOnceFromTheSavedFile) {
    add_logons(0, 5);
    ingestor_->collect_logs();
    // Users u5 and u6, at seconds 5 and 6, are in no collection yet; once the channel is cleared,
    // the saved file is the one place left to read them from.
    add_logons(5, 2);  // after the collection, before wevtutil clears the channel
    rotation_->rotate_logs();

    // The rotation joins the path with a backslash because its platform is set to Windows. On
    // Linux the same text is simply a file name containing a backslash, so the test compares it as
    // text.
    const std::string saved = config_.vault_path + "\\20250314_100100_Security.evtx";
    ASSERT_EQ(wevtutil_->saved.front(), saved);
    EXPECT_EQ(stored_users(), users_between(0, 6));
    EXPECT_EQ(bookmark(), time_of(6));
    // The saved file is read from the bookmark on, and hashed after.
    EXPECT_EQ(log_->queries.back().channel, wevtutil_->saved.back());
    bool read_security_file = false;
    for (const auto& q : log_->queries)
        if (q.channel == saved) {
            read_security_file = true;
            // The bookmark was at second 4 when the file was read. Asking from there yields u5 and
            // u6 but not u0 to u4, which the file also holds.
            EXPECT_EQ(q.text, build_event_query(WindowsEventIngestor::channels().front().second, time_of(4)));
        }
    EXPECT_TRUE(read_security_file);
    EXPECT_EQ(vault_rows().count(std::string(VAULT_ROW_PREFIX) + "20250314_100100_Security.evtx"), 1u);

    // The 1102 our clear wrote is no foreign clear; later passes and a
    // second reading of the saved file store nothing again.
    log_->add("Security", {1102, time_of(62), security_cleared(time_of(62), "S-1-5-18", "HOST$")});
    ingestor_->collect_logs();
    // The bookmark has reached 10:01:02 by now, later than anything in the file, so the second
    // reading matches nothing.
    ingestor_->collect_saved_log("Security", saved);
    ingestor_->collect_logs();
    auto users = stored_users();
    // Seven logons and the 1102, which is stored as evidence as well. It came last and holds no
    // user name in this form, so it is taken off before the comparison.
    EXPECT_EQ(users.size(), 8u);
    users.pop_back();
    EXPECT_EQ(users, users_between(0, 6));
    for (const auto& e : ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59"))
        EXPECT_NE(e.kind, GAP_FOREIGN_CLEAR) << e.detail;
    EXPECT_EQ(log_->open_handles, 0);
}

TEST_F(WindowsRotationTest, ASavedFileThatCannotBeReadStillGetsItsRowAndKeepsTheBookmark) {
    add_logons(0, 3);
    ingestor_->collect_logs();
    add_logons(3, 1);
    // batch_limits has one entry for each fetch so far, so one more is the next fetch to come: the
    // first reading of the saved Security file.
    log_->fail_next_at(static_cast<int>(log_->batch_limits.size()) + 1);
    rotation_->rotate_logs();
    EXPECT_EQ(stored_users(), users_between(0, 2));
    // The bookmark stays at second 2, so u3, which now exists only in the saved file, still lies
    // after it and can be read from there later.
    EXPECT_EQ(bookmark(), time_of(2));
    // The file is already in the vault at this point, so its row must be written whether or not
    // its events could be read.
    EXPECT_EQ(vault_rows().count(std::string(VAULT_ROW_PREFIX) + "20250314_100100_Security.evtx"), 1u);
    EXPECT_NE(log_text().find("ERROR Failed to collect the saved Security log 20250314_100100_Security.evtx: "
                              "The RPC server is unavailable."),
              std::string::npos)
        << log_text();
}

}  // namespace
}  // namespace ombrel
