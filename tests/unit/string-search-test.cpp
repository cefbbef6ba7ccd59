// The text search against a plain reference: every needle of a small
// alphabet rich in case pairs (and in code points whose upper case leaves or
// enters the byte range) over every unit of text and needle, and random
// texts and needles searched forward, backward and by steps.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/datatypes/string-search.h"
#include "runtime/text/case-folding.h"

namespace kiv {
namespace {

using Points = std::vector<std::uint32_t>;

std::vector<std::uint8_t> encode(const Points& points, std::uint32_t unit) {
    std::vector<std::uint8_t> bytes(points.size() * unit + 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint32_t cp = points[i];
        if (unit == 1) bytes[i] = static_cast<std::uint8_t>(cp);
        if (unit == 2) {
            const auto v = static_cast<std::uint16_t>(cp);
            std::memcpy(&bytes[i * 2], &v, 2);
        }
        if (unit == 4) std::memcpy(&bytes[i * 4], &cp, 4);
    }
    return bytes;
}

std::uint32_t unit_for(const Points& points) {
    std::uint32_t unit = 1;
    for (std::uint32_t cp : points) unit = std::max(unit, cp > 0xFFFF ? 4u : cp > 0xFF ? 2u : 1u);
    return unit;
}

std::int64_t reference(const Points& text, std::int64_t low, const Points& needle, bool fold) {
    auto f = [&](std::uint32_t c) { return fold ? case_folding::change_char(c, true) : c; };
    const auto m = static_cast<std::int64_t>(needle.size());
    for (std::int64_t p = low; p + m <= static_cast<std::int64_t>(text.size()); ++p) {
        std::int64_t i = 0;
        while (i < m && f(text[p + i]) == f(needle[i])) ++i;
        if (i == m) return p;
    }
    return -1;
}

std::int64_t searched(const Points& text, std::uint32_t unit, std::int64_t low,
                      const Points& needle, bool fold) {
    const std::uint32_t needle_unit = unit_for(needle);
    const auto t = encode(text, unit);
    const auto n = encode(needle, needle_unit);
    const string::TextNeedle tn{n.data(), needle_unit, static_cast<std::int64_t>(needle.size())};
    if (needle.size() == 1) {
        const std::uint32_t cp = fold ? case_folding::change_char(needle[0], true) : needle[0];
        const std::int64_t one = string::find_char_forward(t.data(), unit, low,
                                                           static_cast<std::int64_t>(text.size()), cp, fold);
        EXPECT_EQ(one, string::find_forward(t.data(), unit, low,
                                            static_cast<std::int64_t>(text.size()), tn, fold));
    }
    return string::find_forward(t.data(), unit, low, static_cast<std::int64_t>(text.size()), tn, fold);
}

TEST(StringSearch, AgreesWithAPlainScan) {
    case_folding::init();
    // Text of bytes: letters, 0xB5 and 0xFF (whose upper cases lie beyond
    // 0xFF) and a separator.
    const Points text_alphabet = {'a', 'A', 'i', 's', 'K', 0xB5, 0xFF, ';'};
    // Needles add code points of two bytes that fold onto bytes.
    const Points needle_alphabet = {'a', 'I', 'S', 'k', ';', 0x131, 0x17F, 0x178, 0x39C, 0x212A};
    Points text;
    for (int i = 0; i < 40; ++i) text.push_back(text_alphabet[(i * 7 + i / 3) % text_alphabet.size()]);
    std::vector<Points> needles;
    for (std::uint32_t a : needle_alphabet) {
        needles.push_back({a});
        for (std::uint32_t b : needle_alphabet) needles.push_back({a, b});
    }
    for (std::size_t i = 0; i + 3 <= text.size(); i += 5) needles.emplace_back(text.begin() + i, text.begin() + i + 3);
    for (std::uint32_t unit : {1u, 2u, 4u}) {
        for (const Points& needle : needles) {
            for (bool fold : {false, true}) {
                for (std::int64_t low : {0, 9}) {
                    EXPECT_EQ(searched(text, unit, low, needle, fold), reference(text, low, needle, fold))
                        << "unit " << unit << " fold " << fold << " needle[0] " << needle[0]
                        << " length " << needle.size();
                }
            }
        }
    }
}

TEST(StringSearch, ByteTableFoldsAsTheCaseTables) {
    case_folding::init();
    string::fill_byte_upper();
    for (std::uint32_t cp = 0; cp < 0x300; ++cp)
        EXPECT_EQ(string::fold_point(cp), case_folding::change_char(cp, true)) << cp;
}

TEST(StringSearch, LongNeedlesAndFarMatches) {
    case_folding::init();
    // A match far past the first candidates, and a needle longer than the
    // short buffer the search keeps on the stack.
    Points text(300, 'b');
    Points needle(70, 'b');
    needle.back() = 'c';
    text[250] = 'C';
    for (bool fold : {false, true}) {
        for (std::uint32_t unit : {1u, 2u}) {
            EXPECT_EQ(searched(text, unit, 0, needle, fold), reference(text, 0, needle, fold));
            EXPECT_EQ(searched(text, unit, 0, {'C'}, fold), 250);
            EXPECT_EQ(searched(text, unit, 0, {'c'}, fold), fold ? 250 : -1);
        }
    }
}

// The match nearest the start of a scan over [low, high): forward from low
// by `step`, or backward with candidates ending at high - 1, high - 1 - step...
std::int64_t scanned(const Points& text, std::int64_t low, std::int64_t high, const Points& needle,
                     bool fold, bool backward, std::int64_t step) {
    auto f = [&](std::uint32_t c) { return fold ? case_folding::change_char(c, true) : c; };
    const auto m = static_cast<std::int64_t>(needle.size());
    auto at = [&](std::int64_t p) {
        std::int64_t i = 0;
        while (i < m && f(text[p + i]) == f(needle[i])) ++i;
        return i == m;
    };
    if (backward) {
        for (std::int64_t end = high - 1; end - m + 1 >= low; end -= step)
            if (at(end - m + 1)) return end - m + 1;
    } else {
        for (std::int64_t p = low; p + m <= high; p += step)
            if (at(p)) return p;
    }
    return -1;
}

TEST(StringSearch, NeedlesLongerThanTheLongestMove) {
    case_folding::init();
    // Needles of 300 "b" but for a few, in 1,000 "b" but for a few: the
    // moves that the code point under the window's end allows are capped,
    // and one seen only far from the needle's end must not move the window
    // past a match.
    struct Case {
        std::vector<std::pair<std::size_t, std::uint32_t>> text_marks, needle_marks;
    };
    const Case cases[] = {
        {{{900, 'c'}}, {{299, 'c'}}},
        {{{100, 'x'}, {399, 'c'}}, {{0, 'X'}, {299, 'c'}}},
        {{{500, 'y'}, {699, 'c'}}, {{100, 'Y'}, {299, 'c'}}},
    };
    for (const Case& c : cases) {
        Points text(1000, 'b');
        Points needle(300, 'b');
        for (auto [at, cp] : c.text_marks) text[at] = cp;
        for (auto [at, cp] : c.needle_marks) needle[at] = cp;
        for (int way = 0; way < 8; ++way) {
            const bool fold = way & 1, backward = way & 2;
            const std::uint32_t unit = way & 4 ? 2 : 1;
            const auto t = encode(text, unit);
            const auto nb = encode(needle, 1);
            const string::TextNeedle tn{nb.data(), 1, 300};
            EXPECT_EQ(string::find_text(t.data(), unit, 0, 1000, tn, fold, backward, 1),
                      scanned(text, 0, 1000, needle, fold, backward, 1))
                << "way " << way << " mark " << c.needle_marks[0].second;
        }
    }
}

TEST(StringSearch, RandomScansAgreeWithAPlainScan) {
    case_folding::init();
    // Case pairs inside and outside ASCII, code points whose upper case
    // crosses a unit (0xB5, 0xFF, 0x131, 0x17F) and one of four bytes.
    const Points wide = {'a', 'A', 'b', 0xE9, 0xC9, 0xB5, 0x39C, 0xFF, 0x178, 0x131, 'I', 0x17F, 's', 0x10428, 0x10400};
    const Points narrow = {'a', 'b'};
    std::mt19937 random(20240611);
    auto pick = [&](std::int64_t n) { return static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(n)); };
    for (int round = 0; round < 1000; ++round) {
        // Two-letter texts make needles that nearly match everywhere.
        const Points& alphabet = round % 2 ? narrow : wide;
        // Long rounds give the candidate scans room to hand over.
        const bool long_round = round % 4 < 2;
        Points text(static_cast<std::size_t>(1 + pick(long_round ? 400 : 60)));
        for (auto& c : text) c = alphabet[static_cast<std::size_t>(pick(static_cast<std::int64_t>(alphabet.size())))];
        const auto n = static_cast<std::int64_t>(text.size());
        // A run of one code point with a few different ones at its end.
        if (round % 3 != 2) std::fill(text.begin(), text.begin() + std::max<std::int64_t>(0, n - 1 - pick(3)), text[0]);
        // A piece of the text, sometimes with one code point changed.
        const std::int64_t m = 1 + pick(long_round ? 80 : 12);
        Points needle;
        const std::int64_t from = pick(n);
        for (std::int64_t i = 0; i < m; ++i) needle.push_back(text[static_cast<std::size_t>((from + i) % n)]);
        if (pick(3) == 0) needle[static_cast<std::size_t>(pick(m))] = alphabet[static_cast<std::size_t>(pick(static_cast<std::int64_t>(alphabet.size())))];
        const std::int64_t low = pick(4) == 0 ? pick(n) : 0;
        const std::int64_t high = pick(4) == 0 ? low + pick(n - low + 1) : n;
        const std::int64_t step = 2 + pick(3);
        for (std::uint32_t unit : {1u, 2u, 4u}) {
            if (unit < unit_for(text)) continue;
            const auto t = encode(text, unit);
            for (std::uint32_t needle_unit : {1u, 2u, 4u}) {
                if (needle_unit < unit_for(needle)) continue;
                const auto nb = encode(needle, needle_unit);
                const string::TextNeedle tn{nb.data(), needle_unit, m};
                for (int way = 0; way < 8; ++way) {
                    const bool fold = way & 1, backward = way & 2;
                    const std::int64_t by = way & 4 ? step : 1;
                    EXPECT_EQ(string::find_text(t.data(), unit, low, high, tn, fold, backward, by),
                              scanned(text, low, high, needle, fold, backward, by))
                        << "round " << round << " unit " << unit << "/" << needle_unit << " fold "
                        << fold << " backward " << backward << " step " << by << " low " << low
                        << " high " << high << " m " << m;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kiv
