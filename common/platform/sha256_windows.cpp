// The digest engine of the Windows build: the CNG hash provider (the
// Windows build has no libcrypto).
#include "sha256.h"

#include <windows.h>
#include <bcrypt.h>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrel {

namespace {

void check(NTSTATUS status, const char* what) {
    // An NTSTATUS is signed and its failures are negative; zero and positive values count as
    // success.
    if (status < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
        throw HashError(std::string(what) + " failed with status " + code);
    }
}

}  // namespace

struct Sha256::Engine {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. Either handle can still be null when
    // the constructor threw halfway, as engine_ is destroyed in that case too.
    ~Engine() {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        if (alg != nullptr)
            BCryptCloseAlgorithmProvider(alg, 0);
    }
};

Sha256::Sha256() : engine_(std::make_unique<Engine>()) {
    check(BCryptOpenAlgorithmProvider(&engine_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    check(BCryptCreateHash(engine_->alg, &engine_->hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
}

Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* data, std::size_t size) {
    // Handed on in pieces that fit the call's ULONG length.
    constexpr std::size_t MAX_PIECE = 1u << 30;
    // 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB, which gives the same digest as one call; a size
    // of 0 makes no call at all.
    while (size > 0) {
        const std::size_t piece = size < MAX_PIECE ? size : MAX_PIECE;
        check(BCryptHashData(engine_->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0), "BCryptHashData");
        data += piece;
        size -= piece;
    }
}

std::string Sha256::finish() {
    // BCryptFinishHash wants a buffer of exactly the digest's length, 32 bytes for SHA-256. The
    // result is raw bytes, not hex.
    std::vector<unsigned char> out(32);
    check(BCryptFinishHash(engine_->hash, out.data(), static_cast<ULONG>(out.size()), 0), "BCryptFinishHash");
    return std::string(out.begin(), out.end());
}

}  // namespace ombrel
