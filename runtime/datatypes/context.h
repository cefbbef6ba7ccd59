// Contexts: maps from words to value slots. A context is a node of two
// cells: the header cell (context!, with the kind and flags in its header;
// data1 the words table; data2 the values) and the owner cell (the object!,
// error!, port! or function! that owns it, unset! until its maker sets it).
//
// The words table's block holds one word! cell per word, in order of
// addition, each bound to this context with its own index; value i belongs
// to word i. A heap context keeps its values in a block (data2 its node); a
// stack context's values are the running function's frame on the argument
// stack (data2 the cage offset of its first cell, 0 while the function does
// not run).
//
// In the global context a case variant of an existing word has a word cell
// of its own whose index is the canonical spelling's, so every spelling
// shares one value. `self` in an object context is index -1 and reads as the
// owner cell.
//
// GC: creating, adding and setting may allocate. Value-cell pointers stay
// valid until the next addition to the same context.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/cell.h"
#include "runtime/memory/memory.h"

namespace kiv::context {

enum class Kind : std::uint32_t { global = 0, function = 1, object = 2 };

namespace flag {
constexpr std::uint32_t kind_shift = 11;
constexpr std::uint32_t kind_mask = 3u << kind_shift;
constexpr std::uint32_t values_on_stack = 0x400000;
constexpr std::uint32_t has_self = 0x1000000;
// On the header cell of an object context: the object owns its series.
constexpr std::uint32_t owner = 0x00010000;
// On the header cell of an object context: its words table may be shared
// with other object contexts (a prototype and the objects made or copied
// from it), so it is copied before a word is added, and the written marks
// of the fields are bits of the header cell's data3 instead of marks on
// the word cells.
constexpr std::uint32_t shared_words = 0x00040000;
// On the header cell of a boot object's context (the library's and the
// console's objects made at start-up): the calls its functions make among
// themselves stand for compiled library code, which names its frames by
// global words, so call frames named through its words are read in the
// global context.
constexpr std::uint32_t library = 0x00020000;
}  // namespace flag

// Registers context! (no actions). A datatype registration of start-up.
void init();
// Makes the global context for `size` words and keeps it as a collector root.
void init_global(std::int32_t size = 4000);
NodeId global();

// The header cell and the owner cell.
Cell* header(NodeId context);
Cell* owner(NodeId context);
// A header cell's values: a heap context's block node, a stack context's
// cage offset of its first value (0 while its function does not run).
KIV_ACCESSOR std::uint32_t values_of(const Cell* header) { return header->data2; }
KIV_ACCESSOR void set_values(Cell* header, std::uint32_t values) { header->data2 = values; }
Kind kind_of(NodeId context);

// A new context for `size` words (0 counts as 1) with the words of
// `prototype` (0: none), rebound to it; heap values start unset. An object
// context made from an object prototype of at most `max_shared_words` words
// shares the prototype's words table until either adds a word; it starts
// with the prototype's written marks. `clone_words` always copies.
constexpr std::int32_t max_shared_words = 32;
NodeId create(std::int32_t size, bool on_stack, bool self, NodeId prototype, Kind kind);
// An object context made as `create` makes it from an object prototype,
// with a copy of the prototype's values (the slots past those written so
// far read as unset). `kinds`, when given, receives the copied values'
// datatypes: bit id % 64 set for each datatype id among them.
NodeId create_copy(std::int32_t size, NodeId prototype, std::uint64_t* kinds = nullptr);
// A context with the words (not set-words) of a spec block, by canonical
// symbol, from the first cell of the block's series.
NodeId make(const Cell* spec, bool on_stack, bool self, Kind kind);
// A fresh context like the one `value` names (data1) with copies of its
// words rebound to it and unset values; `value` is re-pointed to it.
NodeId clone_words(Cell* value, Kind kind);

// The index of the symbol's word, or -1.
std::int32_t find_word(NodeId context, std::uint32_t symbol, bool by_canonical);
// find_word for a word's symbol (by canonical), read from the word's own
// binding when that is to a context with the same words table (an object
// made from the same prototype: a path's word met object after object).
std::int32_t find_word_as_bound(NodeId context, const Cell* word);
// find_word_as_bound's recent answers, by words table and symbol, for a
// path's word that is evaluated from a copy and so never keeps its
// binding (the fields of `b/x - c/x` read in turn). A table is only ever
// appended to, and its node is not reused before the next collection: an
// answer holds while the collections done (`cycle`) are as counted then.
struct RecentAnswer {
    NodeId table;
    std::uint32_t symbol;
    std::int32_t index;
    std::uint32_t cycle;
};
extern RecentAnswer recent_answers[64];
inline RecentAnswer& recent_answer(NodeId table, std::uint32_t symbol) {
    return recent_answers[(symbol * 31 + table) % 64];
}
// The index kept for the symbol's word in the table as of `cycle`, or -1.
inline std::int32_t recent_index(NodeId table, std::uint32_t symbol, std::uint32_t cycle) {
    const RecentAnswer& a = recent_answer(table, symbol);
    return a.table == table && a.symbol == symbol && a.cycle == cycle ? a.index : -1;
}
// The existing index, or -1 after adding a word (its index in `*index`).
std::int32_t find_or_add(NodeId context, std::uint32_t symbol, bool by_canonical,
                         std::int32_t* index);
// The index of the word's symbol (by canonical), added with an unset value
// when new.
std::int32_t add_word(NodeId context, const Cell* word);
// Adds a new word with a copy of the value and answers the value cell;
// nullptr when the word was there.
Cell* add_with_value(NodeId context, const Cell* word, const Cell* value);
// Adds the word with a copy of the value, or overwrites its value.
void add_or_set(NodeId context, const Cell* word, const Cell* value);
// Adds every set-word of the block from its index; whether the context grew.
bool collect_set_words(NodeId context, Cell* block);

// The global word for a symbol in `out` (added with an unset value when
// absent). Found by canonical symbol with `keep_spelling`, a word of another
// spelling is answered with the given spelling and the same binding.
Cell* add_global(std::uint32_t symbol, bool by_canonical, bool keep_spelling, Cell* out);
// add_global with exact lookup and keep-spelling.
Cell* get_global_word(std::uint32_t symbol, Cell* out);
// get_global_word for a symbol just interned that has no other spelling, so
// that no context holds a word of it yet: added without looking first.
Cell* add_new_global(std::uint32_t symbol, Cell* out);

// Word i of the words block. Its binding is that of the context that made
// the words table, which may be another that shares it: read its symbol, or
// take `word_at` for a word bound to this context.
Cell* get_word_at(NodeId context, std::int32_t index);
// A copy of word i bound to the context, without the written mark.
Cell word_at(NodeId context, std::int32_t index);
// The written mark of an object field: set by every store into the field,
// read by reflecting `changed`, cleared by make and by modify.
bool is_written(NodeId context, std::int32_t index);
void mark_written(NodeId context, std::int32_t index);
// The mark of a context whose words table is its own, in the word.
void mark_written_unshared(NodeId context, std::int32_t index);
// mark_written given the context's header cell `h`. PERF: a context
// sharing its words table keeps the marks in the header, set here without
// a call.
inline void mark_written_at(Cell* h, NodeId context, std::int32_t index) {
    if (h->header & flag::shared_words) h->data3 |= 1u << index;
    else mark_written_unshared(context, index);
}
void clear_written(NodeId context);
memory::SeriesBuffer* get_words(NodeId context);
std::int32_t word_count(NodeId context);

// Slot i of the context's values (no checks).
Cell* slot(NodeId context, std::int32_t index);
// The word's value cell in a context: index -1 reads `self` as the owner
// cell and fires script no-value for any other word; a context without
// values fires script not-in-context.
Cell* value_cell_in(const Cell* word, NodeId context);
Cell* get(const Cell* word);
// Stores a copy of the value in the word's slot, resolving (or adding) the
// word first when its index is -1. An object field gets the written mark,
// and with `on_change` the owner's change handler is called. A function
// context that is not running fires script not-defined. Answers the slot.
Cell* set_in(Cell* word, const Cell* value, NodeId context, bool on_change);
Cell* set(Cell* word, const Cell* value);
// Whether a store into the fields of the object context whose header cell
// is `h` may go straight into their values (no change handler watches, the
// values in the heap).
inline bool direct_fields(const Cell* h) {
    return h->data2 && (h->header & flag::kind_mask) == static_cast<std::uint32_t>(Kind::object) << flag::kind_shift &&
           !(h->header & flag::values_on_stack) && !h[1].data3;
}
// The value cell of an object field bound to `word` that a store may
// write at once, as `set` would with nothing more than the written mark;
// null otherwise. Runs nothing. PERF: inline, as a method's field store
// takes it (about 20 instructions a store).
inline Cell* direct_field(const Cell* word) {
    const auto index = static_cast<std::int32_t>(word->data3);
    const NodeId context = word->data1;
    if (index < 0 || !context) return nullptr;
    const Cell* h = memory::buffer_of(context)->cells();
    if (!direct_fields(h)) return nullptr;
    return memory::buffer_of(h->data2)->cells() + index;
}
// direct_field's cell for the field at `index` of an object's context
// (null too when its values stop short of it).
Cell* direct_field_at(NodeId context, std::int32_t index);

// Whether binding walks into the value: block!, paren!, the paths and
// hash!.
bool is_bindable_block(const Cell* c);
// Binds a word whose symbol (by canonical) is in the context; answers the
// index or -1 (the word is left alone).
std::int32_t bind_word(NodeId context, Cell* word);
// Binds a block deeply (words of every kind, inner blocks, parens, paths
// and hash! blocks); with `self`, a word! `self` binds to index -1.
Cell* bind(Cell* block, NodeId context, bool self);
// Binds a block deeply as bind does (no `self`), but only the words of the
// four word kinds whose symbol is, by canonical, one of `symbols` (at most
// eight): the others keep their binding. Answers the context the first of
// them was bound to before (0: none, or none of them met).
NodeId bind_only(Cell* block, NodeId context, std::span<const std::uint32_t> symbols);

// The change handler of objects: called with the owner, the word, the old
// and the new value after a field was set. object! installs it.
using ChangeHandler = void (*)(Cell* owner, Cell* word, Cell* old_value, Cell* new_value);
void set_change_handler(ChangeHandler handler);

}  // namespace kiv::context
