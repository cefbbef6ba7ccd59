// Expressions: one expression evaluated from its first value (words,
// set-words, paths, parens, literals), with its trace events when tracing;
// set-words and set-paths assigning.
#include "runtime/evaluator/interpreter-expressions.h"

#include "runtime/evaluator/interpreter-calls.h"
#include "runtime/evaluator/interpreter.h"

namespace kiv::interpreter::internal {

namespace {

// `left`, when given, is the value's left operand, already computed from
// the code before `pos` (which stands at an operator).
// `stored`, when given, tells whether the value went straight into its
// slot with nothing run after the value was computed.
Status eval_set_word(Cell* word, Cell*& pos, Cell* end, const Cell* code, const Cell* left,
                     bool* stored = nullptr) {
    if (pos >= end) return raise_with_word(ErrorId::script_need_value, word);
    // The frame, named by the set-word, holds it and then the value.
    open_frame<false>(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    *stack::push_cell() = *word;
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::push, code, nullptr, nullptr, state.stack_top - 1));
    if (left) {
        stack::push_copy(left);
        KIV_PROPAGATE(infix_loop(pos, end, code));
    } else {
        // PERF: a value that starts with a word holding a function goes
        // straight to the call.
        const Cell* v = !tracing() && pos->is(Type::word) ? word_slot_fast(pos) : nullptr;
        if (v && is_callable_type(v->type())) KIV_PROPAGATE(eval_call_word(v, pos, end, code, flag::sub));
        else KIV_PROPAGATE(eval_expression(pos, end, code, flag::sub));
    }
    Cell* base = state.stack_arguments;
    // The word set is the frame's copy: the value's evaluation may have
    // put another value where the set-word stood in the code.
    Cell target = base[0];
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::set, code, nullptr, &target, base + 1));
    if (base[1].is(Type::unset)) return raise_with_word(ErrorId::script_need_value, &target);
    if (Cell* slot = store_slot(&target)) [[likely]] {
        *slot = base[1];
        if (stored) *stored = !tracing();
    } else {
        KIV_PROPAGATE(object::set_handing_on(&target, base + 1));
    }
    base[0] = base[1];
    close_native_frame();
    return Status::ok;
}

}  // namespace

Status set_word_end_other(Cell*& pos, Cell* end, const Cell* code) {
    Cell* base = state.stack_arguments;
    Cell target = base[0];
    if (tracing()) {
        KIV_PROPAGATE(trace_event(Event::set, code, nullptr, &target, base + 1));
        base = state.stack_arguments;
    }
    if (base[1].is(Type::unset)) [[unlikely]]
        fire_with_word(ErrorId::script_need_value, &target);
    if (Cell* slot = store_slot(&target))
        *slot = base[1];
    else
        KIV_PROPAGATE(object::set_handing_on(&target, base + 1));
    base[0] = base[1];
    close_native_frame();
    return infix_loop(pos, end, code);
}

Status resume_set_word(const Cell* code_cell, Cell* first, Cell* pos, Cell* end, Cell* base,
                       const Cell* saved_near, bool chain, bool infix) {
    const Cell code = *code_cell;
    state.stack_top = base + 2;
    Status s = infix ? infix_loop(pos, end, &code) : Status::ok;
    if (s == Status::ok) s = set_word_end(pos, end, &code);
    if (s == Status::thrown) return BlockExit{saved_near, base}.thrown();
    return resume_block(code_cell, first, pos, end, base, saved_near, chain, false);
}

namespace {

Status eval_set_word_from(Cell* word, Cell*& pos, Cell* end, const Cell* code, const Cell* left,
                          unsigned flags);

}  // namespace

Status eval_set_word_value(Cell*& pos, const Cell* v, Cell* end, const Cell* code) {
    Cell* word = pos++;
    if (v && is_callable_type(v->type())) {
        // PERF: arithmetic and comparison natives try the frameless
        // arithmetic here too (about 7% of the block bench, whose rounds
        // compute `x: remainder x * 75 + 74 65537`), and the actions
        // action_in_place takes, those ways (`x: pick blk i` costs about 40
        // instructions less; KIV_IN_PLACE=0 leaves them to their entries,
        // for the tests that compare the two); the others keep the leaner
        // call, which those attempts would cost a few instructions.
        const std::uint32_t slot = native::slot_of(v);
        if (fast::kind_of(v->type(), slot) != fast::Kind::none ||
            (v->is(Type::action) && acts_in_place(static_cast<Action>(slot)) && in_place))
            return set_word_to(word, pos, end, code,
                               [&]() KIV_HOT_LAMBDA { return call_word<true>(v, pos, end, code, flag::sub); });
        return set_word_to(word, pos, end, code, [&]() KIV_HOT_LAMBDA { return call_word(v, pos, end, code, flag::sub); });
    }
    bool stored = false;
    KIV_PROPAGATE(eval_set_word(word, pos, end, code, nullptr, &stored));
    // PERF: the value's own evaluation already applied the operators that
    // follow; only a change handler or a trace hook, run after it, could
    // have made the next word an operator.
    if (stored) return Status::ok;
    return infix_loop(pos, end, code);
}

namespace {

Status eval_set_word_from(Cell* word, Cell*& pos, Cell* end, const Cell* code, const Cell* left,
                          unsigned flags) {
    bool stored = false;
    KIV_PROPAGATE(eval_set_word(word, pos, end, code, left, &stored));
    if (stored) return Status::ok;
    if (!(flags & flag::no_infix) && pos < end && pos->is(Type::word)) return infix_loop(pos, end, code);
    return Status::ok;
}

Status eval_set_path(Cell* path, Cell*& pos, Cell* end, const Cell* code) {
    if (pos >= end) {
        Cell p = *path;
        return raise(ErrorId::script_need_value, &p);
    }
    Cell name;
    words::word(words::W::set_path, &name);
    stack::push_interpreted_native_frame(&name);
    stack::push_copy(path);
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::push, code, nullptr, nullptr, state.stack_top - 1));
    KIV_PROPAGATE(eval_expression(pos, end, code, flag::sub));
    Cell* base = state.stack_arguments;
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::set, code, nullptr, path, base + 1));
    const Cell value = base[1];
    Cell* after = pos;
    KIV_PROPAGATE(eval_path(path, after, end, code, &value));
    base = state.stack_arguments;
    base[0] = value;
    stack::close();
    return Status::ok;
}

Status eval_word(Cell* word, Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    const Cell* v = word_slot(word);
    switch (v->type()) {
        case Type::native: case Type::action: case Type::function: case Type::routine:
            if (flags & flag::literal_functions) break;
            return call_value(v, word, word, pos, end, code, nullptr, nullptr, nullptr);
        case Type::op: return raise(ErrorId::script_no_op_arg);
        case Type::unset: return raise_with_word(ErrorId::script_no_value, word);
        default: break;
    }
    stack::push_copy(v);
    return Status::ok;
}

bool is_system_issue(const Cell* issue) {
    return words::is(issue, words::Sym::system) || words::is(issue, words::Sym::system_global);
}

}  // namespace

Status eval_stopped_path(Cell*& pos, Cell* end, const Cell* code, const PathStop& stop, unsigned flags) {
    const Cell* const path = pos++;
    KIV_PROPAGATE(read_stopped_value(path, stop, pos, end, code));
    if (!(flags & flag::no_infix) && pos < end) return infix_loop(pos, end, code);
    return Status::ok;
}

Status eval_unread(Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    // A frame opened since the walk may have taken the room for the steps
    // in place: the read then starts again the general way.
    if (!pos->is(Type::path) || !plain_path_room()) return eval_expression(pos, end, code, flags);
    const PathStop stop = kept_path_stop;
    return eval_stopped_path(pos, end, code, stop, flags);
}

Status eval_path_expression(Cell*& pos, Cell* end, const Cell* code) {
    Cell* const start = pos++;
    KIV_PROPAGATE(read_path_call(start, pos, end, code));
    return infix_loop(pos, end, code);
}

namespace {

Status eval_value(Cell* value, Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    switch (value->type()) {
        case Type::word: return eval_word(value, pos, end, code, flags);
        case Type::set_word: return eval_set_word(value, pos, end, code, nullptr);
        case Type::get_word: stack::push_copy(word_slot(value)); return Status::ok;
        case Type::lit_word: stack::push_copy(value)->set_type(Type::word); return Status::ok;
        case Type::paren: return eval_paren(value);
        case Type::path: case Type::get_path: return eval_path(value, pos, end, code, nullptr);
        case Type::lit_path: stack::push_copy(value)->set_type(Type::path); return Status::ok;
        case Type::set_path: return eval_set_path(value, pos, end, code);
        case Type::op: return raise(ErrorId::internal_not_done);
        case Type::native: case Type::action: case Type::function: case Type::routine: {
            if (flags & flag::literal_functions) break;
            Cell anon;
            words::word(words::W::anon, &anon);
            return call_value(value, &anon, &anon, pos, end, code, nullptr, nullptr, nullptr);
        }
        case Type::issue:
            if (pos < end && pos->is(Type::block) && is_system_issue(value)) return raise(ErrorId::internal_kiv_system);
            break;
        default: break;
    }
    stack::push_copy(value);
    return Status::ok;
}

// Whether evaluating `value` takes a value as it is or from a word, rather
// than running something (a call, a paren, a path, an assignment) whose own
// events report its result.
bool takes_value(const Cell* value, unsigned flags) {
    switch (value->type()) {
        case Type::word: {
            const Cell* v = word_slot(value);
            return !is_callable_type(v->type()) || (flags & flag::literal_functions);
        }
        case Type::paren: case Type::path: case Type::get_path: case Type::set_word:
        case Type::set_path:
            return false;
        case Type::native: case Type::action: case Type::function: case Type::routine:
            return flags & flag::literal_functions;
        default: return true;
    }
}

bool operator_follows(const Cell* pos, const Cell* end, unsigned flags) {
    if ((flags & flag::no_infix) || pos >= end || !pos->is(Type::word)) return false;
    const Cell* v = word_slot_fast(pos);
    return v && v->is(Type::op);
}

// The whole evaluation of one expression, with its trace events. A value
// taken as it is fires `push` as it lands on the stack, unless it is a
// call's whole argument, whose call sends that event itself: an operator's
// left operand, a set-word's value and an expression's first word are
// reported like any argument.
[[gnu::noinline]] Status eval_expression_full(Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    bool report = false;
    if (tracing()) [[unlikely]] {
        KIV_PROPAGATE(trace_event(Event::fetch, code, pos, nullptr, pos));
        report = takes_value(pos, flags);
    }
    Cell* value = pos++;
    KIV_PROPAGATE(eval_value(value, pos, end, code, flags));
    if (report && tracing() && (!(flags & flag::argument) || operator_follows(pos, end, flags))) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::push, code, nullptr, nullptr, state.stack_top - 1));
    if (!(flags & flag::no_infix) && pos < end) KIV_PROPAGATE(infix_loop(pos, end, code));
    if (tracing() && !(flags & flag::sub)) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::expr, code, nullptr, nullptr, state.stack_top - 1));
    return Status::ok;
}

// The function a set-word's value starts with (`x: f a`) when the set-word
// at `pos`, not the last cell, goes the way a statement's takes
// (eval_set_word_value) as an expression: while not tracing, and with the
// operators after the value applied (`no_infix` not in `flags`), which that
// way applies in its slow store. Else null (always with KIV_IN_PLACE=0, for
// the tests that compare the two). PERF: the general evaluation costs such
// a set-word about 300 instructions more (`either s: find-free [...]
// [...]`, `if (n: length? q) > 0 [...]`).
const Cell* set_word_call(const Cell* pos, unsigned flags) {
    if ((flags & flag::no_infix) || !pos[1].is(Type::word) || !in_place || tracing()) return nullptr;
    const Cell* v = word_slot_fast(pos + 1);
    return v && is_callable_type(v->type()) ? v : nullptr;
}

}  // namespace

// As eval_expression takes a set-word of a plain slot: a value of plain
// values, fast operators and parens of them is computed and stored in
// place, the field marked written; one that starts with a call goes as a
// statement's does; any other goes the general way.
[[gnu::noinline]] Status eval_field_set(Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    Cell* const start = pos;
    Cell* slot = pos + 1 < end ? context::direct_field(start) : nullptr;
    if (!slot) return eval_expression_full(pos, end, code, flags);
    Cell* const next = state.stack_top;
    Cell* after = pos + 1;
    const Simple done = simple_value<true>(after, end, flag::sub, next);
    if (done == Simple::no) {
        if (const Cell* fn = set_word_call(start, flags)) return eval_set_word_value(pos, fn, end, code);
        return eval_expression_full(pos, end, code, flags);
    }
    pos = after;
    if (done == Simple::partly) {
        const Cell left = *next;
        return eval_set_word_from(start, pos, end, code, &left, flags);
    }
    // The value ran nothing: the field's cell is where it was.
    const NodeId ctx = word::context_of(start);
    context::mark_written_at(memory::buffer_of(ctx)->cells(), ctx, word::index_of(start));
    *slot = *next;
    stack::push_cell();
    if (!(flags & flag::no_infix) && pos < end && pos->is(Type::word)) return infix_loop(pos, end, code);
    return Status::ok;
}

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

using namespace internal;

Status eval_expression(Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    // PERF: an expression made of plain values (literals, words holding
    // them) and operators with a fast path is computed here without a
    // call; anything else goes through the whole evaluation, from where
    // this stopped.
    if (tracing()) [[unlikely]]
        return eval_expression_full(pos, end, code, flags);
    // PERF: a simple value is computed in the next stack cell itself,
    // which is always inside the stack; the push checks the room.
    Cell* const next = state.stack_top;
    Simple done;
    Cell* const start = pos;
    switch (start->type()) {
        case Type::word: {
            const Cell* v = word_slot_fast(start);
            if (!v) return eval_expression_full(pos, end, code, flags);
            if (word_values.plain[v->type_id()]) {
                *next = *v;
                ++pos;
                done = flags & flag::no_infix ? Simple::whole : simple_tail(pos, end, next);
                break;
            }
            if (!is_callable_type(v->type()) || (flags & flag::literal_functions))
                return eval_expression_full(pos, end, code, flags);
            return call_word(v, pos, end, code, flags);
        }
        case Type::set_word: {
            // A set-word whose whole value is simple needs no frame: nothing
            // can raise an error or run while it is computed and stored.
            Cell* slot = pos + 1 < end ? plain_slot(start) : nullptr;
            if (!slot) [[unlikely]]
                return eval_field_set(pos, end, code, flags);
            Cell* after = pos + 1;
            done = simple_value(after, end, flag::sub, next);
            if (done == Simple::no) {
                if (const Cell* fn = set_word_call(start, flags)) return eval_set_word_value(pos, fn, end, code);
                return eval_expression_full(pos, end, code, flags);
            }
            pos = after;
            if (done == Simple::whole) {
                *slot = *next;
                stack::push_cell();
                if (!(flags & flag::no_infix) && pos < end && pos->is(Type::word)) return infix_loop(pos, end, code);
                return Status::ok;
            }
            const Cell left = *next;
            return eval_set_word_from(start, pos, end, code, &left, flags);
        }
        case Type::path: {
            // PERF: a path read in place is a plain value, which the
            // operators after it may take in place too; any other goes on
            // from where the steps in place stopped.
            PathStop stop;
            const Cell* v = walk_in_place(start, &stop);
            if (!v) return eval_stopped_path(pos, end, code, stop, flags);
            *next = *v;
            ++pos;
            done = flags & flag::no_infix ? Simple::whole : simple_tail(pos, end, next);
            break;
        }
        case Type::set_path: {
            // A plain value stored where a plain path names (see
            // plain_set_path) needs no frame nor walk: nothing can fail.
            Cell* after = pos + 1;
            if (after < end && simple_value<true>(after, end, flag::sub, next) == Simple::whole &&
                plain_set_path(start, next)) {
                pos = after;
                stack::push_cell();
                return Status::ok;
            }
            return eval_expression_full(pos, end, code, flags);
        }
        case Type::paren:
            ++pos;
            KIV_PROPAGATE(run_block(start, false));
            if (!(flags & flag::no_infix) && pos < end && pos->is(Type::word)) return infix_loop(pos, end, code);
            return Status::ok;
        default:
            if (!literals.plain[start->type_id()]) return eval_expression_full(pos, end, code, flags);
            *next = *start;
            ++pos;
            done = flags & flag::no_infix ? Simple::whole : simple_tail(pos, end, next);
            break;
    }
    stack::push_cell();
    if (done == Simple::partly) return infix_loop(pos, end, code);
    return Status::ok;
}

}  // namespace kiv::interpreter
