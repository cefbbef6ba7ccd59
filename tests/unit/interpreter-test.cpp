// The interpreter's internals that transcripts reach poorly: the stacks
// after every way out of an evaluation, the argument cache, the entries
// the datatypes call, and the argument checks for C++ callers.
#include <gtest/gtest.h>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/interface/eval-api.h"
#include "tests/unit/eval-support.h"

namespace kiv {
namespace {

using Interpreter = test::EvalTest;

// Evaluates in a try frame and checks that the evaluation left exactly its
// result above the frame's base, no frame of its own and nothing of the
// interpreter's state changed.
void expect_balanced(const std::string& text, const std::string& expected) {
    // The value stack and call-frame tops are saved so they can be restored at the end, and every
    // case starts from the same stacks.
    Cell* const top = state.stack_top;
    stack::CallFrame* const frames = state.frames_top;
    Cell try_word;
    word::load("try", &try_word);
    // A native frame and then a try frame are pushed for the word try, so the evaluation runs
    // beneath a try frame as it would inside try. base and open record where the stacks stand
    // within those frames.
    stack::push_native_frame(&try_word);
    stack::push_try_frame(&try_word);
    Cell* const base = state.stack_arguments;
    stack::CallFrame* const open = state.frames_top;
    Cell code = test::load(text);
    ASSERT_EQ(interpreter::eval_block(&code, false), Status::ok) << text;
    // Exactly one cell, the result, must lie above base. An extra or a missing cell shows a way
    // out of the evaluation that left the value stack unbalanced.
    EXPECT_EQ(state.stack_top, base + 1) << text;
    EXPECT_EQ(state.frames_top, open) << text;
    EXPECT_EQ(state.stack_arguments, base) << text;
    // No thrown code, near value or tracing flag may outlive the evaluation, the do/trace cases
    // included.
    EXPECT_EQ(state.thrown_code, 0u) << text;
    EXPECT_TRUE(state.near.is(Type::none)) << text;
    EXPECT_FALSE(state.tracing) << text;
    Cell result = *(state.stack_top - 1);
    Cell s;
    string::make_at(&s, 16);
    actions::mold_into(&result, &s, false, false, true);
    EXPECT_EQ(string::to_utf8(&s), expected) << text;
    // Both stack tops are reset by hand and the call top returned to frames, dropping the native
    // and try frames pushed above.
    state.stack_top = state.stack_arguments = top;
    stack::set_call_top(frames);
}

TEST_F(Interpreter, EveryWayOutLeavesTheStacksAsTheyWere) {
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"1 + 2", "3"},
        {"loop 3 [if true [break]]", "unset"},
        {"f: func [x] [loop 2 [return x]] f 1", "1"},
        {"catch [loop 2 [throw 4]]", "4"},
        {"e: try [g: func [] [1 / 0] g] e/id", "zero-divide"},
        {"e: try/all [break] e/id", "break"},
        {"h: func [n] [if n > 0 [h n - 1]] h 50", "none"},
        {"foreach x [1 2] [continue]", "unset"},
        {"while [true] [break/return 1]", "1"},
        {"catch/name [catch/name [throw/name 5 'b] 'a] 'b", "5"},
        {"k: func [] [catch [return 7] 8] k", "7"},
        {"cb: func [event code offset value ref frame] [[expr] 0] do/trace [1 2] :cb", "2"},
        {"e: try [do/trace [1 / 0] :cb] e/id", "zero-divide"},
        {"m: func [/r x] [either r [x] [0]] reduce [m/r 3 m]", "[3 0]"},
        {"x: 0 repeat i 4 [x: x + i] x", "10"},
    };
    // The cases cover each way out: break, return from inside a loop, throw and catch by name, an
    // error caught by try, recursion 50 deep, continue, and do/trace with a callback, ending both
    // normally and in an error.
    for (const auto& c : cases) expect_balanced(c.code, c.result);
}

TEST_F(Interpreter, TheArgumentCacheIsBuiltOnceAndHoldsTheSpecsLayout) {
    // The spec mixes a typed argument, a refinement taking a normal and a lit argument, and
    // locals, so each count in the header differs.
    EXPECT_EQ(test::eval("f: func [a [integer!] /r b 'c /local d e] [a] f 1"), "1");
    Cell word;
    word::load("f", &word);
    const Cell f = *context::get(&word);
    // More cell 1 holds the argument cache, a block, once the first call has run.
    const Cell* cache = function::more_cell(&f, 1);
    ASSERT_TRUE(cache->is(Type::block));
    // The node is kept so that, after the second call, an equal node shows the cache was reused
    // rather than built again.
    const NodeId node = cache->data2;
    // The body's copy comes first, then the header.
    const Cell* body = block::buffer(cache)->cells();
    ASSERT_TRUE(body->is(Type::block));
    EXPECT_EQ(body->data2, function::more_cell(&f, function::more::body)->data2);
    const Cell* header = body + 1;
    EXPECT_EQ(header->data1, 1u);  // a
    EXPECT_EQ(header->data2, 1u);  // /r
    EXPECT_EQ(header->data3, 7u);  // a r b c local d e
    EXPECT_EQ(test::eval("f/r 2 3 x"), "2");
    EXPECT_EQ(function::more_cell(&f, 1)->data2, node);
    // A string passed for the integer! argument a fails with expect-arg, so calls through the
    // cache still check types.
    EXPECT_EQ(test::eval("f \"x\""), "error: expect-arg");
}

// A function made to share another's context and spec, its body a copy,
// takes a copy of the other's argument cache: the one its own first call
// would have built, but for the body cell, its own.
TEST_F(Interpreter, ASharedArgumentCacheIsTheOneAFirstCallBuilds) {
    // Each maker covers a different spec: one argument, typed arguments, any-type! with a
    // refinement, a refinement with lit and get arguments plus a local, and a block argument.
    const char* const makers[] = {
        "m: func [a] [a + 1]",
        "m: func [a [integer! float!] b [integer! float!]] [a + b]",
        "m: func [x [any-type!] /only] [append/:only [] :x :x]",
        "m: func [/r a 'b :c /local d] [d: 1]",
        "m: func [a [block!]] [first a]",
    };
    for (const char* maker : makers) {
        test::eval(maker);
        Cell word;
        word::load("m", &word);
        const Cell model = *context::get(&word);
        Cell made[2];
        for (Cell& f : made) {
            Cell body;
            // Each made function gets its own copy of the model's body, so the two caches may
            // differ in cell 0 alone.
            block::clone(function::more_cell(&model, function::more::body), false, false, &body);
            function::make_sharing(&f, &model, &body);
        }
        // made[0] takes the model's cache through share_calls, while made[1] builds its own
        // through prepare_calls. The two results are then compared.
        interpreter::share_calls(&model, &made[0]);
        interpreter::prepare_calls(&made[1]);
        const Cell* caches[2] = {function::more_cell(&made[0], 1), function::more_cell(&made[1], 1)};
        ASSERT_TRUE(caches[0]->is(Type::block) && caches[1]->is(Type::block)) << maker;
        memory::SeriesBuffer* shared = block::buffer(caches[0]);
        memory::SeriesBuffer* built = block::buffer(caches[1]);
        ASSERT_EQ(shared->length(), built->length()) << maker;
        // Cell 0 of each cache must name that function's own body node, not the model's.
        for (int f = 0; f < 2; ++f)
            EXPECT_EQ(block::buffer(caches[f])->cells()[0].data2,
                      function::more_cell(&made[f], function::more::body)->data2)
                << maker;
        // From cell 1 on, every cell must match field by field: header and data1 to data3.
        for (std::uint32_t i = 1; i < built->length(); ++i) {
            const Cell& a = shared->cells()[i];
            const Cell& b = built->cells()[i];
            EXPECT_TRUE(a.header == b.header && a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3)
                << maker << " cell " << i;
        }
    }
}

// A caller-opened function frame runs the body through the entry the
// datatypes call.
TEST_F(Interpreter, TheCallEntryRunsABodyInTheCallersFrame) {
    EXPECT_EQ(test::eval("add3: func [a b /local c] [c: a + b c * 3]"), "func [a b /local c][c: a + b c * 3]");
    Cell word;
    word::load("add3", &word);
    Cell fn = *context::get(&word);
    Cell* const top = state.stack_top;
    // The frame for add3 gets four slots in spec order: a = 2, b = 5, false for the /local
    // refinement and none for c.
    stack::push_function_frame(&word, fn.data1);
    *stack::push_cell() = integer::make_cell(2);
    *stack::push_cell() = integer::make_cell(5);
    stack::push_copy(&logic::false_value);
    stack::push_copy(&none::value);
    Cell result;
    // call_function runs the body in the caller's four-slot frame, so c becomes 2 + 5 = 7 and the
    // result is 7 * 3 = 21.
    ASSERT_EQ(eval::call_function(&fn, &word, state.stack_arguments, 4, &result), Status::ok);
    // revert_function drops the frame, after which the stack top must be back where it started.
    stack::revert_function();
    EXPECT_EQ(integer::get(&result), 21);
    EXPECT_EQ(state.stack_top, top);

    Cell code = test::load("1 + 2 3 * 4");
    // block_value evaluates every expression and keeps the last, 3 * 4 = 12, leaving no cell
    // behind on the stack.
    ASSERT_EQ(eval::block_value(&code, &result), Status::ok);
    EXPECT_EQ(integer::get(&result), 12);
    EXPECT_EQ(state.stack_top, top);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// The apply mode, through the apply native.
TEST_F(Interpreter, TheApplyModeTakesArgumentsAndRefinementsFromABlock) {
    // g doubles before it adds, so 5 with /add 3 and /double gives 5 * 2 + 3 = 13, whatever their
    // order in the block.
    test::eval("g: func [x /double /add n] [if double [x: x * 2] if add [x: x + n] x]");
    test::eval("h: func [a b] [reduce [a b]]");
    // Without /all, a refinement is written as /name followed by a condition, and a false
    // refinement's arguments are still consumed, so /add false 3 leaves 5. With /all, each
    // refinement slot is given by position, so 5 false true 3 gives 5 + 3 = 8, 5 true leaves the
    // missing slots unset and doubles to 10, and 1 in a refinement slot fails with expect-arg.
    // Missing arguments of h become none, and /safer rejects the infix + that plain apply
    // evaluates.
    const struct {
        const char* fn;
        const char* args;
        bool all;
        bool safer;
        const char* result;
    } cases[] = {
        {"g", "5", false, false, "5"},
        {"g", "5 /double true", false, false, "10"},
        {"g", "5 /add yes 3 /double true", false, false, "13"},
        {"g", "5 /add false 3", false, false, "5"},
        {"g", "5 /sub true", false, false, "error: no-refine"},
        {"g", "5 6", false, false, "error: bad-refine"},
        {"h", "1 2 3", false, false, "[1 2]"},
        {"h", "1", false, false, "[1 none]"},
        {"h", "1 + 1 2", false, false, "[2 2]"},
        {"h", "1 + 1 2", false, true, "error: no-op-arg"},
        {"g", "5 true false 3", true, false, "10"},
        {"g", "5 false true 3", true, false, "8"},
        {"g", "5 1 false 3", true, false, "error: expect-arg"},
        {"g", "5 true", true, false, "10"},
        {"append", "[1] 2 /dup true 3", false, false, "[1 2 2 2]"},
    };
    for (const auto& c : cases) {
        // Builds each call as text, for example apply/all :g [5 true false 3], and evaluates it.
        const std::string call = std::string("apply") + (c.all ? "/all" : "") + (c.safer ? "/safer" : "") +
                                 " :" + c.fn + " [" + c.args + "]";
        EXPECT_EQ(test::eval(call), c.result) << call;
    }
}

}  // namespace
}  // namespace kiv
