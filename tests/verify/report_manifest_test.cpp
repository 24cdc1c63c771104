// The manifest a report carries: its JSON read back field for field, bad
// manifests refused, its claims compared with the seal of today, the file
// attached to a PDF and read back, and ombrel_verify --report over a real
// sealed store and a PDF that carries (or lacks) the manifest.
#include "report_manifest.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

#include "evidence_seal.h"
#include "ombrel_db.h"
#include "pdf_attachment.h"
#include "seal_verify.h"
#include "sha256.h"
#include "test_support.h"
#include "time_format.h"
#include "verify_cli.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Drops what the seal hands it, so sealing in these tests needs nothing outside the temporary
// directory.
struct NoAnchor final : CheckpointAnchor {
    void send(const std::string&) override {}
};

// A data root with a store of five sealed events and one sealed vault file.
struct SealedRoot {
    // The steps build on each other: the store and the seal folder have to exist before anything
    // is added to them, and sealing comes last so that it covers both the events and the vault
    // entry.
    explicit SealedRoot(const test::TempDir& dir, const std::string& name) {
        config.data_dir = dir.str(name);
        config.db_path = dir.str(name + "/ombrel_audit.db");
        config.vault_path = dir.str(name + "/Vault");
        config.seal_dir = dir.str(name + "-seal");
        fs::create_directories(config.vault_path);
        init_db(config.db_path);
        EventRecord e;
        e.event_id = "4624";
        e.timestamp = "2025-03-10 07:59:00";
        e.details = "User: alice";
        // Five equal records still count as five events, so the sealed sequence runs from 1 to 5;
        // the tests below rely on that number.
        store_pass(config.db_path, {e, e, e, e, e}, {});
        make_seal_folder(config.seal_dir);
        test::write_file(config.vault_path + "/20250310_080000_audit.log", "type=USER_LOGIN\n");
        // The hash is taken from the file on disk, so the file has to be written before this entry
        // is made.
        append_vault_entry(config.seal_dir, {"20250310_080000_audit.log",
                                             sha256_file_hex(config.vault_path + "/20250310_080000_audit.log")});
        seal().seal_evidence();
    }
    EvidenceSeal seal() {
        // The clock stands at 08:00:00 on 2025-03-10, one minute after the stored events, so the
        // sealing time is the same in every run.
        return EvidenceSeal(config, std::make_shared<FixedClock>(from_local_fields(2025, 3, 10, 8, 0, 0)),
                            std::make_shared<NoAnchor>());
    }
    SealVerification verify() const { return verify_seal({config.data_dir, config.seal_dir}); }
    ServiceConfig config;
};

// A one-page PDF, with the manifest attached when one is given.
void write_pdf(const std::string& path, const std::optional<std::string>& manifest) {
    QPDF pdf;
    pdf.emptyPDF();
    // The page is made an indirect object because the page tree refers to its pages by reference.
    // The media box is A4 in points, and the empty content stream gives a blank page.
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << >> >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, ""));
    pdf.addPage(page, false);
    // Attaching has to come before the writer runs, since the writer saves what the document holds
    // at that moment.
    if (manifest)
        embed_file(pdf, REPORT_MANIFEST_NAME, *manifest, "application/json");
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
}

class ReportManifestTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared after dir because members are initialised in order and this one creates its folders
    // inside dir; destruction runs the other way round.
    SealedRoot root{dir, "data"};

    // Starts from a fresh verification of the sealed root and fills in the scope and the creation
    // time by hand. Callers get their own copy to alter.
    ReportManifest made() {
        ReportManifest m = manifest_of(root.verify());
        m.scope_start = "2025-03-03";
        m.scope_end = "2025-03-10";
        m.generated = "2025-03-10 08:05:00";
        return m;
    }
    // Calls run_verify directly with both folders named, so neither option parsing nor the
    // installed default paths play a part. Returns the exit status with the printed text.
    std::pair<int, std::string> verify_report(const std::string& pdf) {
        VerifyCommand c;
        c.data_root = root.config.data_dir;
        c.seal_dir = root.config.seal_dir;
        c.report = pdf;
        std::ostringstream out;
        const int status = run_verify(c, out);
        return {status, out.str()};
    }
};

TEST_F(ReportManifestTest, JsonRoundTripKeepsEveryClaim) {
    ReportManifest m = made();
    // A previous checkpoint is set so that the round trip covers this field too. Using the closing
    // one, which is in the log, keeps the comparison at the end free of findings.
    m.previous = m.closing;
    ASSERT_TRUE(m.closing);
    EXPECT_EQ(m.events, 5);
    EXPECT_EQ(m.vault_files, 1);
    ASSERT_EQ(m.vault.size(), 1u);
    EXPECT_EQ(m.vault[0].name, "20250310_080000_audit.log");
    const std::string json = manifest_json(m);
    EXPECT_THAT(json, HasSubstr("\"start\": \"2025-03-03\""));
    EXPECT_THAT(json, HasSubstr("\"public_key\": \"" + to_hex(m.public_key) + "\""));
    const auto back = parse_manifest(json);
    ASSERT_TRUE(back);
    // Compares the whole structure, so a field lost or altered on the way through JSON shows up
    // even if no line here names it.
    EXPECT_EQ(*back, m);
    EXPECT_THAT(compare_manifest(*back, root.verify(), read_checkpoint_log(root.config.seal_dir)), IsEmpty());
}

TEST_F(ReportManifestTest, BadManifestsAreRefused) {
    std::string json = manifest_json(made());
    // Changes the first match in a copy of the good JSON. A text that is not found is reported by
    // name, so a change in the JSON layout is not mistaken for a parser that accepts bad input.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = json;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            s.replace(at, from.size(), to);
        return s;
    };
    // Apart from the first three, each case is a single edit away from a good manifest. For
    // example, "events": 5 becomes "events": "5", the right number with the wrong JSON type, and a
    // vault hash of 64 hex digits shrinks to three.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "{\"scope\": "},
        {"an array", "[]"},
        {"no counts", replaced("\"counts\"", "\"tallies\"")},
        {"a count as text", replaced("\"events\": 5", "\"events\": \"5\"")},
        {"a checkpoint that is no checkpoint", replaced("\"closing_checkpoint\": \"", "\"closing_checkpoint\": \"x")},
        {"a key that is no hex", replaced("\"public_key\": \"", "\"public_key\": \"zz")},
        {"a vault hash too short", replaced(made().vault[0].sha256, "abc")},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(parse_manifest(text)) << name;
}

TEST_F(ReportManifestTest, ClaimsThatNoLongerMatchAreNamed) {
    // The seal and the log are read once and stay as they are; each case alters only its own
    // manifest.
    const auto now = root.verify();
    const auto log = read_checkpoint_log(root.config.seal_dir);
    struct Case {
        const char* name;
        std::function<void(ReportManifest&)> change;
        const char* finding;
    };
    // The altered checkpoint keeps its old signature, which was made over 5 events and not 4. The
    // case with 7 events leaves the checkpoint alone, so the manifest disagrees with its own
    // closing checkpoint.
    const std::vector<Case> cases = {
        {"another vault hash", [](ReportManifest& m) { m.vault[0].sha256 = std::string(64, 'e'); },
         "vault file 20250310_080000_audit.log no longer matches the report's hash"},
        {"a vault file no longer sealed",
         [](ReportManifest& m) {
             m.vault.push_back({"gone.log", std::string(64, 'a')});
         },
         "vault file gone.log no longer matches"},
        {"a checkpoint altered after signing", [](ReportManifest& m) { m.closing->events = 4; },
         "closing checkpoint 1 does not hold its signature"},
        {"signed with a key other than the seal's",
         [](ReportManifest& m) {
             // The key and the signature are replaced together, so the manifest is consistent in
             // itself and only the seal's key gives it away. The key is new in each run, which is
             // why the expected text stops before the fingerprint.
             const SigningKey other = make_signing_key();
             m.public_key = other.public_key;
             sign_checkpoint(*m.closing, other);
         },
         "the report was sealed with another key (fingerprint "},
        {"a previous report's checkpoint the log lacks",
         [](ReportManifest& m) {
             m.previous = m.closing;
             m.previous->number = 7;
         },
         "the previous report's closing checkpoint 7 (seq 5) is not in the checkpoint log"},
        {"more events than sealed today", [](ReportManifest& m) { m.events = 7; },
         "the report counts 7 events but its closing checkpoint seals 5"},
    };
    for (const auto& c : cases) {
        ReportManifest m = made();
        c.change(m);
        const auto findings = compare_manifest(m, now, log);
        // Has to hold before front() is called, which is undefined on an empty vector.
        ASSERT_FALSE(findings.empty()) << c.name;
        // One change can lead to more than one finding, so the expected text may be in either of
        // the first two, joined here into one string.
        EXPECT_THAT(findings.front() + (findings.size() > 1 ? " | " + findings[1] : ""), HasSubstr(c.finding))
            << c.name;
    }
}

TEST_F(ReportManifestTest, ACheckpointTheLogDoesNotHoldIsNamed) {
    // Signed with the real key but never logged: the store and the seal were
    // rolled back behind the report.
    const std::string secret = *read_key_file(root.config.seal_dir + "/private/signing.key", 64);
    ReportManifest m = made();
    // Checkpoint 2 at seq 6 lies one step past the sealed checkpoint 1 at seq 5. The manifest's
    // own count is raised to 6 as well, so it still agrees with its checkpoint.
    m.closing->number = 2;
    m.closing->events = 6;
    m.events = 6;
    // Signing comes after the edits, because a signature made earlier would not cover them and
    // would add a finding of its own. The matcher below accepts exactly two findings, in this
    // order.
    sign_checkpoint(*m.closing, *signing_key_from_secret(secret));
    EXPECT_THAT(compare_manifest(m, root.verify(), read_checkpoint_log(root.config.seal_dir)),
                ElementsAre("the report's closing checkpoint 2 (seq 6) is not in the checkpoint log",
                            "the store is sealed up to seq 5 but the report was made at seq 6"));
}

TEST_F(ReportManifestTest, AttachmentReadBackFromThePdf) {
    const std::string with = dir.str("with.pdf");
    const std::string without = dir.str("without.pdf");
    const std::string json = manifest_json(made());
    write_pdf(with, json);
    write_pdf(without, std::nullopt);
    EXPECT_EQ(read_pdf_attachment(with, REPORT_MANIFEST_NAME), json);
    // A name that is not attached gives nullopt, both in a PDF with another attachment and in one
    // with none.
    EXPECT_EQ(read_pdf_attachment(with, "other.json"), std::nullopt);
    EXPECT_EQ(read_pdf_attachment(without, REPORT_MANIFEST_NAME), std::nullopt);
    // Begins like a PDF but has no objects or cross-reference table, so it has to raise an error
    // and not pass for a PDF without attachments.
    test::write_file(dir.str("not.pdf"), "%PDF-1.7\nnothing else\n");
    EXPECT_THROW(read_pdf_attachment(dir.str("not.pdf"), REPORT_MANIFEST_NAME), PdfAttachmentError);
    EXPECT_THROW(read_pdf_attachment(dir.str("absent.pdf"), REPORT_MANIFEST_NAME), PdfAttachmentError);
}

TEST_F(ReportManifestTest, VerifyReportChecksTheManifestAgainstTheSeal) {
    const std::string good = dir.str("good.pdf");
    write_pdf(good, manifest_json(made()));
    auto [status, out] = verify_report(good);
    EXPECT_EQ(status, VERIFY_EXIT_INTACT) << out;
    EXPECT_THAT(out, HasSubstr("Intact: 5 events and 1 vault files"));
    EXPECT_THAT(out, HasSubstr("Report intact: its 1 vault files and closing checkpoint 1 match"));

    // The first PDF has no attachment at all; the second has one under the right name whose JSON
    // lacks the required fields. Both end with status 2.
    const std::vector<std::pair<std::string, std::optional<std::string>>> unreadable = {{"no manifest", std::nullopt},
                                                                                        {"not a manifest", "{}"}};
    for (const auto& [name, manifest] : unreadable) {
        const std::string pdf = dir.str(name + ".pdf");
        write_pdf(pdf, manifest);
        std::tie(status, out) = verify_report(pdf);
        EXPECT_EQ(status, VERIFY_EXIT_CANNOT) << name;
        // Finding the text at position 0 with rfind is a test for how the output starts.
        EXPECT_EQ(out.rfind("Could not verify: ", 0), 0u) << out;
    }

    // The same store resealed from scratch with a new key: intact by itself,
    // but not the evidence the report was made from.
    test::TempDir other_dir;
    SealedRoot other(other_dir, "data");
    // This manifest comes from the other root, while verify_report checks against the first one.
    // The contents are alike, so the key made with each seal folder tells them apart.
    write_pdf(dir.str("other.pdf"), manifest_json(manifest_of(other.verify())));
    std::tie(status, out) = verify_report(dir.str("other.pdf"));
    EXPECT_EQ(status, VERIFY_EXIT_TAMPERED) << out;
    EXPECT_THAT(out, HasSubstr("TAMPERED: the report was sealed with another key"));

    // A vault file changed after the report: both the seal and the report say so.
    test::write_file(root.config.vault_path + "/20250310_080000_audit.log", "forged\n");
    // The PDF is the one that passed at the start, so the changed vault file alone turns the
    // result.
    std::tie(status, out) = verify_report(good);
    EXPECT_EQ(status, VERIFY_EXIT_TAMPERED) << out;
    EXPECT_EQ(out.rfind("TAMPERED: ", 0), 0u) << out;
    EXPECT_THAT(out, HasSubstr("20250310_080000_audit.log"));
}

TEST(VerifyCommandLine, ReportOption) {
    const auto c = parse_verify_command({"--report", "week.pdf"}, "/d", "/s");
    EXPECT_EQ(c.report, "week.pdf");
    EXPECT_FALSE(c.error);
    // An option at the end of the line has no value to take, which is recorded in the error field
    // and not thrown.
    EXPECT_EQ(parse_verify_command({"--report"}, "/d", "/s").error, "--report needs a value");
    EXPECT_THAT(verify_usage_text(), HasSubstr("--report FILE.pdf"));
}

}  // namespace
}  // namespace ombrel
