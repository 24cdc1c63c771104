// The evidence seal: the one verifier's verdict on the store and the vault,
// the checkpoint the report closes on (with the public key's fingerprint, to
// compare with the journal's entries) and every finding. A store sealed only
// from its rows at a later start says since when it is sealed.
#include "report_gather.h"
#include "seal_status.h"
#include "sections.h"
#include "sha256.h"

namespace ombrel {

namespace {

class EvidenceSealSection final : public ReportSection {
public:
    std::string title() const override { return "Evidence Seal"; }
    void gather(const SectionGathering& g) override {
        result_ = verify_seal(seal_location_of_store(g.request.db_path), {0, g.stop});
    }
    std::vector<std::string> summary_lines(SectionContext&) override { return {verdict()}; }
    void write(SectionContext&, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        const bool ok = result_.verdict == SealVerdict::Intact;
        std::string p = std::string("<p class=\"") + (ok ? "pass" : "fail") + "\"><strong>";
        append_outside_text(p, verdict());
        p += "</strong></p>\n";
        if (result_.opening) {
            p += "<p>Sealed since ";
            append_outside_text(p, result_.opening->time);
            p += ": no claim is made for anything stored before.</p>\n";
        }
        sink.text(p);
        if (result_.closing) {
            const Checkpoint& c = *result_.closing;
            sink.begin_table(header_row({{"Closing checkpoint", 25}, {"Value", 75}}));
            RowBuilder row;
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
        if (result_.verdict != SealVerdict::Tampered) return;  // the verdict line gives the reason
        sink.begin_table(header_row({{"Finding", 100}}));
        RowBuilder row;
        for (const auto& line : result_.lines()) {
            row.clear();
            add_row(sink, row.cell(line, "fail").done());
        }
        sink.end_table();
    }

private:
    std::string verdict() const { return seal_status_line(result_).text; }
    SealVerification result_;
};

}  // namespace

std::unique_ptr<ReportSection> make_evidence_seal_section() { return std::make_unique<EvidenceSealSection>(); }

}  // namespace ombrel
