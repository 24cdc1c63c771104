/*
 * Hashes a file block by block through one Sha256 digest and returns the result as hex, the high
 * half of each byte first.
 */
#include "sha256.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ombrel {

std::string to_hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0f];
    }
    return out;
}

std::string sha256_file_hex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw HashError("cannot open " + path + ": " + std::strerror(errno));
    Sha256 digest;
    unsigned char block[HASH_BLOCK_SIZE];
    // A 5000-byte file gives 4096, then 904 bytes: the short read ends the loop after its bytes
    // are hashed.
    while (in) {
        in.read(reinterpret_cast<char*>(block), sizeof block);
        const std::streamsize got = in.gcount();
        if (got > 0)
            digest.update(block, static_cast<std::size_t>(got));
    }
    // Reaching the end sets eof and fail, not bad.
    if (in.bad())
        throw HashError("cannot read " + path);
    return to_hex(digest.finish());
}

}  // namespace ombrel
