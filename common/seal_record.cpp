/*
 * Keeps the seal's records in their written forms: signed checkpoint lines, key files in hex, the
 * vault list and files that grow by appending. A Checkpoint goes out by filling its fields,
 * signing signed_text() and rendering line(). It comes back through parse(), which accepts a line
 * only if rendering it again gives the same bytes, and signature_holds() then checks the
 * signature. The log file and the store's table are both read by that one parser. Bad content is
 * read as an empty value, while the functions that write the folder throw SealError.
 */
#include "seal_record.h"

#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <system_error>

#include "ombrel_db.h"
#include "platform/plain_file.h"
#include "platform/private_path.h"
#include "seal_leaf.h"
#include "sha256.h"

namespace ombrel {

namespace {

std::string_view tag_of(int version) { return version == 1 ? "ombrel-checkpoint v1" : "ombrel-checkpoint v2"; }

// "key=value" fields separated by single spaces; the time has no space in
// the line (a 'T' stands for it).
std::optional<std::string> field(std::string_view line, std::string_view key) {
    // The space in front ties the match to a whole key: a search for "head" finds " head=" and
    // passes over " vault_head=".
    std::string needle(1, ' ');
    needle.append(key).push_back('=');
    const auto at = line.find(needle);
    if (at == std::string_view::npos)
        return std::nullopt;
    const auto start = at + needle.size();
    const auto end = line.find(' ', start);
    return std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::optional<std::int64_t> number_field(std::string_view line, std::string_view key) {
    const auto text = field(line, key);
    // Eighteen digits always fit, as the int64 limit has nineteen, so stoll cannot overflow. It
    // would throw on an empty text, which is refused here too.
    if (!text || text->empty() || text->size() > 18)
        return std::nullopt;
    // Digits only: a minus sign is refused, so no count read from a line is negative.
    for (char ch : *text)
        if (ch < '0' || ch > '9')
            return std::nullopt;
    return std::stoll(*text);
}

std::optional<std::string> raw_field(std::string_view line, std::string_view key, std::size_t size) {
    const auto text = field(line, key);
    if (!text)
        return std::nullopt;
    auto raw = from_hex(*text);
    if (!raw || raw->size() != size)
        return std::nullopt;
    return raw;
}

// A missing file and an empty one both give no lines. The bytes "a\nb" give only "a". Empty lines
// are kept, so a position in the result is a position in the file.
std::vector<std::string> complete_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    if (!in)
        return lines;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string all = buffer.str();
    std::size_t start = 0;
    // A last line without its line feed was cut short by a crash: not yet written.
    for (std::size_t nl = all.find('\n'); nl != std::string::npos; nl = all.find('\n', start)) {
        lines.push_back(all.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out(hex.size() / 2, '\0');
    std::size_t written = 0;
    // With no characters to ignore and no end pointer, sodium_hex2bin fails on text it cannot read
    // to the end, instead of returning the part before the bad character.
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr,
                       &written, nullptr) != 0 ||
        written != out.size())
        return std::nullopt;
    return out;
}

// Signing and checking both call this, so its bytes are a fixed format: another key name, order or
// spacing would break the signatures already made. For the same reason version 1 must go on
// leaving out the ledger fields.
std::string Checkpoint::signed_text() const {
    std::string t = time;
    // Position 10 lies between the day and the hour. A space left there would make field() end the
    // time early.
    if (t.size() > 10 && t[10] == ' ')
        t[10] = 'T';
    std::string text = std::string(tag_of(version)) + " n=" + std::to_string(number) +
                       " events=" + std::to_string(events) + " head=" + to_hex(event_head) +
                       " vault=" + std::to_string(vault_entries) + " vault_head=" + to_hex(vault_head);
    if (version != 1)
        text += " ledger=" + std::to_string(ledger_rows) + " ledger_head=" + to_hex(ledger_head);
    return text + " time=" + t + " prev=" + to_hex(prev);
}

std::string Checkpoint::line() const { return signed_text() + " sig=" + to_hex(signature); }

// Checks the form only; whether the signature is right is left to signature_holds().
std::optional<Checkpoint> Checkpoint::parse(std::string_view line) {
    Checkpoint c;
    // Only the start is compared, so "ombrel-checkpoint v12" passes here as version 1. The
    // comparison at the end refuses it, because the line is rendered again with "v1".
    if (line.substr(0, tag_of(1).size()) == tag_of(1))
        c.version = 1;
    else if (line.substr(0, tag_of(2).size()) != tag_of(2))
        return std::nullopt;
    // A version 1 checkpoint keeps the defaults of 0 ledger rows and a head of 32 zero bytes.
    if (c.version != 1) {
        const auto ledger = number_field(line, "ledger");
        auto ledger_head = raw_field(line, "ledger_head", LEAF_SIZE);
        if (!ledger || !ledger_head)
            return std::nullopt;
        c.ledger_rows = *ledger;
        c.ledger_head = std::move(*ledger_head);
    }
    const auto n = number_field(line, "n");
    const auto events = number_field(line, "events");
    const auto vault = number_field(line, "vault");
    auto head = raw_field(line, "head", LEAF_SIZE);
    auto vault_head = raw_field(line, "vault_head", LEAF_SIZE);
    auto prev = raw_field(line, "prev", LEAF_SIZE);
    auto sig = raw_field(line, "sig", crypto_sign_BYTES);
    auto time = field(line, "time");
    // The length of 19 must be settled here, before position 10 of the time is written below.
    if (!n || !events || !vault || !head || !vault_head || !prev || !sig || !time || time->size() != 19)
        return std::nullopt;
    c.number = *n;
    c.events = *events;
    c.vault_entries = *vault;
    c.event_head = std::move(*head);
    c.vault_head = std::move(*vault_head);
    c.prev = std::move(*prev);
    c.signature = std::move(*sig);
    c.time = *time;
    c.time[10] = ' ';
    // Anything beyond the known fields makes it another line.
    if (c.line() != line)
        return std::nullopt;
    return c;
}

std::string checkpoint_link(const Checkpoint& c) { return seal_hash(c.line()); }

SigningKey make_signing_key() {
    seal_hash("");  // starts the library
    SigningKey key;
    key.secret.assign(crypto_sign_SECRETKEYBYTES, '\0');
    key.public_key.assign(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(key.public_key.data()),
                        reinterpret_cast<unsigned char*>(key.secret.data()));
    return key;
}

std::optional<SigningKey> signing_key_from_secret(const std::string& secret) {
    if (secret.size() != crypto_sign_SECRETKEYBYTES)
        return std::nullopt;
    seal_hash("");
    SigningKey key{secret, std::string(crypto_sign_PUBLICKEYBYTES, '\0')};
    // In libsodium an Ed25519 secret key is a 32-byte seed followed by the public key, so this
    // takes out the second half and computes nothing.
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(key.public_key.data()),
                                 reinterpret_cast<const unsigned char*>(secret.data()));
    return key;
}

// Set the other fields first: the signature covers signed_text() as it stands now, and a later
// change to that text makes signature_holds() fail. The secret must be the full 64 bytes, since
// the library reads that many from the bare pointer.
void sign_checkpoint(Checkpoint& c, const SigningKey& key) {
    const std::string text = c.signed_text();
    c.signature.assign(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(c.signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         reinterpret_cast<const unsigned char*>(key.secret.data()));
}

bool signature_holds(const Checkpoint& c, const std::string& public_key) {
    // The library reads 64 and 32 bytes from bare pointers, so strings of another size must be
    // turned away before the call.
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES || c.signature.size() != crypto_sign_BYTES)
        return false;
    seal_hash("");
    const std::string text = c.signed_text();
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(c.signature.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                       reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

std::string key_fingerprint(const std::string& public_key) {
    const std::string hex = to_hex(seal_hash(public_key)).substr(0, 16);
    return hex.substr(0, 4) + ":" + hex.substr(4, 4) + ":" + hex.substr(8, 4) + ":" + hex.substr(12, 4);
}

std::string seal_file(const std::string& seal_dir, const char* name) { return seal_dir + "/" + name; }

std::optional<std::string> read_key_file(const std::string& path, std::size_t raw_size) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string hex;
    // Only the first line counts. A 32-byte key needs exactly 64 hex digits there; an empty file
    // decodes to zero bytes and fails the size test.
    std::getline(in, hex);
    auto raw = from_hex(hex);
    if (!raw || raw->size() != raw_size)
        return std::nullopt;
    return raw;
}

void append_vault_entry(const std::string& seal_dir, const VaultEntry& entry) {
    // Tab and line feed are the separators of the list, so a name holding one would be read back
    // as another name or as two lines.
    if (entry.name.find_first_of("\t\n") != std::string::npos)
        throw SealError("a vault file name with a tab or line feed cannot be sealed: " + entry.name);
    append_seal_file(seal_file(seal_dir, SEAL_VAULT_LEAVES), entry.name + '\t' + entry.sha256 + '\n');
}

namespace fs = std::filesystem;

void make_seal_folder(const std::string& seal_dir) {
    std::error_code ec;
    const fs::path dir(seal_dir), priv = fs::path(seal_dir) / SEAL_PRIVATE_DIR;
    // The private folder lies under seal_dir, so one call makes both levels. Folders that already
    // exist are no error.
    fs::create_directories(priv, ec);
    if (ec)
        throw SealError("cannot create the seal folder " + seal_dir + ": " + ec.message());
    fs::permissions(dir, fs::perms(0755), ec);
    try {
        restrict_to_administrators(priv.string(), true);
    } catch (const std::exception& e) {
        throw SealError(std::string("cannot restrict the seal's private folder: ") + e.what());
    }
}

void write_seal_file(const std::string& path, const std::string& content, FileAccess access) {
    // A file readable by all may lie in the data root, where members write:
    // it is made anew, never through what they planted at its path.
    if (access == FileAccess::Everyone) {
        try {
            write_plain_file(path, content);
        } catch (const std::system_error& e) {
            throw SealError("cannot write " + path + ": " + e.what());
        }
        return;
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // Output is buffered, so a full disk may show only at the flush. The stream must be tested
        // after it, not before.
        out.flush();
        if (!out)
            throw SealError("cannot write " + path);
    }
    try {
        restrict_to_administrators(path, false);
    } catch (const std::exception& e) {
        throw SealError(std::string("cannot restrict ") + path + ": " + e.what());
    }
}

void append_seal_file(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    // Asked before the stream is opened, because opening for append creates the file.
    const bool is_new = !fs::exists(path, ec);
    const auto before = is_new ? 0 : fs::file_size(path, ec);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
        // Closed before the cut, so that bytes still buffered cannot land after it. If 20 bytes of
        // a 32-byte leaf reached a file of 64, it goes back from 84 to 64 and the next leaf starts
        // on a leaf boundary.
        out.close();
        if (!is_new)
            fs::resize_file(path, before, ec);  // nothing half written stays behind
        throw SealError("cannot write " + path);
    }
    if (is_new)
        fs::permissions(path, fs::perms(0644), ec);
}

void truncate_seal_file(const std::string& path, std::uintmax_t size) {
    std::error_code ec;
    // The size must not exceed the present length, or resize_file would grow the file with zero
    // bytes.
    fs::resize_file(path, size, ec);
    if (ec)
        throw SealError("cannot repair " + path + ": " + ec.message());
}

std::vector<VaultEntry> read_vault_entries(const std::string& seal_dir) {
    std::vector<VaultEntry> out;
    for (const auto& line : complete_lines(seal_file(seal_dir, SEAL_VAULT_LEAVES))) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) {
            // An empty entry holds the place of the bad line. The vault chain goes by position, so
            // a dropped line would shift the entries after it.
            out.push_back({});
            continue;
        }
        out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

std::vector<std::optional<Checkpoint>> read_checkpoint_log(const std::string& seal_dir) {
    std::vector<std::optional<Checkpoint>> out;
    // A nullopt holds the place of a bad line, so the entry at index i is still the line that
    // should carry number i + 1.
    for (const auto& line : complete_lines(seal_file(seal_dir, SEAL_CHECKPOINTS)))
        out.push_back(Checkpoint::parse(line));
    return out;
}

void ensure_checkpoint_table(Connection& c) {
    c.exec("CREATE TABLE IF NOT EXISTS seal_checkpoints (number INTEGER PRIMARY KEY, line TEXT NOT NULL)");
}

void store_checkpoint(Connection& c, const Checkpoint& checkpoint) {
    ensure_checkpoint_table(c);
    // The number is the primary key, so storing it a second time replaces the row instead of
    // failing.
    c.execute("INSERT OR REPLACE INTO seal_checkpoints (number, line) VALUES (?, ?)",
              {checkpoint.number, checkpoint.line()});
}

std::vector<StoredCheckpoint> read_store_checkpoints(Connection& c) {
    std::vector<StoredCheckpoint> out;
    // SQLite cannot prepare a SELECT on a table that does not exist, and a read-only connection
    // cannot create it. A store without the table therefore counts as holding no copies.
    Statement exists(c.handle(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'seal_checkpoints'");
    if (!exists.step())
        return out;
    Statement st(c.handle(), "SELECT number, line FROM seal_checkpoints ORDER BY number");
    while (st.step())
        out.push_back({st.column_int(0), Checkpoint::parse(st.column_text(1).value_or(""))});
    return out;
}

}  // namespace ombrel
