// Leaves of the evidence seal: a 32-byte BLAKE2b hash of one canonical
// encoding of a stored row. The encoding is unambiguous (every field carries
// its kind and its length), so two different rows never encode alike.
//
// To seal another table, give it its own domain tag (a new constant below,
// never reuse one), then feed its columns into a LeafEncoder in one fixed
// order, every column the table keeps, and keep the table's rows numbered
// without gaps as audit_events.seq is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "event_record.h"

namespace ombrel {

inline constexpr std::size_t LEAF_SIZE = 32;

// Domain tags: a leaf of one kind can never pass for a leaf of another.
inline constexpr std::string_view LEAF_TAG_EVENT = "ombrel.event.v1";
inline constexpr std::string_view LEAF_TAG_VAULT_FILE = "ombrel.vault-file.v1";
inline constexpr std::string_view LEAF_TAG_LEDGER_ROW = "ombrel.ledger-row.v1";

class LeafEncoder {
public:
    explicit LeafEncoder(std::string_view tag);
    LeafEncoder& integer(std::int64_t value);
    LeafEncoder& integer(const std::optional<std::int64_t>& value);  // NULL apart from every number
    LeafEncoder& text(const std::optional<std::string>& value);
    LeafEncoder& text(std::string_view value);
    // The 32 raw bytes of the hash of everything fed so far.
    std::string finish() const;

private:
    void length(std::uint64_t n);
    std::string bytes_;
};

// The leaf of one audit_events row: id, seq and the six stored columns.
std::string event_leaf(std::int64_t id, std::int64_t seq, const EventRecord& row);

// The leaf of a vault file saved with its SHA-256 (hex): one entry of the
// list of vault files.
std::string vault_file_leaf(std::string_view name, std::string_view sha256_hex);

// The next head of a chain: hash(previous head || the leaves added since, in
// order); the chain starts from 32 zero bytes. Event leaves are taken in at
// each checkpoint, all the leaves since the last one together; vault leaves
// one at a time.
std::string chain_next(const std::string& head, std::string_view leaves);
std::string chain_start();

// Raw bytes of a hash over arbitrary input (BLAKE2b, 32 bytes).
std::string seal_hash(std::string_view data);

}  // namespace ombrel
