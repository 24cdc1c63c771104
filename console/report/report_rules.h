// The report's rules over what it gathers, without files or store: the
// pre-flight warning, the vault files of the scope, the story row's user and
// the media row's cells.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ombrel_utils.h"
#include "ombrel_db.h"
#include "report/report_html.h"

namespace ombrel {

// A health row other than "PASS" outside the vault family ("WARNING" counts).
bool has_system_failure(const std::vector<HealthCheckRow>& health);

// The text of the "Audit Warning" box, or nothing when the audit is complete.
std::optional<std::string> preflight_warning(bool manual_checks_complete, const std::vector<HealthCheckRow>& health);

// The recorded hash of a vault file ("Hash: " removed), nothing without a row.
std::optional<std::string> recorded_vault_hash(const std::vector<HealthCheckRow>& health, const std::string& name);

// The date a vault file name starts with: the part before the first "_" (the
// whole name without one) read as "%Y%m%d".
std::optional<Date> vault_name_date(std::string_view name);

// The entries of the vault listing that belong to the scope: dated from the
// scope's start date to the day after its end date, both included (the
// rotation just after midnight names the last day's file with the next day).
// Each gets its recorded hash or "Unknown"; integrity is left empty.
std::vector<VaultFileRow> vault_files_in_scope(const std::vector<std::string>& names, const DateRange& scope,
                                               const std::vector<HealthCheckRow>& health);

struct MediaCells {
    std::string device;
    std::string instance_id;
};
// The cells of a device event that concerns removable media (the media rule
// of the External Media tab), uncut; nothing for any other device event.
std::optional<MediaCells> media_cells(std::string_view details);

// "None provided." for absent or empty stored notes.
std::string manual_notes_text(const std::optional<std::string>& stored);

}  // namespace ombrel
