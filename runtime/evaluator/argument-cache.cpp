// The argument cache (see argument-cache.h): built from a callable's spec
// at its first call and kept in its more block; the call table that finds
// it in a few loads; and the caches of the natives whose library spec the
// interpreter's own ways rely on (either, if, return, pick).
#include "runtime/evaluator/argument-cache.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/fast-operators.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/interpreter-simple.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/natives/natives.h"

namespace kiv::interpreter::internal {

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

// The same for the `reduce` native found to take a block, evaluated (see
// call_reduce).
CallEntry reduce_entry;

// The same for the natives whose own ways are in interpreter-control.cpp,
// by slot (see standard_native).
CallEntry own_entries[natives::count + 1];

[[gnu::noinline]] const Cell* fill_call_entry(const Cell* function, CallEntry* set) {
    const Cell* cache = argument_cache(function);
    // After building the cache: a collection it ran cleared the table.
    set[1] = set[0];
    set[0] = CallEntry{function::more_of(function), cache};
    return cache;
}

MachineCodeTables machine_code_tables() {
    return MachineCodeTables{call_entries, ((call_set_count - 1) << 1) * sizeof(CallEntry), &conditional_entries[0],
                             &return_entry, &pick_entry, &reduce_entry, own_entries};
}

// The fast kind of a native or action, as cache header bits.
std::uint32_t fast_bits(const Cell* fn) {
    static_assert(fast::max_kinds - 1 <= cache_flag::fast_mask >> cache_flag::fast_shift);
    return static_cast<std::uint32_t>(fast::kind_of(fn->type(), native::slot_of(fn))) << cache_flag::fast_shift;
}

namespace {

// Whether an argument entry is evaluated and takes integer! and float!.
bool takes_numbers(const Cell* entry) {
    return arg_cache::is_evaluated(entry) && accepts(entry, static_cast<std::uint32_t>(Type::integer)) &&
           accepts(entry, static_cast<std::uint32_t>(Type::float_));
}

bool is_local_refinement(const Cell* c) {
    return c->is(Type::refinement) &&
           symbol::resolve(word::symbol_of(c)) == symbol::resolve(words::symbol(words::Ref::local));
}

struct CacheBuild {
    std::int32_t mandatory = 0;
    std::int32_t refinements = 0;
    std::int32_t slots = 0;
    std::int32_t locals = 0;
    std::int32_t current_refinement = -1;  // cache index of the refinement being filled
    bool in_locals = false;
};

void add_argument(Cell* cache, CacheBuild& b, NodeId spec, std::int32_t& i, arg_cache::Kind kind) {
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
    const std::uint32_t position = i > static_cast<std::int32_t>(arg_cache::spec_position_mask)
                                       ? arg_cache::spec_position_mask
                                       : static_cast<std::uint32_t>(i);
    added->header |= (static_cast<std::uint32_t>(kind) << arg_cache::kind_shift) |
                     (position << arg_cache::spec_position_shift);
    if (i + 1 < static_cast<std::int32_t>(memory::buffer_of(spec)->length()) &&
        memory::buffer_of(spec)->cells()[i + 1].is(Type::block))
        ++i;
    ++b.slots;
    if (b.current_refinement < 0) {
        ++b.mandatory;
    } else {
        arg_cache::add_refinement_argument(block::buffer(cache)->cells() + b.current_refinement);
    }
}

void add_refinement(Cell* cache, CacheBuild& b, const Cell* c) {
    ++b.refinements;
    const Cell entry = arg_cache::make_refinement(b.slots, symbol::resolve(word::symbol_of(c)), b.refinements);
    b.current_refinement = static_cast<std::int32_t>(block::buffer(cache)->length());
    *memory::append_slot(cache) = entry;
    ++b.slots;
}

// Whether the first `n` argument entries are evaluated arguments.
bool evaluated_entries(const Cell* entry, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        if (!arg_cache::is_evaluated(entry + i)) return false;
    return true;
}

bool plain_shape(const Cell* block, std::int32_t depth);

// Whether a path is a word and a selector of path_value's shape (an
// integer, a word, a get-word or a paren of plain shape).
bool plain_path_shape(const Cell* path, std::int32_t depth) {
    memory::SeriesBuffer* b = block::buffer(path);
    const Cell* c = b->cells() + series::head(path);
    if (series::head(path) < 0 || b->cells_tail() - c != 2 || !c->is(Type::word)) return false;
    return c[1].is(Type::integer) || c[1].is(Type::word) || c[1].is(Type::get_word) ||
           (c[1].is(Type::paren) && plain_shape(c + 1, depth + 1));
}

// Whether a block or paren holds from its head words, numbers, paths of a
// word and a selector, and parens of the same (up to `depth` 8), one cell
// at least: the shape of a plain expression.
bool plain_shape(const Cell* block, std::int32_t depth) {
    if (depth > 8 || series::head(block) < 0) return false;
    memory::SeriesBuffer* b = block::buffer(block);
    const Cell* c = b->cells() + series::head(block);
    const Cell* end = b->cells_tail();
    if (c >= end) return false;
    for (; c < end; ++c) {
        if (c->is(Type::word) || c->is(Type::integer) || c->is(Type::float_)) continue;
        if (c->is(Type::path) && plain_path_shape(c, depth)) continue;
        if (!c->is(Type::paren) || !plain_shape(c, depth + 1)) return false;
    }
    return true;
}

}  // namespace

// Builds the cache of a callable from its spec and keeps it in its more
// block. GC: allocates; the spec is read again after each allocation.
const Cell* build_cache(const Cell* function) {
    const Cell fn = *function;
    Cell cache;
    block::make_at(&cache, 8);
    none::make_in(&cache);  // the body, copied at the end
    none::make_in(&cache);  // the header, filled at the end
    CacheBuild b;
    const NodeId spec = function::spec_of(&fn);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(memory::buffer_of(spec)->length()); ++i) {
        const Cell c = memory::buffer_of(spec)->cells()[i];
        switch (c.type()) {
            case Type::word: case Type::get_word: case Type::lit_word:
                if (b.in_locals) {
                    if (c.is(Type::word)) ++b.locals, ++b.slots;
                    break;
                }
                add_argument(&cache, b, spec, i,
                             c.is(Type::word)       ? arg_cache::evaluated
                             : c.is(Type::get_word) ? arg_cache::get_argument
                                                    : arg_cache::literal);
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
    std::uint32_t header = 0;  // the flags
    if (b.mandatory == 2 && b.refinements == 0 && takes_numbers(c + 1) && takes_numbers(c + 2))
        header |= cache_flag::two_numbers | fast_bits(&fn);
    if (b.mandatory == 2 && arg_cache::is_evaluated(c + 2)) header |= cache_flag::infix_ready;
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
    c[0] = arg_cache::make_header(header, b.mandatory, b.refinements, b.slots);
    if (fn.is(Type::native) || fn.is(Type::action)) {
        // A native made from a spec its entry cannot read never gets a
        // cache, so every call of it fails here.
        natives::check_spec(&fn, &cache);
        natives::remember_spec(fn.is(Type::native), static_cast<std::int32_t>(native::slot_of(&fn)), &fn);
    }
    *function::more_cell(&fn, 1) = cache;
    return block::buffer(&cache)->cells() + 1;
}

bool entry_takes(const Cell* entry, Type type) {
    if (!arg_cache::is_evaluated(entry)) return false;
    if (entry->header & any_but_unset) return type != Type::unset;
    return accepts(entry, static_cast<std::uint32_t>(type));
}

std::uint32_t cache_infix_mask() { return cache_flag::fast_mask | cache_flag::infix_ready; }

std::uint32_t cache_user_body() { return cache_flag::user_body; }

std::uint32_t cache_picks() { return cache_flag::picks; }

std::uint32_t cache_plain_body() { return cache_flag::plain_body; }

std::uint32_t cache_leaf_routine() { return cache_flag::leaf_routine; }

bool pushed_as_is(Type type) { return word_values.plain[static_cast<std::uint8_t>(type)]; }

std::uint32_t fast_bits_of(const Cell* callable) {
    if (callable->is(Type::op))
        return static_cast<std::uint32_t>(fast::kind_of(op::source_type(callable), native::slot_of(callable)))
               << cache_flag::fast_shift;
    return fast_bits(callable);
}

// The argument cache of an `if` or `either` native when it holds the
// library's spec, which is then remembered; else null. GC: may build the
// cache.
template <std::int32_t branches>
[[gnu::noinline]] const Cell* standard_conditional(const Cell* fn) {
    // Not through the call table, whose entry it would take for nothing.
    const Cell* cache = argument_cache(fn);
    if (arg_cache::refinements(cache) != 0 || arg_cache::mandatory(cache) != branches + 1) return nullptr;
    for (std::int32_t i = 1; i <= branches + 1; ++i)
        if (!arg_cache::is_evaluated(cache + i)) return nullptr;
    for (std::int32_t i = 2; i <= branches + 1; ++i)
        if (!accepts(cache + i, static_cast<std::uint32_t>(Type::block))) return nullptr;
    conditional_entries[branches - 1] = CallEntry{function::more_of(fn), cache};
    return cache;
}

// The argument cache of a `return` native when it holds the library's
// spec, which is then remembered; else null. GC: may build the cache.
[[gnu::noinline]] const Cell* standard_return(const Cell* fn) {
    const Cell* cache = argument_cache(fn);
    if (arg_cache::refinements(cache) != 0 || arg_cache::mandatory(cache) != 1 || !arg_cache::is_evaluated(cache + 1))
        return nullptr;
    return_entry = CallEntry{function::more_of(fn), cache};
    return cache;
}

// The argument cache of a `pick` action when its spec takes a block and an
// integer, both evaluated, which is then remembered; else null. GC: may
// build the cache.
[[gnu::noinline]] const Cell* standard_pick(const Cell* fn) {
    const Cell* cache = argument_cache(fn);
    if (arg_cache::mandatory(cache) != 2 || !arg_cache::is_evaluated(cache + 1) ||
        !arg_cache::is_evaluated(cache + 2) ||
        !accepts(cache + 1, static_cast<std::uint32_t>(Type::block)) ||
        !accepts(cache + 2, static_cast<std::uint32_t>(Type::integer)))
        return nullptr;
    pick_entry = CallEntry{function::more_of(fn), cache};
    return cache;
}

// The argument cache of a `reduce` native when its first argument is
// evaluated and takes a block, which is then remembered; else null. GC:
// may build the cache.
[[gnu::noinline]] const Cell* standard_reduce(const Cell* fn) {
    const Cell* cache = argument_cache(fn);
    if (arg_cache::mandatory(cache) != 1 || !arg_cache::is_evaluated(cache + 1) ||
        !accepts(cache + 1, static_cast<std::uint32_t>(Type::block)) ||
        arg_cache::refinements(cache) > natives::max_refinements)
        return nullptr;
    reduce_entry = CallEntry{function::more_of(fn), cache};
    return cache;
}

// The argument cache of a native with its own way (interpreter-control.cpp)
// when it holds the spec that way relies on, which is then remembered;
// else null: its mandatory arguments evaluated (the first of `repeat` and
// `foreach` taken literally, taking words), as many as the library's spec
// has, those that the way takes where they stand in the code taking
// blocks. GC: may build the cache.
[[gnu::noinline]] const Cell* standard_native(const Cell* fn, natives::Native slot) {
    if (!in_place) return nullptr;
    std::int32_t arguments;
    std::int32_t blocks_from;
    bool literal_first = false;
    switch (slot) {
        case natives::Native::any: case natives::Native::all: case natives::Native::case_:
            arguments = 1, blocks_from = 0;
            break;
        case natives::Native::while_: arguments = 2, blocks_from = 0; break;
        case natives::Native::forever: arguments = 1, blocks_from = 0; break;
        case natives::Native::unless: case natives::Native::switch_: case natives::Native::loop:
            arguments = 2, blocks_from = 1;
            break;
        case natives::Native::repeat: case natives::Native::foreach:
            arguments = 3, blocks_from = 2, literal_first = true;
            break;
        case natives::Native::break_: case natives::Native::continue_: arguments = 0, blocks_from = 0; break;
        default: return nullptr;
    }
    const Cell* cache = argument_cache(fn);
    if (arg_cache::mandatory(cache) != arguments || arg_cache::refinements(cache) > natives::max_refinements)
        return nullptr;
    for (std::int32_t i = 1; i <= arguments; ++i) {
        if (i == 1 && literal_first) {
            if (arg_cache::kind_of(cache + 1) != arg_cache::literal ||
                !accepts(cache + 1, static_cast<std::uint32_t>(Type::word)) ||
                typeset::has(cache + 1, static_cast<std::uint32_t>(Type::unset)))
                return nullptr;
            continue;
        }
        if (!arg_cache::is_evaluated(cache + i)) return nullptr;
        if (i > blocks_from && !accepts(cache + i, static_cast<std::uint32_t>(Type::block))) return nullptr;
    }
    own_entries[static_cast<std::size_t>(slot)] = CallEntry{function::more_of(fn), cache};
    return cache;
}

template const Cell* standard_conditional<1>(const Cell* fn);
template const Cell* standard_conditional<2>(const Cell* fn);

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

using namespace internal;

void share_calls(const Cell* model, const Cell* function) {
    static_cast<void>(argument_cache(model));
    const Cell made = *function;
    Cell cache;
    block::clone(function::more_cell(model, 1), false, false, &cache);
    block::buffer(&cache)->cells()[0] = *function::more_cell(&made, function::more::body);
    *function::more_cell(&made, 1) = cache;
}

void prepare_calls(const Cell* function) {
    if (function->is(Type::op)) {
        const Cell fn = op_function(function);
        static_cast<void>(argument_cache(&fn));
    } else {
        static_cast<void>(argument_cache(function));
    }
}

}  // namespace kiv::interpreter
