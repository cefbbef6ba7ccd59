// The path family (making, converting, form and mold), paths walked over
// blocks and the integer argument that may arrive as a number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/datatypes/float.h"
#include "tests/unit/callables-support.h"

namespace kiv {

namespace {

using test::error_of;
using test::read;
using test::read_one;

// Fixture helpers that bind and read global words and walk a path read from text.
class Paths : public test::CallableTest {
protected:
    static void define(const char* name, Cell value) {
        Cell w = test::word_of(name);
        context::set(&w, &value);
    }
    static Cell get(const char* name) {
        const Cell w = test::word_of(name);
        return *context::get(&w);
    }
    // When value is given, it is the value stored at the path's last element, as the set-path
    // cases below use. The walk must answer Status::ok, and the walked result is returned.
    static Cell eval(const char* path, const Cell* value = nullptr) {
        Cell p = read_one(path);
        Cell result;
        EXPECT_EQ(test::walk_path(&p, value, &result), Status::ok);
        return result;
    }
};

// Making from an integer or float gives an empty path, the number being only room to reserve. A
// block, path or paren spec gives its elements under the asked kind. A string spec is a bad make
// argument, and 3e10 lies beyond the 32-bit integer range.
TEST_F(Paths, Making) {
    const struct {
        Type type;
        Cell spec;
        const char* molded;
    } cases[] = {
        {Type::path, test::integer(0), ""},
        {Type::path, float_::make_cell(2.7), ""},
        {Type::path, test::integer(-5), ""},
        {Type::set_path, read("a b"), "a/b:"},
        {Type::get_path, read_one("x/y/z"), ":x/y/z"},
        {Type::lit_path, read_one("(a 1)"), "'a/1"},
    };
    for (const auto& c : cases) {
        const Cell made = test::make(c.type, c.spec);
        EXPECT_EQ(made.type(), c.type);
        EXPECT_EQ(test::mold(made), c.molded);
    }
    EXPECT_EQ(error_of([] { test::make(Type::path, test::string_of("a")); }), ErrorId::script_bad_make_arg);
    EXPECT_EQ(error_of([] { test::make(Type::path, float_::make_cell(3e10)); }), ErrorId::script_out_of_range);
    // The room asked for is there.
    const Cell roomy = test::make(Type::path, test::integer(40));
    // size is in bytes, so 40 cells of room means at least 40 * sizeof(Cell).
    EXPECT_GE(block::buffer(&roomy)->size, 40u * sizeof(Cell));
}

// to path! from a typeset keeps the typeset as its single element. to get-path! from the block [a
// b] takes the words as the elements.
TEST_F(Paths, Converting) {
    Cell set;
    typeset::make_at(&set, 0, 0, 0);
    Cell proto = test::datatype_of(Type::path);
    Cell spec = set;
    const Cell holding = *registry::lookup_unchecked<Action::to>(Type::path)(&proto, &spec, Type::path);
    EXPECT_EQ(block::ks_length(&holding), 1);
    EXPECT_TRUE(block::ks_head(const_cast<Cell*>(&holding))->is(Type::typeset));
    proto = test::datatype_of(Type::get_path);
    spec = read("a b");
    EXPECT_EQ(test::mold(*registry::lookup_unchecked<Action::to>(Type::get_path)(&proto, &spec, Type::get_path)),
              ":a/b");
}

// Form drops the kind's marks (quote, colon); mold keeps them.
TEST_F(Paths, FormAndMold) {
    const struct {
        const char* source;
        const char* formed;
        const char* molded;
    } cases[] = {
        {"'a/b/1", "a/b/1", "'a/b/1"},
        {"a/b:", "a/b", "a/b:"},
        {":a/b", "a/b", ":a/b"},
        {"a/b", "a/b", "a/b"},
    };
    for (const auto& c : cases) {
        const Cell p = read_one(c.source);
        EXPECT_EQ(test::form(p), c.formed) << c.source;
        EXPECT_EQ(test::mold(p), c.molded) << c.source;
    }
    // At its tail a path molds as its kind's marks alone.
    Cell at_tail = read_one("a/b:");
    // A head of 2 puts a/b: past both of its elements.
    at_tail.data1 = 2;
    EXPECT_EQ(test::mold(at_tail), ":");
    EXPECT_EQ(test::form(at_tail), "");
    // A path holding a block that holds the path stops at the guard.
    Cell p = read_one("a/b");
    // inner holds p and p holds inner, so molding would recurse forever. Instead, the inner block
    // prints as [x ...] when p is met again.
    Cell inner = read("x");
    block::ks_append(&inner, &p);
    block::ks_append(&p, &inner);
    EXPECT_EQ(test::mold(p), "a/b/[x ...]");
    // With a /part limit the walk stops once the budget is spent.
    Cell out;
    string::make_at(&out, 16);
    Cell limit = test::integer(3);
    const Cell long_path = read_one("abc/def/ghi");
    Cell value = long_path;
    // The form action answers the budget left. Forming "abc" spends all 3 of the limit, so nothing
    // after the first slash is written.
    const int left = registry::find<Action::form>(&value)(&value, &out, &limit, 3);
    EXPECT_EQ(string::to_utf8(&out), "abc");
    EXPECT_LE(left, 0);
}

// length?, copy and compare come from the block actions. The copy is a path with its own series,
// so data2 differs.
TEST_F(Paths, BlockActionsAreInherited) {
    Cell p = read_one("a/b/c");
    EXPECT_EQ(registry::find_unchecked<Action::length_q>(&p)(&p), 3);
    Cell copy;
    registry::find_unchecked<Action::copy>(&p)(&p, &copy, nullptr, false, nullptr);
    EXPECT_EQ(copy.type(), Type::path);
    EXPECT_NE(copy.data2, p.data2);
    EXPECT_EQ(test::compare(read_one("a/b"), read_one("a/b"), CompareOp::equal), 0);
    // Not those that would reorder it.
    Cell set_path = read_one("a/b:");
    // Looking up sort or random for a path raises expect-arg instead of answering a function.
    EXPECT_EQ(error_of([&] { registry::find_unchecked<Action::sort>(&set_path); }), ErrorId::script_expect_arg);
    EXPECT_EQ(error_of([&] { registry::find_unchecked<Action::random>(&p); }), ErrorId::script_expect_arg);
}

// A word selects the value after it in the block, and an integer picks by 1-based position: data/3
// gives 30 and data/2 the inner block.
TEST_F(Paths, EvaluatedOverBlocks) {
    define("data", read("b [c 10 d 20] 30"));
    EXPECT_EQ(eval("data/b/c").data2, 10u);
    EXPECT_EQ(eval("data/3").data2, 30u);
    EXPECT_EQ(test::mold(eval("data/2")), "[c 10 d 20]");
    EXPECT_EQ(eval("data/b/d").data2, 20u);
    // Setting the last element changes the block it selects in.
    const Cell eleven = test::integer(11);
    // Setting through data/b/c: changes c inside the inner block and answers the set value.
    EXPECT_EQ(eval("data/b/c:", &eleven).data2, 11u);
    const Cell thirty_one = test::integer(31);
    eval("data/3:", &thirty_one);
    EXPECT_EQ(test::mold(get("data")), "[b [c 11 d 20] 31]");
    // A path whose first element is not a word starts from that value.
    Cell p = read_one("x/2");
    *block::ks_abs_at(&p, 0) = read("7 8 9");
    // The first element was replaced by the block [7 8 9], so x/2 picks its second value, 8.
    Cell result;
    ASSERT_EQ(test::walk_path(&p, nullptr, &result), Status::ok);
    EXPECT_EQ(result.data2, 8u);
}

// Integers pass through as they are, and floats are truncated toward zero, so -3.7 gives -3. A
// float past the 32-bit limits, even by a half, is out of range, and so is NaN.
TEST_F(Paths, NumberArguments) {
    const struct {
        Cell value;
        std::int32_t expected;
        ErrorId error;
    } cases[] = {
        {test::integer(-7), -7, ErrorId::count_},
        {float_::make_cell(2147483647.0), 2147483647, ErrorId::count_},
        {float_::make_cell(-3.7), -3, ErrorId::count_},
        {float_::make_cell(2147483647.5), 0, ErrorId::script_out_of_range},
        {float_::make_cell(-2147483648.5), 0, ErrorId::script_out_of_range},
        {float_::make_cell(std::numeric_limits<double>::quiet_NaN()), 0, ErrorId::script_out_of_range},
    };
    for (const auto& c : cases) {
        // got starts at 0 because an erroring call never assigns it, and those cases expect 0.
        std::int32_t got = 0;
        EXPECT_EQ(error_of([&] { got = integer::number_arg(&c.value); }), c.error);
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace

}  // namespace kiv
