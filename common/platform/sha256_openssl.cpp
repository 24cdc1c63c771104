// The digest engine of the Linux build: libcrypto's EVP interface.
#include <openssl/evp.h>

#include "sha256.h"

namespace ombrel {

struct Sha256::Engine {
    EVP_MD_CTX* ctx = nullptr;
    ~Engine() { EVP_MD_CTX_free(ctx); }
};

// If this throws, ~Sha256 does not run, but the engine_ member is still destroyed and frees the
// context; EVP_MD_CTX_free accepts null.
Sha256::Sha256() : engine_(std::make_unique<Engine>()) {
    engine_->ctx = EVP_MD_CTX_new();
    if (engine_->ctx == nullptr || EVP_DigestInit_ex(engine_->ctx, EVP_sha256(), nullptr) != 1)
        throw HashError("cannot start a SHA-256 digest");
}

// Defined here because the unique_ptr can delete Engine only where the type is complete.
Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* data, std::size_t size) {
    if (EVP_DigestUpdate(engine_->ctx, data, size) != 1)
        throw HashError("SHA-256 update failed");
}

std::string Sha256::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(engine_->ctx, out, &len) != 1)
        throw HashError("SHA-256 final failed");
    // The raw digest, 32 bytes for SHA-256, not hex text.
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace ombrel
