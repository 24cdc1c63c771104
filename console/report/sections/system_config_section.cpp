// The health checks outside the vault family, in check-name order, from the
// one reading of the health rows that the warning used.
#include <algorithm>

#include "check_names.h"
#include "report/sections/sections.h"

namespace ombrel {

namespace {

class SystemConfigSection final : public ReportSection {
public:
    std::string title() const override { return "System Configuration"; }
    std::vector<std::string> summary_lines(SectionContext& ctx) override {
        // FAIL and WARNING first, then any other status that is not PASS.
        std::vector<std::pair<std::string, std::size_t>> kinds = {{STATUS_FAIL, 0}, {STATUS_WARNING, 0}};
        std::size_t total = 0;
        for (const auto& check : ctx.facts.health) {
            if (is_vault_row(check.check_name))
                continue;
            ++total;
            const std::string& status = check.status;
            if (status == STATUS_PASS)
                continue;
            auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == status; });
            if (it == kinds.end())
                it = kinds.insert(kinds.end(), {status, 0});
            ++it->second;
        }
        return {summary_count("System checks", total, kinds)};
    }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        sink.begin_table(header_row({{"Check", 27}, {"Status", 13}, {"Details", 60}}));
        RowBuilder row;
        for (const auto& check : ctx.facts.health) {
            if (is_vault_row(check.check_name))
                continue;
            row.clear();
            add_row(
                sink,
                row.cell(check.check_name).cell(check.status, status_class(check.status)).cell(check.details).done());
        }
        sink.end_table();
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_system_config_section() { return std::make_unique<SystemConfigSection>(); }

}  // namespace ombrel
