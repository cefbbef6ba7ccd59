// The general call (any callable, refinements, tracing), the plain calls
// taken out of line, picking and plain-body calls without a frame, and
// calls from C++ (see interpreter-calls.h).
#include "runtime/evaluator/interpreter-calls.h"

#include "runtime/datatypes/routine.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/library-bodies.h"

namespace kiv::interpreter::internal {

namespace {

// Opens the frame of a call. An infix call's frame starts at its left
// operand, already pushed.
void open_call_frame(const Call& c, bool function_frame) {
    if (c.infix) --state.stack_top;
    if (function_frame)
        open_frame(word::symbol_of(c.frame_name), word::context_of(c.frame_name), stack::header::interpreted_function,
                   function::context_of(c.fn));
    else
        open_frame(word::symbol_of(c.frame_name), word::context_of(c.frame_name), stack::header::interpreted_native, 0);
    if (c.infix) ++state.stack_top;
}

}  // namespace

// Checks an infix call's left operand against the first argument.
Status check_left(const Call& c, const Cell* cache) {
    if (arg_cache::mandatory(cache) < 1) return Status::ok;
    const Cell* left = state.stack_arguments;
    if (!accepts(cache + 1, left->type_id())) return raise_expect_arg(c, cache + 1, left);
    return Status::ok;
}

namespace {

Status invoke_native(Call& c) {
    const Cell* cache = cached_arguments(c.fn);
    const std::int32_t refinements = arg_cache::refinements(cache);
    // positions[0] is a native's check flag; positions[k] refinement k's.
    // An action receives them from positions[1].
    std::int32_t positions[1 + natives::max_refinements];
    if (refinements > natives::max_refinements) return raise(ErrorId::internal_not_done);
    clear_positions(positions, refinements);
    open_call_frame(c, false);
    if (c.infix) KIV_PROPAGATE(check_left(c, cache));
    KIV_PROPAGATE(fetch_arguments(c, cache, c.infix ? 1 : 0, positions));
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::call, c.code, nullptr, c.fn_word, c.fn));
    if (c.infix && !tracing()) {
        // An operator whose right operand needed a call: the arithmetic of
        // integers and floats still needs no entry.
        const fast::Kind kind = fast::kind_of(c.fn->type(), native::slot_of(c.fn));
        if (kind != fast::Kind::none && fast_math(kind, state.stack_arguments, state.stack_arguments + 1)) {
            close_frame();
            return Status::ok;
        }
    }
    KIV_PROPAGATE(run_entry(c.fn, positions, refinements));
    close_frame();
    return Status::ok;
}

Status invoke_routine(Call& c) {
    const Cell* cache = argument_cache(c.fn);
    open_call_frame(c, false);
    if (c.infix) KIV_PROPAGATE(check_left(c, cache));
    KIV_PROPAGATE(fetch_arguments(c, cache, c.infix ? 1 : 0, nullptr));
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::call, c.code, nullptr, c.fn_word, c.fn));
    Cell* base = state.stack_arguments;
    KIV_PROPAGATE(routine::call(c.fn, base, base));
    close_frame();
    return Status::ok;
}

Status invoke_function(Call& c) {
    const Cell* cache = argument_cache(c.fn);
    open_call_frame(c, true);
    if (c.infix) KIV_PROPAGATE(check_left(c, cache));
    KIV_PROPAGATE(fetch_arguments(c, cache, c.infix ? 1 : 0, nullptr));
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::call, c.code, nullptr, c.fn_word, c.fn));
    KIV_PROPAGATE(run_body(c.fn, c.fn_word));
    close_frame();
    return Status::ok;
}

[[gnu::noinline]] Status invoke_traced(Call& c) {
    KIV_PROPAGATE(trace_event(Event::open, c.code, nullptr, c.fn_word, c.fn));
    switch (c.fn->type()) {
        case Type::native: case Type::action: KIV_PROPAGATE(invoke_native(c)); break;
        case Type::function: KIV_PROPAGATE(invoke_function(c)); break;
        case Type::routine: KIV_PROPAGATE(invoke_routine(c)); break;
        default: return raise(ErrorId::internal_not_done);
    }
    return trace_event(Event::return_, c.code, nullptr, c.fn_word, state.stack_top - 1);
}

}  // namespace

Status invoke(Call& c) {
    if (tracing()) [[unlikely]]
        return invoke_traced(c);
    switch (c.fn->type()) {
        case Type::native: case Type::action: return invoke_native(c);
        case Type::function: return invoke_function(c);
        case Type::routine: return invoke_routine(c);
        default: return raise(ErrorId::internal_not_done);
    }
}

namespace {

// Runs a function!'s body as run_body does, for a function that changes
// no trace flag while not tracing. PERF: skips the tracing set-up.
Status run_plain_body(const Cell* fn, const Cell* name) {
    if (fn->header & (function::flag::trace | function::flag::no_trace)) [[unlikely]]
        return run_body(fn, name);
    Cell* base = state.stack_arguments;
    context::set_values(memory::buffer_of(function::context_of(fn))->cells(), cage::offset_of(base));
    state.frames_top[-1].header |= stack::flag::body;
    // eval_block copies the body cell before anything can move it.
    const Cell* body = memory::buffer_of(function::more_of(fn))->cells() + function::more::body;
    if (!body->is(Type::block)) [[unlikely]] {
        none::make_at(base);
    } else if (run_block(body, true) == Status::thrown) [[unlikely]] {
        KIV_PROPAGATE(stack::take_body_exit());
    }
    state.frames_top[-1].header &= ~stack::flag::body;
    state.stack_top = state.stack_arguments + 1;
    return Status::ok;
}

}  // namespace

// A function body that is not a block of user code from its head: a block
// of the library's (as C++ for the few that have it, see
// library-bodies.h), or anything else (the result is none).
[[gnu::noinline]] Status run_other_body(const Cell* fn, const Cell* body, Cell* base) {
    if (!body->is(Type::block)) {
        none::make_at(base);
        return Status::ok;
    }
    Status s;
    if (run_library_body(fn, body, base, s)) return s;
    return run_block(body, true);
}

// call_native_general out of line.
[[gnu::noinline]] Status call_native_other(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                          const Cell* code) {
    return call_native_general(native, word, pos, end, code, flag::no_infix);
}

// `reduce` with a spec that takes a block, called by a word with no
// refinements while not tracing, on a block written in the code with no
// operator after it: the block goes into the frame as its fetch would
// leave it, and the entry runs without the fetch, the check flag's wrapper
// and the dispatch on the slot. Anything else takes the general call.
// PERF: binary-trees reduces a block of two cells at each node.
[[gnu::noinline]] Status call_reduce(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    const Cell f = *native;
    const Cell* cache = reduce_entry.cache;
    if (function::more_of(&f) != reduce_entry.more) [[unlikely]] {
        cache = standard_reduce(&f);
        if (!cache) return call_native_other(native, word, pos, end, code);
    }
    Cell* const after = pos + 1;
    const bool plain = after <= end && pos->is(Type::block) && no_operator_at(after, end);
    if (!plain) [[unlikely]]
        return call_native_other(native, word, pos, end, code);
    open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    stack::push_copy(pos);
    pos = after;
    if (in_place && !tracing()) [[likely]] {
        // PERF: a short block's leading plain expressions (see
        // simple_value) are computed straight into the cells where the
        // entry gathers its values, the rest evaluated by resume_reduce as
        // the entry would (about a sixth of reduce [time sequence kind job]).
        const Cell code = *state.stack_arguments;
        memory::SeriesBuffer* b = block::buffer(&code);
        Cell* p = b->cells() + (series::head(&code) < 0 ? 0 : series::head(&code));
        Cell* const e = b->cells_tail();
        if (e - p <= natives::reduce_on_stack_cells) {
            Cell* const base = state.stack_arguments;
            unset::make_at(stack::push_cell());
            Cell* v = state.stack_top;
            bool infix = false;
            while (p < e && v + 1 < state.stack_end) {
                Cell* at = p;
                const Simple got = simple_value(at, e, 0, v);
                if (got == Simple::no) break;
                p = at;
                ++v;
                if (got == Simple::partly) {
                    infix = true;
                    break;
                }
                (v - 1)->clear_new_line();
            }
            KIV_PROPAGATE(run_protected([&]() { return resume_reduce(&code, p, e, base, v, infix); }));
            close_native_frame();
            return Status::ok;
        }
    }
    std::int32_t positions[1 + natives::max_refinements];
    const auto refinements = arg_cache::refinements(cache);
    clear_positions(positions, refinements);
    KIV_PROPAGATE(run_entry_of(&natives::entries::reduce, positions, refinements + 1));
    close_native_frame();
    return Status::ok;
}

Status resume_reduce(const Cell* code, Cell* pos, Cell* end, Cell* base, Cell* top, bool infix) {
    try {
        state.stack_top = top;
        if (infix) {
            KIV_PROPAGATE(infix_loop(pos, end, code));
            (state.stack_top - 1)->clear_new_line();
        }
        KIV_PROPAGATE(natives::reduce_gathered(code, pos, end, base + 2, base + 1));
    } catch (const std::bad_alloc&) {
        return raise(ErrorId::internal_no_memory);
    }
    base[0] = base[1];
    return Status::ok;
}

// native_path_call, as a call.
Status call_native_path(const Cell* native, const Cell* word, const Cell* path, Cell* refs,
                        Cell* refs_end, Cell*& pos, Cell* end, const Cell* code) {
    return native_path_call(native, word, path, refs, refs_end, pos, end, code);
}

Status call_plain(Cell* fn, const Cell* word, const Cell* frame_name, Cell*& pos, Cell* end, const Cell* code) {
    const Cell* cache = argument_cache(fn);
    if (fn->is(Type::function)) {
        open_frame(word::symbol_of(frame_name), word::context_of(frame_name), stack::header::interpreted_function,
                   function::context_of(fn));
        KIV_PROPAGATE(fetch_plain_arguments(fn, word, cache, pos, end, code));
        if (arg_cache::has_defaults(cache)) push_frame_defaults(cache);
        KIV_PROPAGATE(run_plain_body(fn, word));
        close_frame();
        return Status::ok;
    }
    Call c{fn, word, frame_name, pos, end, code, nullptr, nullptr, nullptr, false};
    return invoke(c);
}

namespace {

// A function! called through a path with refinements (`f/only x`,
// `obj/method/deep x`) while not tracing, as invoke takes it: the same
// frame, fetch, defaults and refinements in the same order, without the
// Call record and the general fetch; its body runs as call_plain's does
// (no machine code: a frame with refinements set is not one that the
// function's code was made for). An argument that switches tracing on
// sends the call event and runs the body as invoke would. PERF: about a
// fifth of such a call's instructions.
Status call_refined(Cell* fn, const Cell* word, const Cell* frame_name, const Cell* path, Cell* refs,
                    Cell* refs_end, Cell*& pos, Cell* end, const Cell* code) {
    const Cell* cache = argument_cache(fn);
    open_frame(word::symbol_of(frame_name), word::context_of(frame_name), stack::header::interpreted_function,
               function::context_of(fn));
    KIV_PROPAGATE(fetch_mandatory<true>(fn, word, path, refs, refs_end, cache, pos, end, code));
    if (arg_cache::has_defaults(cache)) push_frame_defaults(cache);
    KIV_PROPAGATE(apply_refinements(fn, word, path, cache, refs, refs_end, nullptr, pos, end, code));
    if (tracing()) [[unlikely]] {
        KIV_PROPAGATE(trace_event(Event::call, code, nullptr, word, fn));
        KIV_PROPAGATE(run_body(fn, word));
    } else {
        KIV_PROPAGATE(run_plain_body(fn, word));
    }
    close_frame();
    return Status::ok;
}

}  // namespace

// A function whose cache says it picks (`first` is `pick s 1`), called
// with a block that its argument's plain expression gives: the value
// picked, pushed, `pos` past the argument, as the call would leave it.
// False, having run nothing and moved nothing, when the argument is not so,
// or the body or `pick` changed since the cache was built: the call takes
// its way then. PERF: nothing can fail nor run in such a call, so it needs
// no frame, no fetch and no body run (about four fifths of `first b`).
[[gnu::noinline]] bool picked_argument(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end) {
    Cell* const next = state.stack_top;
    Cell* after = pos;
    // A call stack without room for the frames the body's run would open
    // (the function's and pick's), or a C++ stack nearly used up, takes the
    // call, which raises its stack-overflow where the body run would.
    if (next + 1 >= state.stack_end || state.frames_end - state.frames_top < 2 || cpp_stack_short() ||
        !plain_argument(after, end, next) ||
        !next->is(Type::block) || !accepts(cache + 1, static_cast<std::uint32_t>(Type::block)))
        return false;
    const Cell* body = cache - 1;
    if (!picks_argument(fn, body)) return false;
    const Cell* c = block::buffer(body)->cells() + series::head(body);
    const Cell* pick = word_slot_fast(c);
    if (!pick || !pick->is(Type::action) || native::slot_of(pick) != static_cast<std::uint32_t>(Action::pick))
        return false;
    if (function::more_of(pick) != pick_entry.more && !standard_pick(pick)) return false;
    const Cell* v = block::pick_cell(next, integer::get(c + 2));
    *next = v ? *v : none::value;
    state.stack_top = next + 1;
    pos = after;
    return true;
}

namespace {

// An evaluated argument (its cache entry `entry + 1`) that is a call, at
// `pos`, of a function whose cache says it picks, with a plain value: when
// picked_argument computes it (pushed, `pos` moving past it) and `entry`
// takes it, true, with room for the frame of the call taking the argument
// as well (three: that call's, the picking function's and pick's); false,
// having run nothing and moved nothing, otherwise. `known`:
// the word's value when the caller has looked it up, else null.
[[gnu::noinline]] bool picked_call(const Cell* cache, Cell*& pos, Cell* end, const Cell* known) {
    if (pos >= end || !pos->is(Type::word) || !arg_cache::is_evaluated(cache + 1) ||
        state.frames_end - state.frames_top < 3)
        return false;
    const Cell* v = known ? known : word_slot_fast(pos);
    if (!v || !v->is(Type::function) || (v->header & (function::flag::trace | function::flag::no_trace))) return false;
    const Cell f = *v;
    const Cell* fn_cache = cached_arguments(&f);
    Cell* after = pos + 1;
    if (!(fn_cache->header & cache_flag::picks) || !picked_argument(&f, fn_cache, after, end)) return false;
    Cell* got = state.stack_top - 1;
    if (!accepts(cache + 1, got->type_id())) {
        state.stack_top = got;
        return false;
    }
    pos = after;
    return true;
}

}  // namespace

PlainBodyMiss plain_body_misses[plain_body_miss_slots];
std::uint32_t plain_body_skipping = 0;

void forget_plain_body_misses() {
    for (PlainBodyMiss& m : plain_body_misses) m = PlainBodyMiss{};
    plain_body_skipping = in_place ? 0 : 1;
}

[[gnu::cold, gnu::noinline]] void plain_body_missed(const Cell* fn) {
    PlainBodyMiss& m = plain_body_misses[(function::more_of(fn) >> 2) % plain_body_miss_slots];
    if (m.more != function::more_of(fn)) m = PlainBodyMiss{function::more_of(fn), 0};
    if (++m.misses == max_plain_body_misses) ++plain_body_skipping;
}

// A function whose cache says its body may be plain, called with plain
// arguments it takes, whose body is one plain expression (of its
// arguments, other words holding plain values, numbers, parens and fast
// operators): the body's value, pushed, `pos` past the arguments, as the
// call would leave it. The arguments are computed in their cells, the
// context's values pointed at them while the body is computed, then put
// back. False, having changed nothing, for any other call (an argument or
// a body that is not plain, another datatype, no room on the stacks for the
// frame the call would open, KIV_IN_PLACE=0, a function refused too often
// in a row). PERF: nothing can fail nor run in such a call, so it needs no
// frame, no fetch and no block run (about two thirds of spectral-norm's
// A(i, j) call).
[[gnu::noinline]] bool plain_body_call(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end) {
    const auto n = arg_cache::mandatory(cache);
    Cell* const next = state.stack_top;
    if (next + n + 1 >= state.stack_end || no_frame_room()) return false;
    Cell* after = pos;
    if (plain_arguments(after, end, next, n) != n) return false;
    for (std::int32_t i = 0; i < n; ++i)
        if (!accepts(cache + 1 + i, next[i].type_id())) return false;
    const Cell* body = cache - 1;
    memory::SeriesBuffer* b = block::buffer(body);
    Cell* p = b->cells() + series::head(body);
    Cell* const body_end = b->cells_tail();
    Cell* header = memory::buffer_of(function::context_of(fn))->cells();
    const std::uint32_t saved = context::values_of(header);
    context::set_values(header, cage::offset_of(next));
    Cell result;
    bool pick_unknown = false;
    const bool whole = plain_body_value(p, body_end, &result, pick_unknown);
    context::set_values(header, saved);
    if (!whole) {
        // A body that calls `pick` is computed in place once its spec is
        // known to be the library's (see plain_body_value): the first such
        // call learns it, the context's values put back (GC: may build the
        // cache).
        if (pick_unknown) [[unlikely]]
            if (const Cell* pick = pick_action_at(p)) standard_pick(pick);
        return false;
    }
    *next = result;
    state.stack_top = next + 1;
    pos = after;
    return true;
}


// A routine called by a word with no refinements while not tracing. PERF:
// without the general call's record and lookups. As the general call, it
// keeps the routine's copy on the stack below its frame (the stack
// routines read the stack), its result taking that cell; a routine whose
// spec has refinements or locals takes the general call.
[[gnu::noinline]] Status call_routine_plain(const Cell* routine, const Cell* word, Cell*& pos, Cell* end,
                                            const Cell* code) {
    const Cell f = *routine;
    const Cell* cache = cached_arguments(&f);
    const bool leaf = cache->header & cache_flag::leaf_routine;
    if (leaf && arg_cache::mandatory(cache) == 1) {
        // PERF: a leaf routine (a type predicate) of one argument whose
        // plain expression gives a value it takes can neither fail nor run
        // anything, nor see the stack: no frame, the argument computed in
        // its cell and the routine called there (about two thirds of
        // `none? x`). A plain path or paren is such an expression too
        // (`none? s/job`: about half of its call).
        Cell* const next = state.stack_top;
        Cell* after = pos;
        // The value of the word the argument starts with, when it does not
        // start simple.
        const Cell* head = nullptr;
        Simple got = Simple::no;
        if (pos < end && next + 1 < state.stack_end && !no_frame_room() &&
            arg_cache::is_evaluated(cache + 1))
            got = simple_value<true>(after, end, flag::sub, next, &head);
        if (got == Simple::whole && accepts(cache + 1, next->type_id())) [[likely]] {
            routine::call_leaf_one(&f, next);
            state.stack_top = next + 1;
            pos = after;
            return Status::ok;
        }
        // The same for an argument that is a picking function's call on a
        // plain value (none? first tree), with room for both frames.
        if (picked_call(cache, pos, end, got == Simple::no ? head : nullptr)) {
            routine::call_leaf_one(&f, next);
            return Status::ok;
        }
    }
    if (leaf && arg_cache::refinements(cache) == 0 && !arg_cache::has_defaults(cache)) {
        // A leaf reads no stack: its frame, for the arguments' errors,
        // needs no copy of it below.
        open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
        KIV_PROPAGATE(fetch_plain_arguments(&f, word, cache, pos, end, code));
        if (tracing()) [[unlikely]]
            KIV_PROPAGATE(trace_event(Event::call, code, nullptr, word, &f));
        Cell* base = state.stack_arguments;
        KIV_PROPAGATE(routine::call(&f, base, base));
        close_native_frame();
        return Status::ok;
    }
    Cell* slot = stack::push_copy(&f);
    if (arg_cache::refinements(cache) != 0 || arg_cache::has_defaults(cache)) [[unlikely]] {
        KIV_PROPAGATE(call_plain(slot, word, word, pos, end, code));
    } else {
        open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
        KIV_PROPAGATE(fetch_plain_arguments(slot, word, cache, pos, end, code));
        if (tracing()) [[unlikely]]
            KIV_PROPAGATE(trace_event(Event::call, code, nullptr, word, slot));
        Cell* base = state.stack_arguments;
        KIV_PROPAGATE(routine::call(slot, base, base));
        close_native_frame();
    }
    *slot = *(state.stack_top - 1);
    state.stack_top = slot + 1;
    return Status::ok;
}

Status call_method(const Cell* method, const Cell* name, Cell*& pos, Cell* end, const Cell* code) {
    if (method->header & (function::flag::trace | function::flag::no_trace)) [[unlikely]] {
        Cell anon;
        words::word(words::W::anon, &anon);
        return call_value(method, name, &anon, pos, end, code, nullptr, nullptr, nullptr);
    }
    // The function stays below its frame while the call runs, as the
    // general path call keeps it; the result takes its cell.
    Cell* slot = stack::push_copy(method);
    KIV_PROPAGATE(call_function_plain(slot, name, anon_symbol, state.global_context, pos, end, code));
    *slot = *(state.stack_top - 1);
    state.stack_top = slot + 1;
    return Status::ok;
}

Status run_function_body(const Cell* function, Cell* base) {
    const Cell f = *function;
    const Cell* cache = cached_arguments(&f);
    return run_body(&f, cache, cache - 1, base);
}

// PERF: only calls made here (an argument, a statement of a block) try
// the frameless arithmetic; the set-word and expression paths, which inline
// call_word too, keep a leaner general call.
Status eval_call_word(const Cell* fn, Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    return call_word<true>(fn, pos, end, code, flags);
}

Status call_value(const Cell* fn, const Cell* word, const Cell* frame_name, Cell*& pos, Cell* end,
                  const Cell* code, const Cell* path, Cell* refs, Cell* refs_end) {
    // A function reached through a path (`obj/method`) is called as by its
    // word, its frame named <anon>.
    const bool plain = !tracing() && refs == refs_end;
    const bool native = fn->is(Type::native) || fn->is(Type::action);
    if (plain && native && word == frame_name) [[likely]]
        return call_native_plain(fn, word, pos, end, code, flag::no_infix);
    if (native && !tracing()) {
        // As call_native_plain: the frame at the top, the native copied.
        const Cell f = *fn;
        Call c{&f, word, frame_name, pos, end, code, path, refs, refs_end, false};
        return invoke_native(c);
    }
    // The function stays below its frame while the call runs; the result
    // takes its cell.
    Cell* slot = stack::push_copy(fn);
    if (plain) [[likely]] {
        KIV_PROPAGATE(call_plain(slot, word, frame_name, pos, end, code));
    } else if (in_place && !tracing() && slot->is(Type::function)) {
        // KIV_IN_PLACE=0 takes invoke, for the tests that compare the two.
        KIV_PROPAGATE(call_refined(slot, word, frame_name, path, refs, refs_end, pos, end, code));
    } else {
        Call c{slot, word, frame_name, pos, end, code, path, refs, refs_end, false};
        KIV_PROPAGATE(invoke(c));
    }
    *slot = *(state.stack_top - 1);
    state.stack_top = slot + 1;
    return Status::ok;
}

Status run_body(const Cell* fn, const Cell* name) {
    const NodeId ctx = function::context_of(fn);
    Cell* base = state.stack_arguments;
    context::set_values(memory::buffer_of(ctx)->cells(), cage::offset_of(base));
    state.frames_top[-1].header |= stack::flag::body;
    // A body with a trace attribute switches the events for itself and puts
    // the switch back when it ends; any other body leaves the switch as its
    // code set it (`trace false` inside a traced run stays switched off).
    const bool was_tracing = state.tracing;
    const bool own_switch = fn->header & (function::flag::trace | function::flag::no_trace);
    if (fn->header & function::flag::no_trace) state.tracing = false;
    else if (fn->header & function::flag::trace) state.tracing = state.trace_run;
    if (tracing()) [[unlikely]] {
        if (trace_event(Event::prolog, nullptr, nullptr, name, fn) == Status::thrown) {
            if (own_switch) state.tracing = was_tracing;
            return Status::thrown;
        }
    }
    const Cell body = memory::buffer_of(function::more_of(fn))->cells()[function::more::body];
    Status s = Status::ok;
    if (body.is(Type::block)) s = eval_block(&body, true);
    else none::make_at(base);
    if (s == Status::thrown && stack::take_body_exit() == Status::thrown) {
        if (own_switch) state.tracing = was_tracing;
        return Status::thrown;
    }
    if (tracing()) [[unlikely]] {
        const Cell result = *state.stack_arguments;
        if (trace_event(Event::epilog, nullptr, nullptr, name, fn) == Status::thrown) {
            if (own_switch) state.tracing = was_tracing;
            return Status::thrown;
        }
        *state.stack_arguments = result;
    }
    if (own_switch) state.tracing = was_tracing;
    state.frames_top[-1].header &= ~stack::flag::body;
    state.stack_top = state.stack_arguments + 1;
    return Status::ok;
}

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

using namespace internal;

Status call_with_arguments(const Cell* function, const Cell* name, const Cell* args,
                           std::int32_t count, Cell* result) {
    Cell anon;
    if (!name) name = words::word(words::W::anon, &anon);
    Cell* slot = stack::push_copy(function);
    const Cell* fn = slot;
    if (!fn->is(Type::native) && !fn->is(Type::action) && !fn->is(Type::function) &&
        !fn->is(Type::routine)) {
        Cell bad = *fn;
        return raise(ErrorId::script_invalid_arg, &bad);
    }
    const Cell* cache = argument_cache(fn);
    const bool is_function = fn->is(Type::function);
    if (is_function) stack::push_interpreted_function_frame(name, function::context_of(fn));
    else stack::push_interpreted_native_frame(name);
    const std::int32_t wanted = is_function ? arg_cache::frame_cells(cache)
                                            : arg_cache::mandatory(cache);
    for (std::int32_t i = 0; i < count && i < wanted; ++i) stack::push_copy(args + i);
    if (count < arg_cache::mandatory(cache)) {
        for (std::int32_t i = count; i < arg_cache::mandatory(cache); ++i)
            none::make_at(stack::push_cell());
    }
    if (is_function && count <= arg_cache::mandatory(cache)) push_defaults(cache);
    else if (is_function) {
        for (std::int32_t i = count; i < wanted; ++i) none::make_at(stack::push_cell());
    }
    switch (fn->type()) {
        case Type::function:
            KIV_PROPAGATE(run_body(fn, name));
            stack::close_function();
            break;
        case Type::routine:
            KIV_PROPAGATE(routine::call(fn, state.stack_arguments, state.stack_arguments));
            stack::close();
            break;
        default: {
            std::int32_t positions[1 + natives::max_refinements];
            const std::int32_t refinements = arg_cache::refinements(cache);
            if (refinements > natives::max_refinements) return raise(ErrorId::internal_not_done);
            clear_positions(positions, refinements);
            KIV_PROPAGATE(run_entry(fn, positions, refinements));
            stack::close();
            break;
        }
    }
    *result = *(state.stack_top - 1);
    state.stack_top = slot;
    return Status::ok;
}

}  // namespace kiv::interpreter
