// routine!: the routine table, making, calling, and the actions form, mold
// and compare (reflect is function!'s).
#include "runtime/datatypes/routine.h"

#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/data-buffer.h"

namespace kiv::routine {

namespace {

constexpr std::uint32_t type_header(Type t) { return static_cast<std::uint32_t>(t); }

struct Slot {
    const char* name;
    Entry entry;
    bool leaf;
    std::int32_t tests;  // see tested_type
};

// C++ function pointers and names only: nothing here is a language value.
Slot table[table_capacity];
std::int32_t table_used = 0;

// How an argument reaches the C++ function, read from its type block.
enum class RawKind { cell, integer, logic };

// The canonical symbols of integer! and logic!, which a type block names.
struct RawNames {
    std::uint32_t integer;
    std::uint32_t logic;
};

RawKind raw_kind(const Cell* word, const Cell* tail, const RawNames& names) {
    const Cell* types = word + 1;
    if (types >= tail || !types->is(Type::block)) return RawKind::cell;
    memory::SeriesBuffer* b = memory::buffer_of(types->data2);
    if (b->length() - types->data1 != 1) return RawKind::cell;
    const Cell* name = b->cells() + types->data1;
    if (!name->is(Type::word)) return RawKind::cell;
    const std::uint32_t s = symbol::resolve(name->data2);
    if (s == names.integer) return RawKind::integer;
    if (s == names.logic) return RawKind::logic;
    return RawKind::cell;
}

Raw convert(Cell* arg, RawKind kind) {
    Raw raw;
    switch (kind) {
        case RawKind::integer:
            if (arg->is(Type::integer)) { raw.number = static_cast<std::int32_t>(arg->data2); return raw; }
            break;
        case RawKind::logic:
            if (arg->is(Type::logic)) { raw.number = arg->data1 ? 1 : 0; return raw; }
            break;
        case RawKind::cell: break;
    }
    raw.cell = arg;
    return raw;
}

}  // namespace

std::int32_t register_entry(const char* name, Entry entry, bool leaf, std::int32_t tests) {
    if (table_used == table_capacity) fire(ErrorId::internal_no_memory);
    table[table_used] = Slot{name, entry, leaf, leaf ? tests : -1};
    return ++table_used;
}

std::int32_t find_entry(const char* name) {
    // PERF: the first letter turns most names away without a call; every
    // routine the start-up defines is new, so each walks the whole table.
    for (std::int32_t i = 0; i < table_used; ++i) {
        if (table[i].name[0] == name[0] && std::strcmp(table[i].name, name) == 0) return i + 1;
    }
    return 0;
}

Entry entry_at(std::int32_t slot) {
    return slot >= 1 && slot <= table_used ? table[slot - 1].entry : nullptr;
}

void clear_table() { table_used = 0; }

Cell* make_at(Cell* out, Cell* spec, Cell* body, std::int32_t slot, std::int32_t result_type) {
    out->header = type_header(Type::unset);
    const Cell spec_value = *spec;
    const Cell body_value = body ? *body : none::value;
    const NodeId context = context::make(&spec_value, true, false, context::Kind::function);
    const NodeId more = memory::alloc_unset_cells(function::more::size);
    memory::SeriesBuffer* b = memory::buffer_of(more);
    b->tail = b->offset + function::more::size * sizeof(Cell);
    Cell* cells = b->cells();
    cells[function::more::body] = body_value;
    cells[function::more::entry] = Cell{type_header(Type::integer), 0, static_cast<std::uint32_t>(slot), 0};
    cells[function::more::result_type] =
        Cell{type_header(Type::integer), 0, static_cast<std::uint32_t>(result_type), 0};
    *out = Cell{type_header(Type::unset), context, spec_value.data2, more};
    out->set_type(Type::routine);
    *context::owner(context) = *out;
    count_arity(out);
    return out;
}

std::int32_t count_arity(Cell* routine) {
    memory::SeriesBuffer* b = memory::buffer_of(routine->data2);
    std::int32_t count = 0;
    for (const Cell* c = b->cells(); c < b->cells_tail(); ++c) {
        if (c->is(Type::word)) ++count;
    }
    // More than the header field holds cannot be told apart; no routine of
    // the library comes near it.
    const std::int32_t stored = count > 31 ? 31 : count;
    routine->header = (routine->header & ~arity_mask) | (static_cast<std::uint32_t>(stored) << arity_shift);
    return count;
}

namespace {

bool same_symbol(const Cell* word, std::uint32_t symbol) {
    return symbol::resolve(word->data2) == symbol::resolve(symbol);
}

// The result type a spec's `return:` names: logic! or integer!, else none.
std::int32_t result_type(Cell* spec) {
    const std::int32_t length = block::ks_length(spec);
    for (std::int32_t i = 0; i + 1 < length; ++i) {
        const Cell* c = block::ks_abs_at(spec, static_cast<std::int32_t>(spec->data1) + i);
        if (!c->is(Type::set_word) || !same_symbol(c, words::symbol(words::Sym::return_))) continue;
        Cell types = c[1];
        if (!types.is(Type::block) || block::ks_length(&types) != 1) return no_result;
        const Cell* name = block::ks_head(&types);
        if (!name->is(Type::word)) return no_result;
        if (same_symbol(name, words::symbol(words::Sym::logic_type)))
            return static_cast<std::int32_t>(Type::logic);
        if (same_symbol(name, words::symbol(words::Sym::integer_type)))
            return static_cast<std::int32_t>(Type::integer);
        return no_result;
    }
    return no_result;
}

}  // namespace

LoadedSpec loaded_spec_hook = nullptr;

namespace {

Cell* make_loaded(const Definition& definition, Cell* out, const Cell* loaded) {
    std::int32_t slot = find_entry(definition.name);
    if (!slot) slot = register_entry(definition.name, definition.entry, definition.leaf, definition.tests);
    Cell spec;
    unset::make_at(&spec);
    if (loaded) {
        block::clone(loaded, true, true, &spec);
    } else if (!loaded_spec_hook || !loaded_spec_hook(definition.spec, &spec)) {
        if (!block::load_utf8_hook) fire(ErrorId::internal_not_done);
        block::load_utf8_hook(definition.spec, std::strlen(definition.spec), &spec);
    }
    return make_at(out, &spec, nullptr, slot, result_type(&spec));
}

}  // namespace

Cell* make(const Definition& definition, Cell* out) { return make_loaded(definition, out, nullptr); }

void define(const Definition& definition, Cell* out, const Cell* loaded) {
    make_loaded(definition, out, loaded);
    Cell word;
    word::load(definition.name, &word);
    context::set(&word, out);
}

namespace {

// Makes `result` what the entry answered: `value` as the result type's
// value, or, without one, the cell it answered through.
inline Cell* put_result(std::int32_t type, std::int32_t value, const Cell& answer, Cell* result) {
    if (type == static_cast<std::int32_t>(Type::logic))
        *result = Cell{type_header(Type::logic), value != 0 ? 1u : 0u, 0, 0};
    else if (type == static_cast<std::int32_t>(Type::integer))
        *result = Cell{type_header(Type::integer), 0, static_cast<std::uint32_t>(value), 0};
    else
        *result = answer;
    return result;
}

}  // namespace

Status call(const Cell* routine, Cell* args, Cell* result) {
    const Cell r = *routine;
    // PERF: the more block's cells and the two names read once a call, not
    // once an argument (about a third of a one-argument routine's call).
    const Cell* more = memory::buffer_of(r.data3)->cells();
    const auto slot = static_cast<std::int32_t>(more[function::more::entry].data2);
    const Entry entry = entry_at(slot);
    if (!entry) fire(ErrorId::internal_not_done);
    const auto type = static_cast<std::int32_t>(more[function::more::result_type].data2);
    Raw raw[32];
    const std::int32_t arity = get_arity(&r);
    std::int32_t n = 0;
    if (table[slot - 1].leaf) {
        // Every argument arrives as its cell: no spec to read.
        for (; n < arity; ++n) raw[n].cell = args + n;
    } else if (arity > 0) {
        memory::SeriesBuffer* b = memory::buffer_of(r.data2);
        const Cell* const tail = b->cells_tail();
        const RawNames names{symbol::resolve(words::symbol(words::Sym::integer_type)),
                             symbol::resolve(words::symbol(words::Sym::logic_type))};
        for (const Cell* c = b->cells(); c < tail && n < arity; ++c) {
            if (c->is(Type::word)) {
                raw[n] = convert(&args[n], raw_kind(c, tail, names));
                ++n;
            }
        }
    }
    // A routine without a result type answers through the cell after its
    // arguments. It is not `result` itself, which may be the first
    // argument's cell: the routine must still read its arguments.
    Cell answer;
    unset::make_at(&answer);
    raw[n].cell = &answer;
    // As for a native (interpreter-calls.h, run_entry).
    const std::int32_t value = memory::guard_no_memory([&] { return entry(raw); });
    if (state.thrown_code) [[unlikely]]
        return Status::thrown;
    put_result(type, value, answer, result);
    return Status::ok;
}

Cell* call_leaf_one(const Cell* routine, Cell* arg) {
    const Cell* more = memory::buffer_of(routine->data3)->cells();
    const Entry entry = entry_at(static_cast<std::int32_t>(more[function::more::entry].data2));
    if (!entry) fire(ErrorId::internal_not_done);
    const auto type = static_cast<std::int32_t>(more[function::more::result_type].data2);
    Cell answer;
    unset::make_at(&answer);
    Raw raw[2];
    raw[0].cell = arg;
    raw[1].cell = &answer;
    return put_result(type, entry(raw), answer, arg);
}

std::int32_t tested_type(const Cell* routine) {
    const Cell* more = memory::buffer_of(routine->data3)->cells();
    const auto slot = static_cast<std::int32_t>(more[function::more::entry].data2);
    if (slot < 1 || slot > table_used || get_arity(routine) != 1 ||
        static_cast<std::int32_t>(more[function::more::result_type].data2) != static_cast<std::int32_t>(Type::logic))
        return -1;
    return table[slot - 1].tests;
}

bool is_leaf(const Cell* routine) {
    const auto slot =
        static_cast<std::int32_t>(memory::buffer_of(routine->data3)->cells()[function::more::entry].data2);
    return slot >= 1 && slot <= table_used && table[slot - 1].leaf;
}

namespace {

int form(Cell*, Cell* buffer, Cell*, int part) {
    string::append_literal(buffer, "?routine?");
    return part - 9;
}

int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part_arg, int part, int indent) {
    const Cell r = *value;
    string::append_literal(buffer, "routine ");
    Cell spec;
    block::init_at(&spec, r.data2);
    part = block::mold(&spec, buffer, only, all, flat, part_arg, part - 8, indent);
    Cell body = *function::more_cell(&r, function::more::body);
    if (body.is(Type::block)) return block::mold(&body, buffer, only, all, flat, part_arg, part, indent);
    string::append_literal(buffer, " ");
    return registry::find<Action::mold>(&body)(&body, buffer, only, all, flat, part_arg, part - 1, indent);
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    return function::compare_identity(value1, value2, op);
}

constexpr ActionRow actions{
    .make = unsupported,
    .form = form,
    .mold = mold,
    .compare = compare,
};

}  // namespace

void init() { registry::register_type(Type::routine, Type::function, "routine!", actions); }

}  // namespace kiv::routine
