// Fetching arguments the general way (any kind, with their trace events),
// the frame's default cells, refinements by name, and the argument errors
// (see interpreter-arguments.h).
#include "runtime/evaluator/interpreter-arguments.h"

#include "runtime/evaluator/actions.h"

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/unset.h"

namespace kiv::interpreter::internal {

namespace {

// The spec word of a cache entry, as a word!.
Cell* entry_word(const Cell* fn, const Cell* entry, Cell* out) {
    const std::uint32_t position = arg_cache::spec_position(entry);
    memory::SeriesBuffer* sb = memory::buffer_of(function::spec_of(fn));
    if (position < sb->length()) {
        *out = sb->cells()[position];
        out->header = static_cast<std::uint32_t>(Type::word);
        return out;
    }
    return words::word(words::W::anon, out);
}

// Whether the frame of the call whose arguments are fetched (the newest)
// names nothing, so that their errors name the call themselves (see
// raise_at): as a word, or a path's text as the message molds it (an
// error's `where` shows a word or a string).
bool unnamed_frame() {
    return state.frames_top > state.frames_bottom && state.frames_top[-1].symbol == words::symbol(words::W::anon);
}

Cell* call_place(const Cell* name, Cell* out) {
    if (name->is(Type::word)) return &(*out = *name);
    unset::make_at(out);
    string::make_at(out, 16);
    Cell path = *name;
    actions::mold_into(&path, out, false, false, true);
    return out;
}

[[gnu::cold, gnu::noinline]] Status raise_no_arg(const Call& c, const Cell* entry) {
    Cell name = *c.fn_word;
    Cell arg;
    entry_word(c.fn, entry, &arg);
    return raise_call_error(&name, ErrorId::script_no_arg, &name, &arg);
}

// The argument error of a call whose argument `value` its entry refuses:
// its three arguments, raised by the pending code, or as the exception.
struct ExpectArg {
    Cell name, type, arg;
    ExpectArg(const Call& c, const Cell* entry, const Cell* value) : name(*c.fn_word) {
        registry::make_datatype(&type, value->type());
        entry_word(c.fn, entry, &arg);
    }
};

}  // namespace

Status raise_call_error(const Cell* word, ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    if (!unnamed_frame()) return raise(id, arg1, arg2, arg3);
    Cell place;
    return raise_at(call_place(word, &place), id, arg1, arg2, arg3);
}

[[gnu::cold, gnu::noinline]] Status raise_expect_arg(const Call& c, const Cell* entry, const Cell* value) {
    const ExpectArg e(c, entry, value);
    return raise_call_error(&e.name, ErrorId::script_expect_arg, &e.name, &e.type, &e.arg);
}

// PERF: where a return from the check costs the call path that holds it
// (fetch_entry, inlined into the plain calls: about 1% of a loop of calls).
[[noreturn, gnu::cold, gnu::noinline]] void fire_expect_arg(const Call& c, const Cell* entry, const Cell* value) {
    const ExpectArg e(c, entry, value);
    Cell place;
    if (unnamed_frame()) fire_at(call_place(&e.name, &place), ErrorId::script_expect_arg, &e.name, &e.type, &e.arg);
    fire(ErrorId::script_expect_arg, &e.name, &e.type, &e.arg);
}

namespace {

Status fetch_literal(Call& c) {
    Cell* v = c.pos++;
    switch (v->type()) {
        case Type::paren: return eval_paren(v);
        case Type::get_word: stack::push_copy(word_slot(v)); return Status::ok;
        case Type::get_path: return eval_path(v, c.pos, c.end, c.code, nullptr);
        default: stack::push_copy(v); return Status::ok;
    }
}

}  // namespace

// Fetches one argument as the entry says and pushes it; with `check` its
// datatype must be in the entry's typeset.
Status fetch_argument(Call& c, const Cell* entry, bool check, bool infix_second) {
    const arg_cache::Kind kind = arg_cache::kind_of(entry);
    if (c.pos >= c.end) {
        if (kind == arg_cache::literal && typeset::has(entry, static_cast<std::uint32_t>(Type::unset))) {
            unset::make_at(stack::push_cell());
            return Status::ok;
        }
        return raise_no_arg(c, entry);
    }
    switch (kind) {
        case arg_cache::evaluated:
            KIV_PROPAGATE(eval_expression(c.pos, c.end, c.code,
                                          flag::sub | flag::argument | (infix_second ? flag::no_infix : 0)));
            break;
        case arg_cache::get_argument:
            if (tracing()) [[unlikely]]
                KIV_PROPAGATE(trace_event(Event::fetch, c.code, c.pos, nullptr, c.pos));
            stack::push_copy(c.pos++);
            break;
        default:
            if (tracing()) [[unlikely]]
                KIV_PROPAGATE(trace_event(Event::fetch, c.code, c.pos, nullptr, c.pos));
            KIV_PROPAGATE(fetch_literal(c));
            break;
    }
    const Cell* got = state.stack_top - 1;
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::push, c.code, nullptr, nullptr, got));
    if (check && !accepts(entry, got->type_id())) return raise_expect_arg(c, entry, got);
    return Status::ok;
}

// The cells of a function's frame after its mandatory arguments: false and
// none for each refinement and its arguments, false and none for the locals.
void push_defaults(const Cell* cache) {
    const Cell* e = cache + 1 + arg_cache::mandatory(cache);
    const std::int32_t n = arg_cache::frame_cells(cache) - arg_cache::mandatory(cache);
    Cell* out = state.stack_top;
    if (n <= 0) return;
    if (out + n >= state.stack_end) stack::overflow_arguments();
    Cell* const last = out + n;
    for (; out < last; ++e) {
        std::int32_t k;
        if (e->is(Type::refinement)) k = arg_cache::refinement_arguments(e) + 1;
        else if (e->is(Type::integer)) k = arg_cache::locals(e);
        else continue;
        logic::make_at(out++, false);
        for (std::int32_t i = 1; i < k; ++i) none::make_at(out++);
    }
    state.stack_top = last;
}

namespace {

// The cache entry of the refinement with the symbol (canonical).
const Cell* find_refinement_symbol(const Cell* cache, std::uint32_t wanted) {
    const Cell* e = cache + 1 + arg_cache::mandatory(cache);
    for (std::int32_t left = arg_cache::refinements(cache); left > 0; ++e) {
        if (!e->is(Type::refinement)) continue;
        if (arg_cache::refinement_symbol(e) == wanted) return e;
        --left;
    }
    return nullptr;
}

}  // namespace

const Cell* find_refinement(const Cell* cache, const Cell* item) {
    // PERF: a path item spelled as the spec's refinement (its canonical
    // symbol, which resolves to itself) needs no resolving.
    if (const Cell* e = find_refinement_symbol(cache, word::symbol_of(item))) return e;
    return find_refinement_symbol(cache, symbol::resolve(word::symbol_of(item)));
}

// Fetches the arguments of a call whose frame is open (its first
// `already` arguments in place).
Status fetch_arguments(Call& c, const Cell* cache, std::int32_t already, std::int32_t* positions) {
    KIV_PROPAGATE(fetch_mandatory(c.fn, c.fn_word, c.path, c.refs, c.refs_end, cache, c.pos, c.end, c.code,
                                  already, c.infix));
    if (c.fn->is(Type::function) || c.fn->is(Type::routine)) push_defaults(cache);
    if (c.refs < c.refs_end) [[unlikely]]
        KIV_PROPAGATE(apply_refinements(c.fn, c.fn_word, c.path, cache, c.refs, c.refs_end, positions, c.pos,
                                        c.end, c.code));
    return Status::ok;
}

// The general fetch from the argument `from` on, out of line.
[[gnu::noinline]] Status fetch_plain_from(const Cell* fn, const Cell* word, const Cell* cache, Cell*& pos,
                                          Cell* end, const Cell* code, std::int32_t from) {
    return fetch_plain_arguments(fn, word, cache, pos, end, code, from);
}

}  // namespace kiv::interpreter::internal
