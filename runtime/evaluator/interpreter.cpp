// The interpreter: blocks, expressions, words, infix operators, calls with
// their argument fetching, and the argument cache. Paths are in
// interpreter-paths.cpp, trace events in interpreter-trace.cpp.
#include "runtime/evaluator/interpreter.h"

#include <cstring>
#include <new>

#include <emmintrin.h>

#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/eval-api.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/native-code.h"
#include "runtime/evaluator/natives.h"
#include "runtime/evaluator/stack.h"
#include "runtime/fire.h"
#include "runtime/fixed-words.h"

namespace kiv::interpreter {

using namespace internal;

namespace internal {

std::uint32_t body_symbol = 0;
std::uint32_t anon_symbol = 0;

[[noreturn, gnu::cold, gnu::noinline]] void fire_with_word(ErrorId id, const Cell* word) {
    Cell w = *word;
    fire(id, &w);
}

[[gnu::cold, gnu::noinline]] Status raise_with_word(ErrorId id, const Cell* word) {
    Cell w = *word;
    return raise(id, &w);
}

Cell* word_slot_slow(const Cell* word) { return context::get(word); }

GlobalValues global_values = {no_context, nullptr};

namespace {
void forget_global_values() {
    global_values = GlobalValues{no_context, nullptr};
    memory::move_watch = memory::MoveWatch{0, nullptr};
}
}  // namespace

void cache_global_values(NodeId context) {
    const Cell* h = memory::buffer_of(context)->cells();
    if (!h->data2 || (h->header & context::flag::values_on_stack)) return;
    global_values = GlobalValues{context, memory::buffer_of(h->data2)->cells()};
    memory::move_watch = memory::MoveWatch{h->data2, forget_global_values};
}

LocalContext local_context = {no_context, nullptr};

// The argument caches of the callables called lately, by their more
// block's node. PERF: the cache is otherwise four dependent loads away
// (the more block, its cache cell, the cache block). Neither block moves
// but in a collection, which clears the table. Two ways a set: with one,
// two callables of a loop that share a set (node numbering decides) would
// miss on every call.
constexpr std::uint32_t call_set_count = 128;
CallEntry call_entries[call_set_count * 2];

// The argument caches of the `if` (index 0) and `either` (1) natives
// found to hold the library's spec: evaluated arguments, branches that take
// blocks, no refinements. PERF: such a call needs no table lookup and no
// check of its branch entries.
// Every collection clears them, as the call table.
CallEntry conditional_entries[2];
// The same for the `return` native: one evaluated argument, no
// refinements.
CallEntry return_entry;
// The same for the `pick` action found to take a block and an integer,
// both evaluated (see picked_argument).
CallEntry pick_entry;

[[gnu::noinline]] const Cell* fill_call_entry(const Cell* function, CallEntry* set) {
    const Cell* cache = argument_cache(function);
    // After building the cache: a collection it ran cleared the table.
    set[1] = set[0];
    set[0] = CallEntry{function->data3, cache};
    return cache;
}

// The table's set for a more block.
KIV_HOT CallEntry* call_set(NodeId more) {
    // The set's byte offset straight from the node id: ((more >> 1) & mask)
    // entries of 16 bytes. PERF: a shift and a mask, where the entry index
    // would take two shifts.
    static_assert(sizeof(CallEntry) == 16);
    const std::uintptr_t offset = (std::uintptr_t{more} << 3) & (((call_set_count - 1) << 1) * sizeof(CallEntry));
    return reinterpret_cast<CallEntry*>(reinterpret_cast<char*>(call_entries) + offset);
}

// The argument cache of a callable, through the table.
KIV_HOT const Cell* cached_arguments(const Cell* function) {
    CallEntry* set = call_set(function->data3);
    if (set[0].more == function->data3) [[likely]]
        return set[0].cache;
    if (set[1].more == function->data3) return set[1].cache;
    return fill_call_entry(function, set);
}

NativeCodeTables native_code_tables() {
    return NativeCodeTables{call_entries, ((call_set_count - 1) << 1) * sizeof(CallEntry), &conditional_entries[0],
                            &return_entry};
}

const Cell* cached_arguments_of(const Cell* function) { return cached_arguments(function); }

void forget_lookup_caches() {
    forget_global_values();
    local_context = LocalContext{no_context, nullptr};
    for (CallEntry& e : call_entries) e = CallEntry{};
    conditional_entries[0] = conditional_entries[1] = return_entry = pick_entry = CallEntry{};
}

}  // namespace internal

namespace {

// ---------------------------------------------------------------------------
// The argument cache.
//
// A block of cells: cell 0 is a copy of the callable's body cell (a
// function's body block, read from here by its calls: PERF, see
// call_function_plain); the cache proper, as the callers see it, starts at
// cell 1, a header (integer!: data1 the arguments
// before the first refinement, data2 the refinements, data3 the frame cells
// of a function: arguments, refinement slots and locals); then one entry
// per spec item in spec order: a typeset! per argument (kind in header bits
// 20-21, the argument's position in the spec in bits 8-19), a refinement!
// per refinement (data1: its frame slot << 16 | its argument count; data2:
// its canonical symbol; data3: its ordinal from 1), and an integer! for the
// locals (data2: /local and the words after it).

constexpr std::uint32_t kind_shift = 20;
// An argument entry's flag: its typeset is the default one, every datatype
// but unset!.
constexpr std::uint32_t any_but_unset = 0x00400000;
constexpr std::uint32_t spec_position_shift = 8;
constexpr std::uint32_t spec_position_mask = 0xFFF;

enum ArgKind : std::uint32_t { evaluated = 0, get_argument = 1, literal = 2 };

// Whether an argument entry's typeset holds the datatype. PERF: the first
// 64 bits in one load; bit i of the set is bit i ^ 7 of those bytes read
// in memory order.
KIV_HOT bool accepts(const Cell* entry, std::uint32_t type_id) {
    if (type_id >= 64) [[unlikely]]
        return typeset::has(entry, type_id);
    std::uint64_t bits;
    std::memcpy(&bits, &entry->data1, 8);
    return (bits >> (type_id ^ 7)) & 1;
}

// Flags of the cache's header cell.
namespace cache_flag {
// Exactly two arguments, both evaluated and taking integer! and float!
// values, and no refinements.
constexpr std::uint32_t two_numbers = 0x00100000;
// Two arguments before the first refinement, the second evaluated: an op
// evaluates its right operand in its frame. PERF: one test for two.
constexpr std::uint32_t infix_ready = 0x00200000;
// The body (copied before the header) is a block of user code, not the
// library's, at a head of 0 or more: it runs from its head (see
// call_function_plain).
constexpr std::uint32_t user_body = 0x00800000;
// With two_numbers: the callable's Fast kind (see fast_kind) in these
// bits, so a call picks its arithmetic without the dispatch on its slot.
constexpr std::uint32_t fast_shift = 24;
constexpr std::uint32_t fast_mask = 0x0F000000;
// A function! of one argument and no refinements or locals whose body (as
// the cache was built) is three cells: a word, its argument's word and an
// integer, as `first` is `pick s 1` (see picked_argument).
constexpr std::uint32_t picks = 0x10000000;
// A function! of evaluated arguments only (up to max_plain_arguments), no
// refinements or locals, whose body (as the cache was built) holds words,
// numbers and parens of them only: it may be one plain expression (see
// plain_body_call).
constexpr std::uint32_t plain_body = 0x20000000;
// A routine registered as a leaf (routine::is_leaf).
constexpr std::uint32_t leaf_routine = 0x40000000;
}  // namespace cache_flag

constexpr std::uint32_t max_plain_arguments = 4;

// The Fast kind of a native or action, as cache header bits.
std::uint32_t fast_bits(const Cell* fn);

// Whether an argument entry is evaluated and takes integer! and float!.
bool takes_numbers(const Cell* entry) {
    return !(entry->header & (3u << kind_shift)) && accepts(entry, static_cast<std::uint32_t>(Type::integer)) &&
           accepts(entry, static_cast<std::uint32_t>(Type::float_));
}

bool is_local_refinement(const Cell* c) {
    return c->is(Type::refinement) && symbol::resolve(c->data2) == symbol::resolve(words::symbol(words::Ref::local));
}

struct CacheBuild {
    std::int32_t mandatory = 0;
    std::int32_t refinements = 0;
    std::int32_t slots = 0;
    std::int32_t locals = 0;
    std::int32_t current_refinement = -1;  // cache index of the refinement being filled
    bool in_locals = false;
};

void add_argument(Cell* cache, CacheBuild& b, NodeId spec, std::int32_t& i, ArgKind kind) {
    memory::SeriesBuffer* sb = memory::buffer_of(spec);
    Cell* added;
    if (i + 1 < static_cast<std::int32_t>(sb->length()) && sb->cells()[i + 1].is(Type::block)) {
        Cell types = sb->cells()[i + 1];
        added = typeset::make_from_block(cache, &types);
        // A type block of every value but unset (default!) takes the
        // default check, as no type block does. PERF: append and find take
        // default! values.
        if (typeset::takes_every_value(added) && !typeset::has(added, static_cast<std::uint32_t>(Type::unset)))
            added->header |= any_but_unset;
    } else {
        added = typeset::make_default_in(cache);
        added->header |= any_but_unset;
    }
    const std::uint32_t position = i > static_cast<std::int32_t>(spec_position_mask) ? spec_position_mask
                                                                          : static_cast<std::uint32_t>(i);
    added->header |= (static_cast<std::uint32_t>(kind) << kind_shift) | (position << spec_position_shift);
    if (i + 1 < static_cast<std::int32_t>(memory::buffer_of(spec)->length()) &&
        memory::buffer_of(spec)->cells()[i + 1].is(Type::block))
        ++i;
    ++b.slots;
    if (b.current_refinement < 0) {
        ++b.mandatory;
    } else {
        Cell* r = block::buffer(cache)->cells() + b.current_refinement;
        r->data1 += 1;
    }
}

void add_refinement(Cell* cache, CacheBuild& b, const Cell* c) {
    ++b.refinements;
    Cell entry = *c;
    entry.header = static_cast<std::uint32_t>(Type::refinement);
    entry.data1 = static_cast<std::uint32_t>(b.slots) << 16;
    entry.data2 = symbol::resolve(c->data2);
    entry.data3 = static_cast<std::uint32_t>(b.refinements);
    b.current_refinement = static_cast<std::int32_t>(block::buffer(cache)->length());
    *memory::append_slot(cache) = entry;
    ++b.slots;
}

// Whether a function's body cell is a block of three cells from its head:
// a word, the word of the function's first argument and an integer.
KIV_HOT bool picks_argument(const Cell* fn, const Cell* body) {
    if (!body->is(Type::block) || series::head(body) < 0) return false;
    memory::SeriesBuffer* b = block::buffer(body);
    const Cell* c = b->cells() + series::head(body);
    return b->cells_tail() - c == 3 && c[0].is(Type::word) && c[1].is(Type::word) && c[1].data1 == fn->data1 &&
           c[1].data3 == 0 && c[2].is(Type::integer);
}

// Whether the first `n` argument entries are evaluated arguments.
bool evaluated_entries(const Cell* entry, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        if (entry[i].header & (3u << kind_shift)) return false;
    return true;
}

// Whether a block or paren holds from its head words, numbers and parens
// of the same (up to `depth` 8), one cell at least: the shape of a plain
// expression.
bool plain_shape(const Cell* block, std::int32_t depth) {
    if (depth > 8 || series::head(block) < 0) return false;
    memory::SeriesBuffer* b = block::buffer(block);
    const Cell* c = b->cells() + series::head(block);
    const Cell* end = b->cells_tail();
    if (c >= end) return false;
    for (; c < end; ++c) {
        if (c->is(Type::word) || c->is(Type::integer) || c->is(Type::float_)) continue;
        if (!c->is(Type::paren) || !plain_shape(c, depth + 1)) return false;
    }
    return true;
}

}  // namespace

namespace internal {

// Builds the cache of a callable from its spec and keeps it in its more
// block. GC: allocates; the spec is read again after each allocation.
const Cell* build_cache(const Cell* function) {
    const Cell fn = *function;
    Cell cache;
    block::make_at(&cache, 8);
    none::make_in(&cache);  // the body, copied at the end
    none::make_in(&cache);  // the header, filled at the end
    CacheBuild b;
    const NodeId spec = fn.data2;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(memory::buffer_of(spec)->length()); ++i) {
        const Cell c = memory::buffer_of(spec)->cells()[i];
        switch (c.type()) {
            case Type::word: case Type::get_word: case Type::lit_word:
                if (b.in_locals) {
                    if (c.is(Type::word)) ++b.locals, ++b.slots;
                    break;
                }
                add_argument(&cache, b, spec, i,
                             c.is(Type::word) ? evaluated : c.is(Type::get_word) ? get_argument : literal);
                break;
            case Type::refinement:
                if (b.in_locals) break;
                if (is_local_refinement(&c)) {
                    b.in_locals = true;
                    b.locals = 1;
                    ++b.slots;
                    break;
                }
                add_refinement(&cache, b, &c);
                break;
            case Type::set_word: {
                // return: and its type block take no frame cell.
                memory::SeriesBuffer* sb = memory::buffer_of(spec);
                if (i + 1 < static_cast<std::int32_t>(sb->length()) && sb->cells()[i + 1].is(Type::block)) ++i;
                break;
            }
            default: break;
        }
    }
    if (b.locals) {
        Cell* n = memory::append_slot(&cache);
        *n = integer::make_cell(b.locals);
    }
    memory::SeriesBuffer* cb = block::buffer(&cache);
    Cell* c = cb->cells() + 1;
    c[-1] = *function::more_cell(&fn, function::more::body);
    std::uint32_t header = static_cast<std::uint32_t>(Type::integer);
    if (b.mandatory == 2 && b.refinements == 0 && takes_numbers(c + 1) && takes_numbers(c + 2))
        header |= cache_flag::two_numbers | fast_bits(&fn);
    if (b.mandatory == 2 && !(c[2].header & (3u << kind_shift))) header |= cache_flag::infix_ready;
    if (c[-1].is(Type::block) && series::head(c - 1) >= 0 &&
        !(block::buffer(c - 1)->flags & memory::series_flag::library_code))
        header |= cache_flag::user_body;
    if (fn.is(Type::function) && b.mandatory == 1 && b.slots == 1 && picks_argument(&fn, c - 1))
        header |= cache_flag::picks;
    if (fn.is(Type::function) && b.refinements == 0 && b.slots == b.mandatory &&
        b.mandatory <= static_cast<std::int32_t>(max_plain_arguments) && (header & cache_flag::user_body) &&
        evaluated_entries(c + 1, b.mandatory) && plain_shape(c - 1, 0))
        header |= cache_flag::plain_body;
    if (fn.is(Type::routine) && routine::is_leaf(&fn)) header |= cache_flag::leaf_routine;
    c[0] = Cell{header, static_cast<std::uint32_t>(b.mandatory), static_cast<std::uint32_t>(b.refinements),
                static_cast<std::uint32_t>(b.slots)};
    if (fn.is(Type::native) || fn.is(Type::action)) {
        // A native made from a spec its entry cannot read never gets a
        // cache, so every call of it fails here.
        natives::check_spec(&fn, &cache);
        natives::remember_spec(fn.is(Type::native), static_cast<std::int32_t>(fn.data1), &fn);
    }
    *function::more_cell(&fn, 1) = cache;
    return block::buffer(&cache)->cells() + 1;
}

}  // namespace internal

std::int32_t arity(const Cell* function) {
    return static_cast<std::int32_t>(argument_cache(function)->data1);
}

namespace {

// Applies the operators from the one at `pos` (a word holding `op`) on,
// left to right, to the value on top of the stack.
Status infix_loop_from(const Cell* op, Cell*& pos, Cell* end, const Cell* code);
// A set-word expression at `pos`, its value not simple, while not tracing:
// `v` is the value of the word that starts it, or null. PERF: the block
// loop's simple attempt has looked that word up already.
Status eval_set_word_value(Cell*& pos, const Cell* v, Cell* end, const Cell* code);
// An expression that starts with a path, at `pos`, while not tracing.
Status eval_path_expression(Cell*& pos, Cell* end, const Cell* code);
// A set-word expression whose value's start, `left`, is computed: `pos`
// stands at the operator that follows it.
Status eval_set_word_from(Cell* word, Cell*& pos, Cell* end, const Cell* code, const Cell* left,
                          unsigned flags);
// A set-word expression at `pos` whose value, computed up to the operator
// at `stop` (its value `op`), is in the stack's next cell (not pushed),
// while not tracing.
KIV_HOT Status eval_set_word_partly(Cell*& pos, Cell* stop, const Cell* op, Cell* end, const Cell* code);

// Applies the operators that follow `pos`, left to right, to the value on
// top of the stack. PERF: the common case, a word that starts the next
// expression, costs no call; one that found the operator already goes
// straight to infix_loop_from without looking it up again.
KIV_HOT Status infix_loop(Cell*& pos, Cell* end, const Cell* code) {
    if (pos >= end || !pos->is(Type::word)) return Status::ok;
    const Cell* v = word_slot_fast(pos);
    if (!v || !v->is(Type::op)) [[likely]]
        return Status::ok;
    return infix_loop_from(v, pos, end, code);
}
// infix_loop unless `flags` hold no_infix.
KIV_HOT Status infix_unless(unsigned flags, Cell*& pos, Cell* end, const Cell* code) {
    if (flags & flag::no_infix) return Status::ok;
    return infix_loop(pos, end, code);
}

// ---------------------------------------------------------------------------
// Argument errors.

// The spec word of a cache entry, as a word!.
Cell* entry_word(const Cell* fn, const Cell* entry, Cell* out) {
    const std::uint32_t position = (entry->header >> spec_position_shift) & spec_position_mask;
    memory::SeriesBuffer* sb = memory::buffer_of(fn->data2);
    if (position < sb->length()) {
        *out = sb->cells()[position];
        out->header = static_cast<std::uint32_t>(Type::word);
        return out;
    }
    return words::word(words::W::anon, out);
}

[[noreturn, gnu::cold, gnu::noinline]] void fire_no_arg(const Call& c, const Cell* entry) {
    Cell name = *c.fn_word;
    Cell arg;
    entry_word(c.fn, entry, &arg);
    fire(ErrorId::script_no_arg, &name, &arg);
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
[[gnu::cold, gnu::noinline]] Status raise_expect_arg(const Call& c, const Cell* entry, const Cell* value) {
    const ExpectArg e(c, entry, value);
    return raise(ErrorId::script_expect_arg, &e.name, &e.type, &e.arg);
}
// PERF: where a return from the check costs the call path that holds it
// (fetch_entry, inlined into the plain calls: about 1% of a loop of calls).
[[noreturn, gnu::cold, gnu::noinline]] void fire_expect_arg(const Call& c, const Cell* entry, const Cell* value) {
    const ExpectArg e(c, entry, value);
    fire(ErrorId::script_expect_arg, &e.name, &e.type, &e.arg);
}

// ---------------------------------------------------------------------------
// Fetching arguments.

Status fetch_literal(Call& c) {
    Cell* v = c.pos++;
    switch (v->type()) {
        case Type::paren: return eval_paren(v, anon_symbol);
        case Type::get_word: stack::push_copy(word_slot(v)); return Status::ok;
        case Type::get_path: return eval_path(v, c.pos, c.end, c.code, nullptr);
        default: stack::push_copy(v); return Status::ok;
    }
}

// Fetches one argument as the entry says and pushes it; with `check` its
// datatype must be in the entry's typeset.
Status fetch_argument(Call& c, const Cell* entry, bool check, bool infix_second) {
    const std::uint32_t kind = (entry->header >> kind_shift) & 3;
    if (c.pos >= c.end) {
        if (kind == literal && typeset::has(entry, static_cast<std::uint32_t>(Type::unset))) {
            unset::make_at(stack::push_cell());
            return Status::ok;
        }
        fire_no_arg(c, entry);
    }
    switch (kind) {
        case evaluated:
            KIV_PROPAGATE(eval_expression(c.pos, c.end, c.code,
                                          flag::sub | flag::argument | (infix_second ? flag::no_infix : 0)));
            break;
        case get_argument:
            if (tracing()) [[unlikely]]
                KIV_PROPAGATE(fire_event(Event::fetch, c.code, c.pos, nullptr, c.pos));
            stack::push_copy(c.pos++);
            break;
        default:
            if (tracing()) [[unlikely]]
                KIV_PROPAGATE(fire_event(Event::fetch, c.code, c.pos, nullptr, c.pos));
            KIV_PROPAGATE(fetch_literal(c));
            break;
    }
    const Cell* got = state.stack_top - 1;
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::push, c.code, nullptr, nullptr, got));
    if (check && !accepts(entry, got->type_id())) return raise_expect_arg(c, entry, got);
    return Status::ok;
}

// The cells of a function's frame after its mandatory arguments: false and
// none for each refinement and its arguments, false and none for the locals.
void push_defaults(const Cell* cache) {
    const Cell* e = cache + 1 + cache->data1;
    const std::int32_t n = static_cast<std::int32_t>(cache->data3) - static_cast<std::int32_t>(cache->data1);
    Cell* out = state.stack_top;
    if (n <= 0) return;
    if (out + n >= state.stack_end) stack::overflow_arguments();
    Cell* const last = out + n;
    for (; out < last; ++e) {
        std::int32_t k;
        if (e->is(Type::refinement)) k = static_cast<std::int32_t>(e->data1 & 0xFFFF) + 1;
        else if (e->is(Type::integer)) k = static_cast<std::int32_t>(e->data2);
        else continue;
        logic::make_at(out++, false);
        for (std::int32_t i = 1; i < k; ++i) none::make_at(out++);
    }
    state.stack_top = last;
}

// The cache entry of the refinement with the symbol (canonical).
const Cell* find_refinement_symbol(const Cell* cache, std::uint32_t wanted) {
    const Cell* e = cache + 1 + cache->data1;
    for (std::int32_t left = static_cast<std::int32_t>(cache->data2); left > 0; ++e) {
        if (!e->is(Type::refinement)) continue;
        if (e->data2 == wanted) return e;
        --left;
    }
    return nullptr;
}

const Cell* find_refinement(const Cell* cache, const Cell* item) {
    // PERF: a path item spelled as the spec's refinement (its canonical
    // symbol, which resolves to itself) needs no resolving.
    if (const Cell* e = find_refinement_symbol(cache, item->data2)) return e;
    return find_refinement_symbol(cache, symbol::resolve(item->data2));
}

// The refinements a calling path asks for, in path order. `used` holds the
// bits (by ordinal) of those already applied.
Status apply_refinements(Call& c, const Cell* cache, std::int32_t* positions, std::uint64_t used = 0) {
    const bool slots = c.fn->is(Type::function) || c.fn->is(Type::routine);
    Cell* base = state.stack_arguments;
    for (Cell* item = c.refs; item < c.refs_end; ++item) {
        bool active;
        if (item->is(Type::word)) {
            active = true;
        } else if (item->is(Type::get_word)) {
            const Cell* v = word_slot(item);
            if (v->is(Type::unset)) fire_with_word(ErrorId::script_no_value, item);
            active = natives::truthy(v);
        } else {
            Cell bad = *item;
            fire(ErrorId::script_bad_refine, &bad);
        }
        const Cell* e = find_refinement(cache, item);
        if (!e) {
            Cell name = *c.fn_word;
            Cell bad = *item;
            fire(ErrorId::script_no_refine, &name, &bad);
        }
        const std::uint64_t bit = std::uint64_t{1} << (e->data3 & 63);
        if (used & bit) {
            Cell path = c.path ? *c.path : *item;
            fire(ErrorId::script_dup_refine, &path);
        }
        used |= bit;
        const std::int32_t count = static_cast<std::int32_t>(e->data1 & 0xFFFF);
        const std::int32_t slot = static_cast<std::int32_t>(e->data1 >> 16);
        if (slots) logic::make_at(base + slot, active);
        else if (active) positions[e->data3] = static_cast<std::int32_t>(state.stack_top - base);
        for (std::int32_t i = 0; i < count; ++i) {
            KIV_PROPAGATE(fetch_argument(c, e + 1 + i, active, false));
            if (!active) {
                stack::drop(1);
            } else if (slots) {
                base[slot + 1 + i] = *(state.stack_top - 1);
                stack::drop(1);
            }
        }
    }
    return Status::ok;
}


// What a code value of each datatype does when evaluated: true when it is
// pushed as it is.
struct Literals {
    bool plain[256] = {};
    constexpr Literals() {
        for (int t = 0; t < 256; ++t) plain[t] = true;
        for (Type t : {Type::word, Type::set_word, Type::get_word, Type::lit_word, Type::paren,
                       Type::path, Type::lit_path, Type::get_path, Type::set_path, Type::op,
                       Type::native, Type::action, Type::function, Type::routine, Type::issue})
            plain[static_cast<int>(t)] = false;
    }
};
constexpr Literals literals;

// Whether a word's value is pushed as it is (not called, not an error).
struct WordValues {
    bool plain[256] = {};
    constexpr WordValues() {
        for (int t = 0; t < 256; ++t) plain[t] = true;
        for (Type t : {Type::op, Type::native, Type::action, Type::function, Type::routine, Type::unset})
            plain[static_cast<int>(t)] = false;
    }
};
constexpr WordValues word_values;

// ---------------------------------------------------------------------------
// Infix operators, with the fast paths of integer and float arithmetic and
// comparison.

// The op's action or native, when the fast path knows it. The
// comparisons come in the order of their natives, equal? first.
// PERF: one dispatch in fast_math picks the operation, a comparison
// included.
enum class Fast : std::uint8_t {
    none, add, subtract, multiply, remainder,
    equal, not_equal, strict_equal, lesser, greater, lesser_or_equal, greater_or_equal,
    divide
};

KIV_HOT Fast fast_kind(Type source, std::uint32_t slot) {
    if (source == Type::action) {
        switch (static_cast<Action>(slot)) {
            case Action::add: return Fast::add;
            case Action::subtract: return Fast::subtract;
            case Action::multiply: return Fast::multiply;
            case Action::remainder: return Fast::remainder;
            case Action::divide: return Fast::divide;
            default: return Fast::none;
        }
    }
    constexpr auto first = static_cast<std::uint32_t>(natives::Native::equal_q);
    if (source == Type::native && slot - first <= static_cast<std::uint32_t>(natives::Native::greater_or_equal_q) - first) {
        return static_cast<Fast>(static_cast<std::uint32_t>(Fast::equal) + slot - first);
    }
    return Fast::none;
}

std::uint32_t fast_bits(const Cell* fn) {
    static_assert(static_cast<std::uint32_t>(Fast::divide) <= cache_flag::fast_mask >> cache_flag::fast_shift);
    return static_cast<std::uint32_t>(fast_kind(fn->type(), fn->data1)) << cache_flag::fast_shift;
}

// The right operand when reading it cannot raise anything nor call
// anything: a number literal, or a word holding a number.
KIV_HOT const Cell* plain_number(const Cell* pos) {
    if (pos->is(Type::integer) || pos->is(Type::float_)) return pos;
    if (!pos->is(Type::word)) return nullptr;
    const Cell* v = word_slot_fast(pos);
    if (v && (v->is(Type::integer) || v->is(Type::float_))) return v;
    return nullptr;
}

// Sets an integer result in place of the left operand: the cell's second
// payload word, written with the rest of the cell as one 16-byte store.
// PERF: the result is often copied whole soon after (a set-word storing
// it, an operand read again); a 16-byte load that needs a 4-byte store
// still in the store buffer waits until that store reaches the cache, and
// in a loop such as `i: i + 1` the wait lies on the chain from one round to
// the next. The whole-cell store takes about a tenth off a while loop's
// time, though it costs a few more instructions a result.
KIV_HOT void store_data2(Cell* cell, std::uint32_t value) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cell));
    const __m128i high = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(value)),
                                            _mm_cvtsi32_si128(static_cast<int>(cell->data3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_unpacklo_epi64(low, high));
}

// The MathOp of an add, subtract or multiply kind. ORDER MATHOP: the kinds
// follow the op codes.
constexpr MathOp math_op_of(Fast kind) {
    static_assert(static_cast<int>(Fast::subtract) - static_cast<int>(Fast::add) ==
                      static_cast<int>(MathOp::subtract) - static_cast<int>(MathOp::add) &&
                  static_cast<int>(Fast::multiply) - static_cast<int>(Fast::add) ==
                      static_cast<int>(MathOp::multiply) - static_cast<int>(MathOp::add));
    return static_cast<MathOp>(static_cast<int>(kind) - static_cast<int>(Fast::add) +
                               static_cast<int>(MathOp::add));
}

// Sets a float! result in place of the left operand, keeping its new-line
// marker.
KIV_HOT void store_float(Cell* left, double d) {
    float_::set(left, d);
    left->header = static_cast<std::uint32_t>(Type::float_) | (left->header & cell_flag::new_line);
}

// The quotient of two integers in place of the left operand, as the
// action computes it: an even one stays an integer!, any other becomes the
// exact double. False for a divisor the action checks (zero, -1).
KIV_HOT bool integer_quotient(Cell* left, std::int32_t a, std::int32_t b) {
    if (integer::checked_divisor(b)) return false;
    if (a % b == 0) store_data2(left, static_cast<std::uint32_t>(a / b));
    else store_float(left, static_cast<double>(a) / static_cast<double>(b));
    return true;
}

// The arithmetic and ordering of a float! with a float! or an integer! (on
// either side), as the actions and the comparison natives compute them: the
// integer is taken as a double, and the result of add, subtract, multiply
// and divide is a float! (IEEE: a zero divisor gives an infinity or NaN).
// An ordering with NaN is false, as C++'s is. False for the other kinds
// (equality compares with a tolerance, remainder takes fmod) and for other
// datatypes.
KIV_HOT bool float_math(Fast kind, Cell* left, const Cell* right) {
    double a;
    double b;
    if (left->is(Type::float_)) a = float_::get(left);
    else if (left->is(Type::integer)) a = integer::get(left);
    else return false;
    if (right->is(Type::float_)) b = float_::get(right);
    else if (right->is(Type::integer)) b = integer::get(right);
    else return false;
    bool yes;
    switch (kind) {
        case Fast::add: case Fast::subtract: case Fast::multiply:
            store_float(left, float_::math_result(math_op_of(kind), a, b));
            return true;
        case Fast::divide: store_float(left, float_::math_result(MathOp::divide, a, b)); return true;
        case Fast::lesser: yes = a < b; break;
        case Fast::greater: yes = a > b; break;
        case Fast::lesser_or_equal: yes = a <= b; break;
        case Fast::greater_or_equal: yes = a >= b; break;
        default: return false;
    }
    *left = Cell{static_cast<std::uint32_t>(Type::logic), yes ? 1u : 0u, 0, 0};
    return true;
}

// Integer and float operands computed in place of the left operand; false
// when the operands are not of those datatypes, or the kind needs the
// action for them (see float_math).
KIV_HOT bool fast_math(Fast kind, Cell* left, const Cell* right) {
    if (left->is(Type::integer) && right->is(Type::integer)) {
        const std::int32_t a = integer::get(left);
        const std::int32_t b = integer::get(right);
        std::int32_t r;
        bool overflow;
        bool yes;
        switch (kind) {
            case Fast::add: overflow = integer::overflows(MathOp::add, a, b, &r); break;
            case Fast::subtract: overflow = integer::overflows(MathOp::subtract, a, b, &r); break;
            case Fast::multiply: overflow = integer::overflows(MathOp::multiply, a, b, &r); break;
            case Fast::remainder:
                // The action raises a zero divisor's error and checks -1.
                if (integer::checked_divisor(b)) return false;
                store_data2(left, static_cast<std::uint32_t>(a % b));
                return true;
            case Fast::divide: return integer_quotient(left, a, b);
            case Fast::equal: case Fast::strict_equal: yes = integer::holds(CompareOp::equal, a, b); goto logic;
            case Fast::not_equal: yes = integer::holds(CompareOp::not_equal, a, b); goto logic;
            case Fast::lesser: yes = integer::holds(CompareOp::lesser, a, b); goto logic;
            case Fast::greater: yes = integer::holds(CompareOp::greater, a, b); goto logic;
            case Fast::lesser_or_equal: yes = integer::holds(CompareOp::lesser_or_equal, a, b); goto logic;
            case Fast::greater_or_equal: yes = integer::holds(CompareOp::greater_or_equal, a, b); goto logic;
            default: return false;
        }
        if (!overflow) [[likely]] {
            store_data2(left, static_cast<std::uint32_t>(r));
            return true;
        }
        // Out of the 32-bit range: the exact result as a float!.
        *left = float_::make_cell(integer::exact_result(math_op_of(kind), a, b));
        return true;
    logic:
        *left = Cell{static_cast<std::uint32_t>(Type::logic), yes ? 1u : 0u, 0, 0};
        return true;
    }
    return float_math(kind, left, right);
}

// A value that evaluating cannot turn into a call or an error: a literal,
// or a word holding a plain value; null otherwise.
KIV_HOT const Cell* plain_operand(const Cell* pos) {
    if (pos->is(Type::word)) {
        const Cell* v = word_slot_fast(pos);
        return v && word_values.plain[v->type_id()] ? v : nullptr;
    }
    return literals.plain[pos->type_id()] ? pos : nullptr;
}

// The operator `op` applied to plain numbers, in place of the left operand:
// false when its fast path does not know it or the operands. PERF: with two
// integers the op's action or native picks the operation in one dispatch,
// without going through its Fast kind (about 3% of a while loop's
// instructions).
KIV_HOT bool op_math(const Cell* op, Cell* left, const Cell* right) {
    if (left->is(Type::integer) && right->is(Type::integer)) [[likely]] {
        const std::int32_t a = integer::get(left);
        const std::int32_t b = integer::get(right);
        const Type source = op::source_type(op);
        if (source == Type::action) {
            std::int32_t r;
            bool overflow;
            Fast kind;
            switch (static_cast<Action>(op->data1)) {
                case Action::add: overflow = integer::overflows(MathOp::add, a, b, &r); kind = Fast::add; break;
                case Action::subtract:
                    overflow = integer::overflows(MathOp::subtract, a, b, &r);
                    kind = Fast::subtract;
                    break;
                case Action::multiply:
                    overflow = integer::overflows(MathOp::multiply, a, b, &r);
                    kind = Fast::multiply;
                    break;
                case Action::remainder:
                    if (integer::checked_divisor(b)) return false;
                    store_data2(left, static_cast<std::uint32_t>(a % b));
                    return true;
                default:
                    // PERF: outside the switch, which stays a chain of
                    // tests for the four above.
                    return op->data1 == static_cast<std::uint32_t>(Action::divide) && integer_quotient(left, a, b);
            }
            if (!overflow) [[likely]] {
                store_data2(left, static_cast<std::uint32_t>(r));
                return true;
            }
            return fast_math(kind, left, right);
        }
        if (source != Type::native) return false;
        bool yes;
        switch (static_cast<natives::Native>(op->data1)) {
            case natives::Native::equal_q: case natives::Native::strict_equal_q:
                yes = integer::holds(CompareOp::equal, a, b);
                break;
            case natives::Native::not_equal_q: yes = integer::holds(CompareOp::not_equal, a, b); break;
            case natives::Native::lesser_q: yes = integer::holds(CompareOp::lesser, a, b); break;
            case natives::Native::greater_q: yes = integer::holds(CompareOp::greater, a, b); break;
            case natives::Native::lesser_or_equal_q: yes = integer::holds(CompareOp::lesser_or_equal, a, b); break;
            case natives::Native::greater_or_equal_q: yes = integer::holds(CompareOp::greater_or_equal, a, b); break;
            default: return false;
        }
        *left = Cell{static_cast<std::uint32_t>(Type::logic), yes ? 1u : 0u, 0, 0};
        return true;
    }
    const Fast kind = fast_kind(op::source_type(op), op->data1);
    return kind != Fast::none && fast_math(kind, left, right);
}

// How far simple_value got: not at all, the whole expression, or up to an
// operator it cannot compute (the value so far is its left operand).
enum class Simple : std::uint8_t { no, whole, partly };

// A paren holding one expression of plain values and fast operators (see
// simple_value) and nothing else: its value computed into `out`, without
// running anything. False for any other paren (`out` then holds anything),
// which the caller evaluates the general way. PERF: such a paren needs no
// block run (its `near` and depth count), and an operator taking it as its
// right operand no frame: `(i + j - 1) * (i + j - 2)` is computed in
// place.
[[gnu::noinline]] bool simple_paren(const Cell* paren, Cell* out);

// Computes an expression of plain values and fast operators into `out`
// without running anything; `pos` moves past what was computed.
// Applies the fast operators that follow `p` to `out` while their right
// operands are plain numbers; `p` moves past what was applied. When it
// stops at an operator (partly), `*stop_op`, if given, receives its value.
// With `parens`, a right operand may also be a paren simple_paren computes
// (the evaluation inside a paren; the block loop leaves such an operand to
// call_infix, and keeps no cell for its value).
template <bool parens = false>
KIV_HOT Simple simple_tail(Cell*& p, Cell* end, Cell* out, const Cell** stop_op = nullptr) {
    while (p < end && p->is(Type::word)) {
        const Cell* op = word_slot_fast(p);
        if (!op || !op->is(Type::op)) break;
        // p < end here, so the right operand is there unless p + 1 is the
        // end. PERF: tested so, the compiler keeps no bound of its own for
        // the loop (about 4% of a while loop's instructions).
        const Cell* right = p + 1 != end ? plain_number(p + 1) : nullptr;
        [[maybe_unused]] Cell computed;
        if constexpr (parens) {
            if (!right && p + 1 != end && p[1].is(Type::paren) && simple_paren(p + 1, &computed)) right = &computed;
        }
        if (!right || !op_math(op, out, right)) {
            if (stop_op) *stop_op = op;
            return Simple::partly;
        }
        p += 2;
    }
    return Simple::whole;
}

// With `stop_op`: when it stops at an operator (partly), the operator's
// value; when the value does not start simple (no) and starts with a word,
// the word's value, or null (else it is left as it is).
template <bool parens = false>
KIV_HOT Simple simple_value(Cell*& pos, Cell* end, unsigned flags, Cell* out, const Cell** stop_op = nullptr) {
    const Cell* v;
    if (pos->is(Type::word)) {
        v = word_slot_fast(pos);
        if (!v || !word_values.plain[v->type_id()]) [[unlikely]] {
            if (stop_op) *stop_op = v;
            return Simple::no;
        }
    } else if constexpr (parens) {
        if (literals.plain[pos->type_id()]) {
            v = pos;
        } else {
            if (!pos->is(Type::paren) || !simple_paren(pos, out)) return Simple::no;
            v = out;
        }
    } else {
        v = literals.plain[pos->type_id()] ? pos : nullptr;
        if (!v) return Simple::no;
    }
    *out = *v;
    ++pos;
    if (flags & flag::no_infix) return Simple::whole;
    return simple_tail<parens>(pos, end, out, stop_op);
}

// How deep simple_paren has gone into parens inside parens: a paren may
// hold itself.
std::int32_t simple_paren_depth = 0;
constexpr std::int32_t simple_paren_max_depth = 8;

bool simple_paren(const Cell* paren, Cell* out) {
    if (simple_paren_depth >= simple_paren_max_depth) return false;
    memory::SeriesBuffer* b = block::buffer(paren);
    const std::int32_t head = series::head(paren);
    Cell* pos = b->cells() + (head < 0 ? 0 : head);
    Cell* const end = b->cells_tail();
    if (pos >= end) return false;
    ++simple_paren_depth;
    const Simple got = simple_value<true>(pos, end, 0, out);
    --simple_paren_depth;
    return got == Simple::whole && pos == end;
}

KIV_HOT bool is_callable_type(Type t) {
    return t == Type::native || t == Type::action || t == Type::function || t == Type::routine;
}

// Fetches the arguments of a call whose frame is open (its first
// `already` arguments in place).
Status fetch_arguments(Call& c, const Cell* cache, std::int32_t already, std::int32_t* positions) {
    const std::int32_t mandatory = static_cast<std::int32_t>(cache->data1);
    for (std::int32_t i = already; i < mandatory; ++i) {
        const Cell* entry = cache + 1 + i;
        const bool infix_second = c.infix && i == 1;
        // PERF: an evaluated argument with code left is the common case;
        // one of plain values and fast operators is computed in the next
        // stack cell itself.
        if (!(entry->header & (3u << kind_shift)) && c.pos < c.end && !tracing()) [[likely]] {
            const unsigned flags = flag::sub | (infix_second ? flag::no_infix : 0);
            Cell* const next = state.stack_top;
            Cell* after = c.pos;
            if (simple_value(after, c.end, flags, next) == Simple::whole) {
                stack::push_cell();
                c.pos = after;
            } else {
                KIV_PROPAGATE(eval_expression(c.pos, c.end, c.code, flags));
            }
            const Cell* got = state.stack_top - 1;
            if (!accepts(entry, got->type_id())) [[unlikely]]
                return raise_expect_arg(c, entry, got);
        } else {
            KIV_PROPAGATE(fetch_argument(c, entry, true, infix_second));
        }
    }
    if (c.fn->is(Type::function) || c.fn->is(Type::routine)) push_defaults(cache);
    if (c.refs < c.refs_end) [[unlikely]]
        KIV_PROPAGATE(apply_refinements(c, cache, positions));
    return Status::ok;
}

// ---------------------------------------------------------------------------
// Calls.

// Opens the frame of a call. An infix call's frame starts at its left
// operand, already pushed.
void open_call_frame(const Call& c, bool function_frame) {
    if (c.infix) --state.stack_top;
    if (function_frame)
        open_frame(c.frame_name->data2, c.frame_name->data1, stack::header::interpreted_function, c.fn->data1);
    else
        open_frame(c.frame_name->data2, c.frame_name->data1, stack::header::interpreted_native, 0);
    if (c.infix) ++state.stack_top;
}

// Checks an infix call's left operand against the first argument.
Status check_left(const Call& c, const Cell* cache) {
    if (cache->data1 < 1) return Status::ok;
    const Cell* left = state.stack_arguments;
    if (!accepts(cache + 1, left->type_id())) return raise_expect_arg(c, cache + 1, left);
    return Status::ok;
}

// Runs the entry of a native or action whose frame holds its arguments:
// a native's takes the check flag and the refinement positions, an
// action's the positions alone. An error the entry raised as an exception
// goes on from here as the pending code: the C++ unwinding stops at the
// nearest call. So does a want of the C++ memory that an entry grows with
// its data (a text's UTF-8 copy, a codec's output): it is the language's
// no-memory error, raised where the entry was called.
KIV_HOT Status run_entry(const Cell* fn, std::int32_t* positions, std::int32_t refinements) {
    const auto slot = static_cast<std::int32_t>(fn->data1);
    natives::Entry entry;
    if (fn->is(Type::native)) {
        entry = natives::entry(slot);
        refinements += 1;
    } else {
        entry = actions::entry(slot);
        positions += 1;
    }
    if (!entry) fire(ErrorId::internal_not_done);
    try {
        return entry(positions, refinements);
    } catch (const KivError& e) {
        if (!e.raised) throw;
        return stack::pend_error();
    } catch (const std::bad_alloc&) {
        return raise(ErrorId::internal_no_memory);
    }
}

Status invoke_native(Call& c) {
    const Cell* cache = cached_arguments(c.fn);
    const std::int32_t refinements = static_cast<std::int32_t>(cache->data2);
    // positions[0] is a native's check flag; positions[k] refinement k's.
    // An action receives them from positions[1].
    std::int32_t positions[1 + compiled_max_refinements];
    if (refinements > compiled_max_refinements) fire(ErrorId::internal_not_done);
    clear_positions(positions, refinements);
    open_call_frame(c, false);
    if (c.infix) KIV_PROPAGATE(check_left(c, cache));
    KIV_PROPAGATE(fetch_arguments(c, cache, c.infix ? 1 : 0, positions));
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::call, c.code, nullptr, c.fn_word, c.fn));
    if (c.infix && !tracing()) {
        // An operator whose right operand needed a call: the arithmetic of
        // integers and floats still needs no entry.
        const Fast kind = fast_kind(c.fn->type(), c.fn->data1);
        if (kind != Fast::none && fast_math(kind, state.stack_arguments, state.stack_arguments + 1)) {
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
        KIV_PROPAGATE(fire_event(Event::call, c.code, nullptr, c.fn_word, c.fn));
    Cell* base = state.stack_arguments;
    routine::call(c.fn, base, base);
    close_frame();
    return Status::ok;
}

Status invoke_function(Call& c) {
    const Cell* cache = argument_cache(c.fn);
    open_call_frame(c, true);
    if (c.infix) KIV_PROPAGATE(check_left(c, cache));
    KIV_PROPAGATE(fetch_arguments(c, cache, c.infix ? 1 : 0, nullptr));
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::call, c.code, nullptr, c.fn_word, c.fn));
    KIV_PROPAGATE(run_body(c.fn, c.fn_word));
    close_frame();
    return Status::ok;
}

}  // namespace

namespace internal {

// A word holding a function value of any kind, at `pos`, called with no
// refinements while not tracing; `pos` moves past its arguments and the
// operators that follow.
Status eval_call_word(const Cell* fn, Cell*& pos, Cell* end, const Cell* code, unsigned flags);

// What simple_expression did.
enum class Step : std::uint8_t { done, call, set, partly, set_partly, path, paren, other };

// One whole expression of plain values and fast operators (or a set-word
// taking one), computed in `next`, the block's result cell, and pushed:
// done. A word holding a function value: call, with the value in `fn`. A
// set-word whose value does not start simple: set, with the value of the
// word that starts it in `fn` (left as it was, null, for anything else). A
// plain value, or a set-word's, computed up to an operator it cannot
// apply: partly or set_partly, the value so far in `next` (not pushed) and
// `*stop` at the operator (for set_partly, its value in `fn`). A paren or
// a path: paren or path. Anything else: other. `pos` moves only when done.
// Runs nothing, so it neither raises an error nor switches tracing on; the
// caller knows tracing is off.
KIV_HOT Step simple_expression(Cell*& pos, Cell* end, Cell* next, const Cell** fn, Cell** stop) {
    // PERF: the value is computed in the next stack cell itself, `next`,
    // which is always inside the stack; the push checks the room.
    Cell* after = pos;
    if (pos->is(Type::word)) {
        const Cell* v = word_slot_fast(pos);
        if (!v) return Step::other;
        if (!word_values.plain[v->type_id()]) {
            if (!is_callable_type(v->type())) return Step::other;
            *fn = v;
            return Step::call;
        }
        *next = *v;
        ++after;
        if (simple_tail(after, end, next) != Simple::whole) {
            *stop = after;
            return Step::partly;
        }
    } else if (pos->is(Type::set_word)) {
        Cell* slot = pos + 1 < end ? plain_slot(pos) : nullptr;
        if (!slot) return Step::other;
        ++after;
        const Simple got = simple_value(after, end, 0, next, fn);
        if (got != Simple::whole) [[unlikely]] {
            *stop = after;
            return got == Simple::no ? Step::set : Step::set_partly;
        }
        *slot = *next;
    } else {
        const Simple got = simple_value(after, end, 0, next);
        if (got == Simple::no)
            return pos->is(Type::path) ? Step::path : pos->is(Type::paren) ? Step::paren : Step::other;
        if (got == Simple::partly) {
            *stop = after;
            return Step::partly;
        }
    }
    // The push, from the cell already at hand. PERF: the top is not read
    // again.
    state.stack_top = next + 1;
    if (next + 1 >= state.stack_end) [[unlikely]]
        stack::overflow_arguments();
    pos = after;
    return Step::done;
}

// eval_block's body, inlined into the call paths. PERF: a function body
// and a conditional's branch skip one call level (about 2% of fib's
// instructions).
// `near` is put back as it was when the block ends, unless `leaves_near`:
// then the caller puts it back (a loop does, once, for all its rounds).
// With `user_code` the caller knows the block is not the library's own
// code and gives its start index (see user_block). `entry_traced`:
// whether tracing is on as the block starts (run_block knows).
// A paren met by the untraced block loop, run while tracing is still off.
// PERF: without eval_block's tracing test and its chain flag (about 3% of
// a loop whose statement is `(i)`).
Status run_paren(const Cell* paren);

// What a block run saves as it starts and puts back as it leaves: one
// helper for the block loop (run_block_body) and for the rest of a block
// that native code started (resume_block, resume_set_word). The native
// code's own blocks mirror it (emit_level and emit_statements in
// native-code.cpp). A block opens no frame: it saves the `near` it found
// (save_near), which names the block's statements while it runs, and its
// value goes at `base`, the top as it started.
struct BlockExit {
    // The `near` to put back on every way out; null when the caller puts
    // it back itself (a loop does, once, for all its rounds).
    const Cell* saved_near;
    Cell* base;

    // Keeps `near` in *copy, unless `copy` is null, for the exit to put
    // back.
    static const Cell* save_near(Cell* copy) {
        if (copy) *copy = state.near;
        return copy;
    }
    void put_near_back() const {
        if (saved_near) state.near = *saved_near;
    }
    // A code pending: `near` back, the status handed on.
    Status thrown() const {
        put_near_back();
        return Status::thrown;
    }
    // The block done: `near` back, its value copied to the frame's first
    // argument cell with `chain`, the top just past the value.
    Status done(bool chain) const {
        put_near_back();
        if (chain) *state.stack_arguments = *base;
        state.stack_top = base + 1;
        return Status::ok;
    }
};

// A statement simple_expression left (`step`, with its `fn` and `stop`),
// from `pos` in the block whose cells start at `first` and whose value
// goes at `base`: the top back at `base`, `near` at the statement (unless
// `library`: the library's own code leaves `near` at the user's
// expression), then its evaluation. Shared by the block loop and
// resume_block.
template <bool library = false>
[[gnu::always_inline]] inline Status run_statement(Step step, const Cell* fn, Cell* stop, Cell*& pos, Cell* first,
                                                   Cell* end, Cell* base, const Cell* code) {
    state.stack_top = base;
    if constexpr (!library) state.near.data1 = static_cast<std::uint32_t>(pos - first);
    switch (step) {
        case Step::call: return eval_call_word(fn, pos, end, code, 0);
        case Step::set: return eval_set_word_value(pos, fn, end, code);
        case Step::path: return eval_path_expression(pos, end, code);
        case Step::paren: {
            // PERF: a paren goes without the general dispatch.
            const Status s = run_paren(pos++);
            if (s == Status::ok && pos < end && pos->is(Type::word)) return infix_loop(pos, end, code);
            return s;
        }
        case Step::partly:
            // PERF: the operators go on from where the simple attempt
            // stopped, without computing its part again.
            stack::push_cell();
            pos = stop;
            return infix_loop_from(word_slot_fast(pos), pos, end, code);
        case Step::set_partly: return eval_set_word_partly(pos, stop, fn, end, code);
        default: return eval_expression(pos, end, code, 0);
    }
}

// How a block's statements ended: all run with tracing off or on at the
// end, or a code pending.
enum class BlockRan : std::uint8_t { untraced, traced, thrown };

// The statements of a block from `pos` on (there is one at least), each
// value at `base`: simple ones computed in place, the others through
// run_statement; `traced` tells whether tracing is on as they start. With
// `library`, `near` is left at the user's expression, else it follows the
// statements (the caller has set it to the block).
template <bool library>
KIV_HOT BlockRan run_statements(Cell* pos, Cell* first, Cell* end, Cell* base, const Cell* code, bool traced) {
    if (!traced) [[likely]] {
        for (;;) {
            // PERF: an expression of plain values and fast operators, or a
            // set-word taking one, is computed here without a call; it
            // cannot raise an error, so `near` need not follow it. A word
            // calling a function goes straight to the call (about 13% of a
            // while round).
            const Cell* fn = nullptr;
            Cell* stop = nullptr;
            const Step step = simple_expression(pos, end, base, &fn, &stop);
            if (step == Step::done) {
                if (pos < end) continue;
                return BlockRan::untraced;
            }
            // PERF: the top goes back to the block's cell only before an
            // expression that pushes on its own; a simple one writes that
            // cell directly.
            const Status s = run_statement<library>(step, fn, stop, pos, first, end, base, code);
            if (collector::stack_to_clear) [[unlikely]]
                collector::clear_dead_stack();
            if (s == Status::thrown) [[unlikely]]
                return BlockRan::thrown;
            // Code ran: tracing may be on now, for the rest. PERF: the
            // untraced expressions loop on their own, so none of them tests
            // the flag again (about 4% of a while loop's instructions).
            if (tracing()) [[unlikely]]
                break;
            if (pos >= end) return BlockRan::untraced;
        }
    }
    // The rest of the block, expression by expression, with their events.
    while (pos < end) {
        state.stack_top = base;
        if constexpr (!library) state.near.data1 = static_cast<std::uint32_t>(pos - first);
        if (eval_expression(pos, end, code, 0) == Status::thrown) [[unlikely]]
            return BlockRan::thrown;
    }
    return tracing() ? BlockRan::traced : BlockRan::untraced;
}

// The statements of a block of the library's own code. PERF: its calls
// (`first` is `pick s 1`) take the block loop's paths, out of the user
// code's loop.
[[gnu::noinline]] BlockRan run_library_statements(Cell* pos, Cell* first, Cell* end, Cell* base, const Cell* code,
                                             bool traced) {
    return run_statements<true>(pos, first, end, base, code, traced);
}

template <bool leaves_near, bool user_code, bool entry_traced>
KIV_HOT Status run_block_body(const Cell* block, bool chain, std::int32_t start) {
    // PERF: a block evaluation opens no call frame: nothing unwinds to one
    // (break, return and throw target loops, bodies and catches), and names
    // of <body> frames never show. Its cells start at the current top.
    [[maybe_unused]] Cell near_copy;
    const Cell* const saved_near = BlockExit::save_near(leaves_near ? nullptr : &near_copy);
    Cell code = *block;
    // Whether tracing is on, read again after anything that ran code (only
    // that can switch it on). PERF: kept in a local, the simple
    // expressions and the exit of a block of them test nothing (about 3%
    // of a while loop's instructions).
    bool traced = entry_traced;
    if constexpr (entry_traced) {
        KIV_PROPAGATE(fire_event(Event::enter, &code, nullptr, nullptr, nullptr));
        traced = tracing();
    }
    memory::SeriesBuffer* b = block::buffer(&code);
    Cell* first = b->cells();
    Cell* end = b->cells_tail();
    std::int32_t index = start;
    if constexpr (!user_code) {
        index = series::head(&code);
        if (index < 0) index = 0;
    }
    Cell* pos = first + index;
    Cell* const base = state.stack_top;
    const BlockExit exit{saved_near, base};
    if (pos >= end) {
        unset::make_at(stack::push_cell());
    } else {
        BlockRan ran;
        if (!user_code && (b->flags & memory::series_flag::library_code)) [[unlikely]] {
            ran = run_library_statements(pos, first, end, base, &code, traced);
        } else {
            state.near = code;
            ran = run_statements<false>(pos, first, end, base, &code, traced);
        }
        if (ran == BlockRan::thrown) [[unlikely]]
            return exit.thrown();
        traced = ran == BlockRan::traced;
    }
    if (traced) [[unlikely]]
        if (fire_event(Event::exit, &code, nullptr, nullptr, state.stack_top - 1) == Status::thrown)
            return exit.thrown();
    return exit.done(chain);
}

// A paren opens no frame, so no frame limit ends a paren that holds itself
// (directly, or through a path's selector or a literal argument). The
// parens under evaluation are counted instead, and nesting them as deep as
// the call stack's own limit raises its stack-overflow: the native stack
// alone would end it only some millions of levels (and seconds) later.
namespace {

std::int32_t paren_depth = 0;

class ParenLevel {
public:
    ParenLevel() {
        if (paren_depth >= stack::max_frames) [[unlikely]]
            stack::overflow_frames();
        ++paren_depth;
    }
    ~ParenLevel() { --paren_depth; }
    ParenLevel(const ParenLevel&) = delete;
    ParenLevel& operator=(const ParenLevel&) = delete;
};

}  // namespace

// PERF: the count stays out of the function that holds the block loop,
// whose code its cleanup on an error would make worse (about 5% more
// instructions in a loop whose statement is `(i: i + 1)`). Not in the
// anonymous namespace either: there the compiler passes the paren's cell
// split into registers, which costs the loop 6 more instructions a round.
[[gnu::noinline]] Status run_paren_body(const Cell* paren) {
    return run_block_body<false, false, false>(paren, false, 0);
}

[[gnu::noinline]] Status run_paren(const Cell* paren) {
    const ParenLevel level;
    return run_paren_body(paren);
}

template <bool leaves_near, bool user_code>
[[gnu::noinline]] Status run_block_traced(const Cell* block, bool chain, std::int32_t start) {
    return run_block_body<leaves_near, user_code, true>(block, chain, start);
}

// PERF: a block that starts while tracing is off knows it in its first
// expression, so neither a loop's rounds nor other blocks test it there.
template <bool leaves_near = false, bool user_code = false>
KIV_HOT Status run_block(const Cell* block, bool chain, std::int32_t start = 0) {
    if (tracing()) [[unlikely]]
        return run_block_traced<leaves_near, user_code>(block, chain, start);
    return run_block_body<leaves_near, user_code, false>(block, chain, start);
}

bool eval_simple(Cell*& pos, Cell* end, Cell* out) {
    Cell* after = pos;
    if (simple_value(after, end, 0, out) != Simple::whole) return false;
    pos = after;
    return true;
}

bool entry_takes(const Cell* entry, Type type) {
    if (entry->header & (3u << kind_shift)) return false;
    if (entry->header & any_but_unset) return type != Type::unset;
    return accepts(entry, static_cast<std::uint32_t>(type));
}

std::uint32_t cache_infix_mask() { return cache_flag::fast_mask | cache_flag::infix_ready; }
std::uint32_t cache_user_body() { return cache_flag::user_body; }
std::uint32_t fast_bits_of(const Cell* callable) {
    if (callable->is(Type::op)) return static_cast<std::uint32_t>(fast_kind(op::source_type(callable), callable->data1))
                                       << cache_flag::fast_shift;
    return fast_bits(callable);
}

// The rest of a block that native code started (see native-code.h), from
// `pos`: a statement's start, or with `infix` an operator whose left value
// is pushed at `base`. Does what run_block_body's loops do from there:
// `first` and `end` are the cells the block had when it started, `near`
// holds what that loop would have left in it, and `saved_near` is the
// value to put back when the block ends.
Status resume_block(const Cell* code_cell, Cell* first, Cell* pos, Cell* end, Cell* base, const Cell* saved_near,
                    bool chain, bool infix) {
    const Cell code = *code_cell;
    const BlockExit exit{saved_near, base};
    if (infix) {
        state.stack_top = base + 1;
        if (infix_loop(pos, end, &code) == Status::thrown) return exit.thrown();
    }
    while (pos < end) {
        state.stack_top = base;
        Status s;
        if (!tracing()) {
            const Cell* fn = nullptr;
            Cell* stop = nullptr;
            const Step step = simple_expression(pos, end, base, &fn, &stop);
            if (step == Step::done) continue;
            s = run_statement(step, fn, stop, pos, first, end, base, &code);
        } else {
            state.near.data1 = static_cast<std::uint32_t>(pos - first);
            s = eval_expression(pos, end, &code, 0);
        }
        if (s == Status::thrown) return exit.thrown();
    }
    if (tracing()) [[unlikely]]
        if (fire_event(Event::exit, &code, nullptr, nullptr, state.stack_top - 1) == Status::thrown)
            return exit.thrown();
    return exit.done(chain);
}

namespace {

[[gnu::noinline]] Status invoke_traced(Call& c) {
    KIV_PROPAGATE(fire_event(Event::open, c.code, nullptr, c.fn_word, c.fn));
    switch (c.fn->type()) {
        case Type::native: case Type::action: KIV_PROPAGATE(invoke_native(c)); break;
        case Type::function: KIV_PROPAGATE(invoke_function(c)); break;
        case Type::routine: KIV_PROPAGATE(invoke_routine(c)); break;
        default: fire(ErrorId::internal_not_done);
    }
    return fire_event(Event::return_, c.code, nullptr, c.fn_word, state.stack_top - 1);
}

}  // namespace

Status invoke(Call& c) {
    if (tracing()) [[unlikely]]
        return invoke_traced(c);
    switch (c.fn->type()) {
        case Type::native: case Type::action: return invoke_native(c);
        case Type::function: return invoke_function(c);
        case Type::routine: return invoke_routine(c);
        default: fire(ErrorId::internal_not_done);
    }
}

namespace {

// An evaluated argument, pushed. PERF: one of plain values and fast
// operators is computed here, in the next stack cell itself (always inside
// the stack; the push checks the room); a word calling a function goes
// straight to the call; the operators the simple part cannot apply go on
// from where it stopped. Anything else takes the whole evaluation.
// `untraced`: the caller knows tracing is off. PERF: a call's first
// argument is fetched before anything could switch tracing on, so it
// skips the test.
template <bool untraced = false>
KIV_HOT Status eval_argument(Cell*& pos, Cell* end, const Cell* code) {
    if (!untraced && tracing()) [[unlikely]]
        return eval_expression(pos, end, code, flag::sub);
    const Cell* v = pos;
    if (pos->is(Type::word)) {
        v = word_slot_fast(pos);
        if (!v) [[unlikely]]
            return eval_expression(pos, end, code, flag::sub);
        if (!word_values.plain[v->type_id()]) {
            if (is_callable_type(v->type())) return eval_call_word(v, pos, end, code, flag::sub);
            return eval_expression(pos, end, code, flag::sub);
        }
    } else if (!literals.plain[pos->type_id()]) {
        return eval_expression(pos, end, code, flag::sub);
    }
    Cell* const next = state.stack_top;
    *next = *v;
    Cell* after = pos + 1;
    const Simple got = simple_tail(after, end, next);
    stack::push_cell();
    pos = after;
    // PERF: where it stopped, simple_tail found a word holding an op, so
    // the loop starts from it without infix_loop's tests.
    if (got == Simple::partly) return infix_loop_from(word_slot_fast(pos), pos, end, code);
    return Status::ok;
}

// One argument of a call whose frame is open, pushed and checked against
// its entry: an evaluated one (when `evaluate`) through eval_argument, any
// other kind, or the end of the code, the general way. `path`, `refs` and
// `refs_end` name the call in messages. `untraced` as eval_argument's.
template <bool untraced = false>
KIV_HOT Status fetch_entry(const Cell* fn, const Cell* word, const Cell* path, Cell* refs, Cell* refs_end,
                           const Cell* entry, bool evaluate, Cell*& pos, Cell* end, const Cell* code) {
    if (!(entry->header & (3u << kind_shift)) && pos < end && evaluate) [[likely]] {
        KIV_PROPAGATE(eval_argument<untraced>(pos, end, code));
        const Cell* got = state.stack_top - 1;
        // PERF: the default typeset needs no bit lookup.
        const bool taken = entry->header & any_but_unset ? !got->is(Type::unset) : accepts(entry, got->type_id());
        if (!taken) [[unlikely]] {
            Call c{fn, word, word, pos, end, code, path, refs, refs_end, false};
            fire_expect_arg(c, entry, got);
        }
    } else {
        Call c{fn, word, word, pos, end, code, path, refs, refs_end, false};
        KIV_PROPAGATE(fetch_argument(c, entry, true, false));
    }
    return Status::ok;
}

// The mandatory arguments of a call without refinements whose frame is
// open, called while not tracing: nothing has run since the call started
// when the first is fetched. PERF: the common call needs no Call record unless an argument is
// not a plain evaluated one. Inlined into the call, a call level less
// (about 2% of fib's instructions).
KIV_HOT Status fetch_plain_arguments(const Cell* fn, const Cell* word, const Cell* cache, Cell*& pos,
                             Cell* end, const Cell* code, std::int32_t from = 0) {
    const auto mandatory = static_cast<std::int32_t>(cache->data1);
    // PERF: a single argument without the loop's set-up.
    if (mandatory == 1 && from == 0)
        return fetch_entry<true>(fn, word, nullptr, nullptr, nullptr, cache + 1, true, pos, end, code);
    if (from == 0 && mandatory > 0) {
        KIV_PROPAGATE(fetch_entry<true>(fn, word, nullptr, nullptr, nullptr, cache + 1, true, pos, end, code));
        from = 1;
    }
    for (std::int32_t i = from; i < mandatory; ++i)
        KIV_PROPAGATE(fetch_entry(fn, word, nullptr, nullptr, nullptr, cache + 1 + i, true, pos, end, code));
    return Status::ok;
}

// The general fetch from the argument `from` on, out of line.
[[gnu::noinline]] Status fetch_plain_from(const Cell* fn, const Cell* word, const Cell* cache, Cell*& pos,
                                          Cell* end, const Cell* code, std::int32_t from = 0) {
    return fetch_plain_arguments(fn, word, cache, pos, end, code, from);
}

// The argument cache of an `if` or `either` native when it holds the
// library's spec, which is then remembered; else null. GC: may build the
// cache.
template <std::int32_t branches>
[[gnu::noinline]] const Cell* standard_conditional(const Cell* fn) {
    // Not through the call table, whose entry it would take for nothing.
    const Cell* cache = argument_cache(fn);
    if (cache->data2 != 0 || cache->data1 != static_cast<std::uint32_t>(branches + 1)) return nullptr;
    for (std::int32_t i = 1; i <= branches + 1; ++i)
        if (cache[i].header & (3u << kind_shift)) return nullptr;
    for (std::int32_t i = 2; i <= branches + 1; ++i)
        if (!accepts(cache + i, static_cast<std::uint32_t>(Type::block))) return nullptr;
    conditional_entries[branches - 1] = CallEntry{fn->data3, cache};
    return cache;
}

// The arguments of `either` or `if` with the library's spec called by a
// word with no refinements, their frame open; `branch` receives the first
// branch. PERF: branches written as blocks in the code, with no operator
// after the last, are taken where they stand, without an evaluation, a
// type check and a push each (about 4% of fib's instructions). Anything
// else, or tracing turned on by the condition, takes the general fetch from
// the first branch on, which pushes them after the condition.
template <std::int32_t branches>
KIV_HOT Status fetch_conditional(const Cell* fn, const Cell* word, const Cell* cache, Cell*& pos,
                                 Cell* end, const Cell* code, const Cell*& branch) {
    branch = state.stack_arguments + 1;
    if (pos >= end) [[unlikely]]
        return fetch_plain_from(fn, word, cache, pos, end, code);
    KIV_PROPAGATE(eval_argument<true>(pos, end, code));
    const Cell* const condition = cache + 1;
    const Cell* got = state.stack_top - 1;
    if (!accepts(condition, got->type_id())) [[unlikely]] {
        Call c{fn, word, word, pos, end, code, nullptr, nullptr, nullptr, false};
        return raise_expect_arg(c, condition, got);
    }
    Cell* const after = pos + branches;
    bool plain = !tracing() && after <= end && pos[0].is(Type::block);
    if constexpr (branches == 2) plain = plain && pos[1].is(Type::block);
    if (plain && after < end && after->is(Type::word)) {
        const Cell* v = word_slot_fast(after);
        plain = v && !v->is(Type::op);
    }
    if (!plain) [[unlikely]]
        return fetch_plain_from(fn, word, cache, pos, end, code, 1);
    // The block that runs is copied before anything can change the code.
    branch = pos;
    pos = after;
    return Status::ok;
}

// Runs a function!'s body as run_body does, for a function that changes
// no trace flag while not tracing. PERF: skips the tracing set-up.
Status run_plain_body(const Cell* fn, const Cell* name) {
    if (fn->header & (function::flag::trace | function::flag::no_trace)) [[unlikely]]
        return run_body(fn, name);
    Cell* base = state.stack_arguments;
    memory::buffer_of(fn->data1)->cells()->data2 = cage::offset_of(base);
    state.frames_top[-1].header |= stack::flag::body;
    // eval_block copies the body cell before anything can move it.
    const Cell* body = memory::buffer_of(fn->data3)->cells() + function::more::body;
    if (!body->is(Type::block)) [[unlikely]] {
        none::make_at(base);
    } else if (run_block(body, true) == Status::thrown) [[unlikely]] {
        const std::uint32_t code = state.thrown_code;
        if (code != throw_code::return_ && code != throw_code::exit) return Status::thrown;
        // return and exit end here: the thrower made this frame current
        // with the value in its result slot.
        state.thrown_code = 0;
    }
    state.frames_top[-1].header &= ~stack::flag::body;
    state.stack_top = state.stack_arguments + 1;
    return Status::ok;
}

Status call_native_other(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code);

// A function body that is not a block of user code from its head: a block
// of the library's, or anything else (the result is none).
[[gnu::noinline]] Status run_other_body(const Cell* body, Cell* base) {
    if (!body->is(Type::block)) {
        none::make_at(base);
        return Status::ok;
    }
    return run_block(body, true);
}

// `either` (2 branches) or `if` (1) called by a word with no refinements
// while not tracing, as call_native_plain: its chosen block runs here,
// without the entry's dispatch (about 2% of fib's instructions).
// A native of either slot made with another spec takes the general call,
// out of line.

template <std::int32_t branches>
KIV_HOT Status call_conditional(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                          const Cell* code) {
    const Cell f = *native;
    const Cell* const fn = &f;
    const CallEntry& known = conditional_entries[branches - 1];
    const Cell* cache = known.cache;
    if (f.data3 != known.more) [[unlikely]] {
        cache = standard_conditional<branches>(fn);
        if (!cache) return call_native_other(native, word, pos, end, code);
    }
    open_frame<false>(word->data2, word->data1, stack::header::interpreted_native, 0);
    const Cell* branch;
    KIV_PROPAGATE(fetch_conditional<branches>(fn, word, cache, pos, end, code, branch));
    Cell* base = state.stack_arguments;
    // PERF: a logic! condition, the common one, is read first.
    const bool yes = base->is(Type::logic) ? base->data1 != 0
                     : branches == 2        ? natives::truthy_strict(base)
                                            : natives::truthy(base);
    // PERF: the branch's values start at the condition's cell, the frame's
    // result slot, so its last value needs no copy there.
    if (branches == 2 || yes) {
        state.stack_top = base;
        KIV_PROPAGATE(run_block(yes ? branch : branch + 1, false));
    } else {
        none::make_at(base);
        state.stack_top = base + 1;
    }
    close_native_frame();
    return Status::ok;
}

// The actions that a call with no refinements may carry out on the
// frame's arguments without the entry's dispatch and refinement positions,
// as the entry would: one value appended to a block with room (as the
// entry's own fast path does; the cache check makes sure that the value
// was evaluated, as the library's spec has it), pick and poke of a block by
// an integer, and even? and odd? of an integer. True when done, the result in the frame's first
// cell; false, having changed nothing, for anything else (the entry raises
// the errors). PERF: about 4% of the alloc bench's instructions for
// append; a pick of a block costs a tenth of its entry's way. Only calls
// through eval_call_word try them: in the set-word path's copy of the call
// the compiler would stop inlining the stack pushes.
KIV_HOT bool action_in_place(Action action, const Cell* cache, Cell* base) {
    switch (action) {
        case Action::append:
            return base->is(Type::block) && !series::is_block_like(base[1].type()) &&
                   !(cache[2].header & (3u << kind_shift)) && block::append_cell_in_room(base, base + 1);
        case Action::pick: {
            if (!base->is(Type::block) || cache->data1 != 2 || !base[1].is(Type::integer)) return false;
            const Cell* v = block::pick_cell(base, integer::get(base + 1));
            *base = v ? *v : none::value;
            return true;
        }
        case Action::poke:
            if (!base->is(Type::block) || cache->data1 != 3 || !base[1].is(Type::integer) ||
                !block::poke_cell(base, integer::get(base + 1), base + 2))
                return false;
            *base = base[2];
            return true;
        case Action::even_q: case Action::odd_q:
            if (!base->is(Type::integer) || cache->data1 != 1) return false;
            logic::make_at(base, (integer::get(base) & 1) == (action == Action::odd_q ? 1 : 0));
            return true;
        default: return false;
    }
}

// A native or action called by a word, with no refinements, while not
// tracing. PERF: its frame starts at the current top, with no copy of the
// native pushed below it: the frame's base is the result slot, and the
// native itself is copied into a local for messages, since the word may be
// set again while its arguments are evaluated. With the direct dispatch
// from eval_expression this saves about 4% of a fib call's instructions.
// With `frameless`, arithmetic on plain arguments may skip the frame (see
// below).
template <bool frameless = false>
KIV_HOT Status call_native_general(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code,
                                   unsigned flags) {
    const Cell f = *native;
    const Cell* const fn = &f;
    const Cell* cache = cached_arguments(fn);
    const auto refinements = static_cast<std::int32_t>(cache->data2);
    // PERF: the Fast kind is in the cache header.
    const auto kind = static_cast<Fast>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    std::int32_t computed = 0;  // arguments computed before the frame opens
    if (frameless && kind != Fast::none) {
        // PERF: integer and float arithmetic or comparison whose two
        // arguments are plain values (or simple expressions of them) opens
        // no frame: computing them can neither raise an error nor run
        // anything, so nothing could see the frame. They are computed in
        // the next stack cells, where the frame would hold them; the general
        // way goes on from the first it could not compute (about 3% of the
        // return bench, which computes `remainder i 1000` each round). The
        // price: a second argument that is a call is looked up once more.
        Cell* const next = state.stack_top;
        Cell* after = pos;
        if (next + 2 < state.stack_end && after < end &&
            simple_value(after, end, flag::sub, next) == Simple::whole) [[likely]] {
            pos = after;
            computed = 1;
            if (after < end && simple_value(after, end, flag::sub, next + 1) == Simple::whole) [[likely]] {
                pos = after;
                computed = 2;
                if (fast_math(kind, next, next + 1)) [[likely]] {
                    state.stack_top = next + 1;
                    return Status::ok;
                }
            }
        }
    }
    open_frame(word->data2, word->data1, stack::header::interpreted_native, 0);
    if (frameless && computed) [[unlikely]] {
        // The computed arguments are the frame's first cells: their
        // datatypes are checked as the fetch checks them.
        Cell* const base = state.stack_top;
        state.stack_top = base + computed;
        for (std::int32_t i = 0; i < computed; ++i) {
            if (!accepts(cache + 1 + i, base[i].type_id())) [[unlikely]] {
                Call c{fn, word, word, pos, end, code, nullptr, nullptr, nullptr, false};
                return raise_expect_arg(c, cache + 1 + i, base + i);
            }
        }
    }
    KIV_PROPAGATE(fetch_plain_arguments(fn, word, cache, pos, end, code, computed));
    const auto slot = static_cast<std::int32_t>(fn->data1);
    if (kind != Fast::none) {
        // PERF: the arithmetic and comparison of integers and floats
        // called by name needs no entry, as their operators (about a tenth
        // of a round of `add i 1` in a loop).
        Cell* base = state.stack_arguments;
        if (fast_math(kind, base, base + 1)) {
            close_native_frame();
            return Status::ok;
        }
    }
    if (frameless && fn->is(Type::action) && action_in_place(static_cast<Action>(slot), cache, state.stack_arguments)) {
        close_native_frame();
        return Status::ok;
    }
    if (fn->is(Type::native) && slot == static_cast<std::int32_t>(natives::Native::return_) && refinements == 0) {
        // PERF: straight to the unwinding, without the entry's dispatch.
        const Cell value = *state.stack_arguments;
        return stack::return_value(&value);
    }
    // The refinement positions are set up only for an entry: the paths
    // above read none.
    std::int32_t positions[1 + compiled_max_refinements];
    if (refinements > compiled_max_refinements) fire(ErrorId::internal_not_done);
    clear_positions(positions, refinements);
    KIV_PROPAGATE(run_entry(fn, positions, refinements));
    close_native_frame();
    return infix_unless(flags, pos, end, code);
}

// call_native_general out of line.
[[gnu::noinline]] Status call_native_other(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                          const Cell* code) {
    return call_native_general(native, word, pos, end, code, flag::no_infix);
}

// The argument cache of a `return` native when it holds the library's
// spec, which is then remembered; else null. GC: may build the cache.
[[gnu::noinline]] const Cell* standard_return(const Cell* fn) {
    const Cell* cache = argument_cache(fn);
    if (cache->data2 != 0 || cache->data1 != 1 || (cache[1].header & (3u << kind_shift))) return nullptr;
    return_entry = CallEntry{fn->data3, cache};
    return cache;
}

// `return` with the library's spec called by a word with no refinements,
// while not tracing. PERF: a value of plain values and fast operators
// (which can neither raise an error nor run anything) returned to a body
// frame that the inline unwinding reaches opens no frame for the return
// (about 3% of the return bench's instructions). Anything else takes the
// general call, which computes the value again.
KIV_HOT Status call_return(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    const Cell* cache = return_entry.cache;
    if (native->data3 != return_entry.more) [[unlikely]] {
        cache = standard_return(native);
        if (!cache) return call_native_other(native, word, pos, end, code);
    }
    Cell* const next = state.stack_top;
    Cell* after = pos;
    if (after < end && simple_value(after, end, flag::sub, next) == Simple::whole &&
        accepts(cache + 1, next->type_id())) [[likely]] {
        if (stack::CallFrame* target = stack::near_body_frame(state.frames_top - 1)) [[likely]] {
            pos = after;
            const Cell value = *next;
            return stack::return_to(target, &value);
        }
    }
    return call_native_other(native, word, pos, end, code);
}

// call_native_general, with `either`, `if` and `return` on their own
// paths. (With the general call out of line, the recursion point spilled
// fewer registers: fib 20 and the return bench lost 0.9% and 0.4% of their
// instructions, but every other native call paid a second prologue, 3.6%
// more for the string bench.)
template <bool frameless = false>
KIV_HOT Status call_native_plain(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code,
                                 unsigned flags) {
    if (native->is(Type::native)) {
        if (native->data1 == static_cast<std::uint32_t>(natives::Native::either)) {
            KIV_PROPAGATE(call_conditional<2>(native, word, pos, end, code));
            return infix_unless(flags, pos, end, code);
        }
        if (native->data1 == static_cast<std::uint32_t>(natives::Native::if_)) {
            KIV_PROPAGATE(call_conditional<1>(native, word, pos, end, code));
            return infix_unless(flags, pos, end, code);
        }
        if (native->data1 == static_cast<std::uint32_t>(natives::Native::return_)) {
            KIV_PROPAGATE(call_return(native, word, pos, end, code));
            return infix_unless(flags, pos, end, code);
        }
    }
    return call_native_general<frameless>(native, word, pos, end, code, flags);
}

// The refinements a path asks of a native or action whose mandatory
// arguments are fetched, in path order: as apply_refinements, with each
// evaluated argument fetched as a mandatory one is. PERF: about 13% of a
// loop round of `append/part out s 1`.
KIV_HOT Status native_refinements(const Cell* fn, const Cell* word, const Cell* path, const Cell* cache,
                                  Cell* refs, Cell* refs_end, std::int32_t* positions, Cell*& pos, Cell* end,
                                  const Cell* code) {
    std::uint64_t used = 0;
    Cell* const base = state.stack_arguments;
    for (Cell* item = refs; item < refs_end; ++item) {
        if (!item->is(Type::word)) [[unlikely]] {
            // A get-word or anything else: the general way, from here on.
            Call c{fn, word, word, pos, end, code, path, item, refs_end, false};
            return apply_refinements(c, cache, positions, used);
        }
        const Cell* e = find_refinement(cache, item);
        if (!e) [[unlikely]] {
            Cell name = *word;
            Cell bad = *item;
            fire(ErrorId::script_no_refine, &name, &bad);
        }
        const std::uint64_t bit = std::uint64_t{1} << (e->data3 & 63);
        if (used & bit) [[unlikely]] {
            Cell p = *path;
            fire(ErrorId::script_dup_refine, &p);
        }
        used |= bit;
        positions[e->data3] = static_cast<std::int32_t>(state.stack_top - base);
        const auto count = static_cast<std::int32_t>(e->data1 & 0xFFFF);
        for (std::int32_t i = 0; i < count; ++i)
            KIV_PROPAGATE(fetch_entry(fn, word, path, refs, refs_end, e + 1 + i, !tracing(), pos, end, code));
    }
    return Status::ok;
}

// A native or action called through a path from a word holding it, while
// not tracing: as call_native_plain, without the general path walk or
// call_value's Call record set-up. The frame is named as a path call's is.
// GC: `refs` point into the path's buffer, as the general path call's do.
KIV_HOT Status native_path_call(const Cell* native, const Cell* word, const Cell* path, Cell* refs,
                                Cell* refs_end, Cell*& pos, Cell* end, const Cell* code) {
    const Cell f = *native;
    const Cell* const fn = &f;
    const Cell* cache = cached_arguments(fn);
    const auto refinements = static_cast<std::int32_t>(cache->data2);
    std::int32_t positions[1 + compiled_max_refinements];
    if (refinements > compiled_max_refinements) fire(ErrorId::internal_not_done);
    clear_positions(positions, refinements);
    open_frame(anon_symbol, state.global_context, stack::header::interpreted_native, 0);
    KIV_PROPAGATE(fetch_plain_arguments(fn, word, cache, pos, end, code));
    KIV_PROPAGATE(native_refinements(fn, word, path, cache, refs, refs_end, positions, pos, end, code));
    KIV_PROPAGATE(run_entry(fn, positions, refinements));
    // PERF: the frame has no function context to put back.
    close_native_frame();
    return Status::ok;
}

// native_path_call, as a call.
Status call_native_path(const Cell* native, const Cell* word, const Cell* path, Cell* refs,
                        Cell* refs_end, Cell*& pos, Cell* end, const Cell* code) {
    return native_path_call(native, word, path, refs, refs_end, pos, end, code);
}

// A function or routine called by a word, with no refinements, while not
// tracing.
Status call_plain(Cell* fn, const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    const Cell* cache = argument_cache(fn);
    if (fn->is(Type::function)) {
        open_frame(word->data2, word->data1, stack::header::interpreted_function, fn->data1);
        KIV_PROPAGATE(fetch_plain_arguments(fn, word, cache, pos, end, code));
        if (cache->data3 != cache->data1) push_defaults(cache);
        KIV_PROPAGATE(run_plain_body(fn, word));
        close_frame();
        return Status::ok;
    }
    Call c{fn, word, word, pos, end, code, nullptr, nullptr, nullptr, false};
    return invoke(c);
}

// A function! that changes no trace flag, called by a word with no
// refinements while not tracing. PERF: as a native's, its frame starts at
// the current top with the function copied into a local (whose node ids
// keep it alive); its more block gives both the argument cache and the body
// (about 7% of a one-argument call in a loop).
// The body of function `fn` (its argument cache `cache`, its body cell
// `body`) run in its open frame whose values start at `base`: by its native
// code when it has some, else by the interpreter; return and exit end here.
[[gnu::always_inline]] inline Status run_body(const Cell* fn, const Cell* cache, const Cell* body, Cell* base) {
    // PERF: a body of user code runs from its head as a loop's rounds do,
    // with no test for library code nor for a negative head.
    Status s;
    if (cache->header & cache_flag::user_body) [[likely]] {
        const native_code::Ran ran =
            native_code::worth_running(fn->data3) ? native_code::run(fn, cache, base) : native_code::Ran::not_run;
        if (ran == native_code::Ran::not_run) s = run_block<false, true>(body, true, series::head(body));
        else s = ran == native_code::Ran::ok ? Status::ok : Status::thrown;
    } else {
        s = run_other_body(body, base);
    }
    if (s == Status::thrown) [[unlikely]] {
        const std::uint32_t thrown = state.thrown_code;
        if (thrown != throw_code::return_ && thrown != throw_code::exit) return Status::thrown;
        // return and exit end here: the thrower made this frame current
        // with the value in its result slot.
        state.thrown_code = 0;
    }
    return Status::ok;
}

// A function whose cache says it picks (`first` is `pick s 1`), called
// with a block that its argument's plain expression gives: the value
// picked, pushed, `pos` past the argument, as the call would leave it.
// False, having run nothing and moved nothing, when the argument is not so,
// or the body or `pick` changed since the cache was built: the call takes
// its way then. PERF: nothing can fail nor run in such a call, so it needs
// no frame, no fetch and no body run (about four fifths of `first b`).
// The argument cache of a `pick` action when its spec takes a block and an
// integer, both evaluated, which is then remembered; else null. GC: may
// build the cache.
[[gnu::noinline]] const Cell* standard_pick(const Cell* fn) {
    const Cell* cache = argument_cache(fn);
    if (cache->data1 != 2 || (cache[1].header & (3u << kind_shift)) || (cache[2].header & (3u << kind_shift)) ||
        !accepts(cache + 1, static_cast<std::uint32_t>(Type::block)) ||
        !accepts(cache + 2, static_cast<std::uint32_t>(Type::integer)))
        return nullptr;
    pick_entry = CallEntry{fn->data3, cache};
    return cache;
}

[[gnu::noinline]] bool picked_argument(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end) {
    Cell* const next = state.stack_top;
    Cell* after = pos;
    // A call stack or native stack with no room for the function's frame
    // takes the call, which raises its stack-overflow.
    if (pos >= end || next + 1 >= state.stack_end || no_frame_room() ||
        simple_value(after, end, flag::sub, next) != Simple::whole ||
        !next->is(Type::block) || !accepts(cache + 1, static_cast<std::uint32_t>(Type::block)))
        return false;
    const Cell* body = cache - 1;
    if (!picks_argument(fn, body)) return false;
    const Cell* c = block::buffer(body)->cells() + series::head(body);
    const Cell* pick = word_slot_fast(c);
    if (!pick || !pick->is(Type::action) || pick->data1 != static_cast<std::uint32_t>(Action::pick)) return false;
    if (pick->data3 != pick_entry.more && !standard_pick(pick)) return false;
    const Cell* v = block::pick_cell(next, integer::get(c + 2));
    *next = v ? *v : none::value;
    state.stack_top = next + 1;
    pos = after;
    return true;
}

// An evaluated argument (its cache entry `entry + 1`) that is a call, at
// `pos`, of a function whose cache says it picks, with a plain value: when
// picked_argument computes it (pushed, `pos` moving past it) and `entry`
// takes it, true, with room for the frame of the call taking the argument
// as well; false, having run nothing and moved nothing, otherwise. `known`:
// the word's value when the caller has looked it up, else null.
[[gnu::noinline]] bool picked_call(const Cell* cache, Cell*& pos, Cell* end, const Cell* known) {
    if (pos >= end || !pos->is(Type::word) || (cache[1].header & (3u << kind_shift)) ||
        state.frames_end - state.frames_top < 2)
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

// A function whose cache says its body may be plain, called with plain
// arguments it takes, whose body is one plain expression (of its
// arguments, other words holding plain values, numbers, parens and fast
// operators): the body's value, pushed, `pos` past the arguments, as the
// call would leave it. The arguments are computed in their cells, the
// context's values pointed at them while the body is computed, then put
// back. False, having changed nothing, for any other call (an argument or
// a body that is not plain, another datatype, no room on the stacks for the
// frame the call would open). PERF: nothing can fail nor run in such a
// call, so it needs no frame, no fetch and no block run (about two thirds
// of spectral-norm's A(i, j) call).
[[gnu::noinline]] bool plain_body_call(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end) {
    const auto n = static_cast<std::int32_t>(cache->data1);
    Cell* const next = state.stack_top;
    if (next + n + 1 >= state.stack_end || no_frame_room()) return false;
    Cell* after = pos;
    for (std::int32_t i = 0; i < n; ++i) {
        if (after >= end || simple_value(after, end, flag::sub, next + i) != Simple::whole ||
            !accepts(cache + 1 + i, next[i].type_id()))
            return false;
    }
    const Cell* body = cache - 1;
    memory::SeriesBuffer* b = block::buffer(body);
    Cell* p = b->cells() + series::head(body);
    Cell* const body_end = b->cells_tail();
    Cell* header = memory::buffer_of(fn->data1)->cells();
    const std::uint32_t saved = header->data2;
    header->data2 = cage::offset_of(next);
    Cell result;
    const bool whole = p < body_end && simple_value<true>(p, body_end, 0, &result) == Simple::whole && p == body_end;
    header->data2 = saved;
    if (!whole) return false;
    *next = result;
    state.stack_top = next + 1;
    pos = after;
    return true;
}

KIV_HOT Status call_function_plain(const Cell* function, const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    const Cell f = *function;
    const Cell* const fn = &f;
    const Cell* cache = cached_arguments(fn);
    if ((cache->header & cache_flag::picks) && picked_argument(fn, cache, pos, end)) return Status::ok;
    if ((cache->header & cache_flag::plain_body) && plain_body_call(fn, cache, pos, end)) return Status::ok;
    // PERF: a function's context is never 0, so opening and closing its
    // frame test for none.
    open_function_frame(word->data2, word->data1, f.data1);
    KIV_PROPAGATE(fetch_plain_arguments(fn, word, cache, pos, end, code));
    if (cache->data3 != cache->data1) push_defaults(cache);
    Cell* base = state.stack_arguments;
    memory::buffer_of(f.data1)->cells()->data2 = cage::offset_of(base);
    state.frames_top[-1].header |= stack::flag::body;
    // PERF: the body cell's copy just before the cache header, without the
    // more block's lookup. GC: `cache`, held across the arguments'
    // evaluation, pins the cache block.
    const Cell* body = cache - 1;
    KIV_PROPAGATE(run_body(fn, cache, body, base));
    close_function_frame();
    return Status::ok;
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
    if (leaf && cache->data1 == 1) {
        // PERF: a leaf routine (a type predicate) of one argument whose
        // plain expression gives a value it takes can neither fail nor run
        // anything, nor see the stack: no frame, the argument computed in
        // its cell and the routine called there (about two thirds of
        // `none? x`).
        Cell* const next = state.stack_top;
        Cell* after = pos;
        // The value of the word the argument starts with, when it does not
        // start simple.
        const Cell* head = nullptr;
        Simple got = Simple::no;
        if (pos < end && next + 1 < state.stack_end && !no_frame_room() &&
            !(cache[1].header & (3u << kind_shift)))
            got = simple_value(after, end, flag::sub, next, &head);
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
    if (leaf && cache->data2 == 0 && cache->data3 == cache->data1) {
        // A leaf reads no stack: its frame, for the arguments' errors,
        // needs no copy of it below.
        open_frame(word->data2, word->data1, stack::header::interpreted_native, 0);
        KIV_PROPAGATE(fetch_plain_arguments(&f, word, cache, pos, end, code));
        if (tracing()) [[unlikely]]
            KIV_PROPAGATE(fire_event(Event::call, code, nullptr, word, &f));
        Cell* base = state.stack_arguments;
        routine::call(&f, base, base);
        close_native_frame();
        return Status::ok;
    }
    Cell* slot = stack::push_copy(&f);
    if (cache->data2 != 0 || cache->data3 != cache->data1) [[unlikely]] {
        KIV_PROPAGATE(call_plain(slot, word, pos, end, code));
    } else {
        open_frame(word->data2, word->data1, stack::header::interpreted_native, 0);
        KIV_PROPAGATE(fetch_plain_arguments(slot, word, cache, pos, end, code));
        if (tracing()) [[unlikely]]
            KIV_PROPAGATE(fire_event(Event::call, code, nullptr, word, slot));
        Cell* base = state.stack_arguments;
        routine::call(slot, base, base);
        close_native_frame();
    }
    *slot = *(state.stack_top - 1);
    state.stack_top = slot + 1;
    return Status::ok;
}

}  // namespace

Status run_function_body(const Cell* function, Cell* base) {
    const Cell f = *function;
    const Cell* cache = cached_arguments(&f);
    return run_body(&f, cache, cache - 1, base);
}

// With `frameless`, as call_native_general.
template <bool frameless = false>
KIV_HOT Status call_word(const Cell* fn, Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    Cell* const word = pos++;
    // PERF: straight to the plain call paths, without call_value's checks
    // and arguments.
    if (fn->is(Type::native) || fn->is(Type::action)) {
        // The native call applies the operators that follow itself, unless
        // it knows that none can: its last argument, evaluated, stopped at
        // no operator, and its arithmetic or append ran nothing since.
        // PERF: about 2% of the alloc bench's instructions.
        return call_native_plain<frameless>(fn, word, pos, end, code, flags);
    } else if (fn->is(Type::function) && !(fn->header & (function::flag::trace | function::flag::no_trace))) {
        KIV_PROPAGATE(call_function_plain(fn, word, pos, end, code));
    } else if (fn->is(Type::routine)) {
        KIV_PROPAGATE(call_routine_plain(fn, word, pos, end, code));
    } else {
        Cell* slot = stack::push_copy(fn);
        KIV_PROPAGATE(call_plain(slot, word, pos, end, code));
        *slot = *(state.stack_top - 1);
        state.stack_top = slot + 1;
    }
    return infix_unless(flags, pos, end, code);
}

// PERF: only calls made here (an argument, a statement of a block) try
// the frameless arithmetic; the set-word and expression paths, which inline
// call_word too, keep a leaner general call.
Status eval_call_word(const Cell* fn, Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    return call_word<true>(fn, pos, end, code, flags);
}

Status call_value(const Cell* fn, const Cell* word, const Cell* frame_name, Cell*& pos, Cell* end,
                  const Cell* code, const Cell* path, Cell* refs, Cell* refs_end) {
    const bool plain = !tracing() && refs == refs_end && word == frame_name;
    const bool native = fn->is(Type::native) || fn->is(Type::action);
    if (plain && native) [[likely]]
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
        KIV_PROPAGATE(call_plain(slot, word, pos, end, code));
    } else {
        Call c{slot, word, frame_name, pos, end, code, path, refs, refs_end, false};
        KIV_PROPAGATE(invoke(c));
    }
    *slot = *(state.stack_top - 1);
    state.stack_top = slot + 1;
    return Status::ok;
}

Status run_body(const Cell* fn, const Cell* name) {
    const NodeId ctx = fn->data1;
    Cell* base = state.stack_arguments;
    memory::buffer_of(ctx)->cells()->data2 = cage::offset_of(base);
    state.frames_top[-1].header |= stack::flag::body;
    // A body with a trace attribute switches the events for itself and puts
    // the switch back when it ends; any other body leaves the switch as its
    // code set it (`trace false` inside a traced run stays switched off).
    const bool was_tracing = state.tracing;
    const bool own_switch = fn->header & (function::flag::trace | function::flag::no_trace);
    if (fn->header & function::flag::no_trace) state.tracing = false;
    else if (fn->header & function::flag::trace) state.tracing = state.trace_run;
    if (tracing()) [[unlikely]] {
        if (fire_event(Event::prolog, nullptr, nullptr, name, fn) == Status::thrown) {
            if (own_switch) state.tracing = was_tracing;
            return Status::thrown;
        }
    }
    const Cell body = memory::buffer_of(fn->data3)->cells()[function::more::body];
    Status s = Status::ok;
    if (body.is(Type::block)) s = eval_block(&body, true);
    else none::make_at(base);
    if (s == Status::thrown) {
        const std::uint32_t code = state.thrown_code;
        if (code != throw_code::return_ && code != throw_code::exit) {
            if (own_switch) state.tracing = was_tracing;
            return Status::thrown;
        }
        // return and exit end here: the thrower made this frame current
        // with the value in its result slot.
        state.thrown_code = 0;
    }
    if (tracing()) [[unlikely]] {
        const Cell result = *state.stack_arguments;
        if (fire_event(Event::epilog, nullptr, nullptr, name, fn) == Status::thrown) {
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

Status eval_paren(const Cell* paren, std::uint32_t) {
    const ParenLevel level;
    return eval_block(paren, false);
}

namespace {

// The loops below run their blocks leaving `near` where the round left
// it, and put the loop's own back once, when they end or before anything
// between rounds can raise an error. PERF: a while round: 2 blocks without
// their own save and restore.

// Sets a loop's word: a word of a global or function context directly.
// Anything else goes through the context unit, which may raise an error or
// run a change handler: `near` is the loop's again first.
KIV_HOT void store_word(const Cell* word, const Cell* value, const Cell& loop_near) {
    if (Cell* slot = plain_slot(word)) [[likely]] {
        *slot = *value;
        return;
    }
    state.near = loop_near;
    Cell w = *word;
    context::set(&w, value);
}

// A loop's blocks are read once before the rounds: whether they are all
// user code (not the library's own, which leaves `near` alone; a series
// never changes that) and where each starts (its head, which the loop's
// frame cell keeps, 0 when negative). PERF: a round's block skips both
// (about 5% of a while loop's instructions).
KIV_HOT bool user_block(const Cell* block) {
    return !(block::buffer(block)->flags & memory::series_flag::library_code);
}
KIV_HOT std::int32_t start_of(const Cell* block) {
    const std::int32_t index = series::head(block);
    return index < 0 ? 0 : index;
}

// A round whose body left a code pending: continue goes on, break stops
// (`*broke`), any other code passes on.
Status round_exit(bool* broke) {
    switch (stack::take_loop_exit()) {
        case stack::LoopExit::continued: return Status::ok;
        case stack::LoopExit::broke: *broke = true; return Status::ok;
        case stack::LoopExit::passes_on: break;
    }
    return Status::thrown;
}

// One round of a loop's body: the stack top goes back to the loop frame
// first; continue goes on, break stops (`*broke`), any other code passes on.
// With `user_code`, the body starts at `start` (see user_block).
template <bool user_code>
KIV_HOT Status loop_round(const Cell* body, bool* broke, std::int32_t start) {
    state.stack_top = state.stack_arguments;
    // The block's result cell is the frame's first cell already: no copy.
    // PERF: the same holds for while's condition, whose logic! test comes
    // before the general one (about 4% of a while round).
    if (run_block<true, user_code>(body, false, start) == Status::ok) [[likely]]
        return Status::ok;
    return round_exit(broke);
}

// Ends a loop's rounds: `near` is the loop's again.
KIV_HOT Status end_rounds(Status s, const Cell& loop_near) {
    state.near = loop_near;
    return s;
}

}  // namespace

namespace {

// A loop of user code runs its first rounds in the interpreter, then the
// rest in native code when its blocks allow (see native-code.h), going on
// here from where the native code returned. PERF: in native code a while
// round takes about a quarter of the instructions it takes here.
template <bool user_code>
Status while_loop(Cell* f, std::int32_t cond_start, std::int32_t body_start) {
    const Cell loop_near = state.near;
    Cell* const result = state.stack_arguments;
    [[maybe_unused]] std::uint32_t rounds = 0;
    for (;;) {
        if constexpr (user_code) {
            if (++rounds == native_code::loop_rounds_first) [[unlikely]] {
                switch (native_code::run_while(f, result)) {
                    case native_code::LoopAt::ended: return end_rounds(Status::ok, loop_near);
                    case native_code::LoopAt::cond_thrown: goto cond_thrown;
                    case native_code::LoopAt::test: goto test;
                    case native_code::LoopAt::body: goto body;
                    case native_code::LoopAt::body_thrown: {
                        bool broke = false;
                        if (round_exit(&broke) == Status::thrown) return end_rounds(Status::thrown, loop_near);
                        if (broke) return end_rounds(Status::ok, loop_near);
                        continue;
                    }
                    default: break;
                }
            }
        }
        state.stack_top = result;
        if (run_block<true, user_code>(f, false, cond_start) == Status::thrown) {
        [[maybe_unused]] cond_thrown:
            state.near = loop_near;
            if (state.thrown_code != throw_code::break_ && state.thrown_code != throw_code::continue_)
                return Status::thrown;
            state.thrown_code = 0;
            fire(ErrorId::throw__while_cond);
        }
    [[maybe_unused]] test:
        // PERF: a logic! condition is read without the general test.
        bool go;
        if (result->is(Type::logic)) [[likely]] {
            go = result->data1 != 0;
        } else {
            if (result->is(Type::unset)) state.near = loop_near;
            go = natives::truthy_strict(result);
        }
        if (!go) {
            unset::make_at(result);
            return end_rounds(Status::ok, loop_near);
        }
    [[maybe_unused]] body:
        bool broke = false;
        if (loop_round<user_code>(f + 1, &broke, body_start) == Status::thrown)
            return end_rounds(Status::thrown, loop_near);
        if (broke) return end_rounds(Status::ok, loop_near);
    }
}

template <bool user_code>
Status count_loop(Cell* f, std::int32_t count, std::int32_t start) {
    const Cell loop_near = state.near;
    for (; count > 0; --count) {
        bool broke = false;
        if (loop_round<user_code>(f + 1, &broke, start) == Status::thrown)
            return end_rounds(Status::thrown, loop_near);
        if (broke) break;
    }
    return end_rounds(Status::ok, loop_near);
}

template <bool user_code>
Status foreach_block_loop(Cell* cursor, const Cell* word, const Cell* body, std::int32_t start) {
    const Cell loop_near = state.near;
    Cell* const result = state.stack_arguments;
    for (;;) {
        // PERF: the tail test is done here, in cells, without a call.
        memory::SeriesBuffer* b = block::buffer(cursor);
        const std::int64_t at = series::head(cursor);
        if (at >= static_cast<std::int64_t>(b->used_bytes() / sizeof(Cell))) break;
        const Cell value = at < 0 ? none::value : b->cells()[at];
        store_word(word, &value, loop_near);
        series::set_head(cursor, at + 1);
        bool broke = false;
        if (loop_round<user_code>(body, &broke, start) == Status::thrown)
            return end_rounds(Status::thrown, loop_near);
        if (broke) break;
        state.stack_top = result + 1;
    }
    return end_rounds(Status::ok, loop_near);
}

template <bool user_code>
Status repeat_loop(Cell* f, std::int32_t count, std::int32_t start) {
    const Cell loop_near = state.near;
    // The counter is 64-bit, so a count of 2147483647 ends without
    // overflowing it; the word still receives integer! values.
    for (std::int64_t i = 1; i <= count; ++i) {
        if constexpr (user_code) {
            if (i == native_code::loop_rounds_first) [[unlikely]] {
                native_code::LoopCounter counter{i, count};
                const native_code::LoopAt at = native_code::run_repeat(f, state.stack_arguments, &counter);
                i = counter.i;
                if (at == native_code::LoopAt::ended) break;
                if (at == native_code::LoopAt::after_body) continue;
                if (at == native_code::LoopAt::body_thrown) {
                    bool broke = false;
                    if (round_exit(&broke) == Status::thrown) return end_rounds(Status::thrown, loop_near);
                    if (broke) break;
                    continue;
                }
                // A round's start: its count is tested again (the last
                // round may have ended there).
                if (i > count) break;
            }
        }
        // PERF: the counter is written into a plain slot in place, without
        // a copy on the native stack first.
        if (Cell* slot = plain_slot(f)) [[likely]] {
            *slot = integer::make_cell(static_cast<std::int32_t>(i));
        } else {
            const Cell counter = integer::make_cell(static_cast<std::int32_t>(i));
            store_word(f, &counter, loop_near);
        }
        bool broke = false;
        if (loop_round<user_code>(f + 2, &broke, start) == Status::thrown)
            return end_rounds(Status::thrown, loop_near);
        if (broke) break;
    }
    return end_rounds(Status::ok, loop_near);
}

}  // namespace

Status while_rounds(Cell* f) {
    if (user_block(f) && user_block(f + 1)) [[likely]]
        return while_loop<true>(f, start_of(f), start_of(f + 1));
    return while_loop<false>(f, 0, 0);
}

Status count_rounds(Cell* f, std::int32_t count) {
    if (user_block(f + 1)) [[likely]]
        return count_loop<true>(f, count, start_of(f + 1));
    return count_loop<false>(f, count, 0);
}

Status foreach_block_rounds(Cell* cursor, const Cell* word, const Cell* body) {
    if (user_block(body)) [[likely]]
        return foreach_block_loop<true>(cursor, word, body, start_of(body));
    return foreach_block_loop<false>(cursor, word, body, 0);
}

Status repeat_rounds(Cell* f, std::int32_t count) {
    if (user_block(f + 2)) [[likely]]
        return repeat_loop<true>(f, count, start_of(f + 2));
    return repeat_loop<false>(f, count, 0);
}

}  // namespace internal

namespace {

// The operator `op` applied to `left` and the paren `right` when
// simple_paren computes that; false otherwise, `left` unchanged.
[[gnu::noinline]] bool paren_operand(const Cell* op, Cell* left, const Cell* right) {
    Cell value;
    return simple_paren(right, &value) && op_math(op, left, &value);
}

// An operator of Fast kind `kind` whose right operand, at `pos`, is a call
// of an arithmetic native or action (`0 = remainder i 10`), or of pick,
// even? or odd? (`s * pick v j`): when the call's arguments are plain
// expressions and both computations take their in-place ways, the
// operator's result is in `left`, `pos` past the call's arguments, with no
// frame for either: nothing could fail or run. False, having changed
// nothing, otherwise. PERF: about a fifth of a round of the alloc bench's
// if 0 = remainder i 10.
[[gnu::noinline]] bool infix_call_in_place(Fast kind, Cell* left, const Cell* callee, Cell*& pos, Cell* end) {
    const Cell* cache = cached_arguments(callee);
    const auto callee_kind = static_cast<Fast>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    Cell* const next = left + 1;
    Cell* after = pos + 1;
    // A call stack with no room for the operator's frame takes the general
    // way, which raises its stack-overflow there.
    if (state.frames_top >= state.frames_end || next + 3 >= state.stack_end || after >= end ||
        simple_value(after, end, flag::sub, next) != Simple::whole)
        return false;
    if (callee_kind != Fast::none) {
        // Two numbers, as the arithmetic's entries take them.
        if (after >= end || simple_value(after, end, flag::sub, next + 1) != Simple::whole ||
            !fast_math(callee_kind, next, next + 1))
            return false;
    } else {
        // pick, even? or odd? (see in_place_callee), on values their spec
        // takes.
        const auto n = static_cast<std::int32_t>(cache->data1);
        if (n == 2 && (after >= end || simple_value(after, end, flag::sub, next + 1) != Simple::whole ||
                       !accepts(cache + 2, next[1].type_id())))
            return false;
        if (!accepts(cache + 1, next->type_id()) ||
            !action_in_place(static_cast<Action>(callee->data1), cache, next))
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
    if (fast_kind(callee->type(), callee->data1) != Fast::none) return true;
    if (!callee->is(Type::action)) return false;
    const auto action = static_cast<Action>(callee->data1);
    return action == Action::pick || action == Action::even_q || action == Action::odd_q;
}

// The op as the function it wraps.
Cell op_function(const Cell* op) {
    Cell fn = *op;
    fn.header = (fn.header & ~0x00FF00FFu) | static_cast<std::uint32_t>(op::source_type(op));
    return fn;
}

// The argument cache of the function an op wraps, through the table.
KIV_HOT const Cell* cached_op_arguments(const Cell* op) {
    CallEntry* set = call_set(op->data3);
    if (set[0].more == op->data3) [[likely]]
        return set[0].cache;
    if (set[1].more == op->data3) return set[1].cache;
    const Cell fn = op_function(op);
    return fill_call_entry(&fn, set);
}

// An op of Fast kind `kind` applied to the operands at `left` (its frame
// open on them, `pos` past the right one): the arithmetic, else the
// argument checks and the entry; the frame closes. `kept_op` is a copy of
// the op's value taken before the right operand ran.
[[gnu::always_inline]] inline Status apply_infix(Fast kind, const Cell* cache, Cell* left, const Cell* kept_op,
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

// `op` is a copy the caller keeps (its node ids stay seen by the collector
// while the right operand is evaluated). PERF: the op's function value is
// made only where a message or the entry needs it.
Status call_infix(const Cell* op, const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    if (!tracing() && pos < end) [[likely]] {
        // The right operand: a number, or a word holding a number or
        // (looked up once) a function to call.
        const Cell* right = nullptr;
        const Cell* callee = nullptr;
        if (pos->is(Type::integer) || pos->is(Type::float_)) {
            right = pos;
        } else if (pos->is(Type::word)) {
            if (const Cell* v = word_slot_fast(pos)) {
                if (v->is(Type::integer) || v->is(Type::float_)) right = v;
                else if (is_callable_type(v->type())) callee = v;
            }
        }
        // PERF: a number on the right goes to the op's arithmetic in one
        // dispatch; one that needs evaluating finds the op's Fast kind in
        // its cache header, without the dispatch on its slot.
        if (right && op_math(op, state.stack_top - 1, right)) {
            ++pos;
            return Status::ok;
        }
        // A paren of plain values and operators needs no frame either.
        if (pos->is(Type::paren) && paren_operand(op, state.stack_top - 1, pos)) {
            ++pos;
            return Status::ok;
        }
        const Cell* cache = cached_op_arguments(op);
        const auto kind = static_cast<Fast>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
        if (kind != Fast::none && (cache->header & cache_flag::infix_ready)) {
            if (callee && in_place_callee(callee) && infix_call_in_place(kind, state.stack_top - 1, callee, pos, end))
                return Status::ok;
            // The right operand is evaluated in the operator's frame,
            // which starts at the left operand.
            --state.stack_top;
            open_frame<false>(word->data2, word->data1, stack::header::interpreted_native, 0);
            ++state.stack_top;
            Cell* left = state.stack_arguments;
            // The op's cell lies in the values of its context, which the
            // right operand's code may grow and so move: kept here.
            const Cell kept_op = *op;
            KIV_PROPAGATE(callee ? eval_call_word(callee, pos, end, code, flag::sub | flag::no_infix)
                                 : eval_expression(pos, end, code, flag::sub | flag::no_infix));
            return apply_infix(kind, cache, left, &kept_op, word, pos, end, code);
        }
    }
    const Cell fn = op_function(op);
    Call c{&fn, word, word, pos, end, code, nullptr, nullptr, nullptr, true};
    return invoke(c);
}

}  // namespace

namespace internal {

// The end of call_infix for an op whose frame is open with both operands
// in it, when native code computed the right one: the arithmetic, else
// the argument checks and the entry; the frame closes. `pos` stands past
// the right operand.
Status finish_infix(const Cell* kept_op, const Cell* word, Cell* pos, Cell* end, const Cell* code) {
    const Cell* cache = cached_op_arguments(kept_op);
    const auto kind = static_cast<Fast>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    return apply_infix(kind, cache, state.stack_arguments, kept_op, word, pos, end, code);
}

}  // namespace internal

void prepare_calls(const Cell* function) {
    if (function->is(Type::op)) {
        const Cell fn = op_function(function);
        static_cast<void>(argument_cache(&fn));
    } else {
        static_cast<void>(argument_cache(function));
    }
}

namespace {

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
            KIV_PROPAGATE(fire_event(Event::fetch, code, word, nullptr, word));
        }
        KIV_PROPAGATE(call_infix(v, word, pos, end, code));
        if (pos >= end || !pos->is(Type::word)) return Status::ok;
        v = word_slot_fast(pos);
        if (!v || !v->is(Type::op)) return Status::ok;
    }
}

// ---------------------------------------------------------------------------
// Expressions.

// `left`, when given, is the value's left operand, already computed from
// the code before `pos` (which stands at an operator).
// `stored`, when given, tells whether the value went straight into its
// slot with nothing run after the value was computed.
Status eval_set_word(Cell* word, Cell*& pos, Cell* end, const Cell* code, const Cell* left,
                     bool* stored = nullptr) {
    if (pos >= end) fire_with_word(ErrorId::script_need_value, word);
    // The frame, named by the set-word, holds it and then the value.
    open_frame<false>(word->data2, word->data1, stack::header::interpreted_native, 0);
    *stack::push_cell() = *word;
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::push, code, nullptr, nullptr, state.stack_top - 1));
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
        KIV_PROPAGATE(fire_event(Event::set, code, nullptr, &target, base + 1));
    if (base[1].is(Type::unset)) fire_with_word(ErrorId::script_need_value, &target);
    if (Cell* slot = plain_slot(&target)) [[likely]] {
        *slot = base[1];
        if (stored) *stored = !tracing();
    } else {
        context::set(&target, base + 1);
    }
    base[0] = base[1];
    close_native_frame();
    return Status::ok;
}

// The native or action a path calls when its first element is a word
// holding one, while not tracing; null for any other path, which takes the
// general walk. The other elements are its refinements: the call checks
// them as the general walk's call does.
KIV_HOT const Cell* native_path_head(const Cell* path, Cell** first, Cell** last) {
    if (tracing()) [[unlikely]]
        return nullptr;
    memory::SeriesBuffer* b = block::buffer(path);
    const std::int32_t head = series::head(path);
    if (head < 0) [[unlikely]]
        return nullptr;
    Cell* f = b->cells() + head;
    Cell* l = b->cells_tail();
    if (f >= l || !f->is(Type::word)) [[unlikely]]
        return nullptr;
    const Cell* v = word_slot_fast(f);
    if (!v || !(v->is(Type::native) || v->is(Type::action))) return nullptr;
    *first = f;
    *last = l;
    return v;
}

// A set-word whose value starts with a call, while not tracing: `value`
// makes the call, pushing its result, and applies the operators after it.
// As eval_set_word does, in the same frame, without its general dispatch.
#ifdef __OPTIMIZE__
#define KIV_HOT_LAMBDA __attribute__((always_inline))
#else
#define KIV_HOT_LAMBDA
#endif
// The end of set_word_to, once the value is pushed in its frame.
// The word set is the frame's copy, as in eval_set_word.
[[gnu::always_inline]] inline Status set_word_end(Cell*& pos, Cell* end, const Cell* code) {
    Cell* base = state.stack_arguments;
    Cell target = base[0];
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::set, code, nullptr, &target, base + 1));
    if (base[1].is(Type::unset)) [[unlikely]]
        fire_with_word(ErrorId::script_need_value, &target);
    Cell* slot = plain_slot(&target);
    if (slot) [[likely]]
        *slot = base[1];
    else
        context::set(&target, base + 1);
    base[0] = base[1];
    // PERF: the frame has no function context to put back.
    close_native_frame();
    // As below: the call applied the operators that follow.
    if (slot && !tracing()) [[likely]]
        return Status::ok;
    return infix_loop(pos, end, code);
}

template <class Value>
KIV_HOT Status set_word_to(Cell* word, Cell*& pos, Cell* end, const Cell* code, Value value) {
    open_frame<false>(word->data2, word->data1, stack::header::interpreted_native, 0);
    *stack::push_cell() = *word;
    KIV_PROPAGATE(value());
    return set_word_end(pos, end, code);
}

}  // namespace

namespace internal {

Status resume_set_word(const Cell* code_cell, Cell* first, Cell* pos, Cell* end, Cell* base,
                       const Cell* saved_near, bool chain, bool infix) {
    const Cell code = *code_cell;
    state.stack_top = base + 2;
    Status s = infix ? infix_loop(pos, end, &code) : Status::ok;
    if (s == Status::ok) s = set_word_end(pos, end, &code);
    if (s == Status::thrown) return BlockExit{saved_near, base}.thrown();
    return resume_block(code_cell, first, pos, end, base, saved_near, chain, false);
}

}  // namespace internal

namespace {

// A set-word whose value starts with a path calling the native or action
// `fn`, while not tracing; `pos` stands at the path.
KIV_HOT Status set_word_path(Cell* word, const Cell* fn, Cell* first, Cell* last, Cell*& pos,
                              Cell* end, const Cell* code) {
    return set_word_to(word, pos, end, code, [&]() KIV_HOT_LAMBDA {
        Cell* const path = pos++;
        KIV_PROPAGATE(call_native_path(fn, first, path, first + 1, last, pos, end, code));
        return infix_loop(pos, end, code);
    });
}

Status eval_set_word_value(Cell*& pos, const Cell* v, Cell* end, const Cell* code) {
    Cell* word = pos++;
    if (v && is_callable_type(v->type())) {
        // PERF: arithmetic and comparison natives try the frameless
        // arithmetic here too (about 7% of the block bench, whose rounds
        // compute `x: remainder x * 75 + 74 65537`); the others keep the
        // leaner call, which that attempt would cost a few instructions.
        if (fast_kind(v->type(), v->data1) != Fast::none)
            return set_word_to(word, pos, end, code, [&]() KIV_HOT_LAMBDA { return call_word<true>(v, pos, end, code, flag::sub); });
        return set_word_to(word, pos, end, code, [&]() KIV_HOT_LAMBDA { return call_word(v, pos, end, code, flag::sub); });
    }
    if (pos < end && pos->is(Type::path) && !tracing()) {
        Cell* first;
        Cell* last;
        if (const Cell* fn = native_path_head(pos, &first, &last))
            return set_word_path(word, fn, first, last, pos, end, code);
    }
    bool stored = false;
    KIV_PROPAGATE(eval_set_word(word, pos, end, code, nullptr, &stored));
    // PERF: the value's own evaluation already applied the operators that
    // follow; only a change handler or a trace hook, run after it, could
    // have made the next word an operator.
    if (stored) return Status::ok;
    return infix_loop(pos, end, code);
}

Status eval_set_word_from(Cell* word, Cell*& pos, Cell* end, const Cell* code, const Cell* left,
                          unsigned flags) {
    bool stored = false;
    KIV_PROPAGATE(eval_set_word(word, pos, end, code, left, &stored));
    if (stored) return Status::ok;
    if (!(flags & flag::no_infix) && pos < end && pos->is(Type::word)) return infix_loop(pos, end, code);
    return Status::ok;
}

// PERF: as a set-word taking a call, in set_word_to's frame, without
// eval_set_word's general dispatch and the second stored test, and inline
// in the block loop, without a call level of its own (together about 5% of
// the return bench's instructions).
KIV_HOT Status eval_set_word_partly(Cell*& pos, Cell* stop, const Cell* op, Cell* end, const Cell* code) {
    Cell* const word = pos;
    pos = stop;
    const Cell left = *state.stack_top;
    return set_word_to(word, pos, end, code, [&]() KIV_HOT_LAMBDA {
        stack::push_copy(&left);
        return infix_loop_from(op, pos, end, code);
    });
}

Status eval_set_path(Cell* path, Cell*& pos, Cell* end, const Cell* code) {
    if (pos >= end) {
        Cell p = *path;
        fire(ErrorId::script_need_value, &p);
    }
    Cell name;
    words::word(words::W::set_path, &name);
    stack::push_interpreted_native_frame(&name);
    stack::push_copy(path);
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::push, code, nullptr, nullptr, state.stack_top - 1));
    KIV_PROPAGATE(eval_expression(pos, end, code, flag::sub));
    Cell* base = state.stack_arguments;
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::set, code, nullptr, path, base + 1));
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
        case Type::op: fire(ErrorId::script_no_op_arg);
        case Type::unset: return raise_with_word(ErrorId::script_no_value, word);
        default: break;
    }
    stack::push_copy(v);
    return Status::ok;
}

bool is_system_issue(const Cell* issue) {
    return words::is(issue, words::Sym::system) || words::is(issue, words::Sym::system_global);
}

Status eval_path_expression(Cell*& pos, Cell* end, const Cell* code) {
    Cell* const start = pos;
    Cell* first;
    Cell* last;
    const Cell* fn = native_path_head(start, &first, &last);
    if (!fn) [[unlikely]]
        return eval_expression(pos, end, code, 0);
    ++pos;
    KIV_PROPAGATE(native_path_call(fn, first, start, first + 1, last, pos, end, code));
    return infix_loop(pos, end, code);
}

Status eval_value(Cell* value, Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    switch (value->type()) {
        case Type::word: return eval_word(value, pos, end, code, flags);
        case Type::set_word: return eval_set_word(value, pos, end, code, nullptr);
        case Type::get_word: stack::push_copy(word_slot(value)); return Status::ok;
        case Type::lit_word: stack::push_copy(value)->set_type(Type::word); return Status::ok;
        case Type::paren: return eval_paren(value, body_symbol);
        case Type::path: {
            // PERF: a native or action called through refinement words
            // goes straight to the call.
            Cell* first;
            Cell* last;
            if (const Cell* fn = native_path_head(value, &first, &last))
                return call_native_path(fn, first, value, first + 1, last, pos, end, code);
            return eval_path(value, pos, end, code, nullptr);
        }
        case Type::get_path: return eval_path(value, pos, end, code, nullptr);
        case Type::lit_path: stack::push_copy(value)->set_type(Type::path); return Status::ok;
        case Type::set_path: return eval_set_path(value, pos, end, code);
        case Type::op: fire(ErrorId::internal_not_done);
        case Type::native: case Type::action: case Type::function: case Type::routine: {
            if (flags & flag::literal_functions) break;
            Cell anon;
            words::word(words::W::anon, &anon);
            return call_value(value, &anon, &anon, pos, end, code, nullptr, nullptr, nullptr);
        }
        case Type::issue:
            if (pos < end && pos->is(Type::block) && is_system_issue(value)) fire(ErrorId::internal_kiv_system);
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
        KIV_PROPAGATE(fire_event(Event::fetch, code, pos, nullptr, pos));
        report = takes_value(pos, flags);
    }
    Cell* value = pos++;
    KIV_PROPAGATE(eval_value(value, pos, end, code, flags));
    if (report && tracing() && (!(flags & flag::argument) || operator_follows(pos, end, flags))) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::push, code, nullptr, nullptr, state.stack_top - 1));
    if (!(flags & flag::no_infix) && pos < end) KIV_PROPAGATE(infix_loop(pos, end, code));
    if (tracing() && !(flags & flag::sub)) [[unlikely]]
        KIV_PROPAGATE(fire_event(Event::expr, code, nullptr, nullptr, state.stack_top - 1));
    return Status::ok;
}

}  // namespace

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
            if (!slot) return eval_expression_full(pos, end, code, flags);
            Cell* after = pos + 1;
            done = simple_value(after, end, flag::sub, next);
            if (done == Simple::no) return eval_expression_full(pos, end, code, flags);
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
            // PERF: a native or action called through refinement words,
            // without the whole evaluation's dispatch.
            Cell* first;
            Cell* last;
            const Cell* fn = native_path_head(start, &first, &last);
            if (!fn) return eval_expression_full(pos, end, code, flags);
            ++pos;
            KIV_PROPAGATE(call_native_path(fn, first, start, first + 1, last, pos, end, code));
            if (!(flags & flag::no_infix) && pos < end) return infix_loop(pos, end, code);
            return Status::ok;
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

// ---------------------------------------------------------------------------
// Blocks.

Status eval_block(const Cell* block, bool chain) { return run_block(block, chain); }

Status eval_next_at(const Cell* code, Cell*& pos, Cell* end, bool sub) {
    Cell* const base = state.stack_top;
    if (pos >= end) unset::make_at(stack::push_cell());
    else KIV_PROPAGATE(eval_expression(pos, end, code, 0));
    if (!sub) *state.stack_arguments = *base;
    state.stack_top = base + 1;
    return Status::ok;
}

Status eval_next(Cell* block) {
    memory::SeriesBuffer* b = block::buffer(block);
    Cell* first = b->cells();
    std::int32_t index = series::head(block);
    if (index < 0) index = 0;
    Cell* pos = first + index;
    const Cell code = *block;
    KIV_PROPAGATE(eval_next_at(&code, pos, b->cells_tail(), false));
    if (pos > first + index) series::set_head(block, pos - first);
    return Status::ok;
}

// ---------------------------------------------------------------------------
// Calls from C++.

Status call_with_arguments(const Cell* function, const Cell* name, const Cell* args,
                           std::int32_t count, Cell* result) {
    Cell anon;
    if (!name) name = words::word(words::W::anon, &anon);
    Cell* slot = stack::push_copy(function);
    const Cell* fn = slot;
    if (!fn->is(Type::native) && !fn->is(Type::action) && !fn->is(Type::function) &&
        !fn->is(Type::routine)) {
        Cell bad = *fn;
        fire(ErrorId::script_invalid_arg, &bad);
    }
    const Cell* cache = argument_cache(fn);
    const bool is_function = fn->is(Type::function);
    if (is_function) stack::push_interpreted_function_frame(name, fn->data1);
    else stack::push_interpreted_native_frame(name);
    const std::int32_t wanted = is_function ? static_cast<std::int32_t>(cache->data3)
                                            : static_cast<std::int32_t>(cache->data1);
    for (std::int32_t i = 0; i < count && i < wanted; ++i) stack::push_copy(args + i);
    if (count < static_cast<std::int32_t>(cache->data1)) {
        for (std::int32_t i = count; i < static_cast<std::int32_t>(cache->data1); ++i)
            none::make_at(stack::push_cell());
    }
    if (is_function && count <= static_cast<std::int32_t>(cache->data1)) push_defaults(cache);
    else if (is_function) {
        for (std::int32_t i = count; i < wanted; ++i) none::make_at(stack::push_cell());
    }
    switch (fn->type()) {
        case Type::function:
            KIV_PROPAGATE(run_body(fn, name));
            stack::close_function();
            break;
        case Type::routine:
            routine::call(fn, state.stack_arguments, state.stack_arguments);
            stack::close();
            break;
        default: {
            std::int32_t positions[1 + compiled_max_refinements];
            const std::int32_t refinements = static_cast<std::int32_t>(cache->data2);
            if (refinements > compiled_max_refinements) fire(ErrorId::internal_not_done);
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

// ---------------------------------------------------------------------------
// Hooks for the units below the interpreter.

namespace {

// The units below see errors only as exceptions (see eval-api.h).
Status api_eval_block(Cell* block, Cell* result) {
    if (eval_block(block, false) == Status::thrown) [[unlikely]] {
        stack::rethrow_pending_error();
        return Status::thrown;
    }
    *result = *(state.stack_top - 1);
    stack::drop(1);
    return Status::ok;
}

// The caller has opened the function's frame and pushed its cells: the body
// runs in that frame, which the caller closes.
Status api_call(Cell* function, const Cell* name, const Cell* args, std::int32_t count,
                Cell* result) {
    Status s;
    if (!function->is(Type::function) || args != state.stack_arguments) {
        s = call_with_arguments(function, name, args, count, result);
    } else {
        const Cell fn = *function;
        s = run_body(&fn, name);
        if (s == Status::ok) *result = *state.stack_arguments;
    }
    if (s == Status::thrown) [[unlikely]]
        stack::rethrow_pending_error();
    return s;
}

Status eval_error_spec(Cell* block) {
    if (eval_block(block, false) == Status::thrown) [[unlikely]] {
        stack::rethrow_pending_error();
        return Status::thrown;
    }
    stack::drop(1);
    return Status::ok;
}

void call_comparator(Cell* function, Cell* a, Cell* b, Cell* result) {
    const Cell args[2] = {*a, *b};
    Cell name;
    words::word(words::W::compare_callback, &name);
    if (call_with_arguments(function, &name, args, 2, result) == Status::thrown) {
        stack::rethrow_pending_error();
        none::make_at(result);
    }
}

}  // namespace

void init() {
    body_symbol = words::symbol(words::W::body_frame);
    anon_symbol = words::symbol(words::W::anon);
    none::make_at(&state.near);
    state.tracing = false;
    state.trace_run = false;
    state.trace_mask = 0;
    state.trace_extra = 0;
    none::make_at(&state.trace_callback);
    collector::register_root_cell(&state.trace_callback);
    forget_lookup_caches();
    collector::register_hook(forget_lookup_caches);
    native_code::init();
    eval::install(eval::Entries{api_eval_block, api_call});
    error::set_spec_evaluator(eval_error_spec);
    block::call_comparator_hook = call_comparator;
    init_tracing();
}

}  // namespace kiv::interpreter
