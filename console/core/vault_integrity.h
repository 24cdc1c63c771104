// Whether the files in the evidence vault are still the files the collector
// saved: each file is hashed afresh with the streamed SHA-256 and compared
// with the hash recorded in its "Vault: " row. No widgets, no Qt: the Log
// Archive tab runs it on a worker thread and the report prints the same
// verdicts.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ombrel_db.h"
#include "platform/file_stamp.h"

namespace ombrel {

enum class Integrity { Verified, Modified, NotRecorded, Unreadable };

// "Verified", "MODIFIED", "Not recorded", "Unreadable".
const char* integrity_text(Integrity verdict);

// File name to recorded hash, from every row whose check name begins with
// "Vault:": every "Vault: " removed from the name gives the file name, every
// "Hash: " removed from the details gives the hash.
std::map<std::string, std::string> recorded_vault_hashes(const std::vector<HealthCheckRow>& rows);

// Digests already computed, by path and stamp (platform/file_stamp.h: device,
// inode, size, modification and change time), so that verifying again does
// not re-read unchanged files. A file written and given its old
// modification time back has a new change time, so it is read again. Safe
// to share between threads.
class DigestCache {
public:
    std::optional<std::string> find(const std::string& path, const FileStamp& stamp) const;
    void store(const std::string& path, const FileStamp& stamp, const std::string& digest);
    // How many files the cache holds a digest for.
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<FileStamp, std::string>> entries_;
};

// The 64 lowercase hexadecimal digits of the file's SHA-256, read in blocks;
// none when cancel was set before the end. Throws HashError when the file
// cannot be opened or read.
std::optional<std::string> hash_file_cancellable(const std::filesystem::path& path,
                                                 const std::atomic<bool>* cancel = nullptr);

struct IntegrityResult {
    std::string filename;
    Integrity verdict = Integrity::Unreadable;
    std::string error;  // why an unreadable file could not be read
};

// Verifies one file of the vault. A file without a recorded hash is not read.
// None when cancelled.
std::optional<IntegrityResult> verify_vault_file(const std::filesystem::path& vault, const std::string& filename,
                                                 const std::map<std::string, std::string>& recorded, DigestCache& cache,
                                                 const std::atomic<bool>* cancel = nullptr);

// Called after each file with the number done so far, the total and the
// file's result.
using IntegrityProgress = std::function<void(std::size_t done, std::size_t total, const IntegrityResult&)>;

// Verifies the named files of the vault in order; stops early, returning
// what was done, when cancel is set.
std::vector<IntegrityResult> verify_vault(const std::filesystem::path& vault, const std::vector<std::string>& filenames,
                                          const std::map<std::string, std::string>& recorded, DigestCache& cache,
                                          const std::atomic<bool>* cancel = nullptr,
                                          const IntegrityProgress& progress = {});

}  // namespace ombrel
