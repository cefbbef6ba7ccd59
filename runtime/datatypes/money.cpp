// money!: digit access, currencies, conversions, the digit arithmetic and
// rounding; then the actions in action order and the registration.
//
// The 22 digits are read as one unsigned 128-bit count of 1/100000 units
// (below 10^22 < 2^74), and every operation is exact integer arithmetic on
// such counts, with the overflow tests the digit layout sets: a result must
// fit 22 digits, a product's digits are estimated before multiplying and a
// quotient's before dividing.
#include "runtime/datatypes/money.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"
#include "runtime/datatypes/random.h"
#include "runtime/text/float-text.h"
#include "runtime/text/number-text.h"

namespace kiv::money {

// digit_bytes treats byte 4 as the currency byte that get_currency reads from the low byte of
// data1, and byte 5 onward as the digits. That layout holds only when data1 is stored
// little-endian right after the 4-byte header, so other targets refuse to build.
static_assert(std::endian::native == std::endian::little, "the digit bytes follow the header's bytes");

namespace {

// 128 bits hold more than 3.4 x 10^38, so they also hold the intermediate products below 10^28
// that multiply_amounts and divide_amounts form before dividing.
__extension__ typedef unsigned __int128 Units;

// No overflow check; for example power10(5) = 100000. It is used at compile time for unit and
// limit and at run time for from_float's shift.
constexpr Units power10(int n) {
    Units p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}
constexpr Units unit = power10(decimals);  // 1.00000
// Exclusive bound: a count of 10^22 or more needs a 23rd digit, and write, add_amounts and the
// others fire type-limit on it.
constexpr Units limit = power10(digit_count);

// A signed amount in 1/100000 units.
struct Amount {
    // May be true with zero units, for example after subtracting equal magnitudes; write drops
    // such a sign.
    bool negative;
    Units units;
};

// Both stay null until their setters run. A null currency source means the built-in code list, and
// a null digits source means two decimals in form.
CurrencySource currency_source = nullptr;
DigitsSource digits_source = nullptr;

// The 11 bytes from offset 5 hold 22 nibbles and end at byte 15, the last byte of the four 32-bit
// cell words.
const std::uint8_t* digit_bytes(const Cell* value) {
    return reinterpret_cast<const std::uint8_t*>(value) + 5;
}
std::uint8_t* digit_bytes(Cell* value) { return reinterpret_cast<std::uint8_t*>(value) + 5; }

Units units_of(const Cell* value) {
    Units u = 0;
    for (int n = 1; n <= digit_count; ++n) u = u * 10 + static_cast<unsigned>(digit(value, n));
    return u;
}

Amount amount_of(const Cell* value) { return Amount{get_sign(value), units_of(value)}; }

// Builds a datatype cell naming `type` as the error argument; fire does not return, so callers
// need no code after it.
[[noreturn, gnu::cold]] void fire_type_limit(Type type) {
    Cell datatype;
    registry::make_datatype(&datatype, type);
    fire(ErrorId::script_type_limit, &datatype);
}

// The error always names money! as the datatype, plus the offending value.
[[noreturn, gnu::cold]] void fire_with_type(ErrorId id, const Cell* value) {
    Cell datatype;
    registry::make_datatype(&datatype, Type::money);
    fire(id, &datatype, value);
}

// Writes the amount into `out` as a money! of the currency, keeping the
// cell's header flags. A zero amount is stored without sign.
Cell* write(Cell* out, Amount a, int currency) {
    // The check runs before `out` is touched, so an overflowing amount leaves the cell as it was.
    if (a.units >= limit) fire_type_limit(Type::money);
    // Clears the low byte (the type id) and the sign bit, keeps every other header flag and stamps
    // money!. This lets do_math overwrite an integer! or float! left operand in place.
    out->header = (out->header & ~(0xFFu | sign_mask)) | static_cast<std::uint32_t>(Type::money);
    // data1 holds the currency byte and digit bytes 0-2, and data2 and data3 hold the rest, so
    // zeroing all three clears any stale digits before packing.
    out->data1 = out->data2 = out->data3 = 0;
    set_sign(out, a.negative && a.units != 0);
    set_currency(out, currency);
    std::uint8_t* bytes = digit_bytes(out);
    Units u = a.units;
    // Peels digits from the least significant end: digit 22 takes u % 10 into the low nibble of
    // byte 10, and digit 21 goes into that byte's high nibble. Odd n use the high nibble. Since
    // units < 10^22, u is 0 after 22 steps.
    for (int n = digit_count; n >= 1; --n, u /= 10) {
        const auto d = static_cast<std::uint8_t>(u % 10);
        std::uint8_t& b = bytes[(n - 1) >> 1];
        b = (n & 1) ? static_cast<std::uint8_t>((b & 0x0F) | (d << 4)) : static_cast<std::uint8_t>((b & 0xF0) | d);
    }
    return out;
}

int significant(Units u) {
    // Counts decimal digits, giving 1 for zero; for example 150000 gives 6. The arithmetic uses
    // these counts to estimate result sizes before computing.
    int n = 0;
    for (; u != 0; u /= 10) ++n;
    return n == 0 ? 1 : n;
}

bool same_code(std::string_view a, std::string_view b) {
    // Compares after ORing 0x20 into each byte, which lowercases ASCII letters, so "usd" matches
    // "USD".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
}

// The start-up currency list, as system/locale/currencies/list holds it.
constexpr const char* builtin_codes[builtin_currency_count] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT",
    "BTC", "BGN", "BHD", "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD",
    "CAD", "CDF", "CHF", "CKD", "CLP", "CNY", "COP", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF",
    "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "ETH", "EUR", "FJD", "FKP", "FOK", "GBP", "GEL",
    "GGP", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF", "IDR",
    "ILS", "IMP", "INR", "IQD", "IRR", "ISK", "JEP", "JMD", "JOD", "JPY", "KES", "KGS", "KHR",
    "KID", "KMF", "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD",
    "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MYR",
    "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR",
    "PLN", "PND", "PRB", "PYG", "QAR", "KIV", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR",
    "SDG", "SEK", "SGD", "SHP", "SLL", "SLS", "SOS", "SRD", "SSP", "STN", "SYP", "SZL", "THB",
    "TJS", "TMT", "TND", "TOP", "TRY", "TTD", "TVD", "TWD", "TZS", "UAH", "UGX", "USD", "UYU",
    "UZS", "VES", "VND", "VUV", "WST", "CFA", "XAF", "XCD", "XOF", "CFP", "XPF", "YER", "ZAR",
    "ZMW",
};

// The words of the list from its index, or nullptr for the built-in codes.
const Cell* currency_list(std::uint32_t* count) {
    // A null answer from the source falls back to the built-in codes as well. Returning nullptr
    // tells every caller to index builtin_codes instead of cells.
    const Cell* list = currency_source ? currency_source() : nullptr;
    if (!list) {
        *count = builtin_currency_count;
        return nullptr;
    }
    // data2 names the block's series and data1 its index, so the list is the cells from that index
    // to the tail. An index past the tail yields a count of 0.
    memory::SeriesBuffer* b = memory::buffer_of(list->data2);
    *count = list->data1 < b->length() ? b->length() - list->data1 : 0;
    return b->cells() + list->data1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The cell.

int digit(const Cell* value, int n) {
    // Digit n sits in byte (n - 1) / 2, in the high nibble for odd n. For example, digit 18 is the
    // low nibble of byte 8.
    const std::uint8_t b = digit_bytes(value)[(n - 1) >> 1];
    return (n & 1) ? b >> 4 : b & 0x0F;
}

bool zero_q(const Cell* value) {
    // Reads only the digit bytes, so a set sign bit on all-zero digits still counts as zero.
    const std::uint8_t* b = digit_bytes(value);
    for (int i = 0; i < 11; ++i) {
        if (b[i]) return false;
    }
    return true;
}

// Zero is tested first so that a zero with its sign bit set answers 0, not -1.
int sign(const Cell* value) { return zero_q(value) ? 0 : get_sign(value) ? -1 : 1; }

Cell* make_at(Cell* out, bool negative, int currency, const std::uint8_t digits[11]) {
    *out = zero_cell();
    set_sign(out, negative);
    set_currency(out, currency);
    std::memcpy(digit_bytes(out), digits, 11);
    return out;
}

// ---------------------------------------------------------------------------
// Currencies.

int find_currency_code(std::string_view code) {
    // Positions are 1-based because currency byte 0 means no currency. With a source list, cells
    // that are not words still take up a position but never match.
    std::uint32_t count;
    const Cell* words = currency_list(&count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool match = words ? word::is_any_word(words + i) && same_code(symbol::text(words[i].data2), code)
                                 : same_code(builtin_codes[i], code);
        if (match) return static_cast<int>(i) + 1;
    }
    return -1;
}

int find_currency(const Cell* word) {
    std::uint32_t count;
    // Without a source list, the word's text is matched against the built-in codes
    // case-insensitively. With a list, symbol ids are compared after symbol::resolve, not as text.
    const Cell* words = currency_list(&count);
    if (!words) return find_currency_code(symbol::text(word->data2));
    const std::uint32_t canonical = symbol::resolve(word->data2);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (word::is_any_word(words + i) && symbol::resolve(words[i].data2) == canonical) return static_cast<int>(i) + 1;
    }
    return -1;
}

Cell* currency_word(const Cell* value, Cell* out) {
    const int index = get_currency(value);
    std::uint32_t count;
    const Cell* words = currency_list(&count);
    // A stored index beyond the current list, for example one set while a longer list was in use,
    // answers none just as index 0 does.
    if (index == 0 || static_cast<std::uint32_t>(index) > count) return none::make_at(out);
    if (!words) return word::load(builtin_codes[index - 1], out);
    *out = words[index - 1];
    out->set_type(Type::word);
    out->clear_new_line();
    return out;
}

void set_currency_source(CurrencySource source) { currency_source = source; }
void set_digits_source(DigitsSource source) { digits_source = source; }

// ---------------------------------------------------------------------------
// Conversions.

bool make_at_text(Cell* out, bool negative, std::string_view currency, std::string_view integer_text,
                  std::string_view fraction_text) {
    // Index 0 stands for no currency when the lexer saw no code.
    int index = 0;
    if (!currency.empty()) {
        index = find_currency_code(currency);
        if (index < 0) return false;
    }
    Units whole = 0;
    int count = 0;
    for (char c : integer_text) {
        // Apostrophes are grouping marks, and leading zeros are skipped before counting, so
        // "000'000'123" counts 3 digits against the 17-digit limit.
        if (c == '\'') continue;
        if (count == 0 && c == '0') continue;
        // An 18th significant digit refuses before `out` is written.
        if (++count > integer_digits) return false;
        whole = whole * 10 + static_cast<unsigned>(c - '0');
    }
    Units fraction = 0;
    // Exactly five fraction digits are taken, padded with zeros and cut, not rounded: "5" gives
    // 50000 and "1234567" gives 12345.
    for (int i = 0; i < decimals; ++i) {
        const bool has = static_cast<std::size_t>(i) < fraction_text.size();
        fraction = fraction * 10 + (has ? static_cast<unsigned>(fraction_text[i] - '0') : 0);
    }
    *out = zero_cell();
    // whole < 10^17, so whole * 10^5 + fraction < 10^22 and write cannot fire here.
    write(out, Amount{negative, whole * unit + fraction}, index);
    return true;
}

Cell* from_integer(Cell* out, std::int32_t n) {
    // Negating in 64 bits lets -2147483648 yield a magnitude of 2147483648 without overflow.
    const auto magnitude = static_cast<Units>(n < 0 ? -static_cast<std::int64_t>(n) : n);
    *out = zero_cell();
    return write(out, Amount{n < 0, magnitude * unit}, 0);
}

Cell* from_float(Cell* out, double d, bool strict) {
    const double m = std::fabs(d);
    // The magnitudes of 1e17 or more would need an 18th integer digit; non-zero ones below 1e-5
    // have no nonzero 1/100000 count.
    if (!std::isfinite(d) || m >= 1e17 || (m != 0.0 && m < 1e-5)) {
        const Cell number = float_::make_cell(d);
        fire_with_type(ErrorId::script_bad_make_arg, &number);
    }
    *out = zero_cell();
    if (m == 0.0) return out;
    int point, count;
    bool negative;
    const char* digits = dtoa::float_to_digits(d, 0, &point, &negative, &count, false);
    // d = 0.digits x 10^point: the digits are a count of 10^(point - count).
    if (strict && count - point > decimals) {
        const Cell number = float_::make_cell(d);
        fire_with_type(ErrorId::script_bad_make_arg, &number);
    }
    Units units = 0;
    // For 1.5, with digits "15", count 2 and point 1, the shift is 4, so units = 15 x 10^4 =
    // 150000. For a non-strict 0.123456 the shift is -1, so only 5 digits are kept, giving 12345
    // (cut).
    const int shift = point - count + decimals;  // to 1/100000 units
    const int kept = shift >= 0 ? count : count + shift;
    for (int i = 0; i < kept; ++i) units = units * 10 + static_cast<unsigned>(digits[i] - '0');
    if (shift > 0) units *= power10(shift);
    return write(out, Amount{d < 0, units}, 0);
}

std::int32_t to_integer(const Cell* value) {
    const Amount a = amount_of(value);
    // The negative bound admits -2147483648. For example -7.9 is 790000 units, and 790000 / 100000
    // = 7 gives -7 (toward zero).
    const Units bound = (a.negative ? Units{2147483648u} : Units{2147483647u}) * unit;
    if (a.units > bound) fire_type_limit(Type::integer);
    const auto whole = static_cast<std::int64_t>(a.units / unit);
    return static_cast<std::int32_t>(a.negative ? -whole : whole);
}

namespace {

// The digits as text: the integer part from its first non-zero digit ("0"
// when there is none), grouped by "'" in threes when asked, then "." and
// `count` decimals.
std::string digits_text(const Cell* value, bool grouping, int count) {
    std::string text;
    // Leading zeros are skipped, but digit 17 is always written, so zero gives "0". A mark follows
    // digits 2, 5, 8, 11 and 14, which splits the 17 places in threes from the point: 1234567 in
    // digits 11-17 gives "1'234'567".
    for (int n = 1; n <= integer_digits; ++n) {
        const int d = digit(value, n);
        if (text.empty() && d == 0 && n < integer_digits) continue;
        text.push_back(static_cast<char>('0' + d));
        if (grouping && n % 3 == 2 && n < integer_digits) text.push_back('\'');
    }
    if (count > 0) {
        text.push_back('.');
        // Decimals come straight from digits 18 onward, so fewer than five cuts the value; for
        // example 2 turns 1.23999 into "1.23".
        for (int n = integer_digits + 1; n <= integer_digits + count; ++n) {
            text.push_back(static_cast<char>('0' + digit(value, n)));
        }
    }
    return text;
}

}  // namespace

double to_float(const Cell* value) {
    // Going through decimal text lets the float parser pick the double nearest the exact decimal
    // value, not the result of a binary division. Any text the parser leaves unread fires
    // bad-make-arg with float!.
    if (zero_q(value)) return 0.0;
    const std::string text = digits_text(value, false, decimals);
    int unread = 0;
    const double d = dtoa::text_to_float(text.data(), text.data() + text.size(), 0, &unread);
    if (unread != 0) {
        Cell datatype;
        registry::make_datatype(&datatype, Type::float_);
        fire(ErrorId::script_bad_make_arg, &datatype, value);
    }
    return get_sign(value) ? -d : d;
}

int form(const Cell* value, Cell* buffer, int part, bool all_decimals, bool grouping) {
    std::int32_t count = 2;
    // A failing source resets the count to 2, more than five is cut to five, and a count below 1
    // writes no point at all.
    if (digits_source && !digits_source(&count)) count = 2;
    if (all_decimals || count > decimals) count = decimals;
    // negative_q ignores the sign bit on zero, so a zero never forms with "-".
    std::string text = negative_q(value) ? "-" : "";
    if (get_currency(value) != 0) {
        Cell code;
        currency_word(value, &code);
        // Only a word result writes a code, so an index past the list forms as just "$...". For
        // example, -1234.5 in USD with grouping and 2 decimals gives "-USD$1'234.50", 13 bytes,
        // which turns a part of 100 into 87.
        if (code.is(Type::word)) text += symbol::text(code.data2);
    }
    text += '$';
    text += digits_text(value, grouping, count < 1 ? 0 : count);
    string::append_bytes(buffer, text.data(), static_cast<std::int64_t>(text.size()));
    return part - static_cast<int>(text.size());
}

// ---------------------------------------------------------------------------
// Arithmetic.

namespace {

Amount add_amounts(Amount a, Amount b) {
    // A zero operand returns the other one unchanged, sign included.
    if (b.units == 0) return a;
    if (a.units == 0) return b;
    if (a.negative == b.negative) {
        const Units sum = a.units + b.units;
        if (sum >= limit) fire_type_limit(Type::money);
        return Amount{a.negative, sum};
    }
    // Mixed signs: the larger magnitude keeps its sign.
    if (a.units >= b.units) return Amount{a.negative, a.units - b.units};
    return Amount{b.negative, b.units - a.units};
}

Amount negated(Amount a) { return Amount{!a.negative, a.units}; }

Amount multiply_amounts(Amount a, Amount b) {
    if (a.units == 0) return a;
    if (b.units == 0) return b;
    // A digit count of 28 or less keeps the product below 10^28, within 128 bits. For example, 2.5
    // x 3 = 250000 x 300000 / 100000 = 750000, which is 7.5.
    if (significant(a.units) + significant(b.units) > 28) fire_type_limit(Type::money);
    // Both below 10^28 together, so the product fits: the extra five
    // decimals are dropped, not rounded.
    const Units product = a.units * b.units / unit;
    // The estimate still admits products up to 10^23 after the division, so the 22-digit limit is
    // checked again.
    if (product >= limit) fire_type_limit(Type::money);
    return Amount{a.negative != b.negative, product};
}

Amount divide_amounts(Amount a, Amount b) {
    // The divisor is tested first, so 0 / 0 fires zero-divide too.
    if (b.units == 0) fire(ErrorId::math_zero_divide);
    if (a.units == 0) return a;
    // The quotient has about sig(a) - sig(b) + 5 digits, plus one for carry. For example, a
    // 22-digit dividend over a 1-digit divisor gives 27 > 22 and fires before dividing. a.units x
    // 10^5 < 10^27 fits, and the quotient is cut: 1 / 3 gives 100000 x 100000 / 300000 = 33333.
    if (significant(a.units) - significant(b.units) + 6 > digit_count) fire_type_limit(Type::money);
    const Units quotient = a.units * unit / b.units;
    if (quotient >= limit) fire_type_limit(Type::money);
    return Amount{a.negative != b.negative, quotient};
}

// The remainder has the sign of a and never exceeds it, so it cannot
// overflow whatever the quotient would have been.
Amount remainder_amounts(Amount a, Amount b) {
    if (b.units == 0) fire(ErrorId::math_zero_divide);
    if (a.units == 0) return a;
    // For example, -7 rem 2 gives 700000 % 200000 = 100000 with a's sign, which is -1.
    return Amount{a.negative, a.units % b.units};
}

// An operand of the arithmetic as money.
Cell operand(const Cell* value) {
    Cell m = zero_cell();
    // Money passes unchanged. Integer! converts exactly, and float! and percent! convert
    // non-strictly, so extra decimals are cut. The converted operands always have currency 0.
    switch (value->type()) {
        case Type::money: return *value;
        case Type::integer: from_integer(&m, integer::get(value)); break;
        case Type::float_:
        case Type::percent: from_float(&m, float_::get(value), false); break;
        default: integer::fire_invalid_type(value);
    }
    return m;
}

bool currencies_agree(const Cell* a, const Cell* b) {
    const int ca = get_currency(a);
    const int cb = get_currency(b);
    // Currency 0 acts as a wildcard matching any currency.
    return ca == cb || ca == 0 || cb == 0;
}

}  // namespace

Cell* do_math(Cell* left, Cell* right, MathOp op) {
    const bool both = left->is(Type::money) && right->is(Type::money);
    // Rejects money x money and a non-money dividend over money, for example 2 / $1. Both fire
    // invalid-type on the left value.
    if ((op == MathOp::multiply && both) ||
        ((op == MathOp::divide || op == MathOp::remainder) && right->is(Type::money) && !left->is(Type::money))) {
        integer::fire_invalid_type(left);
    }
    const Cell a = operand(left);
    const Cell b = operand(right);
    if (!currencies_agree(&a, &b)) fire(ErrorId::script_wrong_denom, left, right);
    // The right operand's currency wins when set, otherwise the left's, so $1 + USD$2 gives USD$3.
    const int currency = get_currency(&b) != 0 ? get_currency(&b) : get_currency(&a);
    const Amount x = amount_of(&a);
    const Amount y = amount_of(&b);
    Amount r;
    switch (op) {
        case MathOp::add: r = add_amounts(x, y); break;
        case MathOp::subtract: r = add_amounts(x, negated(y)); break;
        case MathOp::multiply: r = multiply_amounts(x, y); break;
        case MathOp::divide: r = divide_amounts(x, y); break;
        case MathOp::remainder: r = remainder_amounts(x, y); break;
        default: integer::fire_invalid_type(right);
    }
    // The result overwrites `left` whatever its type was, keeping its header flags other than type
    // and sign.
    write(left, r, currency);
    // Money over money answers float!. The quotient is first computed as money, so it carries at
    // most five decimals: $1 / $3 gives 0.33333.
    if (op == MathOp::divide && both) float_::make_at(left, to_float(left));
    return left;
}

// ---------------------------------------------------------------------------
// Actions.

namespace {

// The magnitudes of two amounts: -1, 0 or 1.
int compare_units(Units a, Units b) { return (a > b) - (a < b); }

// Two amounts: by sign first, then by magnitude (reversed when negative).
int compare_amounts(const Cell* a, const Cell* b) {
    // Signs come from sign(), so a zero with its sign bit set still ranks as zero.
    const int sa = sign(a);
    const int sb = sign(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    const int c = compare_units(units_of(a), units_of(b));
    return sa < 0 ? -c : c;
}

int compare_currency_words(const Cell* a, const Cell* b, CompareOp op) {
    // Values without currency sort first. Other pairs are ordered by their code words through
    // word!'s compare action, or by list position when word! has none.
    if (get_currency(a) == get_currency(b)) return 0;
    if (get_currency(a) == 0) return -1;
    if (get_currency(b) == 0) return 1;
    Cell wa, wb;
    currency_word(a, &wa);
    currency_word(b, &wb);
    const auto words = registry::lookup<Action::compare>(Type::word);
    if (words) return words(&wa, &wb, op);
    return get_currency(a) < get_currency(b) ? -1 : 1;
}

int compare_money(Cell* value1, Cell* value2, CompareOp op) {
    // Order tests fire wrong-denom on conflicting currencies rather than answering. Sorting orders
    // by currency first, then by amount.
    if (is_order_test(op)) {
        if (!currencies_agree(value1, value2)) fire(ErrorId::script_wrong_denom, value1, value2);
        return compare_amounts(value1, value2);
    }
    if (op == CompareOp::sort || op == CompareOp::sort_case) {
        const int c = compare_currency_words(value1, value2, op);
        return c != 0 ? c : compare_amounts(value1, value2);
    }
    // strict_equal, same and a find whose key has a currency need identical indexes; other
    // equality tests let 0 match any currency. Disagreement answers 1, meaning unequal.
    const bool strict = op == CompareOp::strict_equal || op == CompareOp::same ||
                        (op == CompareOp::find && get_currency(value2) != 0);
    const bool agree = strict ? get_currency(value1) == get_currency(value2) : currencies_agree(value1, value2);
    if (!agree) return 1;
    return compare_amounts(value1, value2);
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    const bool exact_type = op == CompareOp::strict_equal || op == CompareOp::same || op == CompareOp::find;
    // The exact comparisons answer unequal for any non-money value2 without converting it.
    if (exact_type && !value2->is(Type::money)) return 1;
    Cell other = zero_cell();
    switch (value2->type()) {
        case Type::money: return compare_money(value1, value2, op);
        case Type::integer: from_integer(&other, integer::get(value2)); break;
        case Type::float_: {
            // Floats outside the money range order by their sign: a huge
            // one lies beyond every amount, a tiny non-zero one between
            // zero and the smallest amount.
            const double f = float_::get(value2);
            const double m = std::fabs(f);
            if (m != 0.0 && m < 1e-5) {
                const int s = sign(value1);
                // A money that is not zero lies farther from zero than the tiny float, so its sign
                // decides. A zero money lies below a tiny positive float, giving -1.
                return s != 0 ? s : (f > 0 ? -1 : 1);
            }
            if (m >= 1e17) return f > 0 ? -1 : 1;
            // Strict conversion means a float with more than five decimals fires bad-make-arg
            // instead of comparing: $1 against 0.123456.
            from_float(&other, f, true);
            break;
        }
        default: return not_comparable;
    }
    return compare_amounts(value1, &other);
}

// A draw from 0 to n.
int draw(bool secure, int n) { return random::uniform(secure, n + 1) - 1; }

Cell* random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // Seeding mixes the three data words and the sign bit, then answers unset in place of the
        // value.
        random::seed(static_cast<std::int32_t>(value->data1 ^ value->data2 ^ value->data3 ^ (value->header & sign_mask)));
        return unset::make_at(value);
    }
    // The copy keeps the sign, currency and leading zeros. Once one digit is drawn below the
    // value's, `bounded` is false and later digits range over 0-9, so the result never exceeds the
    // value's magnitude.
    Cell drawn = *value;
    std::uint8_t* bytes = digit_bytes(&drawn);
    bool bounded = true;  // the digits drawn so far equal the value's
    bool started = false;
    for (int n = 1; n <= digit_count; ++n) {
        const int d = digit(value, n);
        if (!started && d == 0) continue;
        started = true;
        int r;
        if (!bounded) {
            r = draw(secure, 9);
        } else {
            // The value's own digit is kept only when two further draws
            // agree, so the bound itself comes out rarely.
            do {
                r = draw(secure, d);
            } while (r == d && random::next() % 1000 != random::next() % 1000);
            bounded = r == d;
        }
        std::uint8_t& b = bytes[(n - 1) >> 1];
        b = (n & 1) ? static_cast<std::uint8_t>((b & 0x0F) | (r << 4)) : static_cast<std::uint8_t>((b & 0xF0) | r);
    }
    *value = drawn;
    return value;
}

Cell* make_from_block(Cell* proto, Cell* spec) {
    // The block from its index must hold 1 to 3 values: an optional currency word, an integer! or
    // float! amount, and, only after an integer!, a fraction integer of 0-99999.
    memory::SeriesBuffer* b = memory::buffer_of(spec->data2);
    const std::uint32_t length = b->length();
    std::uint32_t at = spec->data1 < length ? spec->data1 : length;
    const std::uint32_t count = length - at;
    if (count < 1 || count > 3) fire_with_type(ErrorId::script_bad_make_arg, spec);
    Cell values[3];
    for (std::uint32_t k = 0; k < count; ++k) values[k] = b->cells()[at + k];
    std::uint32_t k = 0;
    int currency = 0;
    if (values[0].is(Type::word)) {
        currency = find_currency(&values[0]);
        if (currency < 0) fire_with_type(ErrorId::script_bad_make_arg, &values[0]);
        ++k;
    }
    if (k >= count) fire_with_type(ErrorId::script_bad_make_arg, spec);
    Cell result = zero_cell();
    const Cell& amount = values[k++];
    if (amount.is(Type::integer)) {
        from_integer(&result, integer::get(&amount));
        if (k < count) {
            const Cell& fraction = values[k++];
            if (!fraction.is(Type::integer) || integer::get(&fraction) < 0 || integer::get(&fraction) > 99999) {
                fire_with_type(ErrorId::script_bad_make_arg, &fraction);
            }
            // The fraction counts 1/100000 units, not cents: [USD 3 25] gives USD$3.00025. The
            // integer's sign applies to the whole magnitude, so [-3 25] gives -3.00025.
            Amount a = amount_of(&result);
            a.negative = integer::get(&amount) < 0;
            a.units += static_cast<Units>(integer::get(&fraction));
            write(&result, a, 0);
        }
    } else if (amount.is(Type::float_)) {
        from_float(&result, float_::get(&amount), true);
    } else {
        fire_with_type(ErrorId::script_bad_make_arg, &amount);
    }
    // Leftover values fire on the first unused one, for example the 2 in [1.5 2].
    if (k != count) fire_with_type(ErrorId::script_bad_make_arg, &values[k]);
    // Currency is set last because from_integer, from_float and write all store currency 0.
    set_currency(&result, currency);
    *proto = result;
    return proto;
}

bool is_text(Type t) {
    return t == Type::string || t == Type::file || t == Type::url || t == Type::tag || t == Type::email ||
           t == Type::ref;
}

Cell* from_text(Cell* proto, Cell* spec) {
    Cell text = *spec;
    // The text is scanned at the buffer's character width. A nonzero scan result, or make_at_text
    // refusing, fires bad-to-arg, and proto is written only on success.
    const std::int32_t count = string::ks_length(&text);
    const std::uint8_t* chars = string::ks_head(&text);
    number_text::MoneyText m;
    Cell result;
    if (number_text::scan_money(chars, count, static_cast<int>(string::buffer(&text)->unit()), m) != 0 ||
        !make_at_text(&result, m.negative, m.currency, m.integer_digits, m.fraction_digits)) {
        fire_with_type(ErrorId::script_bad_to_arg, spec);
    }
    *proto = result;
    return proto;
}

Cell* to(Cell* proto, Cell* spec, Type) {
    Cell result = zero_cell();
    switch (spec->type()) {
        // Integer! converts exactly, float! converts strictly, and the text types in is_text go
        // through the money lexer; anything else fires bad-to-arg.
        case Type::money: return cell::copy(spec, proto);
        case Type::integer: from_integer(&result, integer::get(spec)); break;
        case Type::float_: from_float(&result, float_::get(spec), true); break;
        default:
            if (!is_text(spec->type())) fire_with_type(ErrorId::script_bad_to_arg, spec);
            return from_text(proto, spec);
    }
    *proto = result;
    return proto;
}

Cell* make(Cell* proto, Cell* spec, Type type) {
    // A bare currency word makes a zero amount in that currency, for example USD$0.00 from USD. A
    // block goes to make_from_block, and every other spec is converted as to does.
    if (spec->is(Type::word)) {
        const int currency = find_currency(spec);
        if (currency < 0) fire_with_type(ErrorId::script_bad_make_arg, spec);
        *proto = zero_cell();
        set_currency(proto, currency);
        return proto;
    }
    if (spec->is(Type::block)) return make_from_block(proto, spec);
    return to(proto, spec, type);
}

// Forming groups digits and shows money-digits decimals, while molding never groups and shows all
// five with `all`. For example, 1234.5 forms "$1'234.50", and molds "$1234.50" or "$1234.50000".
int form_action(Cell* value, Cell* buffer, Cell*, int part) { return form(value, buffer, part, false, true); }

int mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int part, int) {
    return form(value, buffer, part, all, false);
}

// 1 (code) or 2 (amount); -1 for anything else.
int field_of(const Cell* element) {
    if (element->is(Type::integer)) {
        const std::int32_t n = integer::get(element);
        return n == 1 || n == 2 ? n : -1;
    }
    if (element->is(Type::word)) {
        // Besides 1 and 2, the words code and amount select the same two fields.
        if (words::is(element, words::Sym::code)) return 1;
        if (words::is(element, words::Sym::amount)) return 2;
    }
    return -1;
}

Cell* field_value(const Cell* value, int field, Cell* out) {
    // The amount field is the same value with currency 0. The copy is taken because `out` may be
    // the very cell being read, as in eval_path and pick.
    if (field == 1) return currency_word(value, out);
    const Cell copy = *value;
    *out = copy;
    set_currency(out, 0);
    return out;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int, bool, bool, bool,
                bool) {
    // Any value to set fires bad-path-set, so paths can only read the two fields.
    if (value) fire(ErrorId::script_bad_path_set, path, element);
    const int field = field_of(element);
    if (field < 0) fire(ErrorId::script_invalid_path, path, element);
    const Cell money = *parent;
    return field_value(&money, field, parent);
}

Cell* absolute(Cell* value) {
    // Only the sign bit changes; digits and currency stay.
    set_sign(value, false);
    return value;
}

Cell* add(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::add); }
Cell* divide(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::divide); }
Cell* multiply(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::multiply); }

Cell* negate(Cell* number) {
    // The sign bit flips even on zero; zero_q and sign still read that zero as 0.
    set_sign(number, !get_sign(number));
    return number;
}

Cell* remainder(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::remainder); }

// The scale of round/to as a positive count of units (0: leave alone).
Units round_scale(const Cell* scale) {
    // No scale means 1.00000, rounding to whole units. A scale counts only by magnitude, since
    // units_of ignores sign, and a zero scale returns 0, which round treats as leaving the value
    // alone.
    if (!scale) return unit;
    Cell m = zero_cell();
    switch (scale->type()) {
        case Type::money: m = *scale; break;
        case Type::integer: from_integer(&m, integer::get(scale)); break;
        case Type::float_: from_float(&m, float_::get(scale), true); break;
        default: integer::fire_not_related("round", scale->type());
    }
    return units_of(&m);
}

// v rounded to a multiple of `step` (both magnitudes); r = v mod step.
// A tie is a remainder of exactly half the step.
Units round_units(Units v, Units step, bool negative, const RoundMode& mode) {
    // For example, v = 250000 (2.5) and step 100000 give r = 50000, down 200000, up 300000 and a
    // tie. Even takes down, since 200000 / 100000 = 2 is even. The default takes up, because r <
    // step - r fails on a tie, so ties go away from zero.
    const Units r = v % step;
    if (r == 0) return v;
    const Units down = v - r;
    const Units up = v + (step - r);
    const bool tie = 2 * r == step;
    const Units nearest = r < step - r ? down : up;
    // toward +infinity for a positive value is away from zero
    if (mode.down) return down;
    if (mode.floor) return negative ? up : down;
    if (mode.ceiling) return negative ? down : up;
    // Parity is that of the multiple count down / step, not of any particular digit.
    if (mode.even) return tie ? ((down / step) % 2 == 0 ? down : up) : nearest;
    if (mode.half_down) return tie ? down : nearest;
    if (mode.half_ceiling) return tie ? (negative ? down : up) : nearest;
    return nearest;
}

Cell* round(Cell* n, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    // Zero returns untouched, sign bit included.
    if (zero_q(n)) return n;
    const Units step = round_scale(scale);
    if (step == 0) return n;
    const RoundMode mode{even, down, half_down, floor, ceiling, half_ceiling};
    const Amount a = amount_of(n);
    // Rounding up can reach 10^22, for example when 99999999999999999.5 is rounded to whole units;
    // write then fires type-limit.
    return write(n, Amount{a.negative, round_units(a.units, step, a.negative, mode)}, get_currency(n));
}

Cell* subtract(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::subtract); }

bool even_q(Cell* number) { return digit(number, integer_digits) % 2 == 0; }
bool odd_q(Cell* number) { return digit(number, integer_digits) % 2 != 0; }

Cell* pick(Cell* series, int index, Cell* index_arg) {
    // A given index_arg overrides the integer index. Selection uses the same field numbers as
    // paths, and any other index fires out-of-range.
    const Cell n = index_arg ? *index_arg : integer::make_cell(index);
    const int field = field_of(&n);
    if (field < 0) fire(ErrorId::script_out_of_range, &n);
    const Cell value = *series;
    return field_value(&value, field, series);
}

// Only the actions listed here are set for money!; the others keep ActionRow's defaults.
constexpr ActionRow actions{
    .make = make,
    .random = random,
    .to = to,
    .form = form_action,
    .mold = mold,
    .eval_path = eval_path,
    .compare = compare,
    .absolute = absolute,
    .add = add,
    .divide = divide,
    .multiply = multiply,
    .negate = negate,
    .remainder = remainder,
    .round = round,
    .subtract = subtract,
    .even_q = even_q,
    .odd_q = odd_q,
    .pick = pick,
};

}  // namespace

// Registers money! with no parent type under the name "money!", with the action row above.
void init() { registry::register_type(Type::money, registry::no_parent, "money!", actions); }

}  // namespace kiv::money
