// native!, action!, op! and routine!: making, reflection, form, mold and
// comparison; calling routines through the routine table.
#include <gtest/gtest.h>

#include "tests/unit/callables-support.h"

namespace kiv {

namespace {

using test::error_of;
using test::read;

// Fixture helpers: func builds a function! from spec and body text, and reflected asks a value's
// own reflect action for one field by word.
class Natives : public test::CallableTest {
protected:
    static Cell func(const char* spec, const char* body) {
        Cell s = read(spec);
        Cell b = read(body);
        Cell out;
        function::func(&out, &s, &b);
        return out;
    }
    static Cell reflected(Cell value, const char* field) {
        Cell w = test::word_of(field);
        // The reflect action is found from the value's type, so the same helper serves action!,
        // op!, native! and routine! values.
        return *registry::find<Action::reflect>(&value)(&value, &w);
    }
};

TEST_F(Natives, MakeChecksTheSpecAndSlot) {
    // count_ is no error id; error_of answers it when nothing fired, so it marks the rows that
    // must succeed.
    constexpr ErrorId ok = ErrorId::count_;
    constexpr ErrorId bad = ErrorId::script_bad_make_arg;
    // The spec is a block then one slot number: action! accepts 1 through 62 and native! up to
    // 107, while 0, negatives, numbers past those, an extra item, a missing number or the wrong
    // order are refused.
    const struct {
        Type type;
        const char* spec;
        ErrorId expected;
    } cases[] = {
        {Type::action, "[value] 62", ok},
        {Type::action, "[value] 1", ok},
        {Type::action, "[value] 63", bad},
        {Type::native, "[value] 107", ok},
        {Type::native, "[value] 108", bad},
        {Type::native, "[value] 120", bad},
        {Type::native, "[value] 0", bad},
        {Type::native, "[value] -1", bad},
        {Type::native, "[value] 5 6", bad},
        {Type::native, "[value]", bad},
        {Type::native, "5 [value]", bad},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { test::make(c.type, read(c.spec)); }), c.expected) << c.spec;
    }
    // The refusal carries the datatype and the whole spec block as its two arguments.
    try {
        test::make(Type::native, read("[value] 0"));
    } catch (const KivError& e) {
        EXPECT_EQ(test::mold(e.args[0]), "native!");
        EXPECT_EQ(test::mold(e.args[1]), "[[value] 0]");
    }
}

TEST_F(Natives, ReflectFormAndMold) {
    const Cell add = test::make(Type::action, read("[value1 value2] 11"));
    // An action's body reflects as its slot number, held in data2.
    EXPECT_EQ(reflected(add, "body").data2, 11u);
    EXPECT_EQ(test::mold(reflected(add, "spec")), "[value1 value2]");
    // The spec reflects as the very series the action holds, since data2 matches.
    EXPECT_EQ(reflected(add, "spec").data2, add.data2);
    EXPECT_EQ(error_of([&] { reflected(add, "words"); }), ErrorId::internal_not_done);
    EXPECT_EQ(test::form(add), "?action?");
    // Mold shows the spec but not the slot number.
    EXPECT_EQ(test::mold(add), "make action! [[value1 value2]]");
    const Cell print = test::make(Type::native, read("[value \"doc\"] 3"));
    EXPECT_EQ(test::form(print), "?native?");
    EXPECT_EQ(test::mold(print), "make native! [[value \"doc\"]]");
    // The argument context holds the spec's words.
    const Cell* arguments = function::more_cell(&print, 0);
    EXPECT_TRUE(arguments->is(Type::context));
    // The next extra cell is none for a native made this way.
    EXPECT_TRUE(function::more_cell(&print, 1)->is(Type::none));
}

TEST_F(Natives, OpsFromEveryCallable) {
    const Cell add = test::make(Type::action, read("[value1 value2] 11"));
    // An op made from an action keeps that action's type as its source, and its body reflects the
    // same slot 11.
    const Cell infix = test::make(Type::op, add);
    EXPECT_EQ(op::source_type(&infix), Type::action);
    EXPECT_EQ(test::mold(infix), "make op! [[value1 value2]]");
    EXPECT_EQ(test::form(infix), "?op?");
    EXPECT_EQ(reflected(infix, "body").data2, 11u);

    const Cell minus = func("a b", "a - b");
    const Cell from_func = test::make(Type::op, minus);
    EXPECT_EQ(op::source_type(&from_func), Type::function);
    // An op from a function molds as that function's source text.
    EXPECT_EQ(test::mold(from_func), "make op! func [a b][a - b]");
    EXPECT_EQ(test::mold(reflected(from_func, "body")), "[a - b]");
    // The source leads back to its function.
    EXPECT_EQ(function::more_cell(&minus, function::more::source)->data3, minus.data3);

    constexpr ErrorId ok = ErrorId::count_;
    // An op needs exactly two arguments: one or three, a leading get-word or lit-word, or a
    // refinement other than /local or /extern is refused, while a get-word second argument, a doc
    // string, type blocks and return: are allowed.
    const struct {
        const char* spec;
        ErrorId expected;
    } cases[] = {
        {"a", ErrorId::script_bad_op_spec},
        {":a b", ErrorId::script_bad_op_spec},
        {"'a b", ErrorId::script_bad_op_spec},
        {"a :b", ok},
        {"a b /local c", ok},
        {"a b /extern c", ok},
        {"a b return: [integer!]", ok},
        {"a b /ref", ErrorId::script_bad_op_spec},
        {"a b c", ErrorId::script_bad_op_spec},
        {"\"doc\" a [integer!] b", ok},
    };
    for (const auto& c : cases) {
        const Cell f = func(c.spec, "a");
        EXPECT_EQ(error_of([&] { test::make(Type::op, f); }), c.expected) << c.spec;
    }
    // Only callables become ops; an integer is the wrong type.
    EXPECT_EQ(error_of([&] { test::make(Type::op, test::integer(1)); }), ErrorId::script_invalid_type);
}

TEST_F(Natives, ComparedByEntry) {
    const Cell print = test::make(Type::native, read("[value] 3"));
    // Same slot, different argument name: the two natives still compare equal, so comparison goes
    // by slot.
    const Cell print_too = test::make(Type::native, read("[v] 3"));
    const Cell prin = test::make(Type::native, read("[value] 4"));
    EXPECT_EQ(test::compare(print, print_too, CompareOp::equal), 0);
    // Different slots are unequal under equal and ordered by slot under sort (4 after 3), while
    // lesser does not compare them at all.
    EXPECT_EQ(test::compare(print, prin, CompareOp::equal), -1);
    EXPECT_EQ(test::compare(prin, print, CompareOp::sort), 1);
    EXPECT_EQ(test::compare(print, prin, CompareOp::lesser), not_comparable);
    const Cell action = test::make(Type::action, read("[value] 3"));
    // A native and an action sharing slot 3 cannot be compared.
    EXPECT_EQ(test::compare(print, action, CompareOp::equal), not_comparable);
    // Ops made from functions compare by the function's context.
    const Cell f = func("a b", "a");
    const Cell op1 = test::make(Type::op, f);
    const Cell op2 = test::make(Type::op, f);
    // A second func from the same text has its own context, so its op is unequal to op1.
    const Cell op3 = test::make(Type::op, func("a b", "a"));
    EXPECT_EQ(test::compare(op1, op2, CompareOp::equal), 0);
    EXPECT_NE(test::compare(op1, op3, CompareOp::equal), 0);
}

// Routine entries receive raw arguments; this one adds the two numbers.
std::int32_t add_numbers(const routine::Raw* args) { return args[0].number + args[1].number; }
// Reads the argument as a cell and answers 1 only for a block.
std::int32_t is_block(const routine::Raw* args) { return args[0].cell->is(Type::block) ? 1 : 0; }
// Answers 99, which a routine made with no_result must not show.
std::int32_t nothing(const routine::Raw*) { return 99; }

TEST_F(Natives, Routines) {
    // The routine table is cleared before and after, so no entry from elsewhere is found here and
    // none is left behind.
    routine::clear_table();
    const std::int32_t add_slot = routine::register_entry("add-numbers", add_numbers);
    const std::int32_t block_slot = routine::register_entry("is-block", is_block);
    routine::register_entry("nothing", nothing);
    EXPECT_EQ(routine::find_entry("is-block"), block_slot);
    // An unknown name gives 0.
    EXPECT_EQ(routine::find_entry("missing"), 0);

    Cell spec = read("a [integer!] b [integer!] return: [integer!]");
    Cell adder;
    // The last argument is the result type; the two typed arguments give arity 2.
    routine::make_at(&adder, &spec, nullptr, add_slot, static_cast<std::int32_t>(Type::integer));
    EXPECT_EQ(routine::get_arity(&adder), 2);
    EXPECT_EQ(adder.data2, spec.data2);  // the spec given, not a copy
    Cell args[2] = {test::integer(40), test::integer(2)};
    Cell result;
    ASSERT_EQ(routine::call(&adder, args, &result), Status::ok);
    EXPECT_TRUE(result.is(Type::integer));
    EXPECT_EQ(result.data2, 42u);

    spec = read("value [any-type!]");
    Cell body = read("dialect code");
    Cell tester;
    routine::make_at(&tester, &spec, &body, block_slot, static_cast<std::int32_t>(Type::logic));
    // read yields a block, so is_block answers 1 and the logic result's data1 is 1.
    Cell arg = read("x");
    ASSERT_EQ(routine::call(&tester, &arg, &result), Status::ok);
    EXPECT_TRUE(result.is(Type::logic));
    EXPECT_EQ(result.data1, 1u);

    Cell quiet;
    Cell empty = read("");
    // With no_result the call answers unset whatever the entry returns.
    routine::make_at(&quiet, &empty, nullptr, routine::find_entry("nothing"), routine::no_result);
    ASSERT_EQ(routine::call(&quiet, nullptr, &result), Status::ok);
    EXPECT_TRUE(result.is(Type::unset));

    EXPECT_EQ(test::form(adder), "?routine?");
    // A routine with no body molds none after its spec; one with a body molds the body block.
    EXPECT_EQ(test::mold(adder), "routine [a [integer!] b [integer!] return: [integer!]] none");
    EXPECT_EQ(test::mold(tester), "routine [value [any-type!]][dialect code]");
    EXPECT_EQ(test::mold(reflected(tester, "words")), "[value]");
    EXPECT_EQ(reflected(tester, "spec").data2, tester.data2);
    EXPECT_EQ(test::compare(adder, adder, CompareOp::equal), 0);
    EXPECT_NE(test::compare(adder, tester, CompareOp::equal), 0);
    // make routine! from a spec and body block is refused with expect-arg.
    EXPECT_EQ(error_of([&] { test::make(Type::routine, read("[a] [a]")); }), ErrorId::script_expect_arg);
    // The form's budget counts its nine characters.
    Cell out;
    string::make_at(&out, 16);
    // The budget of 20 less the nine characters of "?routine?" leaves 11, which form returns.
    EXPECT_EQ(registry::find<Action::form>(&adder)(&adder, &out, nullptr, 20), 11);
    routine::clear_table();
}

}  // namespace

}  // namespace kiv
