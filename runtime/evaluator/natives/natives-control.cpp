// Conditionals, switch, case, do, and the natives that take or start the
// non-local exits: try, catch, throw, break, continue, exit and return.
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/interpreter-natives.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/lexer/lexer-scan.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"

namespace kiv::natives {

namespace {

// The cells of a block from its index (clamped) to its tail.
struct Span {
    Cell* pos;
    Cell* end;
};
Span span_of(const Cell* block) {
    memory::SeriesBuffer* b = block::buffer(block);
    const std::int32_t head = series::head(block);
    Cell* end = b->cells_tail();
    Cell* pos = b->cells() + (head < 0 ? 0 : head);
    return {pos < end ? pos : end, end};
}

Cell word_of(words::W w) {
    Cell c;
    words::word(w, &c);
    return c;
}

// Puts back what an evaluation that left by an error may have changed of
// the interpreter's state.
struct InterpreterState {
    Cell near = state.near;
    bool tracing = state.tracing;
    void restore() const {
        state.near = near;
        state.tracing = tracing;
    }
};

// ---------------------------------------------------------------------------
// any and all.

template <bool Any>
Status any_all() {
    const Cell code = *arg(0);
    Span s = span_of(&code);
    stack::push_copy(&code);
    Cell* base = state.stack_arguments;
    while (s.pos < s.end) {
        state.stack_top = base + 2;
        KIV_PROPAGATE(interpreter::eval_next_at(&code, s.pos, s.end, false));
        const bool t = truthy(base);
        if (Any && t) return Status::ok;
        if (!Any && !t) break;
        if (!Any && s.pos >= s.end) return Status::ok;
    }
    none::make_at(base);
    return Status::ok;
}

// ---------------------------------------------------------------------------
// do.

// Runs the library's preprocessor over the code in place (do/expand).
// GC: the call block is made before anything is put in it; the code is a
// local copy, which the collector finds on the C++ stack.
Status expand_first(const Cell* value) {
    const Cell code = *value;
    Cell call;
    block::make_at(&call, 3);
    Cell item;
    block::append_value(&call, word::load("expand-directives", &item));
    block::append_value(&call, word::load("quote", &item));
    block::append_value(&call, &code);
    return interpreter::eval_block(&call, true);
}

Status do_block(const Cell* value, const std::int32_t* args) {
    Cell code = *value;
    if (ref_used(args, 1)) KIV_PROPAGATE(expand_first(&code));
    const std::int32_t length = static_cast<std::int32_t>(block::buffer(&code)->length());
    if (series::head(&code) > length) series::set_head(&code, length);
    if (Cell* position = ref_arg(args, 3)) {
        const Cell word = *position;
        Span s = span_of(&code);
        Cell* const first = block::buffer(&code)->cells();
        KIV_PROPAGATE(interpreter::eval_next_at(&code, s.pos, s.end, false));
        Cell after = code;
        series::set_head(&after, s.pos - first);
        Cell w = word;
        context::set(&w, &after);
        return Status::ok;
    }
    return interpreter::eval_block(&code, true);
}

// Runs a script file or url through the library's do-file, with the /args
// value (none without it).
// GC: the call block is made before the words are loaded into it; the
// values come from argument cells, which the collector scans.
Status do_file(const Cell* value, const std::int32_t* args) {
    Cell call;
    block::make_at(&call, 4);
    Cell item;
    block::append_value(&call, word::load("do-file", &item));
    block::append_value(&call, value);
    block::append_value(&call, none::make_at(&item));
    const Cell* script_args = ref_arg(args, 2);
    block::append_value(&call, script_args ? script_args : none::make_at(&item));
    return interpreter::eval_block(&call, true);
}

Status do_value(Cell* value, const std::int32_t* args) {
    switch (value->type()) {
        case Type::block: case Type::paren: case Type::hash: return do_block(value, args);
        case Type::string: {
            Cell text = *value;
            Cell loaded;
            none::make_at(&loaded);
            lexer::transcode(&loaded, &text, -1, false, nullptr);
            *arg(0) = loaded;
            return do_block(&loaded, args);
        }
        case Type::file: case Type::url: return do_file(value, args);
        case Type::error: {
            Cell error = *value;
            return stack::raise(&error);
        }
        default: {
            // Any other value is one expression of its own.
            Cell* pos = value;
            KIV_PROPAGATE(interpreter::eval_expression(pos, value + 1, nullptr, 0));
            *arg(0) = *(state.stack_top - 1);
            return Status::ok;
        }
    }
}

// Whether a thrown name matches the /name of a catch.
bool name_matches(const Cell* thrown, const Cell* wanted) {
    if (!thrown->is(Type::word)) return false;
    const std::uint32_t t = symbol::resolve(thrown->data2);
    if (wanted->is(Type::word)) return symbol::resolve(wanted->data2) == t;
    const Cell list = *wanted;
    Span s = span_of(&list);
    for (Cell* c = s.pos; c < s.end; ++c) {
        if (!c->is(Type::word)) {
            Cell refinement;
            refinement::load("name", &refinement);
            Cell bad = list;
            fire(ErrorId::script_invalid_refine_arg, &refinement, &bad);
        }
        if (symbol::resolve(c->data2) == t) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// switch.

namespace {

bool is_word_case(Type type) {
    switch (type) {
        case Type::word: case Type::lit_word: case Type::set_word: case Type::get_word: case Type::refinement:
        case Type::issue:
            return true;
        default: return false;
    }
}

// Whether a case of the value's datatype equals it by equal?, with nothing
// allocated: integers, logic values and none compared here; false for the
// other datatypes (see case_equals).
bool scalar_case(const Cell* value, const Cell* candidate, bool* equal) {
    switch (value->type()) {
        case Type::integer: *equal = integer::get(value) == integer::get(candidate); return true;
        case Type::logic: *equal = value->data1 == candidate->data1; return true;
        case Type::none: *equal = true; return true;
        default: return false;
    }
}

// Whether a case of the value's datatype equals it by equal?: words by
// their canonical symbols, scalar_case's datatypes, the rest by the
// datatype's compare. GC: compare may allocate.
bool case_equals(const Cell* value, const Cell* candidate) {
    if (is_word_case(value->type()))
        return symbol::resolve(word::symbol_of(value)) == symbol::resolve(word::symbol_of(candidate));
    bool equal;
    if (scalar_case(value, candidate, &equal)) return equal;
    Cell left = *value;
    Cell right = *candidate;
    return actions::dispatch<Action::compare>(&left, &right, CompareOp::equal) == 0;
}

// The block after the case `at`, the cells ending at `end`; null when
// there is none.
const Cell* block_after(const Cell* at, const Cell* end) {
    for (++at; at < end; ++at)
        if (at->is(Type::block)) return at;
    return nullptr;
}

}  // namespace

const Cell* find_case(const Cell* value, const Cell* cases, bool* matched) {
    *matched = false;
    if (value->is(Type::block)) return nullptr;
    const Cell list = *cases;
    const Cell wanted = *value;
    const std::int32_t head = series::head(&list) < 0 ? 0 : series::head(&list);
    const Type type = wanted.type();
    bool equal;
    if (is_word_case(type) || scalar_case(&wanted, &wanted, &equal)) {
        // PERF: a word, an integer, a logic value or none is compared with
        // nothing allocated, so the cases' cells are read once and a word's
        // symbol resolved once (a switch on words: about half its
        // instructions).
        // A case word spelled as the value's needs no resolving; the
        // symbol table's cells are taken once for the others.
        memory::SeriesBuffer* b = block::buffer(&list);
        const Cell* const end = b->cells_tail();
        const Cell* at = b->cells() + head;
        if (is_word_case(type)) {
            const symbol::Resolver resolve;
            const std::uint32_t spelled = word::symbol_of(&wanted);
            const std::uint32_t symbol = resolve(spelled);
            for (; at < end; ++at)
                if (at->type() == type && (word::symbol_of(at) == spelled || resolve(word::symbol_of(at)) == symbol))
                    break;
        } else if (type == Type::integer) {
            for (; at < end; ++at)
                if (at->is(Type::integer) && integer::get(at) == integer::get(&wanted)) break;
        } else {
            for (; at < end; ++at)
                if (at->type() == type && scalar_case(&wanted, at, &equal) && equal) break;
        }
        if (at >= end) return nullptr;
        *matched = true;
        return block_after(at, end);
    }
    for (std::int32_t i = head;; ++i) {
        memory::SeriesBuffer* b = block::buffer(&list);
        const auto tail = static_cast<std::int32_t>(b->length());
        if (i >= tail) return nullptr;
        const Cell* candidate = b->cells() + i;
        if (candidate->type() != wanted.type() || !case_equals(&wanted, candidate)) continue;
        *matched = true;
        // GC: compare may allocate; read the cells again.
        b = block::buffer(&list);
        return block_after(b->cells() + i, b->cells_tail());
    }
}

namespace entries {

// ---------------------------------------------------------------------------
// Conditionals.

Status if_(const std::int32_t*, std::int32_t) {
    if (truthy(arg(0))) return interpreter::eval_block(arg(1), true);
    none::make_at(arg(0));
    state.stack_top = state.stack_arguments + 1;
    return Status::ok;
}

Status unless(const std::int32_t*, std::int32_t) {
    if (!truthy(arg(0))) return interpreter::eval_block(arg(1), true);
    none::make_at(arg(0));
    state.stack_top = state.stack_arguments + 1;
    return Status::ok;
}

Status either(const std::int32_t*, std::int32_t) {
    return interpreter::eval_block(truthy_strict(arg(0)) ? arg(1) : arg(2), true);
}

Status any(const std::int32_t*, std::int32_t) { return any_all<true>(); }
Status all(const std::int32_t*, std::int32_t) { return any_all<false>(); }

Status switch_(const std::int32_t* args, std::int32_t) {
    bool matched;
    const Cell* found = find_case(arg(0), arg(1), &matched);
    if (found) {
        const Cell block = *found;
        return interpreter::eval_block(&block, true);
    }
    if (!matched) {
        if (Cell* fallback = ref_arg(args, 1)) {
            const Cell block = *fallback;
            return interpreter::eval_block(&block, true);
        }
    }
    none::make_at(arg(0));
    return Status::ok;
}

Status case_(const std::int32_t* args, std::int32_t) {
    const bool all = ref_used(args, 1);
    const Cell cases = *arg(0);
    Span s = span_of(&cases);
    Cell* result = arg(0);
    if (s.pos >= s.end) {
        none::make_at(result);
        return Status::ok;
    }
    const Cell anon = word_of(words::W::anon);
    stack::push_native_frame(&anon);
    Cell* base = state.stack_arguments;
    none::make_at(result);
    while (s.pos < s.end) {
        state.stack_top = base;
        none::make_at(result);
        KIV_PROPAGATE(interpreter::eval_expression(s.pos, s.end, &cases, 0));
        if (s.pos >= s.end) {
            Cell w;
            words::word(words::Sym::case_, &w);
            fire(ErrorId::script_need_value, &w);
        }
        if (!truthy_strict(base)) {
            ++s.pos;
            continue;
        }
        if (s.pos->is(Type::block)) {
            const Cell block = *s.pos++;
            KIV_PROPAGATE(interpreter::eval_block(&block, false));
        } else {
            KIV_PROPAGATE(interpreter::eval_expression(s.pos, s.end, &cases, 0));
        }
        *result = *(state.stack_top - 1);
        if (!all) break;
    }
    stack::close();
    state.stack_top = result + 1;
    return Status::ok;
}

// Ends a trace run that an error is leaving. The error's raising has
// already unrolled the frames to the try that takes it, the try frame
// included, so the end event's callback runs under a try frame of its own:
// an error it raises there is dropped and the first error goes on. The
// stacks are put back as the raising left them, which the catcher expects.
void end_trace_after_error() {
    Cell* const top = state.stack_top;
    Cell* const arguments = state.stack_arguments;
    Cell* const end = state.stack_end;
    stack::CallFrame* const frames = state.frames_top;
    const Cell near = state.near;
    state.thrown_code = 0;
    const Cell name = word_of(words::W::try_);
    stack::push_try_frame(&name);
    static_cast<void>(run_protected([] { return interpreter::end_trace(); }));
    state.near = near;
    state.thrown_code = 0;
    state.stack_top = top;
    state.stack_arguments = arguments;
    state.stack_end = end;
    stack::set_call_top(frames);
}

// do with a trace callback: the run ends with this do however it leaves,
// also when the callback raises an error or throws on the init event.
Status do_traced(Cell* callback, const std::int32_t* args) {
    bool started = false;
    const Status s = run_protected([&] {
        const Status trace = interpreter::start_trace(callback, &started);
        if (!started || trace == Status::ok) return do_value(arg(0), args);
        return trace;
    });
    if (!started) return s;
    if (state.thrown_code == throw_code::error) {
        end_trace_after_error();
        // The first error goes on.
        state.thrown_code = throw_code::error;
        return Status::thrown;
    }
    KIV_PROPAGATE(interpreter::end_trace());
    return state.thrown_code ? Status::thrown : s;
}

Status do_(const std::int32_t* args, std::int32_t) {
    if (Cell* callback = ref_arg(args, 4)) [[unlikely]]
        return do_traced(callback, args);
    return do_value(arg(0), args);
}

// ---------------------------------------------------------------------------
// try and catch.

Status try_(const std::int32_t* args, std::int32_t) {
    const bool all = ref_used(args, 1);
    const bool keep = ref_used(args, 2);
    const Cell block = *arg(0);
    const InterpreterState saved;
    const Cell name = word_of(words::W::try_);
    stack::CallFrame* const own = state.frames_top;
    if (all) stack::push_try_all_frame(&name);
    else stack::push_try_frame(&name);
    const Status s = run_protected([&] { return interpreter::eval_block(&block, true); });
    if (s == Status::ok) [[likely]] {
        stack::close_copy();
        return Status::ok;
    }
    // An error's raising popped the try frame and made this native's frame
    // current again, the error above its top; any other code, or an error
    // raised to a try further down, passes on.
    if (state.thrown_code != throw_code::error || state.frames_top != own) return Status::thrown;
    saved.restore();
    state.thrown_code = 0;
    stack::keep_error();
    if (keep) error::capture_stack(arg(0));
    return Status::ok;
}

Status catch_(const std::int32_t* args, std::int32_t) {
    const Cell block = *arg(0);
    Cell* wanted = ref_arg(args, 1);
    stack::push_named_frame(interpreter::internal::body_symbol, stack::header::catch_);
    if (wanted) stack::set_catch_names(wanted);
    const stack::CallFrame* const own = stack::top_frame();
    const Status s = interpreter::eval_block(&block, true);
    if (s == Status::ok) {
        stack::close_copy();
        return Status::ok;
    }
    // A throw whose names this catch does not take went to a catch below:
    // the stacks are unwound to that one already.
    if (state.thrown_code != throw_code::throw_ || stack::top_frame() != own) return Status::thrown;
    // The catch frame is current: the thrown value, then its name.
    Cell* base = state.stack_arguments;
    if (wanted && !name_matches(base + 1, wanted)) {
        const Cell value = base[0];
        const Cell thrown_name = base[1];
        state.thrown_code = 0;
        stack::revert();
        return stack::throw_value(throw_code::throw_, &value, &thrown_name);
    }
    stack::took_throw();
    if (interpreter::tracing()) [[unlikely]] {
        const Cell caught = base[0];
        KIV_PROPAGATE(interpreter::trace_event(interpreter::Event::catch_, nullptr, nullptr, nullptr, &caught));
    }
    state.stack_top = base + 1;
    stack::close_copy();
    return Status::ok;
}

Status throw_(const std::int32_t* args, std::int32_t) {
    if (interpreter::tracing()) [[unlikely]]
        KIV_PROPAGATE(interpreter::trace_event(interpreter::Event::throw_, nullptr, nullptr, nullptr, arg(0)));
    const Cell value = *arg(0);
    const Cell* name = ref_arg(args, 1);
    return stack::throw_value(throw_code::throw_, &value, name);
}

// ---------------------------------------------------------------------------
// Loop and function exits.

Status break_(const std::int32_t* args, std::int32_t) {
    const Cell* value = ref_arg(args, 1);
    return stack::throw_break(value != nullptr, false, value);
}

Status continue_(const std::int32_t*, std::int32_t) { return stack::throw_break(false, true, nullptr); }

Status exit(const std::int32_t*, std::int32_t) { return stack::throw_return(false, false, nullptr); }

Status return_(const std::int32_t*, std::int32_t) {
    const Cell value = *arg(0);
    return stack::throw_return(true, false, &value);
}

}  // namespace entries

}  // namespace kiv::natives
