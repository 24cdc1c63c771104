#include "core/archive_rows.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "time_format.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

// Size and local modification time, or "?" for both when either cannot be read.
void stat_cells(const fs::directory_entry& entry, ArchiveRow& row) {
    std::error_code ec;
    const auto size = entry.file_size(ec);
    if (ec)
        return;
    const auto modified = entry.last_write_time(ec);
    if (ec)
        return;
    const auto system_time =
        std::chrono::time_point_cast<TimePoint::duration>(fs::file_time_type::clock::to_sys(modified));
    row.size = format_kib(size);
    row.bytes = size;
    row.modified = format_local(system_time, "%Y-%m-%d %H:%M");
}

}  // namespace

std::string format_kib(std::uintmax_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
    return text;
}

std::string format_size(std::uintmax_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1023.95 KiB and more reads as the next unit, so no size shows "1024.0".
    while (value >= 1023.95 && unit + 1 < std::size(UNITS)) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    return text;
}

ArchiveListing list_vault_archive(const std::string& vault_path, const std::map<std::string, std::string>& recorded) {
    ArchiveListing listing;
    std::error_code exists_ec;
    if (!fs::exists(vault_path, exists_ec)) {
        listing.rows.push_back({"Vault not found", "", "", "", false});
        return listing;
    }
    try {
        for (const auto& entry : fs::directory_iterator(vault_path)) {
            // Every entry, as the report lists the vault: one that is not a
            // regular file stays in the list and verifies as unreadable.
            ArchiveRow row{entry.path().filename().string(), "?", "?", HASH_UNKNOWN, true};
            stat_cells(entry, row);
            if (const auto it = recorded.find(row.filename); it != recorded.end())
                row.hash = it->second;
            listing.rows.push_back(std::move(row));
        }
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::permission_denied) {
            listing.rows.push_back({"Access Denied", "N/A", "N/A", "Check Permissions", false});
        } else {
            listing.error = e.what();
            listing.rows.push_back({"Error", "N/A", "N/A", e.what(), false});
        }
    }
    return listing;
}

}  // namespace ombrel
