// The saved log files of the scope with their recorded hashes and integrity.
// The list is part of the shared facts (the exit status and the Summary use
// it too) and is gathered here, beside its writer.
#include <set>

#include "core/vault_integrity.h"
#include "report/report_gather.h"
#include "report/report_rules.h"
#include "report/sections/sections.h"

namespace ombrel {

namespace {

// Gathers the vault's files with their integrity and writes them as a table. gather_vault_files
// builds the list, which reaches the section through the shared facts; the summary, the cell
// styles and evidence_damaged then work by comparing the integrity words exactly. A word changed
// in one place must therefore change in the others. Any word other than "Verified" and "Not
// recorded" is styled as a failure.
std::string integrity_class(std::string_view integrity) {
    if (integrity == "Verified")
        return "pass";
    if (integrity == "Not recorded")
        return "warn";
    return "fail";
}

class VaultFilesSection final : public ReportSection {
public:
    std::string title() const override { return "Log Files in Scope"; }
    std::vector<std::string> summary_lines(SectionContext& ctx) override {
        const auto& files = ctx.facts.vault_files;
        // Recognises the single placeholder row that gather_vault_files returns for an unlistable
        // vault, so that it is not counted as one file. The two texts must stay identical.
        if (files.size() == 1 && files[0].name == "Error: Access Denied to Vault")
            return {"Log files in scope: the vault cannot be listed"};
        std::size_t modified = 0, missing = 0, unreadable = 0;
        for (const auto& f : files) {
            // Each comparison adds 1 or 0. Files with other integrity words count in the total
            // alone.
            modified += f.integrity == "MODIFIED";
            missing += f.integrity == "MISSING";
            unreadable += f.integrity == "Unreadable";
        }
        return {summary_count("Log files in scope", files.size(),
                              {{"MODIFIED", modified}, {"MISSING", missing}, {"Unreadable", unreadable}})};
    }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        sink.text(std::string("<p>") + VAULT_RANGE_SENTENCE + "</p>\n");
        sink.begin_table(header_row({{"Filename", 38}, {"Hash (SHA-256)", 47}, {"Integrity", 15}}));
        RowBuilder row;
        for (const auto& file : ctx.facts.vault_files) {
            row.clear();
            add_row(sink,
                    row.cell(file.name).cell(file.hash).cell(file.integrity, integrity_class(file.integrity)).done());
        }
        sink.end_table();
    }
};

}  // namespace

// "Not recorded" and the placeholder's "N/A" do not count as damage here, although the table
// styles "N/A" as a failure.
bool evidence_damaged(std::string_view integrity) {
    return integrity == "MODIFIED" || integrity == "MISSING" || integrity == "Unreadable";
}

std::vector<VaultFileRow> gather_vault_files(const ReportRequest& request, const std::vector<HealthCheckRow>& health,
                                             const IntegrityCheck& integrity, const std::stop_token& stop) {
    const auto names = list_vault_names(request.vault_path);
    // No list means that the vault could not be read, which differs from an empty list: an empty
    // vault goes on and can still yield missing files.
    if (!names)
        return {{"Error: Access Denied to Vault", "N/A", "N/A"}};
    std::vector<VaultFileRow> files = vault_files_in_scope(*names, request.scope, health);
    // The check is an optional callable. Without it the files keep the integrity that
    // vault_files_in_scope gave them.
    if (integrity) {
        std::vector<std::string> listed;
        for (const auto& file : files)
            listed.push_back(file.name);
        const auto verdicts = integrity(request.vault_path, listed, health, stop);
        // Verdicts are matched by position, so listed must keep the order of files. If fewer
        // verdicts come back, the remaining files keep their earlier value.
        for (std::size_t i = 0; i < files.size() && i < verdicts.size(); ++i)
            files[i].integrity = verdicts[i];
    }
    // A recorded file that is no longer there is evidence gone: it is listed
    // by its recorded name.
    const std::set<std::string> present(names->begin(), names->end());
    // Compared with all names in the vault, not just those in scope, so a file that is present but
    // out of scope is not taken for a missing one.
    std::vector<std::string> recorded;
    for (const auto& [name, hash] : recorded_vault_hashes(health))
        if (!present.contains(name))
            recorded.push_back(name);
    // Missing names pass through the same scope rule as present ones, so a lost file outside the
    // scope is not reported. They are appended after the present files.
    for (auto& file : vault_files_in_scope(recorded, request.scope, health)) {
        file.integrity = "MISSING";
        files.push_back(std::move(file));
    }
    return files;
}

std::unique_ptr<ReportSection> make_vault_files_section() { return std::make_unique<VaultFilesSection>(); }

}  // namespace ombrel
