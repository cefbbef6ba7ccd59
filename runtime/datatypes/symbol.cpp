// The symbol table and symbol!'s one action, compare, which orders symbols by
// their texts as strings are ordered.
#include "runtime/datatypes/symbol.h"

#include <cstring>
#include <string>

#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/state.h"

namespace kiv::symbol {

namespace {

// Symbol ids are 1-based, so id 1 is cells()[0]. There is no range check. The pointer goes stale
// once interning grows the block, so each use looks the cell up again.
Cell* cell_of(std::uint32_t id) { return memory::buffer_of(state.symbol_block)->cells() + (id - 1); }

// A symbol compares only with another symbol; any other type answers not_comparable. Two symbols
// compare through the string comparison of their cells.
int compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(Type::symbol)) return not_comparable;
    return string::compare_strings(value1, value2, op, false);
}

constexpr ActionRow actions{
    .compare = compare,
};

}  // namespace

// symbol! has no parent type, so compare is its only action.
void init() { registry::register_type(Type::symbol, registry::no_parent, "symbol!", actions); }

void init_table(std::int32_t size) {
    // A size below 1 still allocates one cell: init_table(0) makes a block for 1 symbol. The table
    // stays 0 until init_index builds it.
    state.symbol_block = memory::alloc_cells(size < 1 ? 1 : size);
    state.symbol_table = 0;
    collector::register_root(&state.symbol_block);
}

void init_index(std::int32_t size) {
    // A block! cell over the symbol block, at index 0, lets hashtable::init index the symbol cells
    // themselves.
    const Cell block{static_cast<std::uint32_t>(Type::block), 0, state.symbol_block, 0};
    state.symbol_table = hashtable::init(size, &block, hashtable::Kind::context);
    collector::register_root(&state.symbol_table);
}

NodeId table() { return state.symbol_table; }

// The block length is the number of interned symbols, so valid ids run from 1 to count().
std::uint32_t count() { return memory::buffer_of(state.symbol_block)->length(); }

std::uint32_t make(const char* text) {
    // The length comes from strlen, so the text must be NUL-terminated and stops at its first NUL.
    return make_from_buffer(reinterpret_cast<const std::uint8_t*>(text),
                            static_cast<std::int32_t>(std::strlen(text)));
}

std::uint32_t make_from_buffer(const std::uint8_t* text, std::int32_t length) {
    // The final false makes the lookup exact, so a case variant becomes a new aliased symbol;
    // make_any_case passes true.
    return hashtable::intern_symbol(state.symbol_table, text, length, false);
}

std::uint32_t make_from_string(Cell* string) {
    // The string is converted from its index to UTF-8. The std::string lives until interning
    // returns, so the buffer stays valid for the call.
    const std::string utf8 = string::to_utf8(string);
    return make_from_buffer(reinterpret_cast<const std::uint8_t*>(utf8.data()),
                            static_cast<std::int32_t>(utf8.size()));
}

std::uint32_t make_any_case(const char* text) {
    return hashtable::intern_symbol(state.symbol_table, reinterpret_cast<const std::uint8_t*>(text),
                                    static_cast<std::int32_t>(std::strlen(text)), true);
}

Cell* get(std::uint32_t id) {
    // After cache_string, data2 of the answered cell is nonzero.
    cache_string(id);
    return cell_of(id);
}

void cache_string(std::uint32_t id) {
    // A nonzero data2 means the string! is already built, so each symbol's string is built once.
    if (cell_of(id)->data2) return;
    memory::SeriesBuffer* t = memory::buffer_of(cell_of(id)->data3);
    // GC: `t` stays pinned by this frame while the string is loaded.
    const NodeId string = string::load_utf8_new(t->head(), t->used_bytes());
    // The cell is looked up again after load_utf8_new allocates, rather than through a pointer
    // held across the allocation.
    cell_of(id)->data2 = string;
}

// The first cell of the block is taken once here. Every later call indexes from it, so a Resolver
// must not outlive the next interning.
Resolver::Resolver() : cells_(cell_of(1)) {}

std::int32_t alias_of(std::uint32_t id) { return static_cast<std::int32_t>(cell_of(id)->data1); }

std::string_view text(std::uint32_t id) {
    // The view's length is used_bytes, which stops before the NUL. The view points into the text
    // node and goes stale when interning moves the block.
    memory::SeriesBuffer* t = memory::buffer_of(cell_of(id)->data3);
    return {reinterpret_cast<const char*>(t->head()), t->used_bytes()};
}

}  // namespace kiv::symbol
