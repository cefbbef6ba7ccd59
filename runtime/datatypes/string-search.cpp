// Search of a text in a text: see string-search.h.
#include "runtime/datatypes/string-search.h"

#include <algorithm>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/text/case-folding.h"
#include "runtime/text/unicode.h"

namespace kiv::string {

namespace {

std::uint32_t read_unit(const std::uint8_t* p, std::uint32_t unit) {
    return unicode::unit_at(p, static_cast<int>(unit));
}

std::uint32_t fold_upper(std::uint32_t cp) { return case_folding::change_char(cp, true); }

// The bytes whose upper case is one code point: the first three of them and
// how many there are.
struct ByteClass {
    std::uint16_t count = 0;
    std::uint8_t bytes[3] = {};
};

// Case folding of the 256 byte values. A folded code point names the class
// of bytes folding to it: directly below 0x100, through a short list above
// (the few bytes whose upper case lies beyond, such as 0xB5 and 0xFF).
struct ByteFolding {
    std::uint32_t upper[256];
    ByteClass low[256];
    std::uint32_t high_points[256];
    ByteClass high[256];
    int high_count = 0;
    // The class of each byte's upper case (every byte is in one).
    const ByteClass* byte_class[256];

    const ByteClass* class_of(std::uint32_t folded) const {
        if (folded <= 0xFF) return low[folded].count ? &low[folded] : nullptr;
        for (int i = 0; i < high_count; ++i)
            if (high_points[i] == folded) return &high[i];
        return nullptr;
    }

    void add(std::uint32_t byte, std::uint32_t folded) {
        ByteClass* c = nullptr;
        if (folded <= 0xFF) {
            c = &low[folded];
        } else {
            for (int i = 0; i < high_count && !c; ++i)
                if (high_points[i] == folded) c = &high[i];
            if (!c) {
                high_points[high_count] = folded;
                c = &high[high_count++];
            }
        }
        if (c->count < 3) c->bytes[c->count] = static_cast<std::uint8_t>(byte);
        ++c->count;
    }
};

ByteFolding folding_table;
bool folding_ready = false;

const ByteFolding& byte_folding() {
    if (!folding_ready) [[unlikely]] {
        case_folding::init();
        for (std::uint32_t b = 0; b < 256; ++b) {
            folding_table.upper[b] = fold_upper(b);
            folding_table.add(b, folding_table.upper[b]);
        }
        for (std::uint32_t b = 0; b < 256; ++b)
            folding_table.byte_class[b] = folding_table.class_of(folding_table.upper[b]);
        folding_ready = true;
        std::memcpy(byte_upper, folding_table.upper, sizeof byte_upper);
        byte_upper_ready = true;
    }
    return folding_table;
}

// ---------------------------------------------------------------------------
// The linear search. The needle is cut at a critical position into a left
// and a right part; at each window the right part is compared first, left
// to right, and the left part, right to left, only when the right one
// matched. A mismatch moves the window past what matched; after a match of
// the right part the window moves by the needle's period, remembering, when
// the needle repeats that period, how much of it the new window already
// shares. So the comparisons number at most about twice the text's length.
// Before them, the code point under the window's last position tells how
// far the window may move at once (looked up by its low byte: code points
// that share a byte only make the moves shorter).

struct Factorization {
    std::int64_t suffix;  // where the right part starts
    // The needle's period when it repeats, else a distance that two of its
    // occurrences cannot be closer than.
    std::int64_t period;
    bool periodic;
};

// The start of the maximal suffix of x (under the order of code points, or
// under the opposite order when `opposite`), less one, and its period.
std::int64_t maximal_suffix(const std::uint32_t* x, std::int64_t m, bool opposite,
                            std::int64_t* period) {
    std::int64_t ms = -1, j = 0, k = 1, p = 1;
    while (j + k < m) {
        const std::uint32_t a = x[j + k];
        const std::uint32_t b = x[ms + k];
        if (opposite ? b < a : a < b) {
            j += k;
            k = 1;
            p = j - ms;
        } else if (a == b) {
            if (k != p) {
                ++k;
            } else {
                j += p;
                k = 1;
            }
        } else {
            ms = j++;
            k = p = 1;
        }
    }
    *period = p;
    return ms;
}

Factorization factorize(const std::uint32_t* x, std::int64_t m) {
    std::int64_t p1 = 1, p2 = 1;
    const std::int64_t s1 = maximal_suffix(x, m, false, &p1);
    const std::int64_t s2 = maximal_suffix(x, m, true, &p2);
    Factorization f = s2 < s1 ? Factorization{s1 + 1, p1, false} : Factorization{s2 + 1, p2, false};
    f.periodic = std::equal(x, x + f.suffix, x + f.period);
    if (!f.periodic) f.period = std::max(f.suffix, m - f.suffix) + 1;
    return f;
}

// A text read as code points from `base`, front to back or back to front,
// folded to upper case when `Fold`.
template <int Unit, bool Fold, bool Backward>
struct TextReader {
    const std::uint8_t* base;
    std::uint32_t operator[](std::int64_t i) const {
        const std::uint32_t c = unicode::unit_at(Backward ? base - i * Unit : base + i * Unit, Unit);
        if constexpr (Fold) return c <= 0xFF ? byte_upper[c] : fold_upper(c);
        return c;
    }
};

// The first j in [0, n - m], a multiple of `step`, where the needle x
// (already folded as the text is read) occurs in the text t; -1 when none.
template <class Text>
std::int64_t two_way(const Text& t, std::int64_t n, const std::uint32_t* x, std::int64_t m,
                     std::int64_t step) {
    const Factorization f = factorize(x, m);
    // Moves are capped at 255, which keeps the table small to fill: a
    // shorter move is always safe.
    std::uint8_t shift[256];
    constexpr std::int64_t cap = 255;
    std::memset(shift, static_cast<int>(std::min(m, cap)), sizeof shift);
    for (std::int64_t i = std::max<std::int64_t>(0, m - cap); i < m; ++i)
        shift[x[i] & 0xFF] = static_cast<std::uint8_t>(m - 1 - i);
    std::int64_t memory = 0;
    for (std::int64_t j = 0; j <= n - m;) {
        if (const std::int64_t skip = shift[t[j + m - 1] & 0xFF]) {
            j += skip;
            memory = 0;
            continue;
        }
        std::int64_t i = std::max(f.suffix, memory);
        while (i < m && x[i] == t[j + i]) ++i;
        if (i < m) {
            j += i - f.suffix + 1;
            memory = 0;
            continue;
        }
        i = f.suffix - 1;
        while (i >= memory && x[i] == t[j + i]) --i;
        if (i < memory && j % step == 0) return j;
        // A mismatch in the left part, or a match off the steps: either way
        // the next occurrence is a period further at least.
        j += f.period;
        memory = f.periodic ? m - f.period : 0;
    }
    return -1;
}

template <int Unit, bool Fold>
std::int64_t two_way_in(const std::uint8_t* head, std::int64_t low, std::int64_t high,
                        const std::uint32_t* x, std::int64_t m, bool backward, std::int64_t step) {
    const std::int64_t n = high - low;
    if (backward)
        return two_way(TextReader<Unit, Fold, true>{head + (high - 1) * Unit}, n, x, m, step);
    return two_way(TextReader<Unit, Fold, false>{head + low * Unit}, n, x, m, step);
}

// The linear search over positions [low, high) of a buffer of `unit`, for a
// needle already folded (and, for a backward search, reversed); answers the
// match's distance from where the search starts (low forward, high - 1
// backward), or -1.
std::int64_t linear(const std::uint8_t* head, std::uint32_t unit, std::int64_t low,
                    std::int64_t high, const std::uint32_t* x, std::int64_t m, bool fold,
                    bool backward, std::int64_t step) {
    if (high - low < m) return -1;
    if (fold) byte_folding();
    switch (unit) {
        case 1:
            return fold ? two_way_in<1, true>(head, low, high, x, m, backward, step)
                        : two_way_in<1, false>(head, low, high, x, m, backward, step);
        case 2:
            return fold ? two_way_in<2, true>(head, low, high, x, m, backward, step)
                        : two_way_in<2, false>(head, low, high, x, m, backward, step);
        default:
            return fold ? two_way_in<4, true>(head, low, high, x, m, backward, step)
                        : two_way_in<4, false>(head, low, high, x, m, backward, step);
    }
}

// The forward linear search from `low`, as a position.
std::int64_t linear_from(const std::uint8_t* head, std::uint32_t unit, std::int64_t low,
                         std::int64_t high, const std::uint32_t* x, std::int64_t m, bool fold) {
    const std::int64_t found = linear(head, unit, low, high, x, m, fold, false, 1);
    return found < 0 ? -1 : low + found;
}

// What a candidate scan may compare before it hands over to the linear
// search: about two code points for each position it has passed. Ordinary
// text keeps the fast scan; a needle that nearly matches at every
// candidate does not cost its length at each.
struct Budget {
    std::int64_t spent = 0;
    bool exceeded(std::int64_t compared, std::int64_t passed) {
        spent += compared;
        return spent > 2 * passed + 256;
    }
};

// The first byte in [p, end) that is `a` or `b`, or null.
const std::uint8_t* find_either(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t a,
                                std::uint8_t b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    for (; end - p >= 16; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p)
        if (*p == a || *p == b) return p;
    return nullptr;
}

// The first byte in [p, end) of the class (whose folded code point is
// `folded`), or null.
[[gnu::always_inline]] inline const std::uint8_t* next_in_class(
    const std::uint8_t* p, const std::uint8_t* end, const ByteClass& c, std::uint32_t folded,
    const ByteFolding& t) {
    if (c.count == 1) {
        // The next candidate is often close by: look there before paying
        // for a call.
        const std::uint8_t* near = end - p > 16 ? p + 16 : end;
        for (; p < near; ++p)
            if (*p == c.bytes[0]) return p;
        return p == end ? nullptr
                        : static_cast<const std::uint8_t*>(std::memchr(p, c.bytes[0], end - p));
    }
    if (c.count == 2) return find_either(p, end, c.bytes[0], c.bytes[1]);
    for (; p < end; ++p)
        if (t.upper[*p] == folded) return p;
    return nullptr;
}

// Folded search in 1-byte text: candidates come from the needle position
// whose class has the fewest bytes; each is then checked whole.
std::int64_t find_folded_bytes(const std::uint8_t* head, std::int64_t low, std::int64_t high,
                               const std::uint32_t* f, std::int64_t m) {
    const ByteFolding& t = byte_folding();
    const ByteClass* anchor = nullptr;
    std::int64_t k = 0;
    for (std::int64_t i = 0; i < m; ++i) {
        const ByteClass* c = t.class_of(f[i]);
        // A code point that no byte folds to never matches 1-byte text.
        if (!c) return -1;
        if (!anchor || c->count < anchor->count) {
            anchor = c;
            k = i;
            if (c->count == 1) break;
        }
    }
    const std::uint8_t* end = head + (high - m) + k + 1;
    Budget budget;
    for (const std::uint8_t* p = head + low + k; p < end; ++p) {
        p = next_in_class(p, end, *anchor, f[k], t);
        if (!p) return -1;
        const std::uint8_t* start = p - k;
        std::int64_t i = 0;
        while (i < m && t.upper[start[i]] == f[i]) ++i;
        if (i == m) return start - head;
        if (budget.exceeded(i, start - head - low)) [[unlikely]]
            return linear_from(head, 1, start - head, high, f, m, true);
    }
    return -1;
}

// Exact search in 1-byte text.
std::int64_t find_exact_bytes(const std::uint8_t* head, std::int64_t low, std::int64_t high,
                              const std::uint32_t* f, std::int64_t m) {
    if (m < 1) return -1;
    std::uint8_t small[64];
    std::vector<std::uint8_t> large;
    std::uint8_t* bytes = small;
    if (m > static_cast<std::int64_t>(sizeof small)) {
        large.resize(static_cast<std::size_t>(m));
        bytes = large.data();
    }
    for (std::int64_t i = 0; i < m; ++i) {
        if (f[i] > 0xFF) return -1;
        bytes[i] = static_cast<std::uint8_t>(f[i]);
    }
    const void* at = memmem(head + low, static_cast<std::size_t>(high - low), bytes,
                            static_cast<std::size_t>(m));
    return at ? static_cast<const std::uint8_t*>(at) - head : -1;
}

// Search in 2- or 4-byte text: the first code point filters the candidates.
// One copy a unit and a folding, so that the scan has no branch on either.
template <int Unit, bool Fold>
std::int64_t find_in_units(const std::uint8_t* head, std::int64_t low, std::int64_t high,
                           const std::uint32_t* f, std::int64_t m) {
    const ByteFolding& t = byte_folding();
    // Code points below 0x100 fold through the byte table, without a call.
    auto at = [&](std::int64_t p) {
        const std::uint32_t c = unicode::unit_at(head + p * Unit, Unit);
        if constexpr (Fold) return c <= 0xFF ? t.upper[c] : fold_upper(c);
        return c;
    };
    Budget budget;
    for (std::int64_t p = low; p + m <= high; ++p) {
        if (at(p) != f[0]) continue;
        std::int64_t i = 1;
        while (i < m && at(p + i) == f[i]) ++i;
        if (i == m) return p;
        if (budget.exceeded(i, p - low)) [[unlikely]]
            return linear_from(head, Unit, p, high, f, m, Fold);
    }
    return -1;
}

std::int64_t find_points(const std::uint8_t* head, std::uint32_t unit, std::int64_t low,
                         std::int64_t high, const std::uint32_t* f, std::int64_t m, bool fold) {
    if (high - low < m) return -1;
    if (unit == 2) {
        return fold ? find_in_units<2, true>(head, low, high, f, m)
                    : find_in_units<2, false>(head, low, high, f, m);
    }
    if (unit == 4) {
        return fold ? find_in_units<4, true>(head, low, high, f, m)
                    : find_in_units<4, false>(head, low, high, f, m);
    }
    return fold ? find_folded_bytes(head, low, high, f, m) : find_exact_bytes(head, low, high, f, m);
}

// The needle's code points, folded when `fold`, into f.
void fold_needle(const TextNeedle& needle, bool fold, std::uint32_t* f) {
    if (fold && needle.unit == 1) {
        const ByteFolding& t = byte_folding();
        for (std::int64_t i = 0; i < needle.length; ++i) f[i] = t.upper[needle.first[i]];
        return;
    }
    for (std::int64_t i = 0; i < needle.length; ++i) {
        const std::uint32_t c = read_unit(needle.first + i * needle.unit, needle.unit);
        f[i] = fold ? fold_upper(c) : c;
    }
}

// A needle's code points as the searches read them: folded when asked,
// reversed for a backward search, on the stack when the needle is short.
class NeedlePoints {
  public:
    NeedlePoints(const TextNeedle& needle, bool fold, bool reversed) {
        if (needle.length > short_needle) {
            large_.resize(static_cast<std::size_t>(needle.length));
            points_ = large_.data();
        }
        fold_needle(needle, fold, points_);
        if (reversed) std::reverse(points_, points_ + needle.length);
    }
    NeedlePoints(const NeedlePoints&) = delete;
    NeedlePoints& operator=(const NeedlePoints&) = delete;
    const std::uint32_t* data() const { return points_; }

  private:
    static constexpr std::int64_t short_needle = 64;
    std::uint32_t small_[short_needle];
    std::vector<std::uint32_t> large_;
    std::uint32_t* points_ = small_;
};

// The linear search for a needle as given, as a position: the start of the
// match, -1 when none.
[[gnu::noinline]] std::int64_t find_linear(const std::uint8_t* head, std::uint32_t unit,
                                           std::int64_t low, std::int64_t high,
                                           const TextNeedle& needle, bool fold, bool backward,
                                           std::int64_t step) {
    const std::int64_t m = needle.length;
    const NeedlePoints x(needle, fold, backward);
    const std::int64_t found = linear(head, unit, low, high, x.data(), m, fold, backward, step);
    if (found < 0) return -1;
    return backward ? high - found - m : low + found;
}

}  // namespace

std::int64_t find_forward(const std::uint8_t* head, std::uint32_t unit, std::int64_t low,
                          std::int64_t high, const TextNeedle& needle, bool fold) {
    if (fold && unit == 1 && needle.unit == 1)
        return find_folded_byte_text(head, low, high, needle.first, needle.length);
    const NeedlePoints x(needle, fold, false);
    return find_points(head, unit, low, high, x.data(), needle.length, fold);
}

std::int64_t find_text(const std::uint8_t* head, std::uint32_t unit, std::int64_t low,
                       std::int64_t high, const TextNeedle& needle, bool fold, bool backward,
                       std::int64_t step) {
    if (!backward && step == 1) return find_forward(head, unit, low, high, needle, fold);
    return find_linear(head, unit, low, high, needle, fold, backward, step);
}

// Folded search in 1-byte text for a needle of 1-byte units, read in place:
// the same candidate scan, with each needle byte's class and upper case
// taken from the tables instead of a folded copy of the needle.
std::int64_t find_folded_byte_text(const std::uint8_t* head, std::int64_t low, std::int64_t high,
                                   const std::uint8_t* needle, std::int64_t m) {
    if (high - low < m) return -1;
    const ByteFolding& t = byte_folding();
    const ByteClass* anchor = t.byte_class[needle[0]];
    std::int64_t k = 0;
    for (std::int64_t i = 1; i < m && anchor->count > 1; ++i) {
        const ByteClass* c = t.byte_class[needle[i]];
        if (c->count < anchor->count) {
            anchor = c;
            k = i;
        }
    }
    const std::uint32_t folded = t.upper[needle[k]];
    const std::uint8_t* end = head + (high - m) + k + 1;
    Budget budget;
    for (const std::uint8_t* p = head + low + k; p < end; ++p) {
        p = next_in_class(p, end, *anchor, folded, t);
        if (!p) return -1;
        const std::uint8_t* start = p - k;
        std::int64_t i = 0;
        while (i < m && t.upper[start[i]] == t.upper[needle[i]]) ++i;
        if (i == m) return start - head;
        if (budget.exceeded(i, start - head - low)) [[unlikely]]
            return find_linear(head, 1, start - head, high, TextNeedle{needle, 1, m}, true,
                               false, 1);
    }
    return -1;
}

std::uint32_t byte_upper[256];
bool byte_upper_ready = false;

void fill_byte_upper() { byte_folding(); }

std::uint32_t fold_code_point(std::uint32_t cp) { return fold_upper(cp); }

std::int64_t find_char_forward(const std::uint8_t* head, std::uint32_t unit, std::int64_t low,
                               std::int64_t high, std::uint32_t cp, bool fold) {
    // PERF: in 1-byte text one code point is one or two bytes to scan for
    // 16 at a time (split's lines are a few dozen bytes apart).
    if (unit == 1) {
        const ByteClass* c = fold ? byte_folding().class_of(cp) : nullptr;
        if (fold ? !c : cp > 0xFF) return -1;
        if (!c || c->count <= 2) {
            const auto a = static_cast<std::uint8_t>(c ? c->bytes[0] : cp);
            const std::uint8_t b = c && c->count == 2 ? c->bytes[1] : a;
            if (low >= high) return -1;
            const std::uint8_t* p = find_either(head + low, head + high, a, b);
            return p ? p - head : -1;
        }
    }
    return find_points(head, unit, low, high, &cp, 1, fold);
}

}  // namespace kiv::string
