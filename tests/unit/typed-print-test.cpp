/*
 * Checks the typed printer by pointing its writer at capture, which appends to the global
 * captured. printed clears that string, sets the writer, prints a list of TypedItems or a whole
 * line, and then sets the writer back to null, so each call answers only its own output. Each item
 * prints by its code: logic, integer, byte, float32, float64, text or hex. A code the printer has
 * no case for prints like hex.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/typed-print.h"

namespace kiv {

namespace {

std::string captured;

void capture(const char* bytes, std::size_t count) { captured.append(bytes, count); }

std::string printed(std::initializer_list<TypedItem> items, bool line = false) {
    captured.clear();
    typed_print::set_typed_print_writer(capture);
    if (line)
        print_line(items);
    else
        typed_print::print_typed_list(items);
    // Resetting the writer keeps later printing in the same process from landing in captured.
    typed_print::set_typed_print_writer(nullptr);
    return captured;
}

}  // namespace

TEST(TypedPrint, EachItemByItsCode) {
    struct Case { TypedItem item; const char* text; };
    TypedItem unknown = TypedItem::of_hex(0xABC);
    unknown.code = 9;
    // Any nonzero logic prints true, and a byte of 0 writes nothing. Floats print the fewest
    // digits that give the value back: 1/3 needs 7 digits as float32 and 16 as float64. Hex is
    // eight uppercase digits, zero-padded, and code 9 falls back to that form.
    const Case cases[] = {
        {TypedItem::of_logic(2), "true"},
        {TypedItem::of_logic(-1), "true"},
        {TypedItem::of_logic(0), "false"},
        {TypedItem::of_integer(0), "0"},
        {TypedItem::of_integer(-2147483647 - 1), "-2147483648"},
        {TypedItem::of_integer(2147483647), "2147483647"},
        {TypedItem::of_byte('A'), "A"},
        {TypedItem::of_byte(0), ""},
        {TypedItem::of_float32(0.1f), "0.1"},
        {TypedItem::of_float32(1.0f / 3.0f), "0.3333333"},
        {TypedItem::of_float64(0.1), "0.1"},
        {TypedItem::of_float64(1.0 / 3.0), "0.3333333333333333"},
        {TypedItem::of_float64(1e300), "1e+300"},
        {TypedItem::of_float64(-0.0), "-0"},
        {TypedItem::of_text("out of memory"), "out of memory"},
        {TypedItem::of_text(""), ""},
        {TypedItem::of_hex(255), "000000FF"},
        {TypedItem::of_hex(0xDEADBEEF), "DEADBEEF"},
        {unknown, "00000ABC"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed({c.item}), c.text) << "code " << c.item.code;
}

TEST(TypedPrint, ItemsFollowEachOtherAndALineEnds) {
    EXPECT_EQ(printed({TypedItem::of_text("n="), TypedItem::of_integer(-7), TypedItem::of_byte(' '),
                       TypedItem::of_logic(1)}),
              "n=-7 true");
    // print_line writes the items and then a line feed.
    EXPECT_EQ(printed({TypedItem::of_text("out of memory")}, true), "out of memory\n");
}

}  // namespace kiv
