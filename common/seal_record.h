// The evidence seal's own folder, kept outside the data root so the group
// rights of the store and the vault never reach it:
//   private/signing.key   the Ed25519 signing key (root only, 0700 folder, 0600 file)
//   public.key            its public half, hex (readable by all)
//   event-leaves.bin      the leaf of every sealed event, 32 raw bytes each, in seq order
//   vault-leaves.log      one line per vault file saved: name, TAB, SHA-256 hex
//   ledger-leaves.bin     the leaf of every sealed coverage ledger row, 32 raw bytes each, in seq order
//   checkpoints.log       one signed checkpoint per line, append-only
// The data root keeps a copy of the public key ("seal_public.key") and the
// store a copy of every checkpoint (table seal_checkpoints).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

class Connection;

inline constexpr const char* SEAL_PRIVATE_DIR = "private";
inline constexpr const char* SEAL_SIGNING_KEY = "signing.key";
inline constexpr const char* SEAL_PUBLIC_KEY = "public.key";
inline constexpr const char* SEAL_EVENT_LEAVES = "event-leaves.bin";
inline constexpr const char* SEAL_VAULT_LEAVES = "vault-leaves.log";
inline constexpr const char* SEAL_LEDGER_LEAVES = "ledger-leaves.bin";
inline constexpr const char* SEAL_CHECKPOINTS = "checkpoints.log";
inline constexpr const char* SEAL_PUBLIC_KEY_COPY = "seal_public.key";

class SealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One signed statement: the events sealed (seq of the last leaf and the head
// of their chain), the vault entries sealed (count and head), the closed
// coverage ledger rows sealed (seq of the last and the head of their chain),
// the time, and the hash of the previous checkpoint's line. Version 1 lines,
// written before the ledger was sealed, carry no ledger fields: they seal no
// ledger row.
struct Checkpoint {
    int version = 2;
    std::int64_t number = 0;  // 1, 2, 3, ...
    std::int64_t events = 0;
    std::string event_head;  // 32 raw bytes
    std::int64_t vault_entries = 0;
    std::string vault_head;  // 32 raw bytes
    std::int64_t ledger_rows = 0;
    std::string ledger_head = std::string(32, '\0');  // 32 raw bytes
    std::string time;                                 // local "%Y-%m-%d %H:%M:%S"
    std::string prev;                                 // 32 raw bytes; zeros for the first
    std::string signature;                            // 64 raw bytes

    // The text that is signed, and the whole line (signed text, " sig=", hex).
    std::string signed_text() const;
    std::string line() const;
    // nullopt for a line that is not a checkpoint.
    static std::optional<Checkpoint> parse(std::string_view line);
    bool operator==(const Checkpoint&) const = default;
};

// The hash that the next checkpoint names as its prev.
std::string checkpoint_link(const Checkpoint& c);

// Raw bytes of hexadecimal text; nullopt when it is not hex.
std::optional<std::string> from_hex(std::string_view hex);

// ---- keys ----
struct SigningKey {
    std::string secret;      // 64 raw bytes
    std::string public_key;  // 32 raw bytes
};
SigningKey make_signing_key();
// The key of a stored secret; nullopt when it is no Ed25519 secret key.
std::optional<SigningKey> signing_key_from_secret(const std::string& secret);
void sign_checkpoint(Checkpoint& c, const SigningKey& key);
bool signature_holds(const Checkpoint& c, const std::string& public_key);
// The first 16 hex digits of a hash of the public key, in groups of four.
std::string key_fingerprint(const std::string& public_key);

// ---- the folder's files ----
// Hex text of a key file, read back to raw bytes; nullopt when missing or not a key.
std::optional<std::string> read_key_file(const std::string& path, std::size_t raw_size);

struct VaultEntry {
    std::string name;
    std::string sha256;  // hex
    bool operator==(const VaultEntry&) const = default;
};
// Appends one vault entry line; throws SealError on failure.
void append_vault_entry(const std::string& seal_dir, const VaultEntry& entry);
// Every complete line; a line that does not parse is returned with an empty name.
std::vector<VaultEntry> read_vault_entries(const std::string& seal_dir);

// Every complete line of the checkpoint log, parsed; nullopt for a line that
// is no checkpoint.
std::vector<std::optional<Checkpoint>> read_checkpoint_log(const std::string& seal_dir);

// The store's copies: number and parsed line (nullopt for a row that is no checkpoint).
struct StoredCheckpoint {
    std::int64_t number = 0;
    std::optional<Checkpoint> checkpoint;
};
void ensure_checkpoint_table(Connection& c);
void store_checkpoint(Connection& c, const Checkpoint& checkpoint);
std::vector<StoredCheckpoint> read_store_checkpoints(Connection& c);

std::string seal_file(const std::string& seal_dir, const char* name);

// ---- writing the folder (the collector only) ----
// Creates the folder (rwxr-xr-x) and its private folder (rwx------).
void make_seal_folder(const std::string& seal_dir);
// Writes a new file whole: readable by its owner only, or by all.
enum class FileAccess { OwnerOnly, Everyone };
void write_seal_file(const std::string& path, const std::string& content, FileAccess access);
// Appends bytes to a file readable by all; throws SealError on failure.
void append_seal_file(const std::string& path, const std::string& bytes);
// Cuts a file back to its first `size` bytes (what a crash left half written).
void truncate_seal_file(const std::string& path, std::uintmax_t size);

}  // namespace ombrel
