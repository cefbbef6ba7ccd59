// The digests: one libcrypto context per call, freed on every way out.
#include "runtime/platform/digests.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace kiv::digests {

namespace {

const EVP_MD* evp_method(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::md5: return EVP_md5();
        case Algorithm::sha1: return EVP_sha1();
        case Algorithm::sha256: return EVP_sha256();
        case Algorithm::sha384: return EVP_sha384();
        case Algorithm::sha512: return EVP_sha512();
    }
    return nullptr;
}

struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::size_t digest(Algorithm algorithm, std::initializer_list<Bytes> parts, std::uint8_t* out) {
    const std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    const EVP_MD* md = evp_method(algorithm);
    if (!ctx || !md || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return 0;
    for (Bytes part : parts)
        if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return 0;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &length) != 1) return 0;
    return length;
}

void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

}  // namespace kiv::digests
