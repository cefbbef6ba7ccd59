// The digests: one libcrypto context per call, freed on every way out.
//
// libcrypto is opened at the first digest rather than linked: loading it
// and applying its relocations would be about two thirds of the dynamic
// loader's work at every start, for a library few programs use.
#include "runtime/platform/digests.h"

#include <openssl/evp.h>
#include <string.h>

#include <memory>

#include "runtime/platform/shared-library.h"

namespace kiv::digests {

namespace {

using shared_library::find;

// The entry points used, with the types of their declarations.
struct Crypto {
    decltype(&EVP_MD_CTX_new) ctx_new;
    decltype(&EVP_MD_CTX_free) ctx_free;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;
    decltype(&EVP_md5) md5;
    decltype(&EVP_sha1) sha1;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_sha384) sha384;
    decltype(&EVP_sha512) sha512;
};

bool bind_crypto(void* library, Crypto* api) {
    return find(library, "EVP_MD_CTX_new", &api->ctx_new) && find(library, "EVP_MD_CTX_free", &api->ctx_free) &&
           find(library, "EVP_DigestInit_ex", &api->init) && find(library, "EVP_DigestUpdate", &api->update) &&
           find(library, "EVP_DigestFinal_ex", &api->final) && find(library, "EVP_md5", &api->md5) &&
           find(library, "EVP_sha1", &api->sha1) && find(library, "EVP_sha256", &api->sha256) &&
           find(library, "EVP_sha384", &api->sha384) && find(library, "EVP_sha512", &api->sha512);
}

// The library's entry points, or null when it is missing.
const Crypto* crypto() { return shared_library::try_load<Crypto>("libcrypto.so.3", bind_crypto); }

const EVP_MD* evp_method(const Crypto& api, Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::md5: return api.md5();
        case Algorithm::sha1: return api.sha1();
        case Algorithm::sha256: return api.sha256();
        case Algorithm::sha384: return api.sha384();
        case Algorithm::sha512: return api.sha512();
    }
    return nullptr;
}

}  // namespace

std::size_t digest(Algorithm algorithm, std::initializer_list<Bytes> parts, std::uint8_t* out) {
    const Crypto* api = crypto();
    if (!api) return 0;
    const auto free_context = [api](EVP_MD_CTX* ctx) { api->ctx_free(ctx); };
    const std::unique_ptr<EVP_MD_CTX, decltype(free_context)> ctx(api->ctx_new(), free_context);
    const EVP_MD* md = evp_method(*api, algorithm);
    if (!ctx || !md || api->init(ctx.get(), md, nullptr) != 1) return 0;
    for (Bytes part : parts)
        if (!part.empty() && api->update(ctx.get(), part.data(), part.size()) != 1) return 0;
    unsigned int length = 0;
    if (api->final(ctx.get(), out, &length) != 1) return 0;
    return length;
}

void wipe(std::span<std::uint8_t> bytes) { explicit_bzero(bytes.data(), bytes.size()); }

}  // namespace kiv::digests
