// The message digests behind md5 and the SHA methods, computed by libcrypto,
// which is loaded at the first digest. Every libcrypto call is checked: a
// failure, or a system without the library, answers 0 instead of handing
// back whatever the output buffer held. Nothing here touches language
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace kiv::digests {

enum class Algorithm : std::uint8_t { md5, sha1, sha256, sha384, sha512 };

using Bytes = std::span<const std::uint8_t>;

// The most bytes a digest takes (SHA-512's).
constexpr std::size_t max_size = 64;

// Digests the parts one after the other, as one byte string, into `out`
// (room for max_size bytes); answers the digest's length, 0 when libcrypto
// fails.
std::size_t digest(Algorithm algorithm, std::initializer_list<Bytes> parts, std::uint8_t* out);

// Overwrites key material in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace kiv::digests
