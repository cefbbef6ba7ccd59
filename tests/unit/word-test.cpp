/*
 * Exercises word cells of the runtime, where data1 holds the binding context, data2 the symbol and
 * data3 the slot in that context. Words are loaded through test helpers, read and written both
 * globally and by context index, and formed and molded for each word kind. They are also compared
 * under each compare operation, made from other values, and checked against the fixed word tables
 * made at start-up.
 */
#include <gtest/gtest.h>

#include "tests/unit/runtime-support.h"

namespace kiv {

namespace {

using test::compare;
using test::error_of;
using test::form;
using test::integer;
using test::mold;
using test::word_of;

class Words : public test::RuntimeTest {};

TEST_F(Words, LoadedWordsAreBoundGlobally) {
    const Cell a = word_of("alpha");
    EXPECT_EQ(a.data1, context::global());
    EXPECT_EQ(symbol::text(a.data2), "alpha");
    // A non-negative data3 is the word's slot in the global context; index? reports it one-based.
    EXPECT_GE(static_cast<std::int32_t>(a.data3), 0);
    // Loading the same spelling again gives the same word.
    const Cell again = word_of("alpha");
    EXPECT_EQ(again.data3, a.data3);
    // A case variant keeps its spelling and shares the binding.
    const Cell upper = word_of("ALPHA");
    EXPECT_EQ(symbol::text(upper.data2), "ALPHA");
    // data2 keeps the spelling as loaded while data3 is shared, so the slot is found by spelling
    // without regard to case.
    EXPECT_EQ(upper.data3, a.data3);
    Cell made;
    // A word made from a fresh symbol of a third case variant still lands on the same global slot.
    word::make_at(symbol::make("Alpha"), &made);
    EXPECT_TRUE(made.is(Type::word));
    EXPECT_EQ(made.data3, a.data3);
}

TEST_F(Words, ReadAndSet) {
    Cell w = word_of("counter");
    // A loaded word starts unset: get fires script_no_value, get_any hands back the unset cell,
    // and set refuses an unset value with script_need_value.
    EXPECT_EQ(error_of([&] { word::get(&w); }), ErrorId::script_no_value);
    EXPECT_TRUE(word::get_any(&w)->is(Type::unset));
    EXPECT_EQ(error_of([&] { word::set(&w, &unset::value); }), ErrorId::script_need_value);
    const Cell seven = integer(7);
    word::set(&w, &seven);
    EXPECT_EQ(word::get(&w)->data2, 7u);
    // By context and index.
    const NodeId ctx = context::create(2, false, false, 0, context::Kind::object);
    const Cell field = word_of("field");
    context::add_word(ctx, &field);
    Cell old_value;
    word::set_local(ctx, 0, &seven);
    const Cell eight = integer(8);
    // set_local_keep_old copies the previous value, the 7 written just before, into old_value as
    // it stores 8.
    word::set_local_keep_old(ctx, 0, &eight, &old_value);
    EXPECT_EQ(old_value.data2, 7u);
    EXPECT_EQ(word::get_local(ctx, 0)->data2, 8u);
    // Writing through the index also sets the written flag on the context's word cell.
    EXPECT_TRUE(word::get_local_word(ctx, 0)->header & cell_flag::written);
    Cell found;
    // lookup_in binds to ctx when the spelling is one of its words; counter is not in ctx, so its
    // result is bound to the global context instead.
    word::lookup_in(ctx, symbol::make("field"), &found);
    EXPECT_EQ(found.data1, ctx);
    word::lookup_in(ctx, symbol::make("counter"), &found);
    EXPECT_EQ(found.data1, context::global());
}

TEST_F(Words, FormedAndMolded) {
    struct Case {
        Type kind;
        const char* formed;
        const char* molded;
    } cases[] = {
        {Type::word, "Na\xC3\xAFve", "Na\xC3\xAFve"},
        {Type::set_word, "Na\xC3\xAFve", "Na\xC3\xAFve:"},
        {Type::lit_word, "Na\xC3\xAFve", "'Na\xC3\xAFve"},
        {Type::get_word, "Na\xC3\xAFve", ":Na\xC3\xAFve"},
        {Type::refinement, "Na\xC3\xAFve", "/Na\xC3\xAFve"},
    };
    for (const Case& c : cases) {
        const Cell w = word_of("Na\xC3\xAFve", c.kind);
        EXPECT_EQ(form(w), c.formed);
        EXPECT_EQ(mold(w), c.molded);
    }
    // The budget falls by the code points written.
    Cell out;
    string::make_at(&out, 0);
    Cell w = word_of("Na\xC3\xAFve", Type::set_word);
    // Naïve: is six code points, though ï takes two bytes in UTF-8, so a budget of 10 comes back
    // as 4.
    EXPECT_EQ(registry::find<Action::mold>(&w)(&w, &out, false, false, false, nullptr, 10, 0), 4);
}

TEST_F(Words, Compared) {
    const Cell a = word_of("a");
    const Cell upper = word_of("A");
    const Cell lit = word_of("a", Type::lit_word);
    const Cell set = word_of("a", Type::set_word);
    const Cell b = word_of("b");
    Cell other_context = a;
    other_context.data1 = context::create(1, false, false, 0, context::Kind::object);
    Cell issue = a;
    issue.set_type(Type::issue);
    // equal ignores case and word kind, and strict_equal needs both case and kind to match. same
    // also needs the same binding context. strict_word matches word with lit-word but not with
    // set-word or a case change, and equal_word ignores case but still tells set-word from word.
    // Values of other types, even an issue! with the same payload, are not comparable.
    struct Case {
        Cell left, right;
        CompareOp op;
        int result;
    } cases[] = {
        {a, upper, CompareOp::equal, 0},
        {a, set, CompareOp::equal, 0},
        {a, b, CompareOp::equal, 1},
        {lit, upper, CompareOp::find, 0},
        {a, upper, CompareOp::strict_equal, 1},
        {a, lit, CompareOp::strict_equal, 1},
        {a, a, CompareOp::strict_equal, 0},
        {a, other_context, CompareOp::same, 1},
        {a, a, CompareOp::same, 0},
        {a, lit, CompareOp::strict_word, 0},
        {a, set, CompareOp::strict_word, 1},
        {a, upper, CompareOp::strict_word, 1},
        {lit, upper, CompareOp::equal_word, 0},
        {set, upper, CompareOp::equal_word, 1},
        {a, b, CompareOp::lesser, -1},
        {b, upper, CompareOp::sort, 1},
        {a, integer(1), CompareOp::equal, not_comparable},
        {a, issue, CompareOp::equal, not_comparable},
    };
    int line = 0;
    for (const Case& c : cases) {
        // Each row's index becomes the trace, so a failure names its row; only the sign of the
        // result is checked, and not_comparable is matched exactly.
        SCOPED_TRACE(line++);
        const int r = compare(c.left, c.right, c.op);
        if (c.result == not_comparable) {
            EXPECT_EQ(r, not_comparable);
        } else if (c.result < 0) {
            EXPECT_LT(r, 0);
        } else if (c.result > 0) {
            EXPECT_GT(r, 0);
        } else {
            EXPECT_EQ(r, 0);
        }
    }
}

TEST_F(Words, MadeAndConverted) {
    const auto& row = registry::row(Type::word);
    Cell result;
    // Word kinds keep spelling and binding; flags are dropped.
    Cell foo = word_of("Foo", Type::lit_word);
    foo.header |= cell_flag::new_line;
    row.to(&result, &foo, Type::set_word);
    // The header equals the bare set-word type, so the new_line flag set above is gone.
    EXPECT_EQ(result.header, static_cast<std::uint32_t>(Type::set_word));
    EXPECT_EQ(result.data2, foo.data2);
    EXPECT_EQ(result.data3, foo.data3);
    Cell type = test::datatype_of(Type::typeset);
    row.to(&result, &type, Type::word);
    EXPECT_EQ(mold(result), "typeset!");
    Cell yes = logic::true_value;
    row.make(&result, &yes, Type::word);
    EXPECT_EQ(mold(result), "true");
    // make binds the new word globally.
    EXPECT_EQ(result.data1, context::global());
    Cell one = integer(1);
    // to from an integer! into a word fires script_bad_to_arg.
    EXPECT_EQ(error_of([&] { row.to(&result, &one, Type::word); }), ErrorId::script_bad_to_arg);
}

TEST_F(Words, IndexOf) {
    Cell w = word_of("indexed");
    const std::uint32_t index = w.data3;
    Cell result = *registry::find_unchecked<Action::index_q>(&w)(&w);
    EXPECT_TRUE(result.is(Type::integer));
    // index? is one-based: data3 plus one.
    EXPECT_EQ(result.data2, index + 1);
    // data1 of 0 and data3 of -1 make a get-word bound nowhere, for which index? returns none.
    Cell unbound{static_cast<std::uint32_t>(Type::get_word), 0, symbol::make("x"), static_cast<std::uint32_t>(-1)};
    EXPECT_TRUE(registry::find_unchecked<Action::index_q>(&unbound)(&unbound)->is(Type::none));
    Cell ref = word_of("x", Type::refinement);
    // Only the lookup sits inside error_of, so for a refinement the registry lookup itself fires
    // script_expect_arg.
    EXPECT_EQ(error_of([&] { registry::find_unchecked<Action::index_q>(&ref); }), ErrorId::script_expect_arg);
}

TEST_F(Words, FixedWords) {
    // The fixed spellings are canonical: a later variant aliases them.
    const std::uint32_t windows = words::symbol(words::Sym::windows);
    EXPECT_EQ(symbol::text(windows), "Windows");
    // alias_of gives -1 for a canonical symbol and the canonical id for a later case variant.
    EXPECT_EQ(symbol::alias_of(windows), -1);
    EXPECT_EQ(symbol::alias_of(symbol::make("windows")), static_cast<std::int32_t>(windows));
    // They are made at start-up, before any word a program brings.
    const std::uint32_t later = symbol::make("a-word-of-the-program");
    // Symbols made at start-up have ids below one made afterwards.
    EXPECT_LT(words::symbol(words::Sym::spec), later);
    EXPECT_LT(words::symbol(words::Sym::body), later);
    // Words that share a spelling share a symbol.
    EXPECT_EQ(words::symbol(words::W::pick), words::symbol(words::Sym::pick));
    // W::throw_ is spelled throw: the trailing underscore is not part of the spelling.
    EXPECT_EQ(words::symbol(words::W::throw_), symbol::make("throw"));
    // Global words read as the global binding of their spelling.
    Cell w;
    words::word(words::W::swaped, &w);
    EXPECT_EQ(mold(w), "swaped");
    EXPECT_EQ(w.data3, word_of("swaped").data3);
    words::word(words::Sym::bar, &w);
    // Sym::bar is spelled |.
    EXPECT_EQ(w.data3, word_of("|").data3);
    EXPECT_TRUE(words::is(&w, words::Sym::bar));
    words::refinement(words::Ref::local, &w);
    EXPECT_EQ(mold(w), "/local");
    // ooo fills w with a cell whose symbol reads ooo.
    words::ooo(&w);
    EXPECT_EQ(symbol::text(w.data2), "ooo");
}

}  // namespace
}  // namespace kiv
