// String storage helpers: widening in the middle of a text, writing at
// positions, concatenation across units and modes, comparison and search
// across units, decoding bytes, and the small text helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/datatypes/string-storage.h"
#include "runtime/text/unicode.h"
#include "text-values.h"

namespace kiv {
namespace {

using test::text;
using test::unit_of;
using test::utf8;

// Fixture shared with the other text tests; each test below builds its own cells and checks them
// through the utf8 and unit_of helpers.
class StringHelpers : public test::TextTest {};

// Appending widens only on demand and never narrows: 'a' and 0x7F keep one byte, 0xE9 already
// moves the buffer to units of 2, 'b' and 0xFFFF stay at 2, 0x1F600 moves it to 4, and 'c' leaves
// it at 4.
TEST_F(StringHelpers, AppendingWidensLatin1ToUcs2ToUcs4MidWay) {
    struct Step {
        std::uint32_t cp;
        std::uint32_t unit;
    } steps[] = {
        {'a', 1}, {0x7F, 1}, {0xE9, 2}, {'b', 2}, {0xFFFF, 2}, {0x1F600, 4}, {'c', 4},
    };
    Cell s;
    string::make_at(&s, 0);
    // The expected text is built in step with the buffer by encoding each appended code point as
    // UTF-8, so every step checks the whole content so far.
    std::string expected;
    for (const Step& step : steps) {
        string::append_char(string::buffer(&s), step.cp);
        std::uint8_t bytes[4];
        // encode_utf8_char returns how many bytes it wrote into bytes, which is the length
        // appended here.
        expected.append(reinterpret_cast<char*>(bytes), unicode::encode_utf8_char(step.cp, bytes));
        EXPECT_EQ(unit_of(s), step.unit) << "after U+" << std::hex << step.cp;
        EXPECT_EQ(utf8(s), expected);
    }
    // Widening straight from 1 to 4 keeps every earlier code point.
    Cell t = text("xyz");
    // 0x10000 is the first code point above 0xFFFF, so this one append takes a one-byte buffer
    // straight to units of 4.
    string::append_char(string::buffer(&t), 0x10000);
    EXPECT_EQ(unit_of(t), 4u);
    EXPECT_EQ(utf8(t), "xyz\xF0\x90\x80\x80");
}

TEST_F(StringHelpers, WritingAtAPositionKeepsLatin1Longer) {
    Cell s = text("a");
    // Unlike append_char above, overwriting with 0xE9 leaves the buffer in units of 1.
    string::overwrite_char(string::buffer(&s), 0, 0xE9);
    EXPECT_EQ(unit_of(s), 1u);
    EXPECT_EQ(utf8(s), "é");
    // Inserting 0xFF at the head also stays at one byte, giving "ÿé".
    string::insert_char(string::buffer(&s), 0, 0xFF);
    EXPECT_EQ(unit_of(s), 1u);
    // 0x100 does not fit a byte, so inserting it at 1 widens to units of 2, giving "ÿĀé".
    string::insert_char(string::buffer(&s), 1, 0x100);
    EXPECT_EQ(unit_of(s), 2u);
    // store_char replaces the é at position 2 with 0x10FFFF, which widens the buffer to units of
    // 4.
    string::store_char(string::buffer(&s), 2, 0x10FFFF);
    EXPECT_EQ(unit_of(s), 4u);
    EXPECT_EQ(utf8(s), "ÿĀ\xF4\x8F\xBF\xBF");
    // Removal starts at position 1 and asks for 5 code points where only 2 remain, so only the
    // first one is left.
    string::remove_chars(string::buffer(&s), 1, 5);
    EXPECT_EQ(utf8(s), "ÿ");
    string::remove_chars(string::buffer(&s), 3, 1);  // past the tail: nothing
    EXPECT_EQ(utf8(s), "ÿ");
}

// Each case sets the destination index and the source part. A part of -1 takes the whole source,
// while a part of 1 takes only "c". Overwrite replaces code points from the index and grows the
// text past its end ("ab" at 1 with "XYZ" gives "aXYZ"). An empty source inserts nothing.
TEST_F(StringHelpers, ConcatenationAcrossUnitsAndModes) {
    struct Case {
        const char* destination;
        std::uint32_t dest_unit;
        std::int32_t index;
        const char* source;
        std::uint32_t source_unit;
        std::int64_t part;
        string::Mode mode;
        const char* expected;
    } cases[] = {
        {"ab", 1, 0, "cd", 1, -1, string::Mode::append, "abcd"},
        {"ab", 1, 0, "\xC4\x80" "d", 2, -1, string::Mode::append, "ab\xC4\x80" "d"},
        {"ab", 4, 0, "cd", 1, 1, string::Mode::append, "abc"},
        {"ab", 1, 1, "XY", 1, -1, string::Mode::insert, "aXYb"},
        {"ab", 1, 1, "\xF0\x9F\x98\x80", 4, -1, string::Mode::insert, "a\xF0\x9F\x98\x80" "b"},
        {"abcd", 1, 1, "XY", 2, -1, string::Mode::overwrite, "aXYd"},
        {"ab", 1, 1, "XYZ", 1, -1, string::Mode::overwrite, "aXYZ"},
        {"ab", 1, 0, "", 1, -1, string::Mode::insert, "ab"},
    };
    for (const Case& c : cases) {
        Cell d = text(c.destination, c.dest_unit);
        // data1 is the destination's index. It is put back to 0 afterwards so that utf8 reads the
        // whole text from its head.
        d.data1 = static_cast<std::uint32_t>(c.index);
        Cell s = text(c.source, c.source_unit);
        string::concatenate(&d, &s, c.part, 0, c.mode);
        d.data1 = 0;
        EXPECT_EQ(utf8(d), c.expected) << c.destination << " + " << c.source;
        // The destination may widen to take the source, but the source buffer keeps its own unit.
        EXPECT_EQ(unit_of(s), c.source_unit) << "the source keeps its unit";
    }
}

TEST_F(StringHelpers, ConcatenationWithinOneBuffer) {
    Cell s = text("abc");
    // Copying the cell keeps the same buffer, so tail reads "bc" from the text being changed.
    Cell tail = s;
    tail.data1 = 1;
    // The insert at index 0 yields "bcabc", which shows the source was read before the insert
    // moved its code points.
    string::concatenate(&s, &tail, -1, 0, string::Mode::insert);
    EXPECT_EQ(utf8(s), "bcabc");
    Cell t = text("abc");
    Cell same = t;
    string::concatenate(&t, &same, -1, 0, string::Mode::append);
    EXPECT_EQ(utf8(t), "abcabc");
}

TEST_F(StringHelpers, RepeatingAndSwappingRegions) {
    Cell s = text("xab");
    // The last 2 code points end up 4 times in all: "xab" gains three more copies of "ab".
    string::repeat_tail(string::buffer(&s), 2, 4);
    EXPECT_EQ(utf8(s), "xabababab");
    std::uint8_t bytes[] = "12345abc";
    // The first 5 bytes and the 3 after them trade places. The second call trades "ab" with
    // "c12345".
    string::swap_regions(bytes, 5, 3);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "abc12345");
    string::swap_regions(bytes, 2, 6);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "c12345ab");
    // A region larger than the scratch area still swaps.
    std::vector<std::uint8_t> big(200000, 'x');
    big.push_back('y');
    big.push_back('z');
    // After the swap the two trailing bytes lead and the last byte is one of the 'x' run.
    string::swap_regions(big.data(), 200000, 2);
    EXPECT_EQ(big[0], 'y');
    EXPECT_EQ(big[1], 'z');
    EXPECT_EQ(big.back(), 'x');
}

// By default letters compare case-insensitively across units. Under sort, letters compare by their
// upper case: 'a' becomes 'A' (0x41), which sorts below '_' (0x5F), hence -1. 'ÿ' folds to U+0178,
// which is above 'Z', hence 1. With match set, "abcdé" equals "ABC" because the comparison stops
// at the shorter text.
TEST_F(StringHelpers, CompareStringsAcrossUnits) {
    struct Case {
        const char* a;
        std::uint32_t unit_a;
        const char* b;
        std::uint32_t unit_b;
        CompareOp op;
        bool match;
        int sign;
    } cases[] = {
        {"éa", 1, "ÉA", 2, CompareOp::equal, false, 0},
        {"x\xF0\x90\x90\xA8", 4, "X\xF0\x90\x90\x80", 2, CompareOp::equal, false, 0},
        {"a", 2, "_", 4, CompareOp::sort, false, -1},
        {"ÿ", 1, "Ÿ", 2, CompareOp::equal, false, 0},
        {"ÿ", 1, "z", 2, CompareOp::sort, false, 1},
        {"abcdé", 2, "ABC", 1, CompareOp::equal, true, 0},
    };
    for (const Case& c : cases) {
        Cell a = text(c.a, c.unit_a);
        Cell b = text(c.b, c.unit_b);
        const int r = string::compare_strings(&a, &b, c.op, c.match);
        // Only the sign of the result matters, so r is reduced to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " op " << int(c.op);
    }
}

TEST_F(StringHelpers, SearchHelpers) {
    Cell s = text("aBcbd");
    // find_char is exact: 'B' at 1 is passed over and 'b' is found at 3.
    EXPECT_EQ(string::find_char(&s, 'b'), 3);
    EXPECT_EQ(string::find_char(&s, 'z'), -1);
    EXPECT_TRUE(string::find_char_skip_q(&s, 'b', 1, false));
    EXPECT_FALSE(string::find_char_skip_q(&s, 'b', 2, true));  // B at 1, b at 3: odd places
    // With a step of 2 the positions are 0, 2 and 4. 'C' is found at 2 against 'c', so the last
    // flag set to false lets case differ.
    EXPECT_TRUE(string::find_char_skip_q(&s, 'C', 2, false));
    EXPECT_TRUE(string::starts_with_literal_q(&s, "aBc"));
    // A literal longer than the text never matches.
    EXPECT_FALSE(string::starts_with_literal_q(&s, "aBcbde"));

    Cell tag = text("b", 1, Type::tag);
    Cell markup = text("<b>x", 2);
    // The tag "b" is found as "<b>" at the head of the markup, both as a delimited tag and as a
    // match at the current position.
    EXPECT_TRUE(string::tag_delimited_q(&markup, &tag));
    EXPECT_TRUE(string::match_at_q(&markup, &tag, CompareOp::equal));
    Cell c = test::character('A');
    EXPECT_TRUE(string::match_at_q(&s, &c, CompareOp::equal));
    // The character 'A' matches 'a' under equal but not under strict_equal.
    EXPECT_FALSE(string::match_at_q(&s, &c, CompareOp::strict_equal));
}

TEST_F(StringHelpers, DecodingBytes) {
    const std::uint8_t good[] = {'c', 'a', 'f', 0xC3, 0xA9};
    Cell s;
    string::decode_utf8(good, sizeof good, &s);
    EXPECT_EQ(utf8(s), "café");
    // Decoded "café" stays in units of 1, unlike appending 0xE9 above.
    EXPECT_EQ(unit_of(s), 1u);

    struct Bad {
        std::vector<std::uint8_t> bytes;
        std::string rest;  // the bytes the error carries
    } bad[] = {
        {{'a', 0xC3, 0x28, 'b'}, "\xC3(b"},
        {{'a', 'b', 0xE2, 0x82}, "\xE2\x82"},
        {{0xED, 0xA0, 0x80}, "\xED\xA0\x80"},
    };
    // Each bad input raises an error whose argument holds the bytes from the first sequence that
    // fails to decode through to the end.
    for (const Bad& b : bad) {
        EXPECT_EQ(test::error_arg_text([&] {
                      Cell out;
                      string::decode_utf8(b.bytes.data(), b.bytes.size(), &out);
                  }),
                  b.rest);
    }

    const std::uint8_t utf16[] = {'A', 0, 'B', 0};
    // The count 2 is in 16-bit units. These bytes give "AB", which fits units of 1.
    string::load_encoded(utf16, 2, &s, -1);
    EXPECT_EQ(utf8(s), "AB");
    EXPECT_EQ(unit_of(s), 1u);
    const std::uint8_t pair[] = {0x00, 0xD8, 0x00, 0xDC};
    // The two 16-bit units form one surrogate pair and become a single code point, which widens
    // the result to 4.
    string::load_encoded(pair, 2, &s, -1);
    EXPECT_EQ(unit_of(s), 4u);
    EXPECT_EQ(utf8(s), "\xF0\x90\x80\x80");
    // The same bytes with 1 as the last argument are refused with script_invalid_arg.
    EXPECT_EQ(test::error_of([&] { string::load_encoded(utf16, 2, &s, 1); }),
              ErrorId::script_invalid_arg);
}

// Trimmed hex keeps at least two digits (0 gives "00") and otherwise drops leading zeros
// ("10000"). Untrimmed hex is always eight digits.
TEST_F(StringHelpers, HexAndFloatText) {
    struct Case {
        std::uint32_t value;
        bool trim;
        const char* text;
    } cases[] = {
        {0x1E, true, "1E"}, {0, true, "00"}, {0xFFFFFFFF, false, "FFFFFFFF"},
        {0x10000, true, "10000"}, {0xE9, false, "000000E9"},
    };
    for (const Case& c : cases) EXPECT_STREQ(string::int_to_hex(c.value, c.trim), c.text);
    EXPECT_STREQ(string::byte_to_hex(0xA5), "A5");
    bool error = false;
    // to_float reads exactly the given length. The trailing 'x' in "2.5x" sets the error flag.
    EXPECT_EQ(string::to_float("2.5e3", 5, &error), 2500.0);
    EXPECT_FALSE(error);
    string::to_float("2.5x", 4, &error);
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace kiv
