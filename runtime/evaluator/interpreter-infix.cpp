// Infix operators: the operators that follow a value applied left to right,
// each on its left value and its right operand; plain numbers, parens of
// them and arithmetic calls on the right are computed in place, anything
// else opens the operator's frame.
#include "runtime/evaluator/interpreter-calls.h"

#include "runtime/datatypes/integer.h"
#include "runtime/evaluator/interpreter-expressions.h"

namespace kiv::interpreter::internal {

Cell op_function(const Cell* op) {
    Cell fn = *op;
    fn.header = (fn.header & ~0x00FF00FFu) | static_cast<std::uint32_t>(op::source_type(op));
    return fn;
}

namespace {

// The operator `op` applied to `left` and the paren `right` when
// simple_paren computes that; false otherwise, `left` unchanged.
[[gnu::noinline]] bool paren_operand(const Cell* op, Cell* left, const Cell* right) {
    Cell value;
    return simple_paren(right, &value) && fast_math(op, left, &value);
}

// An operator of fast kind `kind` whose right operand, at `pos`, is a call
// of an arithmetic native or action (`0 = remainder i 10`), or of pick,
// even? or odd? (`s * pick v j`): when the call's arguments are plain
// expressions and both computations take their in-place ways, the
// operator's result is in `left`, `pos` past the call's arguments, with no
// frame for either: nothing could fail or run. False, having changed
// nothing, otherwise. PERF: about a fifth of a round of the alloc bench's
// if 0 = remainder i 10.
[[gnu::noinline]] bool infix_call_in_place(fast::Kind kind, Cell* left, const Cell* callee, Cell*& pos, Cell* end) {
    const Cell* cache = cached_arguments(callee);
    const auto callee_kind = static_cast<fast::Kind>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    Cell* const next = left + 1;
    Cell* after = pos + 1;
    const auto n = arg_cache::mandatory(cache);
    // A call stack with no room for the operator's frame takes the general
    // way, which raises its stack-overflow there.
    if (state.frames_top >= state.frames_end || next + 3 >= state.stack_end || n < 1 || n > 2 ||
        plain_arguments(after, end, next, n) != n)
        return false;
    if (callee_kind != fast::Kind::none) {
        // Two numbers, as the arithmetic's entries take them.
        if (!fast_math(callee_kind, next, next + 1)) return false;
    } else {
        // pick, even? or odd? (see in_place_callee), on values their spec
        // takes.
        if (n == 2 && !accepts(cache + 2, next[1].type_id())) return false;
        if (!accepts(cache + 1, next->type_id()) ||
            !action_in_place(static_cast<Action>(native::slot_of(callee)), cache, next))
            return false;
    }
    if (!fast_math(kind, left, next)) return false;
    pos = after;
    return true;
}

// Whether a callable may be an operator's right operand that
// infix_call_in_place computes: an arithmetic native or action, or the
// actions pick, even? and odd?, which change nothing.
KIV_HOT bool in_place_callee(const Cell* callee) {
    if (fast::kind_of(callee->type(), native::slot_of(callee)) != fast::Kind::none) return true;
    if (!callee->is(Type::action)) return false;
    const auto action = static_cast<Action>(native::slot_of(callee));
    return action == Action::pick || action == Action::even_q || action == Action::odd_q;
}

// The argument cache of the function an op wraps, through the table.
KIV_HOT const Cell* cached_op_arguments(const Cell* op) {
    if (const Cell* cache = table_cache(op)) [[likely]]
        return cache;
    const Cell fn = op_function(op);
    return fill_call_entry(&fn, call_set(function::more_of(op)));
}

// A comparison of fast kind `kind` (its op's argument cache `cache`) of
// `left` and `right`, two char! values or two word! values, whose spec
// takes them: its logic! result in place of `left`, as the native
// computes it (chars order by their codes, each comparison by the same;
// words are equal when their canonical symbols are, strictly equal when
// their symbols are, and order by their spellings, which this leaves to
// the native). False, having changed nothing, for anything else. Nothing
// can fail nor run here. PERF: a tokenizer's `c = #"("` or a command's
// `verb = 'go` costs no entry, no protected call and no argument checks
// (about a third of such a comparison); off while KIV_IN_PLACE=0, for the
// tests that compare the two.
KIV_HOT bool scalars_in_place(fast::Kind kind, const Cell* cache, Cell* left, const Cell* right) {
    if (kind == fast::Kind::none || !in_place) return false;
    const fast::Rule rule = fast::rule_of(kind);
    constexpr auto char_id = static_cast<std::uint32_t>(Type::char_);
    constexpr auto word_id = static_cast<std::uint32_t>(Type::word);
    if (left->is(Type::char_) && right->is(Type::char_)) {
        if ((rule != fast::Rule::equality && rule != fast::Rule::order) || !accepts(cache + 1, char_id) ||
            !accepts(cache + 2, char_id))
            return false;
        const auto a = static_cast<std::int32_t>(left->data2);
        const auto b = static_cast<std::int32_t>(right->data2);
        logic::make_at(left, integer::holds(fast::compare_op(kind), a, b));
        return true;
    }
    if (!left->is(Type::word) || !right->is(Type::word) || rule != fast::Rule::equality ||
        !accepts(cache + 1, word_id) || !accepts(cache + 2, word_id))
        return false;
    const bool same = left->data2 == right->data2;
    const CompareOp op = fast::compare_op(kind);
    bool yes;
    if (op == CompareOp::strict_equal) yes = same;
    else yes = (same || symbol::resolve(left->data2) == symbol::resolve(right->data2)) == (op == CompareOp::equal);
    logic::make_at(left, yes);
    return true;
}

// The op `op` applied to the value on top of the stack and `right`, a
// char or word that the right operand at `pos` gives as it stands (written
// in the code or a word's value), or a lit-word written there (which gives
// a word of its symbol), with room for the frame the general way opens
// (which raises stack-overflow there): true when scalars_in_place computes
// it, `pos` past the operand; false, having changed nothing, otherwise.
[[gnu::noinline]] bool scalars_operand(const Cell* op, const Cell* right, Cell*& pos) {
    if (state.frames_top >= state.frames_end) return false;
    Cell word;
    if (right->is(Type::lit_word)) {
        word = *right;
        word.set_type(Type::word);
        right = &word;
    }
    const Cell* cache = cached_op_arguments(op);
    const auto kind = static_cast<fast::Kind>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    if (!scalars_in_place(kind, cache, state.stack_top - 1, right)) return false;
    ++pos;
    return true;
}

// An op of fast kind `kind` applied to the operands at `left` (its frame
// open on them, `pos` past the right one): the arithmetic, else the
// argument checks and the entry; the frame closes. `kept_op` is a copy of
// the op's value taken before the right operand ran.
[[gnu::always_inline]] inline Status apply_infix(fast::Kind kind, const Cell* cache, Cell* left, const Cell* kept_op,
                                                 const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    if (fast_math(kind, left, left + 1)) {
        close_native_frame();
        return Status::ok;
    }
    const Cell fn = op_function(kept_op);
    Call c{&fn, word, word, pos, end, code, nullptr, nullptr, nullptr, true};
    KIV_PROPAGATE(check_left(c, cache));
    if (!accepts(cache + 2, left[1].type_id())) return raise_expect_arg(c, cache + 2, left + 1);
    std::int32_t positions[1] = {0};
    KIV_PROPAGATE(run_entry(&fn, positions, 0));
    close_native_frame();
    return Status::ok;
}

// Opens the frame of the op `op` named by `word`, which starts at its left
// operand (the value on top), for its right operand to be evaluated in it:
// answers a copy of the op, kept there (the op's cell lies in the values
// of its context, which the right operand's code may grow and so move).
[[gnu::always_inline]] inline Cell open_infix_frame(const Cell* op, const Cell* word) {
    --state.stack_top;
    open_frame<false>(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    ++state.stack_top;
    return *op;
}

// The value an operand at `pos` evaluates to as it stands, when it does:
// a literal, or a word holding a plain value; else null. PERF: a right
// operand that is no number (`x = none`, `s = "abc"`) goes into the op's
// frame without the evaluation's dispatch (about a tenth of such an
// operator's instructions). KIV_IN_PLACE=0 evaluates it, for the tests
// that compare the two.
[[gnu::always_inline]] inline const Cell* plain_operand(const Cell* pos) {
    if (!pos->is(Type::word)) return literals.plain[pos->type_id()] ? pos : nullptr;
    const Cell* v = word_slot_fast(pos);
    return v && word_values.plain[v->type_id()] ? v : nullptr;
}

// The op `op` called the general way, its left operand on top.
[[gnu::always_inline]] inline Status invoke_infix(const Cell* op, const Cell* word, Cell*& pos, Cell* end,
                                                  const Cell* code) {
    const Cell fn = op_function(op);
    Call c{&fn, word, word, pos, end, code, nullptr, nullptr, nullptr, true};
    return invoke(c);
}

// Where the walk of an operator's path operand stopped (see path_infix).
// PERF: kept here, out of call_infix's frame, whose other operands would pay
// for the record in spills; path_infix copies it before anything runs.
PathStop infix_path_stop;

// The op `op` (as call_infix's) applied to the value on top and the path
// at `pos`, while not tracing, when call_infix's walk of it (`read`, or
// infix_path_stop) gave no number: a char or a word goes to the op's
// comparison of them, any other value read in place is pushed in the op's frame,
// and a walk that stopped goes on from there in that frame (the walk ran
// nothing, so it stands for the one the evaluation would make there, when
// the frame leaves room for it). PERF: the path is walked once instead of
// twice (about a tenth of `1 + grid/(wrap r)/2`). KIV_IN_PLACE=0 takes
// call_infix's way, for the tests that compare the two.
[[gnu::noinline]] Status path_infix(const Cell* op, const Cell* word, const Cell* read, Cell*& pos, Cell* end,
                                    const Cell* code) {
    PathStop stop = infix_path_stop;
    // Building the op's cache (at its first call) may run a collection,
    // which moves the values the walk points at: then it walks again.
    const std::uint32_t cycles = collector::cycle_count();
    const Cell* cache = cached_op_arguments(op);
    if (collector::cycle_count() != cycles) [[unlikely]]
        read = walk_in_place(pos, &stop);
    if (read && (read->is(Type::char_) || read->is(Type::word)) && scalars_operand(op, read, pos))
        return Status::ok;
    const auto kind = static_cast<fast::Kind>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    if (kind == fast::Kind::none || !(cache->header & cache_flag::infix_ready))
        return invoke_infix(op, word, pos, end, code);
    const Cell kept_op = open_infix_frame(op, word);
    Cell* left = state.stack_arguments;
    if (!plain_path_room()) {
        KIV_PROPAGATE(eval_expression(pos, end, code, flag::sub | flag::no_infix));
    } else {
        Cell* const path = pos++;
        if (read) stack::push_copy(read);
        else KIV_PROPAGATE(read_stopped_value(path, stop, pos, end, code));
    }
    return apply_infix(kind, cache, left, &kept_op, word, pos, end, code);
}

// `op` is a copy the caller keeps (its node ids stay seen by the collector
// while the right operand is evaluated). PERF: the op's function value is
// made only where a message or the entry needs it; inlined into
// infix_loop_from, its one caller.
[[gnu::always_inline]] inline Status call_infix(const Cell* op, const Cell* word, Cell*& pos, Cell* end,
                                               const Cell* code) {
    if (!tracing() && pos < end) [[likely]] {
        // The right operand: a number, or a word holding a number or
        // (looked up once) a function to call.
        const Cell* right = nullptr;
        const Cell* callee = nullptr;
        const Cell* scalar_right = nullptr;
        if (pos->is(Type::integer) || pos->is(Type::float_)) {
            right = pos;
        } else if (pos->is(Type::word)) {
            if (const Cell* v = word_slot_fast(pos)) {
                if (v->is(Type::integer) || v->is(Type::float_)) right = v;
                else if (is_callable_type(v->type())) callee = v;
                else if (v->is(Type::char_) || v->is(Type::word)) scalar_right = v;
            }
        } else if (pos->is(Type::path)) {
            if (!in_place) {
                right = path_number(pos);
            } else {
                const Cell* read = walk_in_place(pos, &infix_path_stop);
                if (!read || !(read->is(Type::integer) || read->is(Type::float_)))
                    return path_infix(op, word, read, pos, end, code);
                right = read;
            }
        } else if (pos->is(Type::char_)) {
            scalar_right = pos;
        }
        // PERF: a number on the right goes to the op's arithmetic in one
        // dispatch; one that needs evaluating finds the op's fast kind in
        // its cache header, without the dispatch on its slot.
        if (right && fast_math(op, state.stack_top - 1, right)) {
            ++pos;
            return Status::ok;
        }
        // Two chars or two words compared need no frame either. PERF: a
        // lit-word is tested here, out of the tests above, which one more
        // case turns into a jump table (about 7 instructions an operator).
        if ((scalar_right || pos->is(Type::lit_word)) && scalars_operand(op, scalar_right ? scalar_right : pos, pos))
            return Status::ok;
        // A paren of plain values and operators needs no frame either.
        if (pos->is(Type::paren) && paren_operand(op, state.stack_top - 1, pos)) {
            ++pos;
            return Status::ok;
        }
        const Cell* cache = cached_op_arguments(op);
        const auto kind = static_cast<fast::Kind>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
        if (kind != fast::Kind::none && (cache->header & cache_flag::infix_ready)) {
            if (callee && in_place_callee(callee) && infix_call_in_place(kind, state.stack_top - 1, callee, pos, end))
                return Status::ok;
            // The right operand is evaluated in the operator's frame; a
            // paren runs there as the block loop runs one, without the
            // expression's dispatch.
            const Cell kept_op = open_infix_frame(op, word);
            Cell* left = state.stack_arguments;
            if (callee) {
                KIV_PROPAGATE(eval_call_word(callee, pos, end, code, flag::sub | flag::no_infix));
            } else if (pos->is(Type::paren)) {
                KIV_PROPAGATE(run_paren(pos++));
            } else if (const Cell* v = in_place ? plain_operand(pos) : nullptr) {
                stack::push_copy(v);
                ++pos;
            } else {
                KIV_PROPAGATE(eval_expression(pos, end, code, flag::sub | flag::no_infix));
            }
            return apply_infix(kind, cache, left, &kept_op, word, pos, end, code);
        }
    }
    return invoke_infix(op, word, pos, end, code);
}

}  // namespace

bool scalars_tail(const Cell* op, Cell* left, const Cell* operand) {
    Cell word;
    const Cell* right = operand;
    if (operand->is(Type::word)) {
        right = word_slot_fast(operand);
        if (!right) return false;
    } else if (operand->is(Type::lit_word)) {
        word = *operand;
        word.set_type(Type::word);
        right = &word;
    }
    if (state.frames_top >= state.frames_end) return false;
    const Cell* cache = table_cache(op);
    if (!cache) return false;
    const auto kind = static_cast<fast::Kind>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    return scalars_in_place(kind, cache, left, right);
}

// The end of call_infix for an op whose frame is open with both operands
// in it, when machine code computed the right one: the arithmetic, else
// the argument checks and the entry; the frame closes. `pos` stands past
// the right operand.
Status finish_infix(const Cell* kept_op, const Cell* word, Cell* pos, Cell* end, const Cell* code) {
    const Cell* cache = cached_op_arguments(kept_op);
    const auto kind = static_cast<fast::Kind>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    return apply_infix(kind, cache, state.stack_arguments, kept_op, word, pos, end, code);
}

Status infix_loop_from(const Cell* v, Cell*& pos, Cell* end, const Cell* code) {
    for (;;) {
        Cell* word = pos++;
        // call_infix copies the op before its right operand runs (it must
        // keep doing so: the value cell may move with the global values); only
        // the fetch event, which can run code, needs it copied first.
        Cell op;
        if (tracing()) [[unlikely]] {
            op = *v;
            v = &op;
            KIV_PROPAGATE(trace_event(Event::fetch, code, word, nullptr, word));
        }
        KIV_PROPAGATE(call_infix(v, word, pos, end, code));
        if (pos >= end || !pos->is(Type::word)) return Status::ok;
        v = word_slot_fast(pos);
        if (!v || !v->is(Type::op)) return Status::ok;
    }
}

}  // namespace kiv::interpreter::internal
