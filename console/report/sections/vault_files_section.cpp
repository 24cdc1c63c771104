// The saved log files of the scope with their recorded hashes and integrity.
// Their list is gathered with the shared facts (report_gather.cpp), since the
// exit status and the Summary use it too.
#include "sections.h"

namespace ombrel {

namespace {

std::string integrity_class(std::string_view integrity) {
    if (integrity == "Verified") return "pass";
    if (integrity == "Not recorded") return "warn";
    return "fail";
}

class VaultFilesSection final : public ReportSection {
public:
    std::string title() const override { return "Log Files in Scope"; }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        sink.text(std::string("<p>") + VAULT_RANGE_SENTENCE + "</p>\n");
        sink.begin_table(header_row({{"Filename", 38}, {"Hash (SHA-256)", 47}, {"Integrity", 15}}));
        RowBuilder row;
        for (const auto& file : ctx.facts.vault_files) {
            row.clear();
            sink.row(row.cell(file.name).cell(file.hash).cell(file.integrity, integrity_class(file.integrity)).done());
        }
        sink.end_table();
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_vault_files_section() { return std::make_unique<VaultFilesSection>(); }

}  // namespace ombrel
