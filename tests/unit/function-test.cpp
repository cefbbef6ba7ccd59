// function!: spec validation, gathering locals, making, reflection, mold and
// comparison.
#include <gtest/gtest.h>

#include "tests/unit/callables-support.h"

namespace kiv {

namespace {

using test::error_of;
using test::read;
using test::read_one;

// Fixture whose SetUp binds three globals the spec cases look up: number! to a typeset holding
// only integer!, alias! to a word value rather than a datatype, and one to the integer 1; the
// helpers wrap setting a word, reflecting by field name and building with func.
class Functions : public test::CallableTest {
protected:
    // The base SetUp runs first so the runtime and its global context exist before define writes
    // into them.
    void SetUp() override {
        test::CallableTest::SetUp();
        Cell numbers;
        // The zero arguments start the typeset empty, so after set_bit number! admits integer!
        // alone.
        typeset::make_at(&numbers, 0, 0, 0);
        typeset::set_bit(&numbers, static_cast<std::uint32_t>(Type::integer));
        define("number!", numbers);
        define("alias!", test::word_of("integer!"));
        define("one", test::integer(1));
    }

    // Writes value through the word's binding with context::set, so specs read later see name
    // resolve to it.
    static void define(const char* name, Cell value) {
        Cell w = test::word_of(name);
        context::set(&w, &value);
    }

    // Finds the reflect action registered for the value's type and calls it with the field word;
    // the returned pointer is dereferenced, so the caller gets its own copy of the result cell.
    static Cell reflected(Cell value, const char* field) {
        Cell w = test::word_of(field);
        return *registry::find<Action::reflect>(&value)(&value, &w);
    }

    // Reads both texts as blocks and builds through function::func, so a bad spec raises a
    // KivError out of this helper.
    static Cell func(const char* spec, const char* body) {
        Cell s = read(spec);
        Cell b = read(body);
        Cell out;
        function::func(&out, &s, &b);
        return out;
    }
};

TEST_F(Functions, SpecsAreAcceptedOrRefused) {
    // error_of yields count_ when the call raises nothing, so count_ serves as the "accepted"
    // marker in the table.
    constexpr ErrorId ok = ErrorId::count_;
    constexpr ErrorId bad = ErrorId::script_bad_func_def;
    // The table pins these rules: a doc string may follow an argument's type block but not come
    // between the name and it; return: needs a block, appears once, may be followed by a doc
    // string or /local but not by a refinement or argument; refinements take no type block or
    // literal; /local names must be plain words and end the spec; attribute blocks hold words;
    // duplicates compare case-insensitively across arguments, refinements and locals; type entries
    // must resolve to datatypes or typesets.
    const struct {
        const char* spec;
        ErrorId expected;
    } cases[] = {
        {"", ok},
        {"a 'b :c", ok},
        {"a [integer!] \"doc\"", ok},
        {"a \"doc\" [integer!]", bad},
        {"\"doc\" a [integer! number! alias!] \"doc\" /ref b \"doc\" /other", ok},
        {"a return: [integer!]", ok},
        {"a return: [integer!] \"doc\"", ok},
        {"return: [integer!] a", bad},
        {"a return: [integer!] /ref", bad},
        {"a return: [integer!] /local b", ok},
        {"a return: [integer!] return: [block!]", bad},
        {"a return: integer!", bad},
        {"a result: [integer!]", bad},
        {"/ref 'a :b c", ok},
        {"/ref [integer!]", bad},
        {"/ref 1", bad},
        {"/local a [integer!] b", ok},
        {"/local :a", bad},
        {"/local 'a", bad},
        {"/local a /ref", bad},
        {"a 1", bad},
        {"[trace] a", ok},
        {"[catch] a", ok},
        {"[1] a", bad},
        {"a a", ErrorId::script_dup_vars},
        {"a /A", ErrorId::script_dup_vars},
        {"a /local a", ErrorId::script_dup_vars},
        {"a [one]", ErrorId::script_invalid_type_spec},
        {"a [2]", ErrorId::script_invalid_type_spec},
    };
    // The spec text is streamed on failure so the failing case is named.
    for (const auto& c : cases) {
        Cell spec = read(c.spec);
        EXPECT_EQ(error_of([&] { function::validate_spec(&spec); }), c.expected) << c.spec;
    }
}

TEST_F(Functions, AttributeBitsAndErrorArguments) {
    Cell spec = read("[trace no-trace other] a");
    // Unknown attribute words such as other add no bit, while trace and no-trace each set their
    // own.
    EXPECT_EQ(function::validate_spec(&spec), function::flag::trace | function::flag::no_trace);
    spec = read("[catch] a");
    // catch is accepted but contributes no bit.
    EXPECT_EQ(function::validate_spec(&spec), 0u);
    const Cell f = func("[trace] a", "a");
    // func keeps the attribute bits in the function cell's header.
    EXPECT_TRUE(f.header & function::flag::trace);

    // bad-func-def names the whole spec, dup-vars the later name,
    // invalid-type-spec the value the entry stands for.
    const auto args_of = [](const char* text) {
        // Returns the first error argument molded, or "accepted" when validation raises nothing.
        Cell s = read(text);
        try {
            function::validate_spec(&s);
        } catch (const KivError& e) {
            return test::mold(e.args[0]);
        }
        return std::string("accepted");
    };
    EXPECT_EQ(args_of("a \"x\" [integer!]"), "[a \"x\" [integer!]]");
    // The duplicate is reported as the later name, with the case it was written in.
    EXPECT_EQ(args_of("a /b c /A"), "/A");
    // The earliest name that has a later twin decides which twin is named.
    EXPECT_EQ(args_of("x y y x"), "x");
    // The argument is the value the word one stands for, not the word itself.
    EXPECT_EQ(args_of("a [one]"), "1");
    // The walk starts at the spec's index.
    Cell s = read("1 a");
    // data1 is the block's index; moving it to 1 makes validation see only a, so the leading
    // integer, which would be refused, is skipped and no flags come back.
    s.data1 = 1;
    EXPECT_EQ(function::validate_spec(&s), 0u);
}

// function adds body set-words and the loop words of foreach, remove-each and repeat as locals,
// searching nested blocks and parens; arguments, refinements, /extern names, return:, local:, path
// set-words and repeats are left out, and /local is only appended when something is gathered.
TEST_F(Functions, FunctionGathersLocals) {
    const struct {
        const char* spec;
        const char* body;
        const char* result;
    } cases[] = {
        {"a", "b: 1 foreach [c d] x [] repeat e 3 []", "[a /local b c d e]"},
        {"a", "b: 1 foreach c x [] remove-each [:d] x [] remove-each :f x [] repeat e: 3 []", "[a /local b c d e]"},
        {"a /extern b", "b: 1 c: 2", "[a /local c]"},
        {"a /extern b /local z", "b: 1 y: 2", "[a /local z y]"},
        {"a /local z", "z: 1 y: 2", "[a /local z y]"},
        {"a /ref r", "a: 1 r: 2 (p: [q: 3]) x/y: 4", "[a /ref r /local p q]"},
        {"a", "b: 1 b: 2 local: 3", "[a /local b]"},
        {"a return: [integer!]", "return: 1", "[a return: [integer!]]"},
        {"a", "a", "[a]"},
    };
    for (const auto& c : cases) {
        Cell spec = read(c.spec);
        Cell body = read(c.body);
        Cell f;
        function::function(&f, &spec, &body);
        EXPECT_EQ(test::mold(reflected(f, "spec")), c.result) << c.spec << " | " << c.body;
        // The caller's spec is left alone.
        EXPECT_EQ(test::mold(read(c.spec)), "[" + std::string(c.spec) + "]");
    }
    // An /extern entry that is not a word is refused with its own error.
    Cell spec = read("/extern b 1");
    Cell body = read("");
    Cell f;
    EXPECT_EQ(error_of([&] { function::function(&f, &spec, &body); }), ErrorId::script_bad_func_extern);
}

// With no /local reached, the plain count is 0 and the required count is -1; with /local present
// both counts agree.
TEST_F(Functions, CountingLocals) {
    const struct {
        const char* spec;
        std::int32_t plain, required;
    } cases[] = {
        {"a b", 0, -1},
        {"a /local b c", 3, 3},
        {"a /local", 1, 1},
        {"/ref r /local x /local y", 3, 3},
    };
    for (const auto& c : cases) {
        const Cell spec = read(c.spec);
        // data2 is the spec's series node; the walk starts at the given index.
        EXPECT_EQ(function::count_locals(spec.data2, 0, false), c.plain) << c.spec;
        EXPECT_EQ(function::count_locals(spec.data2, 0, true), c.required) << c.spec;
    }
    // Starting at 1 passes over /local, so it is never found and the required count gives -1.
    EXPECT_EQ(function::count_locals(read("/local a b").data2, 1, true), -1);
}

TEST_F(Functions, MakingCopiesAndBinds) {
    Cell spec = read("x a b");
    // Index 1 makes x invisible, which is why the mold below shows only [a b].
    spec.data1 = 1;
    Cell body = read("a + [b (b) c/b]");
    Cell f;
    // Zero for context and entry asks make_at to create a fresh context; its id comes back.
    const NodeId ctx = function::make_at(&f, &spec, &body, 0, 0, 0);
    EXPECT_EQ(f.type(), Type::function);
    // A spec not at its head is copied from its index; the body is copied
    // deeply and bound to the new context, words it does not name included
    // not.
    EXPECT_NE(f.data2, spec.data2);
    EXPECT_EQ(test::mold(f), "func [a b][a + [b (b) c/b]]");
    Cell* copy = function::more_cell(&f, function::more::body);
    EXPECT_NE(copy->data2, body.data2);
    Cell* inner = block::ks_abs_at(copy, 2);
    EXPECT_NE(inner->data2, block::ks_abs_at(&body, 2)->data2);
    // Slot 0 of the copy is a, bound to the new context; the next checks reach b at the nested
    // block's head, inside the paren, and as the second element of the path c/b.
    EXPECT_EQ(block::ks_abs_at(copy, 0)->data1, ctx);
    EXPECT_EQ(block::ks_abs_at(inner, 0)->data1, ctx);
    EXPECT_EQ(block::ks_abs_at(block::ks_abs_at(inner, 1), 0)->data1, ctx);
    EXPECT_EQ(block::ks_abs_at(block::ks_abs_at(inner, 2), 1)->data1, ctx);
    // The + word is not named by the function, so it keeps its global binding.
    EXPECT_EQ(block::ks_abs_at(copy, 1)->data1, context::global());
    // The original body is untouched by the binding of the copy.
    EXPECT_EQ(block::ks_abs_at(&body, 0)->data1, context::global());
    // The context leads back to the function; the more block's layout.
    EXPECT_EQ(context::owner(ctx)->data3, f.data3);
    EXPECT_EQ(context::kind_of(ctx), context::Kind::function);
    EXPECT_TRUE(function::more_cell(&f, function::more::entry)->is(Type::unset));
    EXPECT_TRUE(function::more_cell(&f, 4)->is(Type::unset));
    // A given context and entry are kept and the body is not bound.
    Cell compiled;
    function::make_at(&compiled, &spec, &body, ctx, 42, 0);
    // The given context is stored in data1 instead of a new one being made.
    EXPECT_EQ(compiled.data1, ctx);
    EXPECT_EQ(function::more_cell(&compiled, function::more::entry)->data2, 42u);
    // Slot 0 holds the body, the slot reflection reads; its first word is still global, so no
    // binding happened.
    EXPECT_EQ(block::ks_abs_at(function::more_cell(&compiled, 0), 0)->data1, context::global());
    // Without a body.
    Cell bodiless;
    // A null body is stored as none, which mold shows and form hides.
    function::make_at(&bodiless, &spec, nullptr, 0, 0, 0);
    EXPECT_EQ(test::mold(bodiless), "func [a b] none");
    EXPECT_EQ(test::form(bodiless), "?function?");
}

// make function! takes a block holding a spec block and a body block; any other shape is
// bad_func_def, while a well-shaped spec with duplicates reports dup_vars.
TEST_F(Functions, MakeAction) {
    EXPECT_EQ(test::mold(test::make(Type::function, read("[a] [a]"))), "func [a][a]");
    const struct {
        Cell spec;
        ErrorId expected;
    } cases[] = {
        {read("[a]"), ErrorId::script_bad_func_def},
        {read("[a] 1"), ErrorId::script_bad_func_def},
        {read("1 [a]"), ErrorId::script_bad_func_def},
        {read("[a a] [a]"), ErrorId::script_dup_vars},
        {test::integer(1), ErrorId::script_bad_func_def},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { test::make(Type::function, c.spec); }), c.expected) << test::mold(c.spec);
    }
}

// Reflection gives the spec block itself, the stored body cell, and the argument and refinement
// names as plain words bound to the function's context; values is not provided.
TEST_F(Functions, Reflection) {
    Cell spec = read("a /ref b");
    Cell body = read("a");
    Cell f;
    function::func(&f, &spec, &body);
    Cell v = f;
    Cell field = test::word_of("spec");
    function::reflect(&v, &field);
    EXPECT_EQ(v.type(), Type::block);
    EXPECT_EQ(v.data2, spec.data2);  // the spec itself, not a copy
    v = f;
    field = test::word_of("body");
    function::reflect(&v, &field);
    EXPECT_EQ(v.data2, function::more_cell(&f, 0)->data2);
    v = f;
    field = test::word_of("words");
    function::reflect(&v, &field);
    EXPECT_EQ(test::mold(v), "[a ref b]");
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(block::ks_abs_at(&v, i)->data1, f.data1);
    v = f;
    field = test::word_of("values");
    EXPECT_EQ(error_of([&] { function::reflect(&v, &field); }), ErrorId::internal_not_done);
}

// Functions compare by identity: copies of one cell are equal and same, two built from equal text
// are not, the order between them is antisymmetric, and ordering or cross-type comparison yields
// not_comparable.
TEST_F(Functions, ComparedByIdentity) {
    const Cell f = func("a", "a");
    const Cell g = func("a", "a");
    Cell copy = f;
    EXPECT_EQ(test::compare(f, copy, CompareOp::equal), 0);
    EXPECT_EQ(test::compare(f, copy, CompareOp::same), 0);
    EXPECT_NE(test::compare(f, g, CompareOp::equal), 0);
    EXPECT_EQ(test::compare(f, g, CompareOp::equal), -test::compare(g, f, CompareOp::equal));
    EXPECT_EQ(test::compare(f, g, CompareOp::lesser), not_comparable);
    EXPECT_EQ(test::compare(f, test::integer(1), CompareOp::equal), not_comparable);
}

}  // namespace

}  // namespace kiv
