/*
 * Tests the string-level text functions: loading UTF-8 and UTF-16LE into a new string or an
 * existing one, widening a buffer's unit, side copies in UTF-8 and UTF-16, and bounded UTF-8
 * writes. A buffer stores each code point in a unit of 1, 2 or 4 bytes. string_value builds a
 * string cell from code points at a chosen unit, and code_points reads a node's code points back,
 * so the expectations are plain vectors. The collector is active, so buffers are fetched through
 * buffer_of after each call instead of keeping a pointer across it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "heap-support.h"
#include "runtime/fire.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/text/unicode-strings.h"
#include "runtime/text/unicode.h"

namespace kiv {

namespace {

using Bytes = std::vector<std::uint8_t>;
using CodePoints = std::vector<std::uint32_t>;

// The collector runs for these tests (at every allocation under
// KIV_GC_STRESS=1), so buffers really move while the text functions work.
struct UnicodeStrings : ::testing::Test {
    bool was_active = false;
    void SetUp() override {
        memory::init();
        // Saves the collector's prior state so TearDown can restore it.
        was_active = collector::active();
        collector::set_active(true);
    }
    void TearDown() override { collector::set_active(was_active); }
};

CodePoints code_points(NodeId node) {
    memory::SeriesBuffer* b = memory::buffer_of(node);
    CodePoints out;
    // Steps from head to tail unit bytes at a time and reads each unit as one code point.
    for (std::uint8_t* p = b->head(); p < b->tail_ptr(); p += b->unit()) out.push_back(unicode::unit_at(p, static_cast<int>(b->unit())));
    return out;
}

Cell string_value(const CodePoints& cps, int unit, std::uint32_t index = 0) {
    // Allocates room for cps.size() code points at the given unit, stores each one and sets the
    // tail just past the last. The cell holds the start index in data1 and the node in data2.
    NodeId node = memory::alloc_codepoints(static_cast<std::int64_t>(cps.size()), static_cast<std::uint32_t>(unit));
    memory::SeriesBuffer* b = memory::buffer_of(node);
    std::uint8_t* p = b->head();
    for (std::uint32_t cp : cps) {
        unicode::store_unit(p, unit, cp);
        p += unit;
    }
    b->set_tail(p);
    return Cell{static_cast<std::uint32_t>(Type::string), index, node, 0};
}

Bytes binary_bytes(const Cell& c) {
    // The bytes of a binary cell, taken from the node in its data2; the error tests use it to read
    // the data an error carries.
    memory::SeriesBuffer* b = memory::buffer_of(c.data2);
    return Bytes(b->head(), b->tail_ptr());
}

}  // namespace

TEST_F(UnicodeStrings, LoadUtf8WidensAsCodePointsArrive) {
    struct Case { Bytes in; bool cr; CodePoints cps; std::uint32_t unit; std::size_t left; };
    // The unit is the narrowest that holds every code point: U+00E9 fits 1, U+0101 needs 2 and
    // U+10000 needs 4. A leading byte-order mark is dropped. A sequence cut by the end stops the
    // load and leaves 2 bytes in left. With cr set, both CR LF and a lone CR become LF.
    const Case cases[] = {
        {{0x63, 0x61, 0x66, 0xC3, 0xA9}, false, {'c', 'a', 'f', 0xE9}, 1, 0},
        {{0x61, 0xC4, 0x81, 0x62}, false, {'a', 0x101, 'b'}, 2, 0},
        {{0x61, 0xC4, 0x81, 0x62, 0xF0, 0x90, 0x80, 0x80}, false, {'a', 0x101, 'b', 0x10000}, 4, 0},
        {{0xEF, 0xBB, 0xBF}, false, {}, 1, 0},
        {{0xEF, 0xBB, 0xBF, 0x41}, false, {'A'}, 1, 0},
        {{0x61, 0x62, 0xE2, 0x82}, false, {'a', 'b'}, 1, 2},
        {{0x61, 0x0D, 0x0A, 0x62, 0x0D, 0x63}, true, {'a', '\n', 'b', '\n', 'c'}, 1, 0},
        {{}, false, {}, 1, 0},
    };
    for (const Case& c : cases) {
        // Starting left at 99 shows that the call always writes it, even when nothing remains.
        std::size_t left = 99;
        NodeId node = unicode::load_utf8(c.in.data(), c.in.size(), nullptr, &left, c.cr);
        EXPECT_EQ(code_points(node), c.cps);
        EXPECT_EQ(memory::buffer_of(node)->unit(), c.unit);
        EXPECT_EQ(left, c.left);
    }
    int len = 2;
    const std::uint8_t bad[] = {0xC0, 0x80};
    // 0xC0 0x80 is an overlong form, so the load fires instead of stopping.
    EXPECT_THROW(unicode::load_utf8_new(bad, 2), KivError);
    (void)len;
}

// On a fresh heap with a collection at every allocation, so the heap check
// sees only what loading left.
TEST_F(UnicodeStrings, LongTextWidensTwiceAndGrows) {
    test::isolated([] {
        collector::set_active(true);
        memory::set_stress(true);
        // 3000 a's, then U+0101 (two bytes), which widens to 2. Then 3000 b's and U+1F600 (four
        // bytes), which widens to 4, then 100 c's. That makes 3000 + 1 + 3000 + 1 + 100 = 6102
        // code points, with U+0101 at index 3000 and U+1F600 at 6001.
        Bytes in(3000, 'a');
        in.insert(in.end(), {0xC4, 0x81});
        in.insert(in.end(), 3000, 'b');
        in.insert(in.end(), {0xF0, 0x9F, 0x98, 0x80});
        in.insert(in.end(), 100, 'c');
        NodeId node = unicode::load_utf8_new(in.data(), in.size());
        CodePoints cps = code_points(node);
        ASSERT_EQ(cps.size(), 6102u);
        EXPECT_EQ(cps[2999], 'a');
        EXPECT_EQ(cps[3000], 0x101u);
        EXPECT_EQ(cps[4000], 'b');
        EXPECT_EQ(cps[6001], 0x1F600u);
        EXPECT_EQ(cps[6101], 'c');
        EXPECT_EQ(memory::buffer_of(node)->unit(), 4u);
        // Stress is off before the heap check so that the check itself does not trigger
        // collections.
        memory::set_stress(false);
        test::expect_heap_sound();
    });
}

// Loading into a target replaces its text but keeps its unit of 2, even though a and b would fit
// in 1. Zero bytes empty the string and set left to 0.
TEST_F(UnicodeStrings, LoadIntoATargetReplacesItsText) {
    Cell target = string_value({'x', 'y', 'z', 0x100}, 2);
    const std::uint8_t ab[] = {'a', 'b'};
    std::size_t left = 99;
    unicode::load_utf8_into(ab, 2, &target, &left);
    EXPECT_EQ(code_points(target.data2), (CodePoints{'a', 'b'}));
    EXPECT_EQ(memory::buffer_of(target.data2)->unit(), 2u);  // the unit stays
    unicode::load_utf8_into(ab, 0, &target, &left);
    EXPECT_EQ(code_points(target.data2), CodePoints{});
    EXPECT_EQ(left, 0u);
}

TEST_F(UnicodeStrings, Widening) {
    for (int to : {2, 4}) {
        // a buffer with head room, so the offset is not the data start
        NodeId node = memory::alloc_series(8, 1, 4);
        memory::SeriesBuffer* b = memory::buffer_of(node);
        const char* text = "abcdefgh";
        std::memcpy(b->head(), text, 8);
        b->set_tail(b->head() + 8);
        // Widening answers the buffer the node still names, keeps every code point and leaves at
        // least one free unit past the tail.
        b = to == 2 ? unicode::widen_1to2(b) : unicode::widen_1to4(b);
        EXPECT_EQ(b, memory::buffer_of(node));
        EXPECT_EQ(code_points(node), (CodePoints{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
        EXPECT_EQ(b->unit(), static_cast<std::uint32_t>(to));
        EXPECT_GE(b->end() - b->tail_ptr(), to);  // room for one more unit
    }
    Cell two = string_value({0x100, 'q'}, 2);
    memory::SeriesBuffer* b = unicode::widen_2to4(memory::buffer_of(two.data2));
    EXPECT_EQ(b->unit(), 4u);
    EXPECT_EQ(code_points(two.data2), (CodePoints{0x100, 'q'}));
}

TEST_F(UnicodeStrings, LoadUtf16le) {
    struct Case { Bytes in; bool cr; CodePoints cps; std::uint32_t unit; };
    // The count passed is in 16-bit units, the byte size over 2. A, B gives unit 1; U+20AC gives
    // 2; the pair D800 DC00 gives U+10000 and unit 4. With cr, CR LF becomes LF and the lone CR
    // before c is dropped. Empty input gives unit 2.
    const Case cases[] = {
        {{0x41, 0, 0x42, 0}, false, {'A', 'B'}, 1},
        {{0x41, 0, 0xAC, 0x20}, false, {'A', 0x20AC}, 2},
        {{0x00, 0xD8, 0x00, 0xDC}, false, {0x10000}, 4},
        {{0x61, 0, 0x0D, 0, 0x0A, 0, 0x62, 0, 0x0D, 0, 0x63, 0}, true, {'a', '\n', 'b', 'c'}, 1},
        {{}, false, {}, 2},
    };
    for (const Case& c : cases) {
        NodeId node = unicode::load_utf16le(c.in.data(), c.in.size() / 2, nullptr, c.cr);
        EXPECT_EQ(code_points(node), c.cps);
        EXPECT_EQ(memory::buffer_of(node)->unit(), c.unit);
    }
    Cell target = string_value({'o', 'l', 'd'}, 1);
    const std::uint8_t euro[] = {0xAC, 0x20};
    // Into a target of unit 1, the euro sign replaces old and the unit rises to 2.
    unicode::load_utf16le(euro, 1, &target, false);
    EXPECT_EQ(code_points(target.data2), CodePoints{0x20AC});
    EXPECT_EQ(memory::buffer_of(target.data2)->unit(), 2u);
    // A high surrogate followed by A is a broken pair; the error's first argument is a binary
    // holding all four input bytes.
    const std::uint8_t broken[] = {0x3D, 0xD8, 0x41, 0x00};
    try {
        unicode::load_utf16le(broken, 2, nullptr, false);
        FAIL();
    } catch (const KivError& e) {
        EXPECT_EQ(e.id, ErrorId::script_invalid_data);
        EXPECT_EQ(binary_bytes(e.args[0]), (Bytes{0x3D, 0xD8, 0x41, 0x00}));
    }
}

TEST_F(UnicodeStrings, InvalidUtf8CarriesTheBytesThatRemain) {
    struct Case { Bytes in; Bytes reported; };
    // The error's one binary argument holds the bytes read from the bad sequence on: here five
    // bytes in report four, and two bytes in report both.
    const Case cases[] = {
        {{0xED, 0xB2, 0x80, 0x41, 0x42}, {0xED, 0xB2, 0x80, 0x41}},
        {{0xF4, 0x90}, {0xF4, 0x90}},
    };
    for (const Case& c : cases) {
        try {
            int len = static_cast<int>(c.in.size());
            unicode::read_utf8_char(c.in.data(), &len);
            FAIL();
        } catch (const KivError& e) {
            EXPECT_EQ(e.id, ErrorId::access_invalid_utf8);
            ASSERT_EQ(e.arg_count, 1);
            EXPECT_EQ(e.args[0].type(), Type::binary);
            EXPECT_EQ(binary_bytes(e.args[0]), c.reported);
        }
    }
}

TEST_F(UnicodeStrings, SideCopies) {
    Cell s = string_value({'a', '\n', 'b'}, 1);
    long len = -1;
    // With the flag set, LF goes out as CR LF, so a LF b gives 4 bytes. The copy lives in a side
    // buffer whose node the string keeps in data3.
    std::uint8_t* text = unicode::to_utf8_crlf(&s, &len, true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "a\r\nb");
    EXPECT_EQ(len, 4);
    NodeId side = s.data3;
    len = 2;  // a limit in code points
    text = unicode::to_utf8(&s, &len);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "a\n");
    EXPECT_EQ(s.data3, side);  // reused

    // Index 1 starts after U+00E9, so only U+10000 and z are converted.
    Cell wide = string_value({0xE9, 0x10000, 'z'}, 4, 1);  // from the second code point
    len = -1;
    text = unicode::to_utf8(&wide, &len);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "\xF0\x90\x80\x80z");
    len = -1;
    // U+10000 needs a surrogate pair, so len is 3 units, followed by a zero terminator.
    std::uint16_t* w = unicode::to_utf16(&wide, &len, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(w[0], 0xD800);
    EXPECT_EQ(w[1], 0xDC00);
    EXPECT_EQ(w[2], 'z');
    EXPECT_EQ(w[3], 0);

    w = unicode::to_utf16_crlf(&s);
    EXPECT_EQ((std::vector<std::uint16_t>(w, w + 5)), (std::vector<std::uint16_t>{'a', '\r', '\n', 'b', 0}));

    // 0x110000 is past the last code point: the UTF-16 copy answers null, while the UTF-8 copy
    // fires.
    Cell huge = string_value({'a', 0x110000}, 4);
    len = -1;
    EXPECT_EQ(unicode::to_utf16(&huge, &len, false), nullptr);
    len = -1;
    EXPECT_THROW(unicode::to_utf8(&huge, &len), KivError);

    // a longer text enlarges the side buffer
    CodePoints many(500, 0x20AC);
    Cell big = string_value(many, 2);
    // big borrows s's side buffer, which is too small for 500 three-byte euros. The result is 1500
    // bytes with the terminator at index 1500, and 1497 is the lead byte of the last euro.
    big.data3 = s.data3;
    len = -1;
    text = unicode::to_utf8(&big, &len);
    EXPECT_EQ(len, 1500);
    EXPECT_EQ(text[1497], 0xE2);
    EXPECT_EQ(text[1500], 0);
}

TEST_F(UnicodeStrings, WriteUtf8) {
    Cell s = string_value({0xE9, 'b', 'c'}, 1);
    std::uint8_t out[16];
    // A limit of 2 code points takes U+00E9 (two bytes) and b, so 3 bytes; with no limit all three
    // make 2 + 1 + 1 = 4.
    EXPECT_EQ(unicode::write_utf8(&s, out, 2, true), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "\xC3\xA9" "b");
    EXPECT_EQ(unicode::write_utf8(&s, out, -1, false), 4u);
    // With room for one byte, only U+00E9's lead byte 0xC3 is written, and out[1] then holds 0.
    EXPECT_EQ(unicode::write_utf8_bounded(&s, out, 1, 0, true), 1u);
    EXPECT_EQ(out[0], 0xC3);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(unicode::write_utf8_bounded(&s, out, 10, 1, false), 2u);
    s.data1 = 9;  // an index beyond the tail reads as empty
    EXPECT_EQ(unicode::write_utf8(&s, out, -1, true), 0u);
    EXPECT_EQ(unicode::string_length(&s), 0u);
}

}  // namespace kiv
