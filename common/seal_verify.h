// The one verifier of the evidence seal, used by ombrel_verify, the console's
// Log Archive line and the report. It needs no write access and no network:
// it reads the store, the vault and the seal folder (or copies of them).
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "seal_record.h"

namespace ombrel {

enum class SealVerdict { Intact, Tampered, CannotVerify };

struct SealLocation {
    std::string data_root;  // holds the store, the Vault folder and the public key copy
    std::string seal_dir;

    std::string db_path() const;
    std::string vault_path() const;
    std::string key_copy_path() const;
};

struct SealVerification {
    SealVerdict verdict = SealVerdict::CannotVerify;
    // Tampered: one text per finding, each naming the first affected seq or
    // file. CannotVerify: the one reason.
    std::vector<std::string> findings;
    std::int64_t events = 0;            // event rows checked
    std::int64_t vault_files = 0;       // sealed vault files
    std::int64_t ledger_rows = 0;       // coverage ledger rows checked
    std::optional<Checkpoint> opening;  // the first checkpoint: sealed since
    std::optional<Checkpoint> closing;  // the last checkpoint: sealed up to
    std::string public_key;             // raw
    std::vector<VaultEntry> vault;      // the sealed vault entries

    // What ombrel_verify prints: one "Intact: ..." line, or one "TAMPERED: ..."
    // line per finding, or one "Could not verify: ..." line.
    std::vector<std::string> lines() const;
    // The exit code: 0 intact, 1 tampered, 2 could not verify.
    int exit_code() const;
};

struct VerifyOptions {
    unsigned hash_threads = 0;  // 0: as many as the machine has, at most 8
    std::stop_token stop;
};

SealVerification verify_seal(const SealLocation& where, const VerifyOptions& options = {});

// SHA-256 hex of each file, hashed on `threads` threads; nullopt for a file
// that cannot be read.
std::vector<std::optional<std::string>> hash_files(const std::vector<std::string>& paths, unsigned threads,
                                                   std::stop_token stop = {});

}  // namespace ombrel
