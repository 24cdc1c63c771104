// SHA-256 of the vault files. The digest engine comes from the platform's
// crypto library (libcrypto on Linux, CNG on Windows); files are always read
// in fixed 4096-byte blocks, so memory use does not grow with the file.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace ombrel {

inline constexpr std::size_t HASH_BLOCK_SIZE = 4096;

class HashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One running digest. Throws HashError when the crypto library fails.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const unsigned char* data, std::size_t size);
    // The 32 digest bytes; the object takes no more input afterwards.
    std::string finish();

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

// 64 lowercase hexadecimal digits of the digest of a file's whole content.
// Throws HashError when the file cannot be opened or read.
std::string sha256_file_hex(const std::string& path);

// Lowercase hexadecimal text of raw bytes.
std::string to_hex(const std::string& bytes);

}  // namespace ombrel
