// Series ownership: the owners table and binding, unbinding and checking.
#include "runtime/datatypes/ownership.h"

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/cycles.h"
#include "runtime/memory/memory.h"
#include "runtime/state.h"

namespace kiv::ownership {

namespace {

// Null until set_deep_change_handler is called; while null, check never calls anything and answers
// false.
DeepChangeHandler deep_change_handler = nullptr;

constexpr std::int32_t initial_entries = 1000;
// The header of an unset cell, used by drop_entry to blank an entry's three cells.
constexpr std::uint32_t unset_header = static_cast<std::uint32_t>(Type::unset);

// Series whose cells are values, so binding and unbinding walk into their items.
bool is_block_like(const Cell* c) {
    switch (c->type()) {
        case Type::block: case Type::paren: case Type::hash: case Type::path:
        case Type::lit_path: case Type::set_path: case Type::get_path:
            return true;
        default: return false;
    }
}

// Series that can be owned, bitset! apart.
bool is_ownable_series(const Cell* c) {
    if (is_block_like(c)) return true;
    switch (c->type()) {
        case Type::string: case Type::file: case Type::url: case Type::tag: case Type::email:
        case Type::ref: case Type::binary: case Type::vector: case Type::image:
            return true;
        default: return false;
    }
}

// Registered to run after each marking. It is a no-op while the table is 0.
void prune() {
    if (state.owners) hashtable::prune_weak(state.owners);
}

// Enters (node -> value, owner, word) unless the series is owned already.
void enter(const Cell* value, const Cell* owner, const Cell* word) {
    const NodeId node = value->data2;
    memory::SeriesBuffer* b = memory::buffer_of(node);
    // The owned flag on the buffer makes the first binding win: binding an owned series again
    // leaves its entry as it was.
    if (b->flags & owned_flag) return;
    b->flags |= owned_flag;
    const Cell entry[3] = {*value, *owner, *word};
    Cell* cells = hashtable::put_key(state.owners, node);
    for (int i = 0; i < 3; ++i) cells[i] = entry[i];
}

// Walks from the value's own index (data1) to the buffer's end, so cells before the index are not
// bound. The cycles guard stops a block that contains itself from recursing forever.
void bind_cells(const Cell* value, const Cell* owner, const Cell* word) {
    const NodeId node = value->data2;
    if (cycles::find(node)) return;
    cycles::Guard guard;
    cycles::push(node);
    for (std::uint32_t i = value->data1; i < memory::buffer_of(node)->length(); ++i) {
        const Cell item = memory::buffer_of(node)->cells()[i];
        bind(&item, owner, word);
    }
}

void bind_fields(const Cell* object, const Cell* owner) {
    const NodeId ctx = object->data1;
    // A context flagged as an owner keeps its series for its own object, so binding stops there.
    if (context::header(ctx)->header & context::flag::owner) return;
    if (cycles::find(ctx)) return;
    cycles::Guard guard;
    cycles::push(ctx);
    for (std::int32_t i = 0; i < context::word_count(ctx); ++i) {
        const Cell field = *context::slot(ctx, i);
        // A field holding the owner object itself is skipped. Every other field is bound under its
        // own word, so a nested series records which field reaches it.
        if (field.is(Type::object) && field.data1 == owner->data1) continue;
        const Cell field_word = context::word_at(ctx, i);
        bind(&field, owner, &field_word);
    }
}

// Drops the entry of a node; whether there was one.
bool drop_entry(NodeId node) {
    Cell* cells = hashtable::get_key(state.owners, node);
    if (!cells) return false;
    // The cells are blanked before the key is deleted, so no copy of the old value, owner or word
    // stays in the table's storage.
    for (int i = 0; i < 3; ++i) cells[i] = Cell{unset_header, 0, 0, 0};
    hashtable::delete_key(state.owners, node);
    return true;
}

}  // namespace

void init() {
    // Three cells per entry, matching the layout that enter writes.
    state.owners = hashtable::init(initial_entries, nullptr, hashtable::Kind::owners, 3);
    // The entries are held weakly: pruned after each marking.
    collector::register_root(&state.owners);
    collector::register_after_mark_hook(prune);
}

NodeId table() { return state.owners; }

// Only the fields of an object are bound; the object cell itself gets no entry. A bitset! is
// entered without a walk, and values that are not series are ignored.
void bind(const Cell* value, const Cell* owner, const Cell* word) {
    if (value->is(Type::bitset)) {
        enter(value, owner, word);
        return;
    }
    if (value->is(Type::object)) {
        bind_fields(value, owner);
        return;
    }
    if (!is_ownable_series(value)) return;
    enter(value, owner, word);
    if (is_block_like(value)) bind_cells(value, owner, word);
}

void bind_object(const Cell* value, const Cell* owner, const Cell* word) {
    const Cell owner_copy = *owner;
    bind(value, owner, word);
    // The owner's context is flagged only after binding. If `value` is the owner itself, flagging
    // first would make bind_fields return at once and bind nothing.
    context::header(owner_copy.data1)->header |= context::flag::owner;
}

void unbind(const Cell* value) {
    if (value->is(Type::object)) {
        const NodeId ctx = value->data1;
        if ((context::header(ctx)->header & context::flag::owner) || cycles::find(ctx)) return;
        cycles::Guard guard;
        cycles::push(ctx);
        for (std::int32_t i = 0; i < context::word_count(ctx); ++i) {
            const Cell field = *context::slot(ctx, i);
            unbind(&field);
        }
        return;
    }
    if (!value->is(Type::bitset) && !is_ownable_series(value)) return;
    const NodeId node = value->data2;
    memory::buffer_of(node)->flags &= ~owned_flag;
    // Items are unbound only when this series had an entry. An unowned block therefore ends the
    // walk, which keeps the recursion finite.
    if (!drop_entry(node) || !is_block_like(value)) return;
    for (std::uint32_t i = value->data1; i < memory::buffer_of(node)->length(); ++i) {
        const Cell item = memory::buffer_of(node)->cells()[i];
        unbind(&item);
    }
}

Cell* get_owner(NodeId node) {
    Cell* cells = hashtable::get_key(state.owners, node);
    // Points into the table: the owner cell, with the word at the next cell.
    return cells ? cells + 1 : nullptr;
}

bool check(Cell* value, const Cell* action, const Cell* new_value, std::int32_t index,
           std::int32_t part) {
    // An object is keyed by its context node; any series is keyed by its buffer node.
    const NodeId key = value->is(Type::object) ? value->data1 : value->data2;
    const Cell* cells = hashtable::get_key(state.owners, key);
    // An owner whose data3 is 0 has no change-handler record, so nothing is called. The answer is
    // true only when the handler was called; its result is not passed back.
    if (!cells || !cells[1].data3 || !deep_change_handler) return false;
    // GC: the handler may run any code; everything it is given sits on
    // this frame.
    Cell owner = cells[1];
    Cell word = cells[2];
    Cell action_word = *action;
    Cell change;
    if (new_value) change = *new_value;
    deep_change_handler(&owner, &word, value, &action_word, new_value ? &change : nullptr, index,
                        part);
    return true;
}

void set_deep_change_handler(DeepChangeHandler handler) { deep_change_handler = handler; }

}  // namespace kiv::ownership
