// Gathering one report: the facts (scope, auditor, notes, manual checks,
// logo, vault files with their integrity, health rows, accounts) and the
// event rows, read from the store in short batches while the document is
// written. The console's tab and ombrel_report both use this one path.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/account_rules.h"
#include "core/event_query.h"
#include "core/ombrel_utils.h"
#include "ombrel_db.h"
#include "report/report_html.h"
#include "seal_record.h"

namespace ombrel {

// A report ended by Cancel.
class ReportCancelled : public std::runtime_error {
public:
    ReportCancelled() : std::runtime_error("cancelled") {}
};

// Everything a report is made from besides the store's rows.
struct ReportRequest {
    std::string db_path;
    std::string vault_path;
    DateRange scope;
    std::string auditor;
    std::string auditor_notes;
    bool tamper_checked = false;
    bool media_checked = false;
    // The header's logo was loaded at start-up; where to look for the files.
    bool logo_loaded = false;
    std::vector<std::string> resource_folders;
    AccountSource accounts;
    LocalDateTime generated{};
    // The previous report's closing checkpoint (from its manifest), when given.
    std::optional<Checkpoint> previous_checkpoint;
};

// The integrity of the listed vault files, one verdict each in order:
// "Verified", "MODIFIED", "Not recorded" (no recorded hash) or "Unreadable".
using IntegrityCheck =
    std::function<std::vector<std::string>(const std::string& vault_path, const std::vector<std::string>& names,
                                           const std::vector<HealthCheckRow>& health, const std::stop_token& stop)>;
// The vault verification of the Log Archive tab.
IntegrityCheck default_integrity_check();

// The logo as standard Base64: "ombrelapplogo.png", else "ombrelauditicon.png";
// empty when the logo was not loaded or nothing can be read.
std::string report_logo_base64(bool logo_loaded, const std::vector<std::string>& resource_folders);

// The vault folder's entry names in listing order (sub-folders included);
// empty for a missing folder; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> list_vault_names(const std::string& vault_path);

// The vault files of the scope (section 1): the listed files dated in the
// scope, each with its recorded hash and its integrity, then the files that
// have a recorded hash and a date in the scope but are gone ("MISSING").
// An unlistable folder gives the single row "Error: Access Denied to Vault".
std::vector<VaultFileRow> gather_vault_files(const ReportRequest& request, const std::vector<HealthCheckRow>& health,
                                             const IntegrityCheck& integrity, const std::stop_token& stop);

// Every local account with its five values (section 6); a failure part-way
// keeps the accounts listed before it, without a message.
std::vector<std::vector<std::string>> gather_accounts(const AccountSource& accounts);

// Whether a verdict of section 1 says the evidence is not intact:
// "MODIFIED", "MISSING" or "Unreadable".
bool evidence_damaged(std::string_view integrity);

// The auditor's name when none is given: the login name (on Windows the
// user running the process), else the name the account lookup gives the
// process's user; empty when neither is known.
std::string default_auditor_name(const AccountSource& accounts);

// The account the report is made by: the name the account lookup gives the
// process's user (on Windows the user running the process), else the login
// name.
std::string process_account_name(const AccountSource& accounts);

// "Times are local (CET, UTC+01:00)": the zone of the scope's first and last
// moments and of the generation time, each zone once.
std::string times_sentence(const DateRange& scope, LocalDateTime generated);

// The facts of the report; health is the one reading of system_health the
// warning used. Reads the stored manual review notes (throws DbError).
ReportFacts gather_facts(const ReportRequest& request, const std::vector<HealthCheckRow>& health,
                         const IntegrityCheck& integrity = default_integrity_check(), const std::stop_token& stop = {});

// The event rows of the scope from the store, read in short batches on their
// own connection so the collector's writes are never held up for long.
class StoreRowSource final : public ReportRowSource {
public:
    StoreRowSource(std::string db_path, const DateRange& scope, AccountSource accounts, std::stop_token stop = {},
                   std::function<void(std::size_t)> progress = {});
    void print_rows(const std::function<void(std::string_view, std::string_view)>& row) override;
    void media_rows(const std::function<void(std::string_view, std::string_view, std::string_view)>& row) override;
    void story_rows(const std::function<void(std::string_view, std::string_view, std::string_view, std::string_view)>&
                        row) override;
    std::size_t rows_read() const { return rows_read_; }

private:
    void counted();
    void stored_order(const std::vector<std::string>& ids, const std::function<void(EventRow&)>& fn);
    bool system_account(const std::string& user);

    std::string db_path_;
    QueryWindow window_;
    AccountSource accounts_;
    std::stop_token stop_;
    std::function<void(std::size_t)> progress_;
    std::size_t rows_read_ = 0;
    std::unordered_map<std::string, bool> system_accounts_;
};

}  // namespace ombrel
