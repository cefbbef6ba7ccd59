/*
 * Checks that fire throws a KivError carrying the given error id and its one argument, whose data1
 * of 7 comes back.
 */
#include <gtest/gtest.h>

#include "runtime/fire.h"

namespace kiv {

TEST(Fire, RaisesWithItsArguments) {
    Cell a{static_cast<std::uint32_t>(Type::integer), 7, 0, 0};
    try {
        fire(ErrorId::script_out_of_range, &a);
        FAIL();
    } catch (const KivError& e) {
        EXPECT_EQ(e.id, ErrorId::script_out_of_range);
        ASSERT_EQ(e.arg_count, 1);
        EXPECT_EQ(e.args[0].data1, 7u);
    }
}

}  // namespace kiv
