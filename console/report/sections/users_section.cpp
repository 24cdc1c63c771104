// Every local account with its five gathered values.
#include "sections.h"

namespace ombrel {

namespace {

class UsersSection final : public ReportSection {
public:
    std::string title() const override { return "Users"; }
    std::vector<std::string> summary_lines(SectionContext& ctx) override {
        return {summary_count("Local accounts", ctx.facts.accounts.size())};
    }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        sink.begin_table(header_row(
            {{"Username", 18}, {"Status", 12}, {"Groups", 36}, {"Last Logon", 20}, {"Pwd Never Expires", 14}}));
        RowBuilder row;
        for (const auto& account : ctx.facts.accounts) {
            row.clear();
            for (const auto& value : account) row.cell(value);
            add_row(sink, row.done());
        }
        sink.end_table();
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_users_section() { return std::make_unique<UsersSection>(); }

}  // namespace ombrel
