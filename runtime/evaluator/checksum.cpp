// Checksums computed here (CRC-32, Adler-32, the internet checksum), and
// digests and HMAC over libcrypto's digests (runtime/platform/digests).
#include "runtime/evaluator/checksum.h"

#include <algorithm>
#include <iterator>

#include "runtime/fire.h"
#include "runtime/platform/digests.h"

namespace kiv::checksum {

namespace {

struct MethodRow {
    const char* word;
    std::uint8_t digest_size;
    std::uint8_t block_size;
};

constexpr MethodRow method_rows[] = {
#define KIV_CHECKSUM_METHOD_ROW(ident, word, code, size, block) {word, size, block},
    KIV_CHECKSUM_METHODS(KIV_CHECKSUM_METHOD_ROW)
#undef KIV_CHECKSUM_METHOD_ROW
};
static_assert(std::size(method_rows) == method_count);

const MethodRow& row(Method method) { return method_rows[static_cast<int>(method)]; }

// ---- CRC-32 ---------------------------------------------------------------

struct CrcTable {
    std::uint32_t entries[256];
    constexpr CrcTable() : entries{} {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};

constexpr CrcTable crc_table;

// ---- Digests --------------------------------------------------------------

digests::Algorithm algorithm(Method method) {
    switch (method) {
        case Method::md5: return digests::Algorithm::md5;
        case Method::sha1: return digests::Algorithm::sha1;
        case Method::sha256: return digests::Algorithm::sha256;
        case Method::sha384: return digests::Algorithm::sha384;
        case Method::sha512: return digests::Algorithm::sha512;
        default: break;
    }
    // The code travels as an integer! value, the way the error reports it.
    Cell code{static_cast<std::uint32_t>(Type::integer), 0, static_cast<std::uint32_t>(method), 0};
    fire(ErrorId::script_invalid_arg, &code);
}

Digest digest_of(Method method, std::initializer_list<Bytes> parts) {
    Digest out{};
    out.size = digests::digest(algorithm(method), parts, out.bytes.data());
    // A length other than the method's means libcrypto failed or the wrong
    // algorithm ran.
    if (out.size != digest_size(method)) fire(ErrorId::internal_feature_na);
    return out;
}

// The HMAC key block; wiped on every exit since it holds key material.
struct KeyBlock {
    std::array<std::uint8_t, 128> bytes{};
    ~KeyBlock() { digests::wipe(bytes); }
};

}  // namespace

const char* method_word(Method method) { return row(method).word; }

std::size_t digest_size(Method method) { return row(method).digest_size; }

std::uint32_t crc32(Bytes data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) crc = crc_table.entries[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32(Bytes data) {
    constexpr std::uint32_t modulus = 65521;
    // The most bytes whose sums cannot overflow 32 unsigned bits between
    // two reductions.
    constexpr std::size_t run = 5552;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    while (!data.empty()) {
        const std::size_t n = data.size() < run ? data.size() : run;
        for (std::uint8_t byte : data.first(n)) {
            a += byte;
            b += a;
        }
        a %= modulus;
        b %= modulus;
        data = data.subspan(n);
    }
    return (b << 16) | a;
}

std::uint16_t tcp_checksum(Bytes data) {
    // A 64-bit sum, so inputs beyond 64 KiB cannot overflow it; folding the
    // carries back in gives the same value a 32-bit sum gives below that.
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2) sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
    if (i < data.size()) sum += data[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

Digest digest(Method method, Bytes data) { return digest_of(method, {data}); }

Digest hmac(Method method, Bytes data, Bytes key) {
    algorithm(method);  // refuse a non-digest method before touching the key
    const std::size_t block = row(method).block_size;
    KeyBlock pad;
    if (key.size() > block) {
        const Digest short_key = digest(method, key);
        std::copy_n(short_key.bytes.data(), short_key.size, pad.bytes.data());
    } else {
        std::copy(key.begin(), key.end(), pad.bytes.data());
    }
    const Bytes padded(pad.bytes.data(), block);

    for (std::size_t i = 0; i < block; ++i) pad.bytes[i] ^= 0x36;
    const Digest inner = digest_of(method, {padded, data});

    for (std::size_t i = 0; i < block; ++i) pad.bytes[i] ^= 0x36 ^ 0x5C;
    return digest_of(method, {padded, inner.view()});
}

}  // namespace kiv::checksum
