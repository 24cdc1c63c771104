// Every local account with its five gathered values. The list is part of the
// shared facts (the Summary counts it) and is gathered here, beside its writer.
#include "core/account_rules.h"
#include "report/report_gather.h"
#include "report/sections/sections.h"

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
            for (const auto& value : account)
                row.cell(value);
            add_row(sink, row.done());
        }
        sink.end_table();
    }
};

}  // namespace

std::vector<std::vector<std::string>> gather_accounts(const AccountSource& accounts) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& user : list_local_users(accounts, false).rows)
        rows.push_back({user.username, user.status, user.groups, user.last_logon, user.no_expire});
    return rows;
}

std::unique_ptr<ReportSection> make_users_section() { return std::make_unique<UsersSection>(); }

}  // namespace ombrel
