// Hashing of values and texts for the hash tables: MurmurHash3 of words and
// bytes under the run's seed, and a text's hash by code point, the same at
// every width, folding case on request. Allocates nothing.
#include <cmath>
#include <cstring>

#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hashtable-internal.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/memory/memory.h"

namespace kiv::hashtable {

namespace {

std::uint32_t murmur_seed = 0x4B1D5EEDu;

}  // namespace

// ---------------------------------------------------------------------------
// Hashing.

void set_seed(std::uint32_t seed) { murmur_seed = seed; }

namespace {

constexpr std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

struct Murmur {
    std::uint32_t h = murmur_seed;
    std::uint32_t length = 0;
    void block(std::uint32_t k) {
        k *= 0xCC9E2D51;
        k = rotl(k, 15);
        k *= 0x1B873593;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xE6546B64;
        length += 4;
    }
    std::uint32_t finish(const std::uint8_t* tail, std::uint32_t n) {
        std::uint32_t k = 0;
        switch (n) {
            case 3: k ^= static_cast<std::uint32_t>(tail[2]) << 16; [[fallthrough]];
            case 2: k ^= static_cast<std::uint32_t>(tail[1]) << 8; [[fallthrough]];
            case 1:
                k ^= tail[0];
                k *= 0xCC9E2D51;
                k = rotl(k, 15);
                k *= 0x1B873593;
                h ^= k;
        }
        h ^= length + n;
        return hash_int(h);
    }
};

std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint32_t murmur_words(const std::uint32_t* words, int count) {
    return murmur3(words, static_cast<std::size_t>(count) * 4);
}

// Dates compare as instants, so equal instants in different zones, and a
// date without time and its midnight, must hash alike. The instant is
// taken to the nearest second: dates a fraction apart share a hash but
// still compare unequal.
std::uint32_t hash_instant(const Cell* value) {
    const double seconds = static_cast<double>(date::to_days(date::packed(value))) * 86400.0 +
                           date::time_of(value);
    const std::int64_t whole = std::llround(seconds);
    return murmur3(&whole, sizeof whole);
}

}  // namespace

std::uint32_t murmur3(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    Murmur m;
    const std::size_t blocks = length / 4;
    for (std::size_t i = 0; i < blocks; ++i) m.block(load32(p + i * 4));
    return m.finish(p + blocks * 4, static_cast<std::uint32_t>(length & 3));
}

std::uint32_t hash_text_folded(const std::uint8_t* text, std::int32_t length) {
    Murmur m;
    std::uint8_t folded[4];
    std::int32_t i = 0;
    auto fold = [](std::uint8_t c) { return static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    for (; i + 4 <= length; i += 4) {
        for (int j = 0; j < 4; ++j) folded[j] = fold(text[i + j]);
        m.block(load32(folded));
    }
    const std::int32_t rest = length - i;
    for (std::int32_t j = 0; j < rest; ++j) folded[j] = fold(text[i + j]);
    return m.finish(folded, static_cast<std::uint32_t>(rest));
}

namespace {

// A text's hash: its code points as bytes (one below 256, three for any
// other, so that a text hashes alike at every width), eight to a 64-bit
// word, each word multiplied into the state, and the state mixed down to 32
// bits at the end.
class TextHash {
public:
    // Eight bytes at once, the first in the low end; only while no byte
    // is pending.
    void eight(std::uint64_t w) { take(w); }
    bool aligned() const { return count_ == 0; }
    // The first `n` (below 8) bytes of `w`, the first in the low end; only
    // while no byte is pending, and last.
    void last(std::uint64_t w, int n) {
        pending_ = w;
        count_ = n;
    }
    void point(std::uint32_t cp) {
        if (cp < 256) {
            byte(cp);
        } else {
            byte(cp & 0xFF);
            byte((cp >> 8) & 0xFF);
            byte((cp >> 16) | 0x80);
        }
    }
    std::uint32_t finish() {
        if (count_ > 0) take(pending_ ^ (std::uint64_t{0xFF} << 56));
        std::uint64_t h = state_ ^ bytes_;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return static_cast<std::uint32_t>(h);
    }

private:
    void take(std::uint64_t w) {
        state_ = (state_ ^ w) * 0x9E3779B97F4A7C15ull;
        state_ ^= state_ >> 29;
        bytes_ += 8;
    }
    void byte(std::uint32_t b) {
        pending_ |= std::uint64_t{b} << (8 * count_);
        if (++count_ == 8) {
            take(pending_);
            pending_ = 0;
            count_ = 0;
        }
    }
    std::uint64_t state_ = murmur_seed;
    std::uint64_t pending_ = 0;
    std::uint64_t bytes_ = 0;
    int count_ = 0;
};

constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// Eight ASCII bytes with a-z made A-Z, as the case folding makes them.
std::uint64_t ascii_upper(std::uint64_t x) {
    const std::uint64_t from_a = x + 0x1F1F1F1F1F1F1F1Full;  // high bit set from 'a' (0x61) up
    const std::uint64_t past_z = x + 0x0505050505050505ull;  // high bit set past 'z' (0x7A)
    return x - (((from_a & ~past_z) & high_bits) >> 2);
}

}  // namespace

// PERF: 1-byte text is read eight ASCII bytes at a time and folded
// together; the last few are read as one word when the buffer's room
// allows (orders' and word-freq's map keys).
std::uint32_t hash_bytes(const std::uint8_t* p, const std::uint8_t* end, const std::uint8_t* room, bool fold) {
    TextHash h;
    if (fold) latin_ready();
    while (p < end) {
        const std::int64_t left = end - p;
        std::uint64_t x;
        if (h.aligned() && (left >= 8 || p + 8 <= room)) {
            std::memcpy(&x, p, 8);
            if (left < 8) x &= (std::uint64_t{1} << (8 * left)) - 1;
            if ((x & high_bits) == 0) {
                if (fold) x = ascii_upper(x);
                if (left < 8) {
                    h.last(x, static_cast<int>(left));
                    break;
                }
                h.eight(x);
                p += 8;
                continue;
            }
        }
        const std::uint8_t* stop = left >= 8 ? p + 8 : end;
        for (; p < stop; ++p) h.point(fold ? latin_fold[*p] : *p);
    }
    return h.finish();
}

std::uint32_t hash_string(const Cell* value, bool fold) {
    SeriesBuffer* b = memory::buffer_of(value->data2);
    const std::uint32_t unit = b->unit();
    std::uint32_t index = value->data1;
    if (index > b->length()) index = b->length();
    const std::uint8_t* end = b->tail_ptr();
    const std::uint8_t* p = b->head() + index * unit;
    if (unit == 1) return hash_bytes(p, end, b->end(), fold);
    TextHash h;
    if (fold) latin_ready();
    for (; p < end; p += unit) {
        const std::uint32_t cp = code_point_at(p, unit);
        h.point(fold ? fold_case(cp) : cp);
    }
    return h.finish();
}

std::uint32_t hash_symbol(const Cell* symbol) { return text_hash_of(symbol); }


std::uint32_t hash_value(const Cell* value, bool fold) {
    const std::uint32_t words[3] = {value->data1, value->data2, value->data3};
    switch (value->type()) {
        case Type::unset: return static_cast<std::uint32_t>(-2);
        case Type::none: return static_cast<std::uint32_t>(-1);
        case Type::datatype: case Type::logic: case Type::object: case Type::error:
        case Type::port:
            return hash_int(value->data1);
        case Type::char_: case Type::integer: case Type::map: case Type::handle:
        case Type::event:
            return hash_int(value->data2);
        case Type::native: case Type::action: return hash_int(value->data3);
        case Type::block: case Type::paren: case Type::path: case Type::lit_path:
        case Type::set_path: case Type::get_path: case Type::hash: case Type::image:
        case Type::point2d:
            return murmur_words(words, 2);
        case Type::float_: case Type::percent: case Type::time: {
            // -0.0 equals 0.0, so both hash as 0.0.
            const std::uint32_t zero[2] = {0, 0};
            return murmur_words(float_::get(value) == 0.0 ? zero : words + 1, 2);
        }
        case Type::pair: return murmur_words(words + 1, 2);
        case Type::date: return hash_instant(value);
        case Type::op: case Type::function: case Type::triple: case Type::typeset:
        case Type::point3d:
            return murmur_words(words, 3);
        case Type::tuple: {
            const std::uint32_t length = (value->header >> 19) & 0xF;
            return murmur3(&value->data1, length > 12 ? 12 : length);
        }
        case Type::binary: {
            SeriesBuffer* b = memory::buffer_of(value->data2);
            std::uint32_t index = value->data1;
            if (index > b->used_bytes()) index = b->used_bytes();
            return murmur3(b->head() + index, b->used_bytes() - index);
        }
        case Type::money: {
            Cell copy = *value;
            copy.header &= 0xFF | 0x4000;
            return murmur3(&copy, sizeof copy);
        }
        case Type::string: case Type::file: case Type::url: case Type::tag: case Type::email:
        case Type::ref:
            return hash_string(value, fold);
        case Type::symbol: return hash_symbol(value);
        case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
        case Type::refinement: case Type::issue:
            return hash_int(symbol::resolve(value->data2));
        default: return 0;
    }
}

}  // namespace kiv::hashtable
