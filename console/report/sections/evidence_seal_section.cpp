// The evidence seal: the one verifier's verdict on the store and the vault,
// the checkpoint the report closes on (with the public key's fingerprint, to
// compare with the journal's entries) and every finding. A store sealed only
// from its rows at a later start says since when it is sealed.
#include "core/seal_status.h"
#include "report/report_gather.h"
#include "report/sections/sections.h"
#include "report_manifest.h"
#include "sha256.h"

namespace ombrel {

namespace {

// Renders one verification of the store and vault in three places: the summary line, the section
// body and the manifest. gather does the work and fills the three fields, so it has to run first;
// the later methods read those fields and check nothing again. The body goes from the verdict to
// the optional opening note, the link to the previous report's chain, the closing checkpoint and,
// for a tampered store, the findings.
class EvidenceSealSection final : public ReportSection {
public:
    std::string title() const override { return "Evidence Seal"; }
    void gather(const SectionGathering& g) override {
        const SealLocation where = seal_location_of_store(g.request.db_path);
        // The stop token goes with the call so that a cancelled report can also end the
        // verification.
        result_ = verify_seal(where, {0, g.stop});
        previous_ = g.request.previous_checkpoint;
        // Without a previous checkpoint no comparison is made and extension_finding_ stays empty.
        // extension_text would read that as success, so write tests previous_ before it calls it.
        if (previous_)
            extension_finding_ = chain_extension_finding(*previous_, read_checkpoint_log(where.seal_dir));
    }
    std::vector<std::string> summary_lines(SectionContext&) override { return {verdict()}; }
    void write(SectionContext&, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        // Intact alone is styled as a pass. Any other verdict, not just Tampered, gets the fail
        // style.
        const bool ok = result_.verdict == SealVerdict::Intact;
        std::string p = std::string("<p class=\"") + (ok ? "pass" : "fail") + "\"><strong>";
        append_outside_text(p, verdict());
        p += "</strong></p>\n";
        if (result_.opening) {
            p += "<p>Sealed since ";
            append_outside_text(p, result_.opening->time);
            p += ": no claim is made for anything stored before.</p>\n";
        }
        if (previous_)
            p += extension_text();
        sink.text(p);
        // The closing checkpoint is optional; without one the table is left out and the verdict
        // stands alone.
        if (result_.closing) {
            const Checkpoint& c = *result_.closing;
            sink.begin_table(header_row({{"Closing checkpoint", 25}, {"Value", 75}}));
            RowBuilder row;
            // The array order is the row order of the table.
            const std::pair<const char*, std::string> fields[] = {
                {"Checkpoint", std::to_string(c.number)},
                {"Last event seq", std::to_string(c.events)},
                {"Root (chain head)", to_hex(c.event_head)},
                {"Vault entries", std::to_string(c.vault_entries)},
                {"Vault root", to_hex(c.vault_head)},
                {"Time", c.time},
                {"Signature (Ed25519)", to_hex(c.signature)},
                {"Public key fingerprint", key_fingerprint(result_.public_key)},
            };
            for (const auto& [name, value] : fields) {
                row.clear();
                add_row(sink, row.cell(name).cell(value).done());
            }
            sink.end_table();
        }
        // An Intact result leaves here too, so the findings table appears for Tampered alone.
        if (result_.verdict != SealVerdict::Tampered)
            return;  // the verdict line gives the reason
        sink.begin_table(header_row({{"Finding", 100}}));
        RowBuilder row;
        for (const auto& line : result_.lines()) {
            row.clear();
            add_row(sink, row.cell(line, "fail").done());
        }
        sink.end_table();
    }

    // manifest_of builds a separate manifest, and five of its members are copied over one by one,
    // so whatever else the caller has already put in its manifest is kept. The previous checkpoint
    // comes from the request, not from the verification.
    void add_to_manifest(ReportManifest& manifest) const override {
        const ReportManifest seal = manifest_of(result_);
        manifest.events = seal.events;
        manifest.vault_files = seal.vault_files;
        manifest.closing = seal.closing;
        manifest.public_key = seal.public_key;
        manifest.vault = seal.vault;
        manifest.previous = previous_;
    }

private:
    std::string verdict() const { return seal_status_line(result_).text; }
    // Whether this chain extends the previous report's closing checkpoint.
    std::string extension_text() const {
        // Dereferenced without a test: the caller must have made sure that previous_ holds a
        // value.
        const Checkpoint& c = *previous_;
        // A finding means failure and its absence means success. With no finding, a previous
        // checkpoint 7 at event 1200 reads "its closing checkpoint 7 (seq 1200, sealed ...)".
        std::string p = std::string("<p class=\"") + (extension_finding_ ? "fail" : "pass") + "\">";
        std::string text;
        if (extension_finding_)
            text = "This chain does not extend the previous report's: " + *extension_finding_ + ".";
        else
            text = "This chain extends the previous report's: its closing checkpoint " + std::to_string(c.number) +
                   " (seq " + std::to_string(c.events) + ", sealed " + c.time +
                   ") is in this checkpoint log as it was signed.";
        append_outside_text(p, text);
        return p + "</p>\n";
    }
    SealVerification result_;
    std::optional<Checkpoint> previous_;
    // Empty has two meanings: nothing to compare with, or a chain that extends the previous one.
    // previous_ tells them apart.
    std::optional<std::string> extension_finding_;
};

}  // namespace

std::unique_ptr<ReportSection> make_evidence_seal_section() { return std::make_unique<EvidenceSealSection>(); }

}  // namespace ombrel
