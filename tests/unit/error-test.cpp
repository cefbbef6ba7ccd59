/*
 * Tests for the error! datatype over a runtime with both stacks and the error catalogue. They
 * cover making errors from codes, word blocks, strings and other values, the printed form of
 * several categories, cutting of arguments and near, the Stack and Files lines, molding,
 * comparison, path access and report. Errors are built either through the datatype's make action
 * (make_error) or through error::create (created), and read back with error_text, which forms them
 * into a string. Cases that raise run in error_in_try, which puts the stacks back afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/output/output.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/none.h"
#include "runtime/output/output-hooks.h"
#include "tests/unit/error-support.h"

namespace kiv {

using test::error_in_try;
using test::error_text;
using test::string_of;
using test::word_of;

namespace {

class Errors : public test::ErrorRuntimeTest {};

// Builds an error as make error! does: an error! datatype prototype is made, then the registry's
// make entry for error! is called with it and the spec, and the result is copied out of the
// returned pointer. Whatever make raises escapes, so specs that raise must run inside
// error_in_try.
Cell make_error(Cell spec) {
    Cell proto;
    registry::make_datatype(&proto, Type::error);
    return *registry::row(Type::error).make(&proto, &spec, Type::error);
}

// error::create leaves the new error on the argument stack and answers a pointer to it; the value
// is copied before drop(1) pops that slot, so the stack top ends where it began. Unused arguments
// stay null.
Cell created(ErrorId id, const Cell* a1 = nullptr, const Cell* a2 = nullptr, const Cell* a3 = nullptr) {
    const Cell e = *error::create(id, a1, a2, a3);
    stack::drop(1);
    return e;
}

std::int32_t code_of(const Cell& e) { return integer::get(error::field(&e, error::Field::code)); }

TEST_F(Errors, EveryIdFormsWithItsCategorysTitle) {
    // Each template reads back as a catalogue value that forms with three
    // arguments in place.
    const Cell a = word_of("a"), b = integer::make_cell(2), c = word_of("c");
    // Covers every id below count_, the end marker of the enumeration.
    for (int i = 0; i < static_cast<int>(ErrorId::count_); ++i) {
        const auto id = static_cast<ErrorId>(i);
        const Cell e = created(id, &a, &b, &c);
        EXPECT_EQ(error::id_of(&e), id);
        EXPECT_EQ(code_of(e), error_code(id));
        const std::string text = error_text(e);
        // The category's data1 is an object whose field 1 holds the title that every printed form
        // begins with, as "*** Title: ".
        const Cell* title = object::field_value(
            error::category(static_cast<std::int32_t>(error_info(id).category))->data1, 1);
        // Copied because text_of takes a non-const Cell pointer.
        Cell title_copy = *title;
        // rfind with position 0 answers 0 only when the text starts with the prefix.
        EXPECT_EQ(text.rfind("*** " + test::text_of(&title_copy) + ": ", 0), 0u) << text;
        EXPECT_NE(text.find("\n*** Where: ???\n*** Near : none"), std::string::npos) << text;
    }
}

TEST_F(Errors, MakeFromCodesBlocksAndStrings) {
    struct Case {
        const char* what;
        Cell spec;
        ErrorId raised;  // count_: made
        int code;
    };
    // A code inside a category's range of ids is made. Specs 650 (a category with no ids), 105
    // (past its category's ids), 1000 and -1 raise out-of-range. A block needs a category word and
    // an id word, matched without regard to case, and a field name such as code is no id. A string
    // makes a user message with code 800, and a datatype is refused.
    const Case cases[] = {
        {"300", integer::make_cell(300), ErrorId::count_, 300},
        {"305", integer::make_cell(305), ErrorId::count_, 305},
        {"0", integer::make_cell(0), ErrorId::count_, 0},
        {"910", integer::make_cell(910), ErrorId::count_, 910},
        {"650: a category without ids", integer::make_cell(650), ErrorId::script_out_of_range, 0},
        {"1000", integer::make_cell(1000), ErrorId::script_out_of_range, 0},
        {"-1", integer::make_cell(-1), ErrorId::script_out_of_range, 0},
        {"105: past the ids", integer::make_cell(105), ErrorId::script_out_of_range, 0},
        {"[math zero-divide]", test::block_of_words({"math", "zero-divide"}), ErrorId::count_, 400},
        {"[MATH Zero-Divide]", test::block_of_words({"MATH", "Zero-Divide"}), ErrorId::count_, 400},
        {"[bogus x]", test::block_of_words({"bogus", "x"}), ErrorId::script_invalid_spec_field, 0},
        {"[math]", test::block_of_words({"math"}), ErrorId::script_invalid_spec_field, 0},
        {"[math bogus]", test::block_of_words({"math", "bogus"}), ErrorId::script_invalid_spec_field, 0},
        {"[math code]", test::block_of_words({"math", "code"}), ErrorId::script_invalid_spec_field, 0},
        {"[math 5]", test::block_of({word_of("math"), integer::make_cell(5)}),
         ErrorId::script_invalid_arg, 0},
        {"[5]", test::block_of({integer::make_cell(5)}), ErrorId::internal_invalid_error, 0},
        {"\"boom\"", string_of("boom"), ErrorId::count_, 800},
        {"a datatype", test::datatype_of(Type::integer), ErrorId::script_bad_make_arg, 0},
    };
    for (const Case& c : cases) {
        Cell made;
        // When make raises, made is never assigned, so it is read only in the branch where nothing
        // was raised.
        const ErrorId raised = error_in_try([&] { made = make_error(c.spec); });
        EXPECT_EQ(raised, c.raised) << c.what;
        if (raised == ErrorId::count_) {
            EXPECT_TRUE(made.is(Type::error)) << c.what;
            EXPECT_EQ(code_of(made), c.code) << c.what;
            // Every error that is made carries class id 1.
            EXPECT_EQ(object::class_id(&made), 1) << c.what;
        }
    }
}

TEST_F(Errors, MadeErrorsNameTheirCatalogueEntry) {
    // Code 305 is looked up as the script category's expect-arg entry, and get_type and get_id
    // answer its names as symbols.
    const Cell e = make_error(integer::make_cell(305));
    EXPECT_EQ(symbol::text(error::get_type(&e)), "script");
    EXPECT_EQ(symbol::text(error::get_id(&e)), "expect-arg");
    EXPECT_EQ(error::id_of(&e), ErrorId::script_expect_arg);
    // A string spec becomes a user message that keeps the string as arg1.
    const Cell message = make_error(string_of("boom"));
    EXPECT_EQ(error::id_of(&message), ErrorId::user_message);
    EXPECT_EQ(test::text_of(error::field(&message, error::Field::arg1)), "boom");
}

TEST_F(Errors, PrintedFormsOfSeveralCategories) {
    const Cell foo = word_of("foo");
    const Cell near_foo = test::block_of({word_of("foo"), word_of("+"), integer::make_cell(1)});
    const Cell append = word_of("append");
    const Cell integer_type = test::datatype_of(Type::integer);
    const Cell series = word_of("series");
    const Cell abc = word_of("abc", Type::lit_word);
    const Cell def = word_of("def", Type::lit_word);
    const Cell word_type = test::datatype_of(Type::word);
    const Cell old_word = word_of("old"), new_word = word_of("new");
    const Cell file_name = string_of("data.txt");
    const Cell long_near = test::block_of_words({"alpha", "beta", "gamma", "delta", "epsilon",
                                                 "zeta", "eta", "theta"});
    struct Case {
        const char* what;
        Cell error;
        const char* expected;
    };
    // The near field is taken from state.near when the error is created, so state.near is set
    // before each created call that needs it.
    state.near = near_foo;
    const Cell no_value = created(ErrorId::script_no_value, &foo);
    state.near = long_near;
    // The eight words of long_near mold to more than 40 characters, and the printed near keeps
    // only the first 40: "alpha beta gamma delta epsilon zeta eta " is 6+5+6+6+8+5+4 = 40
    // characters, trailing blank included, so theta is dropped.
    const Cell long_one = created(ErrorId::math_overflow);
    // Resetting near to none gives every later error "Near : none".
    none::make_at(&state.near);
    Cell expect_arg = created(ErrorId::script_expect_arg, &append, &integer_type, &series);
    // set_where replaces the where field, with a word here and with a string below; both print as
    // they are.
    error::set_where(&expect_arg, &append);
    Cell where_text = created(ErrorId::math_positive);
    const Cell where_string = string_of("in a string");
    error::set_where(&where_text, &where_string);
    // Syntax errors form their arguments, so 'abc prints as abc and "data.txt" without quotes,
    // while every other category molds them, keeping the quote and the string's quotes.
    const Case cases[] = {
        {"no-value, near a block", no_value,
         "*** Script Error: foo has no value\n*** Where: ???\n*** Near : foo + 1"},
        {"math, made from a block", make_error(test::block_of_words({"math", "zero-divide"})),
         "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : none"},
        {"user message, from a string", make_error(string_of("boom")),
         "*** User Error: boom\n*** Where: ???\n*** Near : none"},
        {"three arguments and a where", expect_arg,
         "*** Script Error: append does not allow integer! for its series argument\n"
         "*** Where: append\n*** Near : none"},
        {"syntax arguments are formed", created(ErrorId::syntax_invalid_, &word_type, &abc, &def),
         "*** Syntax Error: word invalid abc at def\n*** Where: ???\n*** Near : none"},
        {"other arguments are molded", created(ErrorId::script_invalid_arg, &abc),
         "*** Script Error: invalid argument: 'abc\n*** Where: ???\n*** Near : none"},
        {"a string argument is molded", created(ErrorId::access_cannot_open, &file_name),
         "*** Access Error: cannot open: \"data.txt\"\n*** Where: ???\n*** Near : none"},
        {"a string argument of a syntax error is formed",
         created(ErrorId::syntax_missing_, &word_type, &file_name, &def),
         "*** Syntax Error: word missing data.txt at def\n*** Where: ???\n*** Near : none"},
        {"a trailing blank in a template string", created(ErrorId::note_no_load, &foo),
         "*** note: cannot load:  foo\n*** Where: ???\n*** Near : none"},
        {"plain words in a template", created(ErrorId::internal_deprecated, &old_word, &new_word),
         "*** Internal Error: old is DEPRECATED, please use new instead\n*** Where: ???\n"
         "*** Near : none"},
        {"a block of one string", created(ErrorId::access_invalid_port),
         "*** Access Error: invalid port object (invalid field values)\n*** Where: ???\n"
         "*** Near : none"},
        {"near cut at 40", long_one,
         "*** Math Error: math or number overflow\n*** Where: ???\n"
         "*** Near : alpha beta gamma delta epsilon zeta eta "},
        {"where as a string", where_text,
         "*** Math Error: positive number required\n*** Where: in a string\n*** Near : none"},
    };
    // Each case is compared whole; the what text names the case that failed.
    for (const Case& c : cases) EXPECT_EQ(error_text(c.error), c.expected) << c.what;
}

TEST_F(Errors, ArgumentsAreCutAt80) {
    // A 100-character word is cut to its first 80 characters in the printed argument, with no
    // marker.
    std::string spelling(100, 'x');
    const Cell long_word = word_of(spelling.c_str());
    const std::string text = error_text(created(ErrorId::script_invalid_arg, &long_word));
    EXPECT_EQ(text, "*** Script Error: invalid argument: " + std::string(80, 'x') +
                        "\n*** Where: ???\n*** Near : none");
}

TEST_F(Errors, AnErrorNamingNoCatalogueEntryPrintsAsInvalidError) {
    const Cell bogus = word_of("bogus");
    // A word that names no category, put in the type field, makes the error print as an internal
    // invalid-error with that word as its argument.
    Cell wrong_type = make_error(integer::make_cell(300));
    *error::field(&wrong_type, error::Field::type) = bogus;
    EXPECT_EQ(error_text(wrong_type),
              "*** Internal Error: invalid error object field value: bogus\n*** Where: ???\n"
              "*** Near : none");
    // id_of gives the same fallback id.
    EXPECT_EQ(error::id_of(&wrong_type), ErrorId::internal_invalid_error);

    // A valid type with an id word its category lacks prints the same way.
    Cell wrong_id = make_error(integer::make_cell(300));
    *error::field(&wrong_id, error::Field::id) = bogus;
    EXPECT_EQ(error_text(wrong_id),
              "*** Internal Error: invalid error object field value: bogus\n*** Where: ???\n"
              "*** Near : none");
}

TEST_F(Errors, StackAndFilesLines) {
    // Frames as natives open them; the error is raised in the innermost.
    test::open_native("outer");
    Cell caught;
    const ErrorId id = error_in_try(
        [] {
            test::open_native("inner");
            // Raised in the innermost frame, so Where names inner.
            fire(ErrorId::math_zero_divide);
        },
        &caught);
    ASSERT_EQ(id, ErrorId::math_zero_divide);
    const std::string head = "*** Math Error: attempt to divide by zero\n*** Where: inner\n*** Near : none";

    // While it travels the error holds a call-stack position. At level 1
    // only frames whose word holds a function are listed, here none, so
    // there is no Stack line; the level is also how many of the innermost
    // frames are shown.
    EXPECT_TRUE(error::field(&caught, error::Field::stack)->is(Type::integer));
    EXPECT_EQ(error_text(caught), head);
    *error::stack_trace() = integer::make_cell(2);
    EXPECT_EQ(error_text(caught), head + "\n*** Stack: try inner ");
    *error::stack_trace() = integer::make_cell(3);
    EXPECT_EQ(error_text(caught), head + "\n*** Stack: outer try inner ");

    // A try that captures turns it into a block of the frames' words, as
    // deep as the level.
    Cell files = test::block_of_words({"a.kiv", "b.kiv"});
    *error::source_files() = files;
    *error::stack_trace() = integer::make_cell(2);
    // Captured at level 2, the stack keeps the words try and inner. Its line has no trailing
    // blank, and the Files line that follows lists the words of source_files.
    error::capture_stack(&caught);
    EXPECT_EQ(error_text(caught), head + "\n*** Stack: try inner\n*** Files: a.kiv b.kiv");

    // A captured stack with no frame in it shows no line either.
    *error::field(&caught, error::Field::stack) = test::block_of_words({});
    EXPECT_EQ(error_text(caught), head + "\n*** Files: a.kiv b.kiv");

    *error::stack_trace() = integer::make_cell(0);
    // With level 0 the Files line still prints.
    EXPECT_EQ(error_text(caught), head + "\n*** Files: a.kiv b.kiv");
}

TEST_F(Errors, MoldShowsTheFields) {
    Cell e = make_error(integer::make_cell(400));
    // test::mold with both flags false starts with the make error! form.
    EXPECT_EQ(test::mold(e, false, false).substr(0, 13), "make error! [");
    Cell out;
    string::make_at(&out, 64);
    // With the fifth argument true, the mold is a single line listing all ten fields in order,
    // from code through files; fields never set mold as none.
    registry::find<Action::mold>(&e)(&e, &out, false, false, true, nullptr, 0, 0);
    EXPECT_EQ(test::text_of(&out),
              "make error! [code: 400 type: 'math id: 'zero-divide arg1: none arg2: none arg3: none "
              "near: none where: none stack: none files: none]");
    string::make_at(&out, 64);
    // With the fifth argument false and the last one 1, each field goes on its own line indented
    // eight spaces, and the bracket closes at four.
    registry::find<Action::mold>(&e)(&e, &out, false, false, false, nullptr, 0, 1);
    const std::string text = test::text_of(&out);
    EXPECT_EQ(text.substr(0, 31), "make error! [\n        code: 400");
    EXPECT_EQ(text.substr(text.size() - 26), "\n        files: none\n    ]");

    // An error that holds itself is met once.
    *error::field(&e, error::Field::arg1) = e;
    string::make_at(&out, 64);
    registry::find<Action::mold>(&e)(&e, &out, false, false, true, nullptr, 0, 0);
    EXPECT_EQ(test::text_of(&out).substr(0, 61),
              "make error! [code: 400 type: 'math id: 'zero-divide arg1: ...");
}

TEST_F(Errors, CompareAsObjects) {
    const Cell a = make_error(integer::make_cell(400));
    const Cell b = make_error(integer::make_cell(400));
    const Cell c = make_error(integer::make_cell(401));
    Cell object;
    object::make_at(&object, 4);
    // Two errors made from the same code compare equal but not same; same holds only for the value
    // against itself.
    EXPECT_EQ(test::compare(a, b, CompareOp::equal), 0);
    EXPECT_NE(test::compare(a, c, CompareOp::equal), 0);
    EXPECT_NE(test::compare(a, b, CompareOp::same), 0);
    EXPECT_EQ(test::compare(a, a, CompareOp::same), 0);
    // A plain object and an error are not comparable at all.
    EXPECT_EQ(test::compare(a, object, CompareOp::equal), not_comparable);
}

TEST_F(Errors, PathsReadFieldsButNeverTheStack) {
    const Cell foo = word_of("foo");
    Cell e = created(ErrorId::script_no_value, &foo);
    // An empty block retyped as path stands in as the path being evaluated.
    Cell path = test::block_of({});
    path.set_type(Type::path);
    // A null value reads the named field; a non-null value sets it to that value.
    auto step = [&](const char* name, Cell* value) {
        Cell element = word_of(name);
        return registry::row(Type::error).eval_path(&e, &element, value, &path, nullptr, nullptr, 1,
                                                    false, false, true, false);
    };
    // The read answers the field itself, which holds foo's data2.
    EXPECT_EQ(step("arg1", nullptr)->data2, foo.data2);
    Cell two = integer::make_cell(2);
    step("arg2", &two);
    EXPECT_EQ(integer::get(error::field(&e, error::Field::arg2)), 2);
    // The stack field can be neither read nor set by path, and a name that is no field raises
    // invalid-path.
    EXPECT_EQ(error_in_try([&] { step("stack", nullptr); }), ErrorId::script_invalid_path_set);
    EXPECT_EQ(error_in_try([&] { step("stack", &two); }), ErrorId::script_invalid_path_set);
    EXPECT_EQ(error_in_try([&] { step("nothing", nullptr); }), ErrorId::script_invalid_path);
}

TEST_F(Errors, ReportPrintsWithoutRaising) {
    struct Capture {
        std::string out;
        // Appends each chunk of output bytes to the captured string.
        static void write(void* c, const std::uint8_t* bytes, std::size_t n) {
            static_cast<Capture*>(c)->out.append(reinterpret_cast<const char*>(bytes), n);
        }
    } capture;
    output::init_hooks();
    // Directs output into capture for the report below.
    output::set_sink({Capture::write, nullptr, nullptr, &capture, false});
    test::open_native("caller");
    Cell* top = state.stack_top;
    const Cell foo = word_of("foo");
    // Report prints the formed error and a newline without raising, so no try frame is needed.
    error::report(ErrorId::script_no_value, &foo, nullptr, nullptr);
    output::init();
    EXPECT_EQ(capture.out, "*** Script Error: foo has no value\n*** Where: ???\n*** Near : none\n");
    // The caller frame is still the only frame, and the argument stack holds one more cell than
    // before.
    EXPECT_EQ(stack::frame_count(), 1);
    EXPECT_EQ(state.stack_top, top + 1);
}

}  // namespace
}  // namespace kiv
