// The routine specs of the boot image: served to routine::make by exact
// text, each once, and loaded from the text otherwise.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/routine.h"
#include "start/routine-specs.h"
#include "runtime/datatypes/word.h"
#include "tests/unit/eval-support.h"
#include "tests/unit/runtime-support.h"

namespace kiv {

namespace {

class RoutineSpecs : public test::EvalTest {};

std::int32_t nothing(const routine::Raw*) { return 0; }

Cell loaded(const char* text) {
    Cell values;
    unset::make_at(&values);
    block::load_utf8_hook(text, std::strlen(text), &values);
    return values;
}

Cell bytes(const char* text) {
    Cell b;
    binary::load_at(&b, reinterpret_cast<const std::uint8_t*>(text), static_cast<std::int64_t>(std::strlen(text)));
    return b;
}

TEST_F(RoutineSpecs, ServedOnceByExactTextElseLoaded) {
    const char* first = "a [integer!] return: [logic!]";
    const char* second = "\"Doc\" b [string!]";
    Cell table;
    block::make_at(&table, 4);
    for (const char* text : {first, second}) {
        Cell b = bytes(text);
        block::append_value(&table, &b);
        Cell v = loaded(text);
        block::append_value(&table, &v);
    }
    const NodeId served_first = block::buffer(&table)->cells()[1].data2;
    const NodeId served_second = block::buffer(&table)->cells()[3].data2;
    auto spec_of = [](const char* text) {
        Cell r;
        routine::make({"spec-test", text, nothing}, &r);
        return r;
    };
    routine_specs::serve(&table);
    // Out of order, then an unknown text, then a text already served.
    const Cell b = spec_of(second);
    const Cell a = spec_of(first);
    const Cell other = spec_of("c");
    const Cell again = spec_of(first);
    routine_specs::stop();
    EXPECT_EQ(b.data2, served_second);
    EXPECT_EQ(a.data2, served_first);
    EXPECT_NE(again.data2, served_first);
    for (const Cell* r : {&a, &again}) {
        EXPECT_EQ(test::mold(*r), "routine [a [integer!] return: [logic!]] none");
        EXPECT_EQ(routine::get_arity(r), 1);
    }
    EXPECT_EQ(test::mold(other), "routine [c] none");
    // The spec's result type is read from the spec served.
    Cell arg = test::integer(1);
    Cell result;
    ASSERT_EQ(routine::call(&a, &arg, &result), Status::ok);
    EXPECT_TRUE(result.is(Type::logic));
}

}  // namespace

}  // namespace kiv
