// map!: the dictionary. The cell: data1 the index (0), data2 the node of a
// block of entries, data3 the node of a map-kind hash table over it.
//
// The entry block holds key and value cells in turn, key first; entries are
// appended at the tail and never move while the map lives. A removed entry
// keeps its key, and its value cell's header becomes 0, which every walk
// skips; setting the key again revives the entry where it stands. The
// table's size is the count of live entries.
//
// Keys: text and binary keys are copied when stored, and again whenever a
// key is handed out, so no series outside the map is ever a stored key;
// word!, lit-word! and get-word! keys are stored as set-word!, so the four
// name one key; scalar keys are stored as they are; other datatypes cannot
// be keys. Lookups ignore case unless asked (by canonical symbol for words).
//
// GC: storing a key may allocate (copies, block growth, table growth); a
// Cell* into the entry block is stale after it.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::map {

// The datatypes a key may have (the lexer checks map literals with it).
bool valid_key_type_q(Type type);

// Makes `out` a map over `block` (its cells become the entries as they
// are), or over a new empty block with room for `size` entries. A key equal
// to an earlier one gives that entry its value and leaves the block; with
// `case_` only a key equal in case and datatype too (as put/case finds it),
// so keys that differ in case stay entries of their own.
Cell* make_at(Cell* out, const Cell* block, std::int32_t size, bool case_ = false);

// A map literal: makes `out` a map of the `count` loaded cells, keys and
// values in turn, keys compared as put/case compares them: the text that
// mold writes of a map holding keys that differ only in case loads back
// as that map. False, making nothing, when the count is odd or a key's
// datatype cannot be a key. Allocates.
bool make_from_items(const Cell* items, std::int32_t count, Cell* out);

// Makes a key cell ready to be stored: copies text and binary keys,
// retypes words to set-word!. Another datatype fires script invalid-path
// with its datatype.
Cell* prepare_key(Cell* key);
// Makes a text or binary key a copy of its own, which shares no buffer
// with the cell it was; any other cell is left as it is. A stored key goes
// out of a map only so: a change made through it would leave its entry
// where no lookup finds it. Allocates.
Cell* detach_key(Cell* key);

// The live entry's value cell for a key, or nullptr; case-sensitive with
// `case_`.
Cell* get(const Cell* map, const Cell* key, bool case_);
// get, not case-sensitive, for a caller that may not allocate: the cell
// of the key's entry whether live or removed, with `*ready` true; or, with
// `*ready` false, nothing when the index must be rebuilt first (get and
// put do that, allocating).
Cell* find_entry(const Cell* map, const Cell* key, bool* ready);
// Whether the entry whose value cell find_entry answered is live (a
// removed entry's value cell has the header 0).
inline bool is_live(const Cell* value) { return value->header != 0; }
// Revives the removed entry whose value cell find_entry answered.
void revive(const Cell* map, Cell* entry);
// Stores the value in the entry whose value cell find_entry answered,
// reviving it when removed, as put would store it. Allocates nothing.
inline void store_found(const Cell* map, Cell* entry, const Cell* value) {
    if (!is_live(entry)) revive(map, entry);
    *entry = *value;
}
// Stores the value under the key, adding or reviving the entry; answers
// the stored value cell.
Cell* put(Cell* map, const Cell* key, const Cell* value, bool case_);
// Adds the key/value pairs of a block, or the live entries of a map
// (`extend`); an odd length fires script invalid-arg with the block.
Cell* extend(Cell* map, const Cell* spec, bool case_);
// The count of live entries.
std::int32_t length(const Cell* map);

// The step of `foreach [k v] map`: from the cursor's index (in cells) the
// removed entries are skipped; a live entry sets the first word to its key
// (a set-word! key as word!) and the second to its value, and the cursor
// moves past it; words left over are set to none. A non-word in `words`
// fires script invalid-arg. Answers whether any word received a value.
bool foreach_next(const Cell* words, Cell* cursor);

// Registers map!.
void init();

}  // namespace kiv::map
