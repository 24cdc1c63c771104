// The Log Archive's rows: every regular file of the vault folder with its
// size, local modification time and recorded hash, or the one row that says
// why there is no listing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

struct ArchiveRow {
    std::string filename;
    std::string size;
    std::string modified;
    std::string hash;
    bool is_file = true;                                 // false for "Vault not found", "Access Denied" and "Error"
    std::optional<std::uintmax_t> bytes = std::nullopt;  // the size read, for a listing with units
};

struct ArchiveListing {
    std::vector<ArchiveRow> rows;
    std::optional<std::string> error;  // a listing failure other than a denial, to log
};

inline constexpr const char* HASH_UNKNOWN = "Calculating/Unknown";

// Bytes as KiB with exactly one decimal and no unit: 1536 -> "1.5", 100 -> "0.1".
std::string format_kib(std::uintmax_t bytes);

// Bytes with their unit, one decimal from KiB on: 100 -> "100 B",
// 8908 -> "8.7 KiB", 268435456 -> "256.0 MiB".
std::string format_size(std::uintmax_t bytes);

// The vault in the order of the directory listing, unsorted, every entry as
// the report lists it (a sub-folder too: it verifies as unreadable, or as not
// recorded when the store has no hash for it). recorded maps a
// file name to its hash (recorded_vault_hashes). Rows listed before a
// failure stay.
ArchiveListing list_vault_archive(const std::string& vault_path, const std::map<std::string, std::string>& recorded);

}  // namespace ombrel
