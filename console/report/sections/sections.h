// The make functions of the report's sections, one file each in this folder.
// Their order in the report is the list in report_sections.cpp.
#pragma once

#include <memory>

#include "report/report_section.h"

namespace ombrel {

std::unique_ptr<ReportSection> make_summary_section();
std::unique_ptr<ReportSection> make_activity_section();
std::unique_ptr<ReportSection> make_coverage_section();
std::unique_ptr<ReportSection> make_vault_files_section();
std::unique_ptr<ReportSection> make_evidence_seal_section();
std::unique_ptr<ReportSection> make_printing_section();
std::unique_ptr<ReportSection> make_media_section();
std::unique_ptr<ReportSection> make_storyline_section();
std::unique_ptr<ReportSection> make_system_config_section();
std::unique_ptr<ReportSection> make_users_section();
std::unique_ptr<ReportSection> make_manual_checks_section();
std::unique_ptr<ReportSection> make_auditor_notes_section();

}  // namespace ombrel
