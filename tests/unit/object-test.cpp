// object!: making from spec blocks and prototypes, class ids, the change
// handlers and the arguments they get, mold and form, compare, reflect,
// copy, construct, set, and paths over nested objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/datatypes/stack.h"
#include "runtime/state.h"
#include "tests/unit/callables-support.h"

namespace kiv {

namespace {

using test::error_of;
using test::read;
using test::read_one;

// A stand-in for the interpreter: a spec block of set-words and values,
// where a word stands for its value and a lit-word for the word.
Status eval_assignments(Cell* block, Cell* result) {
    // The spec is read in groups: a run of set-words, then one value that every set-word in the
    // run receives. For "y: z: x", end stops at x, and y and z both get x's current value.
    Cell list = *block;
    const std::int32_t length = block::ks_length(&list);
    const std::int32_t head = series::head(&list);
    for (std::int32_t i = 0; i < length;) {
        std::int32_t end = i;
        while (end < length && block::ks_abs_at(&list, head + end)->is(Type::set_word)) ++end;
        Cell value = *block::ks_abs_at(&list, head + end);
        // context::get reads the word through its binding. Once the spec is bound to the new
        // object, a word that names a field reads that field rather than the global value.
        if (value.is(Type::word)) value = *context::get(&value);
        // A lit-word evaluates to the plain word, as it would in the interpreter.
        if (value.is(Type::lit_word)) value.set_type(Type::word);
        for (std::int32_t j = i; j < end; ++j) {
            Cell target = *block::ks_abs_at(&list, head + j);
            context::set(&target, &value);
        }
        *result = value;
        // end + 1 steps past the value just assigned to the start of the next run of set-words.
        i = end + 1;
    }
    return Status::ok;
}

// The calls that reached the interpreter: the frame's name and the
// arguments molded.
std::vector<std::string> calls;

// This is installed as the interpreter's call entry. Each expectation checks that the caller has
// already pushed a frame for the handler before calling.
Status record_call(Cell* function, const Cell* name, const Cell* args, std::int32_t count, Cell* result) {
    // The frame is open, named after the handler, and holds the arguments.
    EXPECT_EQ(stack::top_frame()->function_context, function->data1);
    EXPECT_EQ(stack::top_frame()->symbol, name->data2);
    // The arguments must sit on the argument stack, with exactly `count` cells up to the stack
    // top.
    EXPECT_EQ(state.stack_arguments, args);
    EXPECT_EQ(state.stack_top - state.stack_arguments, count);
    std::string line = test::mold(*name) + ":";
    for (std::int32_t i = 0; i < count; ++i) line += " " + test::mold(args[i]);
    calls.push_back(line);
    *result = unset::value;
    return Status::ok;
}

class Objects : public test::CallableTest {
protected:
    void SetUp() override {
        test::CallableTest::SetUp();
        eval::install(eval::Entries{eval_assignments, record_call});
        calls.clear();
        // Handlers are called in frames of the call stack; errors stay bare
        // (no catalogue), so they reach the tests as they are raised.
        stack::make_argument_stack();
        stack::make_call_stack();
        stack::init();
    }
    void TearDown() override {
        // The stacks are dropped before the base fixture tears down, in the reverse order of
        // SetUp.
        stack::forget();
        test::CallableTest::TearDown();
    }

    // This sets a word in the global context, so later specs can refer to the name.
    static void define(const char* name, Cell value) {
        Cell w = test::word_of(name);
        context::set(&w, &value);
    }
    static Cell func(const char* spec, const char* body) {
        Cell s = read(spec);
        Cell b = read(body);
        Cell out;
        function::func(&out, &s, &b);
        return out;
    }
    static Cell make(const char* spec) { return test::make(Type::object, read(spec)); }
    static Cell make_from(Cell proto, const char* spec) {
        Cell s = read(spec);
        // The make action is looked up on the prototype's type, and the cell it returns is copied
        // out.
        return *registry::find_unchecked<Action::make>(&proto)(&proto, &s, Type::object);
    }
    static Cell field(Cell object, const char* name) {
        const Cell w = test::word_of(name);
        return *object::ks_select(&object, &w);
    }
    // Reflect takes a word naming the aspect, such as "words" or "changed".
    static Cell reflected(Cell value, const char* field_name) {
        Cell w = test::word_of(field_name);
        return *registry::find<Action::reflect>(&value)(&value, &w);
    }
    static std::int32_t id(Cell o) { return object::class_id(&o); }
    static Cell global(const char* name) {
        const Cell w = test::word_of(name);
        return *context::get(&w);
    }
    static Cell first_of(Cell block) { return *block::ks_head(&block); }
    // With `value` given, the path is walked as a set-path and the value is stored at its end.
    // Without it, the path is only read.
    static Cell path(const char* text, const Cell* value = nullptr) {
        Cell p = read_one(text);
        Cell result;
        EXPECT_EQ(test::walk_path(&p, value, &result), Status::ok);
        return result;
    }
};

// Class ids follow creation order within a test: the first object made here gets first_class_id +
// 1.
TEST_F(Objects, ClassIds) {
    const Cell a = make("x: 1");
    const Cell b = make("x: 1");
    EXPECT_EQ(object::class_id(&a), object::first_class_id + 1);
    EXPECT_EQ(object::class_id(&b), object::first_class_id + 2);
    // The context's owner cell reports the same id as the object cell.
    EXPECT_EQ(object::class_id(&a), object::class_id(context::owner(a.data1)));
    // Setting existing fields keeps the prototype's class; a new field or
    // no prototype makes a new one.
    EXPECT_EQ(id(make_from(a, "x: 2")), object::class_id(&a));
    EXPECT_EQ(id(make_from(a, "y: 2")), object::first_class_id + 3);
    EXPECT_EQ(id(make("")), object::first_class_id + 4);
    // Given an object spec holding only fields that the prototype already has, the result keeps
    // the prototype's class, as with a block spec.
    Cell spec = b;
    Cell proto = a;
    EXPECT_EQ(object::class_id(registry::find_unchecked<Action::make>(&proto)(&proto, &spec, Type::object)),
              object::class_id(&a));
    // A spec that is neither a block nor an object raises syntax_malconstruct.
    EXPECT_EQ(error_of([&] { test::make(Type::object, test::integer(1)); }), ErrorId::syntax_malconstruct);
}

TEST_F(Objects, MakingEvaluatesTheSpecInTheNewContext) {
    define("x", test::integer(100));
    // "x: 1" runs first in the new context, so y and z get 1 rather than the global 100. The word
    // held by w molds with a quote.
    const Cell o = make("x: 1 y: z: x w: 'x");
    EXPECT_EQ(test::mold(o), "make object! [\n    x: 1\n    y: 1\n    z: 1\n    w: 'x\n]");
    // Written marks and new-line flags are cleared afterwards.
    EXPECT_EQ(test::mold(reflected(o, "changed")), "[]");
    // The prototype's series are copied and bound to the new object.
    const Cell p = make("items: [n] n: 1");
    const Cell c = make_from(p, "n: 2");
    // data2 identifies the series. A different series for items shows the block was copied, and
    // its word n is rebound to c.
    EXPECT_NE(field(c, "items").data2, field(p, "items").data2);
    EXPECT_EQ(first_of(field(c, "items")).data1, c.data1);
    EXPECT_EQ(field(p, "n").data2, 1u);
    EXPECT_EQ(field(c, "n").data2, 2u);
    // An object spec sets and adds fields.
    Cell proto = p;
    Cell spec = make("n: 3 extra: 4");
    // Object-spec fields are merged in order: the prototype's fields keep their places, their
    // values are overwritten, and new fields are appended.
    const Cell merged = *registry::find_unchecked<Action::make>(&proto)(&proto, &spec, Type::object);
    EXPECT_EQ(test::mold(merged), "make object! [\n    items: [n]\n    n: 3\n    extra: 4\n]");
}

TEST_F(Objects, HandlerFieldsMustHoldFunctions) {
    try {
        // Setting a handler field to a non-function raises script_bad_field_set, with the field
        // name and the value's type as its arguments.
        make("on-change*: 1");
        ADD_FAILURE();
    } catch (const KivError& e) {
        EXPECT_EQ(e.id, ErrorId::script_bad_field_set);
        EXPECT_EQ(test::mold(e.args[0]), "on-change*");
        EXPECT_EQ(test::mold(e.args[1]), "integer!");
    }
    define("handler", func("word old new", ""));
    const Cell o = make("a: 1 on-change*: handler");
    EXPECT_TRUE(reflected(o, "events?").data1);
    EXPECT_FALSE(reflected(make("a: 1"), "events?").data1);
    // The handler indexes are stored in data3 and count fields from zero: on-change* is the second
    // field, so its index is 1. -1 marks the absence of an on-deep-change* handler.
    EXPECT_EQ(object::on_change_index(o.data3), 1);
    EXPECT_EQ(object::on_deep_index(o.data3), -1);
}

TEST_F(Objects, ChangeHandlerGetsTheWordAndBothValues) {
    define("handler", func("word old new /local x y", ""));
    define("o", make("a: 1 b: 2 on-change*: handler"));
    const Cell two = test::integer(20);
    path("o/a:", &two);
    Cell o = global("o");
    Cell key = test::word_of("b");
    Cell thirty = test::integer(30);
    registry::find_unchecked<Action::put>(&o)(&o, &key, &thirty, false);
    ASSERT_EQ(calls.size(), 2u);
    // The handler gets six arguments: word, old and new, then false for the unused /local
    // refinement and none for each of its two locals.
    EXPECT_EQ(calls[0], "on-change*: a 1 20 false none none");
    EXPECT_EQ(calls[1], "on-change*: b 2 30 false none none");
    o = global("o");
    EXPECT_EQ(test::mold(reflected(o, "changed")), "[a b]");
    // set on the object leaves the handler field alone and reports the
    // others.
    calls.clear();
    Cell values = read("7 8 9");
    // The block values are taken by position: a gets 7 and b gets 8. The handler field is skipped,
    // so only two calls are made.
    ASSERT_EQ(object::set_many(&o, &values, false, false, false), Status::ok);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "on-change*: b 30 8 false none none");
    EXPECT_TRUE(field(o, "on-change*").is(Type::function));
    // A handler field that no longer holds a function.
    Cell handler_word = *object::get_word_at(o.data1, 2);
    Cell one = test::integer(1);
    context::set_in(&handler_word, &one, o.data1, false);
    // Once that field holds a non-function, any later change to a reports script_invalid_obj_evt
    // instead of calling it.
    EXPECT_EQ(error_of([&] { path("o/a:", &one); }), ErrorId::script_invalid_obj_evt);
}

TEST_F(Objects, DeepChangeHandlerHearsOfOwnedSeries) {
    define("handler", func("owner word target action new index part", ""));
    const Cell o = make("items: [1 2] on-deep-change*: handler");
    Cell items = field(o, "items");
    // A series held by an object with on-deep-change* gets that object recorded as its owner.
    ASSERT_NE(ownership::get_owner(items.data2), nullptr);
    Cell action;
    words::word(words::W::append, &action);
    const Cell three = test::integer(3);
    // The arguments here are the series, the action word, the new value, the index and the part.
    // They reach the handler after the owner and the field word, as the recorded call shows.
    EXPECT_TRUE(ownership::check(&items, &action, &three, 2, 1));
    ASSERT_EQ(calls.size(), 1u);
    // 33 characters is the molded owner's opening line plus the first character of its indented
    // body. The rest of the record is checked below.
    EXPECT_EQ(calls[0].substr(0, 33), "on-deep-change*: make object! [\n ");
    EXPECT_NE(calls[0].find("] items [1 2] append 3 2 1"), std::string::npos) << calls[0];
    // Without a record the object cannot be told.
    Cell plain = make("a: 1");
    Cell word = test::word_of("a");
    // Calling call_on_deep_change directly on an object that has no such handler raises
    // script_invalid_obj_evt.
    EXPECT_EQ(error_of([&] { (void)object::call_on_deep_change(&plain, &word, &items, &action, nullptr, 0, 0); }),
              ErrorId::script_invalid_obj_evt);
}

TEST_F(Objects, MoldAndForm) {
    define("handler", func("word old new", ""));
    define("inner", make("b: 2"));
    const Cell o = make("a: 1 s: \"x\" w: 'y i: inner on-change*: handler");
    // The handler field is left out, and each nested object is indented four spaces further than
    // its parent.
    EXPECT_EQ(test::mold(o),
              "make object! [\n    a: 1\n    s: \"x\"\n    w: 'y\n    i: make object! [\n        b: 2\n    ]\n]");
    // With the second argument true, the mold also includes the handler field, written as its func
    // source.
    EXPECT_NE(test::mold(o, true).find("on-change*: func [word old new][]"), std::string::npos);
    EXPECT_EQ(test::mold(make("")), "make object! []");
    // Form drops the "make object!" wrapper and the indent, and writes one field per line.
    EXPECT_EQ(test::form(make("a: 1 w: 'y")), "a: 1\nw: 'y");
    Cell out;
    string::make_at(&out, 16);
    Cell flat = make("a: 1 b: [2]");
    // Called directly with this flag set, the mold action writes the whole object on one line.
    registry::find<Action::mold>(&flat)(&flat, &out, false, false, true, nullptr, 0, 0);
    EXPECT_EQ(string::to_utf8(&out), "make object! [a: 1 b: [2]]");
}

TEST_F(Objects, Compare) {
    const Cell a = make("x: 1 y: \"s\"");
    const Cell b = make("x: 1 y: \"S\"");
    const Cell swapped = make("y: \"s\" x: 1");
    const Cell longer = make("x: 1 y: \"s\" z: 3");
    // equal ignores the case of strings, strict_equal does not, and field order matters to both.
    EXPECT_EQ(test::compare(a, b, CompareOp::equal), 0);
    EXPECT_NE(test::compare(a, b, CompareOp::strict_equal), 0);
    EXPECT_NE(test::compare(a, swapped, CompareOp::equal), 0);
    // Under sort, an object with fewer fields orders first when the shared fields match.
    EXPECT_LT(test::compare(a, longer, CompareOp::sort), 0);
    // same compares identity: two separately made objects give -1 and an object with itself gives
    // 0. Any other type gives not_comparable.
    EXPECT_EQ(test::compare(a, b, CompareOp::same), -1);
    EXPECT_EQ(test::compare(a, a, CompareOp::same), 0);
    EXPECT_EQ(test::compare(a, test::integer(1), CompareOp::equal), not_comparable);
}

TEST_F(Objects, Reflect) {
    define("q", read_one("a/b"));
    const Cell o = make("n: 1 w: 'x p: q");
    EXPECT_EQ(reflected(o, "class").data2, static_cast<std::uint32_t>(object::class_id(&o)));
    EXPECT_EQ(test::mold(reflected(o, "words")), "[n w p]");
    // The returned words stay bound to the object.
    EXPECT_EQ(first_of(reflected(o, "words")).data1, o.data1);
    EXPECT_EQ(test::mold(reflected(o, "values")), "[1 x a/b]");
    const Cell body = reflected(o, "body");
    // Body turns word and path values into their literal forms, so the block reads back to the
    // same values.
    EXPECT_EQ(test::mold(body), "[\n    n: 1\n    w: 'x\n    p: 'a/b\n]");
    // In body, elements 0 to 5 are n:, 1, w:, 'x, p:, 'a/b, so element 5 is the lit-path.
    EXPECT_EQ(block::ks_abs_at(&body, 5)->type(), Type::lit_path);
    EXPECT_FALSE(reflected(o, "owner").data1);
    EXPECT_EQ(error_of([&] { reflected(o, "spec"); }), ErrorId::internal_not_done);
}

TEST_F(Objects, CopyRemakesFunctions) {
    define("o", make("n: 1 items: [1 [2]] get-n: none"));
    Cell o = global("o");
    // A method whose body names the object's field.
    Cell method = func("", "n");
    // Field 2 is the get-n field; the method is stored there and its body is then bound to o, so n
    // names o's field.
    Cell method_word = *object::get_word_at(o.data1, 2);
    context::set_in(&method_word, &method, o.data1, false);
    context::bind(function::more_cell(&method, 0), o.data1, true);
    Cell copy;
    // The copy arguments are the source, the destination, the part, the deep flag and one more
    // pointer.
    registry::find_unchecked<Action::copy>(&o)(&o, &copy, nullptr, false, nullptr);
    EXPECT_EQ(object::class_id(&copy), object::class_id(&o));
    const Cell remade = field(copy, "get-n");
    // A new function (data3 differs) is made for the copy. Its body is bound to the copy, and its
    // entry cell is left unset.
    EXPECT_NE(remade.data3, method.data3);
    EXPECT_EQ(block::ks_head(function::more_cell(&remade, 0))->data1, copy.data1);
    EXPECT_TRUE(function::more_cell(&remade, function::more::entry)->is(Type::unset));
    // Without deep the series are shared; with it they are copied.
    EXPECT_EQ(field(copy, "items").data2, field(o, "items").data2);
    registry::find_unchecked<Action::copy>(&o)(&o, &copy, nullptr, true, nullptr);
    EXPECT_NE(field(copy, "items").data2, field(o, "items").data2);
    Cell part = test::integer(1);
    // Passing a part to copy raises script_invalid_refine_arg.
    EXPECT_EQ(error_of([&] { registry::find_unchecked<Action::copy>(&o)(&o, &copy, &part, false, nullptr); }),
              ErrorId::script_invalid_refine_arg);
    // A function without a body cannot be remade.
    Cell spec = read("");
    Cell bodiless;
    // The function has a spec but no body. Copying an object that holds it fails with
    // script_bad_func_def.
    function::make_at(&bodiless, &spec, nullptr, 0, 0, 0);
    context::set_in(&method_word, &bodiless, o.data1, false);
    EXPECT_EQ(error_of([&] { registry::find_unchecked<Action::copy>(&o)(&o, &copy, nullptr, false, nullptr); }),
              ErrorId::script_bad_func_def);
}

TEST_F(Objects, Construct) {
    Cell spec = read("a: b: 1 c: true d: none e: off f: word g:");
    Cell made;
    // construct does not evaluate its spec. true, none and off become their values, a plain word
    // is stored as a word, and a final set-word gets none. With the third argument true, such
    // words are kept as words.
    object::construct(&spec, nullptr, false, &made);
    EXPECT_EQ(test::mold(made),
              "make object! [\n    a: 1\n    b: 1\n    c: true\n    d: none\n    e: false\n    f: 'word\n    g: none\n]");
    EXPECT_GT(object::class_id(&made), object::first_class_id);
    object::construct(&spec, nullptr, true, &made);
    EXPECT_TRUE(field(made, "c").is(Type::word));
    Cell more = read("h: 8");
    Cell extended;
    // With made as the prototype, the result keeps a's value and adds h.
    object::construct(&more, &made, false, &extended);
    EXPECT_EQ(field(extended, "a").data2, 1u);
    EXPECT_EQ(field(extended, "h").data2, 8u);
}

TEST_F(Objects, SetMany) {
    Cell o = make("a: 1 b: 2 c: 3");
    Cell source = make("c: 30 a: 10 z: 0");
    // When the source is an object, fields are matched by name. a and c take the source's values,
    // b is untouched, and z is ignored because o has no such field.
    ASSERT_EQ(object::set_many(&o, &source, false, false, false), Status::ok);
    EXPECT_EQ(test::mold(reflected(o, "values")), "[10 2 30]");
    Cell with_none = read("none 5");
    *block::ks_head(&with_none) = none::value;
    // With the last flag set, a none in the source is skipped, so a keeps 10. When the block runs
    // out, c keeps 30.
    ASSERT_EQ(object::set_many(&o, &with_none, false, false, true), Status::ok);
    EXPECT_EQ(test::mold(reflected(o, "values")), "[10 5 30]");
    Cell one = test::integer(1);
    // A single non-block value is stored in every field.
    ASSERT_EQ(object::set_many(&o, &one, false, false, false), Status::ok);
    EXPECT_EQ(test::mold(reflected(o, "values")), "[1 1 1]");
    Cell holes = read("4 x");
    *block::ks_abs_at(&holes, 1) = unset::value;
    // An unset value raises script_need_value, and the values check afterwards shows that no field
    // was written, not even a, which comes first.
    EXPECT_EQ(error_of([&] { static_cast<void>(object::set_many(&o, &holes, false, false, false)); }),
              ErrorId::script_need_value);
    EXPECT_EQ(test::mold(reflected(o, "values")), "[1 1 1]");
    // With the first flag set, an unset value is accepted and stored.
    ASSERT_EQ(object::set_many(&o, &holes, true, false, false), Status::ok);
    EXPECT_EQ(field(o, "b").type(), Type::unset);
}

TEST_F(Objects, SelectPutAndModify) {
    const Cell o = make("a: 1");
    Cell key = test::integer(1);
    EXPECT_EQ(error_of([&] {
                  Cell t = o;
                  registry::find_unchecked<Action::select>(&t)(&t, &key, nullptr, false, false, false, false,
                                                     nullptr, nullptr, false, false);
              }),
              ErrorId::script_invalid_type);
    Cell value = test::integer(2);
    EXPECT_EQ(error_of([&] {
                  Cell t = o;
                  registry::find_unchecked<Action::put>(&t)(&t, &key, &value, false);
              }),
              ErrorId::script_invalid_key_type);
    Cell missing = test::word_of("zz");
    EXPECT_EQ(error_of([&] {
                  Cell t = o;
                  registry::find_unchecked<Action::put>(&t)(&t, &missing, &value, false);
              }),
              ErrorId::script_invalid_path);
    Cell a = test::word_of("A");
    Cell target = o;
    // The key "A" finds field a regardless of case. Put also leaves the stored value in the cell
    // it was given.
    registry::find_unchecked<Action::put>(&target)(&target, &a, &value, false);
    EXPECT_EQ(target.data2, 2u);
    EXPECT_EQ(field(o, "a").data2, 2u);
    EXPECT_EQ(test::mold(reflected(o, "changed")), "[a]");
    target = o;
    Cell changed = test::word_of("changed");
    Cell none_value = none::value;
    // Modifying "changed" with none clears the record of written fields; any other value raises
    // script_invalid_arg.
    registry::find_unchecked<Action::modify>(&target)(&target, &changed, &none_value, false);
    EXPECT_EQ(test::mold(reflected(o, "changed")), "[]");
    target = o;
    EXPECT_EQ(error_of([&] { registry::find_unchecked<Action::modify>(&target)(&target, &changed, &value, false); }),
              ErrorId::script_invalid_arg);
    Cell owner_word = test::word_of("owner");
    target = o;
    registry::find_unchecked<Action::modify>(&target)(&target, &owner_word, &none_value, false);
    EXPECT_TRUE(reflected(o, "owner").data1);
}

TEST_F(Objects, PathsReadAndSetNestedFields) {
    define("leaf", make("c: 3 list: [x 10 y 20]"));
    define("mid", make("b: leaf"));
    define("top", make("a: mid n: 1"));
    // Paths select through nested objects without regard to case. In a block, a word selects the
    // value after it and an integer selects by position.
    EXPECT_EQ(path("top/a/b/c").data2, 3u);
    EXPECT_EQ(path("top/A/b/list/y").data2, 20u);
    EXPECT_EQ(path("top/a/b/list/2").data2, 10u);
    const Cell five = test::integer(5);
    // The objects are shared, not copied, when stored in fields, so setting through top changes
    // the global leaf.
    EXPECT_EQ(path("top/a/b/c:", &five).data2, 5u);
    EXPECT_EQ(path("leaf/c").data2, 5u);
    const Cell eleven = test::integer(11);
    path("top/a/b/list/x:", &eleven);
    EXPECT_EQ(test::mold(path("leaf/list")), "[x 11 y 20]");
    // The element is rebound to the object it selected in.
    Cell p = read_one("top/n");
    Cell result;
    ASSERT_EQ(test::walk_path(&p, nullptr, &result), Status::ok);
    const Cell top = global("top");
    // After the walk, the path's second element is bound to the context of the object it selected
    // in.
    EXPECT_EQ(block::ks_abs_at(&p, 1)->data1, top.data1);
    const struct {
        const char* path;
        ErrorId expected;
    } errors[] = {
        {"top/missing", ErrorId::script_invalid_path},
        {"top/missing/x", ErrorId::script_unset_path},
        {"top/1", ErrorId::script_invalid_path},
    };
    // A missing field raises script_invalid_path. When more elements follow it, the error is
    // script_unset_path instead. An integer on an object is an invalid path too.
    for (const auto& e : errors) EXPECT_EQ(error_of([&] { path(e.path); }), e.expected) << e.path;
    EXPECT_EQ(error_of([&] { path("top/missing:", &five); }), ErrorId::script_invalid_path);
}

}  // namespace

}  // namespace kiv
