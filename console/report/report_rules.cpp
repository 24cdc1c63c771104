/*
 * Turns health rows, vault file names and event details already held in memory into the warning,
 * rows and cells the report shows. No state is kept between calls. preflight_warning builds on
 * has_system_failure, while vault_files_in_scope dates each name with vault_name_date and then
 * looks up its hash with recorded_vault_hash. Input that does not fit gives nothing or a fixed
 * text such as "Unknown".
 */
#include "report/report_rules.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "check_names.h"
#include "core/event_rows.h"
#include "text_util.h"

namespace ombrel {

bool has_system_failure(const std::vector<HealthCheckRow>& health) {
    // An empty list gives false, so missing health rows do not count as a failure.
    return std::any_of(health.begin(), health.end(), [](const HealthCheckRow& row) {
        return row.status != STATUS_PASS && !is_vault_row(row.check_name);
    });
}

std::optional<std::string> preflight_warning(bool manual_checks_complete, const std::vector<HealthCheckRow>& health) {
    const bool failure = has_system_failure(health);
    if (manual_checks_complete && !failure)
        return std::nullopt;
    std::string text = "Warning: The following issues were detected:\n";
    if (!manual_checks_complete)
        text += "- Manual checks are incomplete.\n";
    if (failure)
        text += "- System validation failures exist.\n";
    text += "\nDo you want to proceed anyway?";
    return text;
}

std::optional<std::string> recorded_vault_hash(const std::vector<HealthCheckRow>& health, const std::string& name) {
    const std::string key = VAULT_ROW_PREFIX + name;
    for (const auto& row : health) {
        if (row.check_name != key)
            continue;
        // Each search resumes where the last piece was erased, so adjacent copies go too: "Hash:
        // Hash: ab" becomes "ab". When several rows share the name, the first one answers.
        std::string hash = row.details;
        // "Hash: " removed wherever it stands, as a text replacement does.
        for (auto pos = hash.find("Hash: "); pos != std::string::npos; pos = hash.find("Hash: ", pos))
            hash.erase(pos, 6);
        return hash;
    }
    return std::nullopt;
}

std::optional<Date> vault_name_date(std::string_view name) {
    const std::string_view head = name.substr(0, name.find('_'));
    // Exactly 8 characters keep the 4, 2 and 2 wide slices below inside head.
    if (head.size() != 8)
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t widths[3] = {4, 2, 2};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const char* first = head.data() + at;
        const char* last = first + widths[i];
        // Digits are checked first because from_chars stops quietly at a stray character: "2x"
        // would be read as 2.
        for (const char* c = first; c < last; ++c)
            if (*c < '0' || *c > '9')
                return std::nullopt;
        std::from_chars(first, last, parts[i]);
        at += widths[i];
    }
    const Date d{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                 std::chrono::day{static_cast<unsigned>(parts[2])}};
    // Eight digits can still name no day: "20230229" is refused here, "20240229" passes.
    if (!d.ok())
        return std::nullopt;
    return d;
}

std::vector<VaultFileRow> vault_files_in_scope(const std::vector<std::string>& names, const DateRange& scope,
                                               const std::vector<HealthCheckRow>& health) {
    const auto first = std::chrono::sys_days{date_of(scope.start)};
    // sys_days carries the added day over a month's end: a scope ending on 31 March has 1 April as
    // its last day, and the test below keeps that day.
    const auto last = std::chrono::sys_days{date_of(scope.end)} + std::chrono::days{1};
    std::vector<VaultFileRow> rows;
    for (const auto& name : names) {
        const auto d = vault_name_date(name);
        if (!d)
            continue;
        const auto day = std::chrono::sys_days{*d};
        if (day < first || day > last)
            continue;
        // Rows keep the order of names, and a name listed twice gives two rows.
        rows.push_back({name, recorded_vault_hash(health, name).value_or("Unknown"), {}});
    }
    return rows;
}

std::optional<MediaCells> media_cells(std::string_view details) {
    const auto fields = parse_detail_fields(details);
    if (!is_removable_media_event(fields, details))
        return std::nullopt;
    MediaCells cells;
    const auto device = fields.find("Device");
    cells.device = device == fields.end() ? "Unknown" : device->second;
    cells.instance_id = "Unknown";
    // The first key present wins, even with an empty value; "Device" comes last, so the device
    // text stands in when no instance field exists.
    for (const char* key : {"InstanceID", "InstanceId", "Device"}) {
        const auto it = fields.find(key);
        if (it != fields.end()) {
            cells.instance_id = it->second;
            break;
        }
    }
    return cells;
}

std::string manual_notes_text(const std::optional<std::string>& stored) {
    return stored && !stored->empty() ? *stored : "None provided.";
}

}  // namespace ombrel
