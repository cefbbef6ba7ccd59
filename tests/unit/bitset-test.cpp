// bitset!: the set operations over plain and complemented sets of every
// length, checked number by number. What bitsets do in the language is in
// datatypes/bitset.txt.
#include <gtest/gtest.h>

#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "tests/unit/runtime-support.h"

namespace kiv {

namespace {

using test::error_of;

class BitsetTest : public test::RuntimeTest {
protected:
    void SetUp() override {
        test::RuntimeTest::SetUp();
        integer::init();
        float_::init();
        bitset::init();
    }
};

Cell i(std::int32_t n) { return integer::make_cell(n); }

Cell made(Cell spec) {
    Cell proto;
    return *registry::lookup_unchecked<Action::make>(Type::bitset)(&proto, &spec, Type::bitset);
}

int length_of(Cell bs) { return registry::lookup_unchecked<Action::length_q>(Type::bitset)(&bs); }

}  // namespace

// Every set operation must hold for every number, whatever mix of plain and
// complemented sets of any lengths takes part.
TEST_F(BitsetTest, SetOperationsMatchMembership) {
    const Cell samples[] = {
        made(test::block_of({i(1), i(9)})),                                  // plain, 2 bytes
        made(test::block_of({i(3), i(9), i(38)})),                           // plain, 5 bytes
        made(test::block_of({test::word_of("not"), i(2), i(9)})),            // complemented, 2 bytes
        made(test::block_of({test::word_of("not"), i(9), i(30), i(60)})),    // complemented, 8 bytes
        made(i(0)),                                                          // empty
    };
    using bitset::SetOp;
    struct Op { SetOp op; bool (*expected)(bool, bool); };
    const Op ops[] = {
        {SetOp::or_, [](bool a, bool b) { return a || b; }},
        {SetOp::union_, [](bool a, bool b) { return a || b; }},
        {SetOp::and_, [](bool a, bool b) { return a && b; }},
        {SetOp::intersect, [](bool a, bool b) { return a && b; }},
        {SetOp::xor_, [](bool a, bool b) { return a != b; }},
        {SetOp::difference, [](bool a, bool b) { return a != b; }},
        {SetOp::exclude, [](bool a, bool b) { return a && !b; }},
        {SetOp::first, [](bool a, bool) { return a; }},
    };
    for (const Cell& a : samples) {
        for (const Cell& b : samples) {
            for (const Op& op : ops) {
                Cell result = a;
                Cell right = b;
                bitset::do_bitwise(&result, &right, op.op);
                for (int n : {0, 1, 2, 3, 9, 15, 16, 30, 38, 39, 60, 63, 64, 1000}) {
                    EXPECT_EQ(bitset::member_q(&result, n), op.expected(bitset::member_q(&a, n), bitset::member_q(&b, n)))
                        << test::mold(a) << " op " << static_cast<int>(op.op) << " " << test::mold(b) << " at " << n;
                }
            }
        }
    }
    // The result takes the longer length; and~ of plain sets the shorter.
    Cell two = samples[0];
    Cell five = samples[1];
    bitset::do_bitwise(&two, &five, SetOp::union_);
    EXPECT_EQ(length_of(two), 40);
    two = samples[0];
    bitset::do_bitwise(&two, &five, SetOp::and_);
    EXPECT_EQ(length_of(two), 16);
    Cell number = i(1);
    two = samples[0];
    EXPECT_EQ(error_of([&] { bitset::do_bitwise(&two, &number, SetOp::union_); }), ErrorId::script_invalid_type);
}

}  // namespace kiv
