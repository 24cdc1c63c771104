// The manifest a report carries inside its PDF: what the report claims about
// the evidence (its scope, its counts, the checkpoint it closes on and every
// sealed vault file with its hash), so that the report can be checked later
// against the store and the seal folder it was made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seal_record.h"

namespace ombrel {

struct SealVerification;

// The name of the embedded file.
inline constexpr const char* REPORT_MANIFEST_NAME = "ombrel-manifest.json";

struct ReportManifest {
    std::string scope_start;  // "%Y-%m-%d"
    std::string scope_end;
    std::string generated;
    std::int64_t events = 0;       // events the seal covered when the report was made
    std::int64_t vault_files = 0;  // sealed vault files then
    std::optional<Checkpoint> closing;
    // The previous report's closing checkpoint, when the report was given it:
    // the report states that its chain extends that one.
    std::optional<Checkpoint> previous;
    std::string public_key;  // raw; empty when nothing was sealed
    std::vector<VaultEntry> vault;

    bool operator==(const ReportManifest&) const = default;
};

// The claims of a report made from this verification.
ReportManifest manifest_of(const SealVerification& seal);

std::string manifest_json(const ReportManifest& manifest);
// nullopt when the text is no manifest (not JSON, a field missing or of the
// wrong kind, a checkpoint line or a hash that does not parse).
std::optional<ReportManifest> parse_manifest(std::string_view json);

// Whether the chain of this checkpoint log extends an earlier report's:
// nullopt when that report's closing checkpoint is in the log as it was
// signed (every checkpoint names the hash of the one before, so the log's
// later checkpoints follow from it); otherwise the finding.
std::optional<std::string> chain_extension_finding(const Checkpoint& previous,
                                                   const std::vector<std::optional<Checkpoint>>& checkpoint_log);

// What no longer matches between a report's claims and the seal today: its
// key, its closing checkpoint (in the checkpoint log, as signed) and each
// vault file it lists, and the previous report's checkpoint it extends. One text per finding; empty when all match.
std::vector<std::string> compare_manifest(const ReportManifest& claimed, const SealVerification& now,
                                          const std::vector<std::optional<Checkpoint>>& checkpoint_log);

}  // namespace ombrel
