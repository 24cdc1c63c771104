// The health checks outside the vault family, in check-name order, from the
// one reading of the health rows that the warning used.
#include "sections.h"

namespace ombrel {

namespace {

std::string field(const HealthCheckRow& check, const char* key) {
    const auto it = check.find(key);
    return it == check.end() ? std::string() : it->second;
}

class SystemConfigSection final : public ReportSection {
public:
    std::string title() const override { return "System Configuration"; }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        sink.begin_table(header_row({{"Check", 27}, {"Status", 13}, {"Details", 60}}));
        RowBuilder row;
        for (const auto& check : ctx.facts.health) {
            const std::string name = field(check, "check_name");
            if (name.starts_with("Vault:")) continue;
            const std::string status = field(check, "status");
            row.clear();
            sink.row(row.cell(name).cell(status, status_class(status)).cell(field(check, "details")).done());
        }
        sink.end_table();
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_system_config_section() { return std::make_unique<SystemConfigSection>(); }

}  // namespace ombrel
