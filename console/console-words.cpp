#include "console/console-words.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "library/groups.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/cycles.h"
#include "runtime/memory/memory.h"
#include "runtime/state.h"

namespace kiv::console_words {

namespace {

// What the walk knows of a global word, by its index in the global context:
// not met yet, or left global (it had no value); else its index in the
// console's context.
constexpr std::int32_t not_met = -1;
constexpr std::int32_t left_global = -2;

struct Walk {
    std::vector<std::int32_t> index_of;
    // Functions whose bodies are still to be bound (a block!).
    Cell pending;
};

NodeId own_context() { return object::context_of(&state.console_words); }

// GC: both cells are copies on this frame, as adding may move the
// context's words and values.
std::int32_t add_word(Cell key, Cell value) {
    key.set_type(Type::word);
    const std::int32_t index = context::add_word(own_context(), &key);
    *context::slot(own_context(), index) = value;
    return index;
}

// A function of the library for the console: the same spec, a copy of the
// body bound to a frame of its own. Anything else is the value itself.
Cell copy_of(const Cell& value) {
    if (!value.is(Type::function)) return value;
    Cell body = *function::more_cell(&value, function::more::body);
    if (!body.is(Type::block)) return value;
    const Cell entry = *function::more_cell(&value, function::more::entry);
    Cell spec;
    block::init_at(&spec, value.data2);
    Cell copy;
    function::make_at(&copy, &spec, &body, 0, entry.is(Type::integer) ? static_cast<std::int32_t>(entry.data2) : 0,
                      value.header & ~0xFFu);
    return copy;
}

// The console's index for a word bound to the global context, adding the
// word (with its value, a function copied) when first met; -1 when the word
// stays global.
std::int32_t own_index(Walk& walk, Cell word) {
    const auto global_index = static_cast<std::int32_t>(word.data3);
    if (global_index < 0 || global_index >= static_cast<std::int32_t>(walk.index_of.size())) return -1;
    std::int32_t& known = walk.index_of[global_index];
    if (known == not_met) {
        const Cell value = *context::slot(context::global(), global_index);
        if (value.is(Type::unset)) {
            known = left_global;
        } else {
            const Cell copy = copy_of(value);
            known = add_word(word, copy);
            if (copy.data1 != value.data1) block::ks_append(&walk.pending, &copy);
        }
    }
    return known == left_global ? -1 : known;
}

// Rebinds the words of the series, from its first cell and at every depth,
// that are bound to the global context (set-words apart).
void bind_series(Walk& walk, NodeId node) {
    if (cycles::find(node)) return;
    cycles::Guard guard;
    cycles::push(node);
    const NodeId global = context::global();
    memory::SeriesBuffer* b = memory::buffer_of(node);
    for (std::uint32_t i = 0; i < b->length(); ++i) {
        const Cell c = b->cells()[i];
        if (c.is(Type::word) || c.is(Type::get_word)) {
            if (c.data1 != global) continue;
            const std::int32_t index = own_index(walk, c);
            // GC: own_index may have allocated, moving the buffer.
            b = memory::buffer_of(node);
            if (index < 0) continue;
            b->cells()[i].data1 = own_context();
            b->cells()[i].data3 = static_cast<std::uint32_t>(index);
        } else if (context::is_bindable_block(&c)) {
            bind_series(walk, c.data2);
            b = memory::buffer_of(node);
        }
    }
}

// Binds a value of the console's own: a function's body (later, in turn),
// a block's words.
void bind_value(Walk& walk, Cell value) {
    if (value.is(Type::function)) block::ks_append(&walk.pending, &value);
    else if (context::is_bindable_block(&value)) bind_series(walk, value.data2);
}

void bind_fields(Walk& walk, const Cell* object) {
    if (!object || !object->is(Type::object)) return;
    const NodeId ctx = object::context_of(object);
    for (std::int32_t i = 0; i < context::word_count(ctx); ++i) bind_value(walk, *object::field_value(ctx, i));
}

// The group whose steps hold the step at hand: the console's.
int console_group() {
    const boot::Tables& tables = boot::tables();
    for (int g = 0; g < tables.group_count; ++g) {
        const boot::Group& group = tables.groups[g];
        for (int i = 0; i < group.count; ++i)
            if (group.steps[i].bind == bind_own_code) return group.number;
    }
    return -1;
}

// The globals that the console group set: their values are the console's
// own, held as they are; the walk then binds them.
void take_own_globals(Walk& walk) {
    const NodeId global = context::global();
    const Cell before = state.globals_before_console;
    const std::int32_t count = context::word_count(global);
    const auto known = static_cast<std::int32_t>(block::buffer(&before)->length());
    for (std::int32_t i = 0; i < count; ++i) {
        const Cell value = *context::slot(global, i);
        if (value.is(Type::unset)) continue;
        if (i < known && std::memcmp(block::buffer(&before)->cells() + i, &value, sizeof(Cell)) == 0)
            continue;
        walk.index_of[i] = add_word(*context::get_word_at(global, i), value);
    }
}

// Every callable of the console's own (`q`, which is `quit`, among them)
// reads the types of its spec now: a datatype word the user assigns later
// (`integer!: 1`) cannot make a call of the console's fail.
// PERF: about 90,000 instructions of a start-up's 15 million.
void prepare_own_calls() {
    const NodeId own = own_context();
    for (std::int32_t i = 0; i < context::word_count(own); ++i) {
        const Cell value = *context::slot(own, i);
        if (value.is(Type::function) || value.is(Type::native) || value.is(Type::action) ||
            value.is(Type::routine) || value.is(Type::op))
            interpreter::prepare_calls(&value);
    }
}

}  // namespace

void init() {
    none::make_at(&state.console_words);
    none::make_at(&state.globals_before_console);
    collector::register_root_cell(&state.console_words);
    collector::register_root_cell(&state.globals_before_console);
}

void remember_globals() {
    const NodeId global = context::global();
    Cell values;
    block::init_at(&values, context::header(global)->data2);
    block::clone(&values, false, false, &state.globals_before_console);
}

void bind_own_code() {
    const NodeId global = context::global();
    Walk walk{std::vector<std::int32_t>(static_cast<std::size_t>(context::word_count(global)), not_met), {}};
    block::make_at(&walk.pending, 64);
    object::make_from_context(&state.console_words, context::create(256, false, false, 0, context::Kind::object),
                              0);
    // The roots: the globals the group set (its objects among them hold
    // their code in fields, as system/console does, so the group's boot
    // objects are bound field by field).
    take_own_globals(walk);
    none::make_at(&state.globals_before_console);
    const std::int32_t own_count = context::word_count(own_context());
    for (std::int32_t i = 0; i < own_count; ++i) bind_value(walk, *context::slot(own_context(), i));
    const int group = console_group();
    const boot::Tables& tables = boot::tables();
    for (int i = 0; i < tables.class_id_count; ++i)
        if (tables.class_ids[i].group == group) bind_fields(walk, object::resolve_path(tables.class_ids[i].path));
    // Then the bodies met, the copies' among them, until none is left.
    while (block::buffer(&walk.pending)->length() > 0) {
        const auto last = static_cast<std::int32_t>(block::buffer(&walk.pending)->length()) - 1;
        const Cell function = block::buffer(&walk.pending)->cells()[last];
        block::ks_truncate(&walk.pending, last);
        const Cell body = *function::more_cell(&function, function::more::body);
        if (body.is(Type::block)) bind_series(walk, body.data2);
    }
    prepare_own_calls();
}

Cell* value_of(const char* word) {
    const std::uint32_t symbol = symbol::make(word);
    if (state.console_words.is(Type::object)) {
        const std::int32_t index = context::find_word(own_context(), symbol, true);
        if (index >= 0) return context::slot(own_context(), index);
    }
    const std::int32_t index = context::find_word(context::global(), symbol, true);
    return index < 0 ? nullptr : context::slot(context::global(), index);
}

}  // namespace kiv::console_words
