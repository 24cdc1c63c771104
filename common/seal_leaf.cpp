/*
 * Turns stored rows into fixed-size hashes and links those hashes into chains. A LeafEncoder
 * starts with a domain tag, appends each field to one buffer behind a kind byte, and hashes the
 * buffer in finish(). The two leaf functions fix the field order for their kind of row, so a
 * change of tag, field or order changes the leaves they give. chain_next() then folds leaves into
 * a running head that begins at chain_start().
 */
#include "seal_leaf.h"

#include <sodium.h>
#include <stdexcept>

namespace ombrel {

namespace {

void ensure_sodium() {
    // Runs sodium_init() once and keeps its result, so after a failed start each later call throws
    // too. A result of 1 only means the library was already started.
    static const int rc = sodium_init();
    if (rc < 0)
        throw std::runtime_error("the crypto library could not start");
}

constexpr char KIND_NULL = 0;
constexpr char KIND_TEXT = 1;
constexpr char KIND_INTEGER = 2;

}  // namespace

std::string seal_hash(std::string_view data) {
    ensure_sodium();
    std::string out(LEAF_SIZE, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    return out;
}

LeafEncoder::LeafEncoder(std::string_view tag) {
    bytes_.reserve(512);
    text(tag);
}

void LeafEncoder::length(std::uint64_t n) {
    // Highest byte first and eight bytes for any value: 258 becomes six zero bytes, then 01 02.
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes_.push_back(static_cast<char>((n >> shift) & 0xff));
}

LeafEncoder& LeafEncoder::integer(std::int64_t value) {
    bytes_.push_back(KIND_INTEGER);
    length(static_cast<std::uint64_t>(value));
    return *this;
}

LeafEncoder& LeafEncoder::integer(const std::optional<std::int64_t>& value) {
    if (!value) {
        bytes_.push_back(KIND_NULL);
        return *this;
    }
    return integer(*value);
}

LeafEncoder& LeafEncoder::text(std::string_view value) {
    bytes_.push_back(KIND_TEXT);
    length(value.size());
    bytes_.append(value);
    return *this;
}

LeafEncoder& LeafEncoder::text(const std::optional<std::string>& value) {
    // A missing text is the single byte 0, an empty one is byte 1 and eight zero bytes, so the two
    // encode differently.
    if (!value) {
        bytes_.push_back(KIND_NULL);
        return *this;
    }
    return text(std::string_view(*value));
}

std::string LeafEncoder::finish() const { return seal_hash(bytes_); }

std::string event_leaf(std::int64_t id, std::int64_t seq, const EventRecord& row) {
    return LeafEncoder(LEAF_TAG_EVENT)
        .integer(id)
        .integer(seq)
        .text(row.event_id)
        .text(row.timestamp)
        .text(row.source)
        .text(row.category)
        .text(row.details)
        .text(row.hash)
        .finish();
}

std::string vault_file_leaf(std::string_view name, std::string_view sha256_hex) {
    return LeafEncoder(LEAF_TAG_VAULT_FILE).text(name).text(sha256_hex).finish();
}

std::string chain_start() { return std::string(LEAF_SIZE, '\0'); }

std::string chain_next(const std::string& head, std::string_view leaves) {
    ensure_sodium();
    crypto_generichash_state state;
    // Empty leaves still give a new head: the hash of the old head alone.
    crypto_generichash_init(&state, nullptr, 0, LEAF_SIZE);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()), head.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(leaves.data()), leaves.size());
    std::string out(LEAF_SIZE, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(out.data()), out.size());
    return out;
}

}  // namespace ombrel
