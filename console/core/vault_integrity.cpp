/*
 * Judges vault files by hashing their content and comparing it with recorded hashes.
 * recorded_vault_hashes builds the map that verify_vault hands, name by name, to
 * verify_vault_file, which asks the DigestCache before it calls hash_file_cancellable. Cancelling
 * travels up as an empty optional, whereas an unreadable file is an ordinary result with an error
 * text. The caller owns the cache and can pass it again to a later run.
 */
#include "core/vault_integrity.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "check_names.h"
#include "sha256.h"
#include "text_util.h"

namespace ombrel {

namespace {

// Larger than the collector's blocks: fewer calls, the same digest.
constexpr std::size_t VERIFY_BLOCK_SIZE = 64 * 1024;

// The piece must not be empty, or the loop would not end. Each search resumes at the cut, so a
// match formed across it from earlier text stays: removing "ab" from "aabb" leaves "ab".
void remove_all(std::string& text, const std::string& piece) {
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
}

// A null pointer means the work cannot be cancelled.
bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

}  // namespace

const char* integrity_text(Integrity verdict) {
    switch (verdict) {
        case Integrity::Verified: return "Verified";
        case Integrity::Modified: return "MODIFIED";
        case Integrity::NotRecorded: return "Not recorded";
        // Leaves the switch for the final return, which also gives a value outside the enumeration
        // a text.
        case Integrity::Unreadable: break;
    }
    return "Unreadable";
}

std::map<std::string, std::string> recorded_vault_hashes(const std::vector<HealthCheckRow>& rows) {
    std::map<std::string, std::string> hashes;
    for (const auto& row : rows) {
        if (!is_vault_row(row.check_name))
            continue;
        std::string filename = row.check_name;
        remove_all(filename, VAULT_ROW_PREFIX);
        std::string hash = row.details;
        remove_all(hash, "Hash: ");
        // When two rows reduce to the same file name, the later one wins.
        hashes[filename] = hash;
    }
    return hashes;
}

std::optional<std::string> DigestCache::find(const std::string& path, const FileStamp& stamp) const {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    // A different stamp counts as a miss. The outdated entry stays until store overwrites it under
    // the same path.
    if (it == entries_.end() || !(it->second.first == stamp))
        return std::nullopt;
    // The copy is made while the lock is held, so a store from another thread cannot change it
    // under the caller.
    return it->second.second;
}

void DigestCache::store(const std::string& path, const FileStamp& stamp, const std::string& digest) {
    const std::lock_guard lock(mutex_);
    entries_[path] = {stamp, digest};
}

std::size_t DigestCache::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<std::string> hash_file_cancellable(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
    // Binary mode keeps line-ending translation, where a platform has it, from altering the
    // digest.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw HashError("cannot open " + path.string() + ": " + std::strerror(errno));
    Sha256 digest;
    std::vector<unsigned char> block(VERIFY_BLOCK_SIZE);
    // The last, short read sets the stream's fail bit but still delivers bytes, so they are hashed
    // before the stream is tested again: 100,000 bytes arrive as 65,536 and then 34,464. Cancel is
    // looked at once per block. An empty file adds nothing and yields the digest of no data.
    while (in) {
        if (cancelled(cancel))
            return std::nullopt;
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got > 0)
            digest.update(block.data(), static_cast<std::size_t>(got));
    }
    // Reaching the end also sets the fail bit, so only bad() tells a real read error from a normal
    // finish.
    if (in.bad())
        throw HashError("cannot read " + path.string());
    return to_hex(digest.finish());
}

std::optional<IntegrityResult> verify_vault_file(const std::filesystem::path& vault, const std::string& filename,
                                                 const std::map<std::string, std::string>& recorded, DigestCache& cache,
                                                 const std::atomic<bool>* cancel) {
    IntegrityResult result{filename, Integrity::NotRecorded, {}};
    const auto hash_it = recorded.find(filename);
    if (hash_it == recorded.end())
        return result;
    const std::filesystem::path path = vault / filename;
    const std::string key = path.string();
    // Taken before the content is read, so that comparing it with a second stamp afterwards
    // reveals a change made meanwhile.
    const auto before = file_stamp(path.string());
    if (!before) {
        result.verdict = Integrity::Unreadable;
        result.error = "cannot read the size or time of " + key;
        return result;
    }
    std::optional<std::string> digest = cache.find(key, *before);
    if (!digest) {
        // An exception becomes a verdict here, so one unreadable file does not end the whole
        // verify_vault run.
        try {
            digest = hash_file_cancellable(path, cancel);
        } catch (const std::exception& e) {
            result.verdict = Integrity::Unreadable;
            result.error = e.what();
            return result;
        }
        // An empty digest now means cancelled, since failures have returned above; nothing is
        // cached for a partly read file.
        if (!digest)
            return std::nullopt;
        // A file that changed while it was read is judged but not remembered.
        if (file_stamp(path.string()) == before)
            cache.store(key, *before, *digest);
    }
    // The computed digest is lowercase, so the recorded one is lowered first and a difference in
    // letter case does not count as a change. Any other difference, even a trailing space, gives
    // Modified.
    result.verdict = *digest == to_lower_ascii(hash_it->second) ? Integrity::Verified : Integrity::Modified;
    return result;
}

std::vector<IntegrityResult> verify_vault(const std::filesystem::path& vault, const std::vector<std::string>& filenames,
                                          const std::map<std::string, std::string>& recorded, DigestCache& cache,
                                          const std::atomic<bool>* cancel, const IntegrityProgress& progress) {
    std::vector<IntegrityResult> results;
    results.reserve(filenames.size());
    for (const auto& name : filenames) {
        auto result = verify_vault_file(vault, name, recorded, cache, cancel);
        // The interrupted file gets no entry, so results can be shorter than filenames. Cancel is
        // noticed only while hashing; files answered from the cache or lacking a record still
        // complete after it is set.
        if (!result)
            break;
        // Added before the callback runs, so the count includes this file: the first of three
        // reports 1 and 3.
        results.push_back(std::move(*result));
        if (progress)
            progress(results.size(), filenames.size(), results.back());
    }
    return results;
}

}  // namespace ombrel
