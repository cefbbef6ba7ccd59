/*
 * Checks the datatype registry: how a registered type's action row is filled from a parent, the
 * error raised when a type lacks an action, that form and mold return the output budget still
 * left, and which values count as true. Each test starts on a fresh runtime set up by RuntimeTest,
 * so the registrations made here touch no other test.
 */
#include <gtest/gtest.h>

#include "tests/unit/runtime-support.h"

namespace kiv {

using test::datatype_of;
using test::error_of;

namespace {

// Four distinct functions used only as slot entries; the tests compare their addresses, never
// their results.
int parent_form(Cell*, Cell*, Cell*, int part) { return part - 1; }
int child_form(Cell*, Cell*, Cell*, int part) { return part - 2; }
int parent_compare(Cell*, Cell*, CompareOp) { return 7; }
Cell* parent_negate(Cell* v) { return v; }

class Registry : public test::RuntimeTest {};

TEST_F(Registry, OmittedSlotsCopyTheParentsOnce) {
    // Two spare ids stand for a parent and its child.
    const Type parent = Type::vector;
    const Type child = Type::image;
    registry::register_type(parent, registry::no_parent, "parent!",
                            ActionRow{.form = parent_form, .compare = parent_compare});
    // The child's compare is marked unsupported outright, and that marker is kept rather than
    // filled from the parent.
    registry::register_type(child, parent, "child!", ActionRow{.form = child_form, .compare = unsupported});
    EXPECT_EQ(registry::row(child).form, child_form);
    EXPECT_FALSE(registry::supports(child, Action::compare));
    // An omitted slot takes the parent's function, or stays empty with it.
    registry::register_type(child, parent, "child!", ActionRow{});
    // With an empty row the child takes the parent's form and compare, and negate stays
    // unsupported because the parent has none either.
    EXPECT_EQ(registry::row(child).form, parent_form);
    EXPECT_EQ(registry::row(child).compare, parent_compare);
    EXPECT_FALSE(registry::supports(child, Action::negate));

    // A later change to the parent does not reach the child.
    registry::register_type(parent, registry::no_parent, "parent!",
                            ActionRow{.form = child_form, .negate = parent_negate});
    // The child's row was copied when the child was last registered, so the parent's new form and
    // negate do not reach it.
    EXPECT_EQ(registry::row(child).form, parent_form);
    EXPECT_FALSE(registry::supports(child, Action::negate));

    // Without a parent an omitted slot is unsupported.
    registry::register_type(child, registry::no_parent, "child!", ActionRow{});
    EXPECT_FALSE(registry::supports(child, Action::form));
    EXPECT_EQ(registry::entry(child).length, 5);
}

TEST_F(Registry, UnsupportedActionNamesActionTypeAndArgument) {
    Cell value = test::word_of("foo", Type::refinement);
    try {
        registry::find_unchecked<Action::index_q>(&value);
        FAIL() << "no error";
    } catch (const KivError& e) {
        EXPECT_EQ(e.id, ErrorId::script_expect_arg);
        ASSERT_EQ(e.arg_count, 3);
        // The first and last arguments carry symbols in data2, while the middle one carries the
        // type id in data1.
        EXPECT_EQ(symbol::text(e.args[0].data2), "index?");
        EXPECT_EQ(e.args[1].data1, static_cast<std::uint32_t>(Type::refinement));
        EXPECT_EQ(symbol::text(e.args[2].data2), "series");
    }
}

TEST_F(Registry, FormAndMoldReturnTheBudgetLeft) {
    Cell out;
    string::make_at(&out, 16);
    Cell none = none::value;
    Cell t = logic::false_value;
    Cell u = unset::value;
    Cell type = datatype_of(Type::logic);
    // Each call returns the budget left after writing: "#(none)" uses 7 of 10 and leaves 3,
    // "false" uses 5 of 10 and leaves 5, unset writes nothing and leaves 10, and "#(logic!)" uses
    // 9 of 20 and leaves 11. All four calls append to the same string.
    EXPECT_EQ(registry::find<Action::mold>(&none)(&none, &out, false, true, false, nullptr, 10, 0), 3);
    EXPECT_EQ(registry::find<Action::form>(&t)(&t, &out, nullptr, 10), 5);
    EXPECT_EQ(registry::find<Action::form>(&u)(&u, &out, nullptr, 10), 10);
    EXPECT_EQ(registry::find<Action::mold>(&type)(&type, &out, false, true, false, nullptr, 20, 0), 11);
    EXPECT_EQ(string::to_utf8(&out), "#(none)false#(logic!)");
}

TEST_F(Registry, Truthiness) {
    Cell arg = test::word_of("x");
    EXPECT_FALSE(logic::truthy(&none::value, true, &arg));
    EXPECT_FALSE(logic::truthy(&logic::false_value, true, &arg));
    // With the second argument false, unset counts as true; the next line shows that with it true
    // the same value raises script_no_value.
    EXPECT_TRUE(logic::truthy(&unset::value, false, &arg));
    EXPECT_EQ(error_of([&] { logic::truthy(&unset::value, true, &arg); }), ErrorId::script_no_value);
    EXPECT_EQ(error_of([&] { logic::result_truthy(&unset::value); }), ErrorId::script_no_return);
    // Unset is not falsy as a result, and integer zero counts as true.
    EXPECT_FALSE(logic::result_falsy(&unset::value));
    const Cell zero = test::integer(0);
    EXPECT_TRUE(logic::result_truthy(&zero));
}

}  // namespace
}  // namespace kiv
