// map!: keys, lookup and storage, the entry walks; then the actions in
// action order and the registration.
#include "runtime/datatypes/map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory/cycles.h"
#include "runtime/memory/memory.h"

namespace kiv::map {

namespace {

using memory::SeriesBuffer;

// data3 holds the hash table's node and data2 the entry block's node.
NodeId table_of(const Cell* map) { return map->data3; }
SeriesBuffer* entries(const Cell* map) { return memory::buffer_of(map->data2); }
Cell* cells(const Cell* map) { return entries(map)->cells(); }
// This counts cells, not entries: each entry takes two cells, and removed entries are included.
std::int32_t cell_count(const Cell* map) { return static_cast<std::int32_t>(entries(map)->length()); }
// A removed entry's value cell has the header 0.
bool removed(const Cell* value_cell) { return value_cell->header == 0; }

// With `case_` the lookup is strict_equal; otherwise it is equal, which ignores case.
CompareOp lookup_op(bool case_) { return case_ ? CompareOp::strict_equal : CompareOp::equal; }

// The key cell of the entry whose key matches, live or removed; the key's
// hash goes to `hash` when given.
Cell* find_key(const Cell* map, const Cell* key, CompareOp op, std::uint32_t* hash = nullptr) {
    return hashtable::find_map_key(table_of(map), key, op, hash);
}

// find_key not minding case, by the table's quicker probe while the table
// needs no rebuild.
Cell* find_key_folded(const Cell* map, const Cell* key) {
    bool ready;
    // When `ready` comes back false the table needs rebuilding, so the code falls back to
    // find_key, which can rebuild it.
    Cell* c = hashtable::find_map_key_ready(table_of(map), key, &ready);
    return ready ? c : find_key(map, key, CompareOp::equal);
}

// The key cell of the entry a lookup by `op` finds.
Cell* find_key_by(const Cell* map, const Cell* key, CompareOp op) {
    // Only the plain equal lookup takes the quick probe; strict_equal and same always go through
    // find_key.
    return op == CompareOp::equal ? find_key_folded(map, key) : find_key(map, key, op);
}

Cell* copy_text(Cell* key) {
    // The source cell is copied first because `key` is overwritten with the result. The copy gets
    // room for at least one unit, in the same unit width as the source text.
    const Cell source = *key;
    Cell copy;
    string::make_at_unit(&copy, std::max(string::ks_length(key), 1), string::buffer(&source)->unit());
    string::append_string(&copy, const_cast<Cell*>(&source), -1);
    // The copy takes the source's datatype, so a file! or url! key keeps its type.
    copy.set_type(source.type());
    *key = copy;
    return key;
}

Cell* copy_binary(Cell* key) {
    const Cell source = *key;
    SeriesBuffer* from = memory::buffer_of(source.data2);
    // The bytes run from the cell's index to the tail, and the count is 0 when the index lies past
    // the used bytes. For example, 10 used bytes with index 3 gives 7 bytes.
    const std::uint32_t length = source.data1 < from->used_bytes() ? from->used_bytes() - source.data1 : 0;
    const NodeId node = memory::alloc_bytes(length);
    SeriesBuffer* to = memory::buffer_of(node);
    std::memcpy(to->head(), memory::buffer_of(source.data2)->head() + source.data1, length);
    to->tail = to->offset + length;
    *key = Cell{static_cast<std::uint32_t>(Type::binary), 0, node, 0};
    return key;
}

// Appends a new entry for a key found absent (case-sensitively with
// `case_`) by a lookup that gave `hash`; answers its value cell.
Cell* append_entry(Cell* map, const Cell* key, const Cell* value, bool case_, std::uint32_t hash) {
    // The key and value are copied into locals because prepare_key and the appends may allocate
    // and move the block, which leaves pointers into it stale.
    Cell k = *key;
    const Cell v = *value;
    prepare_key(&k);
    const Cell m = *map;
    *memory::append_slot(&m) = k;
    *memory::append_slot(&m) = Cell{static_cast<std::uint32_t>(Type::unset), 0, 0, 0};
    const std::int32_t at = cell_count(&m) - 2;
    // The hash from the failed lookup is reused, so the key is not hashed again.
    hashtable::add_map_key(table_of(&m), at, case_, hash);
    // The slot pointer is taken only after every allocation is done, so it is current when the
    // value is written.
    Cell* slot = cells(&m) + at + 1;
    *slot = v;
    return slot;
}

// The key of the entry at `at` as the map hands it out (keys-of, foreach,
// find): a copy, so that no change made through it reaches the key the
// table holds, and with `as_word` a set-word key as a word. Allocates.
Cell handed_out_key(const Cell* map, std::int32_t at, bool as_word) {
    Cell key = cells(map)[at];
    // The line-break flag of the stored cell is not carried into the key that is handed out.
    key.clear_new_line();
    detach_key(&key);
    // `as_word` is set by foreach, reflect's words, and find.
    if (as_word && key.is(Type::set_word)) key.set_type(Type::word);
    return key;
}

}  // namespace

bool valid_key_type_q(Type type) {
    switch (type) {
        case Type::string: case Type::file: case Type::url: case Type::char_: case Type::integer:
        case Type::float_: case Type::word: case Type::set_word: case Type::lit_word:
        case Type::get_word: case Type::refinement: case Type::issue: case Type::pair:
        case Type::percent: case Type::tuple: case Type::binary: case Type::time: case Type::tag:
        case Type::email: case Type::date: case Type::money: case Type::ref: case Type::point2d:
        case Type::point3d:
            return true;
        default:
            return false;
    }
}

Cell* detach_key(Cell* key) {
    switch (key->type()) {
        case Type::string: case Type::file: case Type::url: case Type::tag: case Type::email:
        case Type::ref:
            return copy_text(key);
        case Type::binary: return copy_binary(key);
        default: return key;
    }
}

Cell* prepare_key(Cell* key) {
    key->clear_new_line();
    switch (key->type()) {
        case Type::word: case Type::lit_word: case Type::get_word:
            // The three word types are retyped to set-word!, so `a`, `'a`, `:a` and `a:` all name
            // one entry. Word keys need no copy.
            key->set_type(Type::set_word);
            return key;
        default:
            // Any other datatype outside the key set fires invalid-path, naming its datatype.
            if (!valid_key_type_q(key->type())) {
                Cell type;
                registry::make_datatype(&type, key->type());
                fire(ErrorId::script_invalid_path, &type);
            }
            return detach_key(key);
    }
}

Cell* make_at(Cell* out, const Cell* block, std::int32_t size, bool case_) {
    // A size below 1 becomes room for 2 entries.
    if (size < 1) size = 2;
    Cell entries_block;
    if (block) {
        entries_block = *block;
    } else {
        // The new block gets two cells per entry; the count is computed in 64 bits so that
        // doubling a large size cannot overflow.
        entries_block = Cell{static_cast<std::uint32_t>(Type::block), 0, memory::alloc_cells(2 * std::int64_t{size}), 0};
    }
    const NodeId table = hashtable::init(size, &entries_block, hashtable::Kind::map, 0, case_);
    *out = Cell{static_cast<std::uint32_t>(Type::map), 0, entries_block.data2, table};
    return out;
}

bool make_from_items(const Cell* items, std::int32_t count, Cell* out) {
    // An odd count or a bad key type returns false before anything is allocated.
    if (count % 2 != 0) return false;
    for (std::int32_t k = 0; k < count; k += 2) {
        if (!valid_key_type_q(items[k].type())) return false;
    }
    Cell block;
    // The block gets room for at least one cell, even for an empty literal.
    block::make_at(&block, std::max(count, 1));
    for (std::int32_t k = 0; k < count; ++k) {
        Cell item = items[k];
        item.clear_new_line();
        // Loaded text is fresh, so only words need making ready.
        if (k % 2 == 0 && (item.is(Type::word) || item.is(Type::lit_word) || item.is(Type::get_word))) {
            item.set_type(Type::set_word);
        }
        block::ks_append(&block, &item);
    }
    // The map is built with one slot per pair and with `case_` on.
    make_at(out, &block, count / 2, true);
    return true;
}

Cell* get(const Cell* map, const Cell* key, bool case_) {
    Cell* c = find_key_by(map, key, lookup_op(case_));
    // c is the key cell and its value follows at c + 1. A removed entry gives nullptr even though
    // its key is still found.
    return c && !removed(c + 1) ? c + 1 : nullptr;
}

Cell* find_entry(const Cell* map, const Cell* key, bool* ready) {
    // This never rebuilds the table, and it returns the value cell even for a removed entry.
    Cell* c = hashtable::find_map_key_ready(table_of(map), key, ready);
    return c ? c + 1 : nullptr;
}

// The key cell sits just before the value cell.
void revive(const Cell* map, Cell* entry) { hashtable::revive_map_key(table_of(map), entry - 1); }

Cell* put(Cell* map, const Cell* key, const Cell* value, bool case_) {
    // The value is copied first because `value` may point into this map's entry block, which
    // append_entry can move.
    const Cell v = *value;
    std::uint32_t hash = 0;
    Cell* c = find_key(map, key, lookup_op(case_), &hash);
    if (!c) return append_entry(map, key, &v, case_, hash);
    // The removed entry is revived where it stands, and its value is written just below.
    if (removed(c + 1)) hashtable::revive_map_key(table_of(map), c);  // in place
    c[1] = v;
    return c + 1;
}

Cell* extend(Cell* map, const Cell* spec, bool case_) {
    const Cell source = *spec;
    // The length is clamped at 0, so an index past the tail behaves as an empty spec.
    const std::int32_t length = std::max(block::ks_length(&source), 0);
    if (length % 2 != 0) fire(ErrorId::script_invalid_arg, spec);
    // Room for every pair first, so the entry block grows once.
    SeriesBuffer* b = entries(map);
    // The need is counted in bytes: for example, 3 pairs are 6 cells, which is 6 * sizeof(Cell)
    // bytes.
    const std::int64_t needed = std::int64_t{length} * static_cast<std::int64_t>(sizeof(Cell));
    if (needed > b->room()) memory::expand_series(b, std::int64_t{b->used_bytes()} + needed);
    for (std::int32_t k = 0; k < length; k += 2) {
        // Each key and value is copied out of the source before put runs, since put may allocate.
        const Cell key = block::buffer(&source)->cells()[source.data1 + k];
        const Cell value = block::buffer(&source)->cells()[source.data1 + k + 1];
        // A map spec keeps its removed entries in its block: they add nothing.
        if (source.is(Type::map) && removed(&value)) continue;
        put(map, &key, &value, case_);
    }
    return map;
}

std::int32_t length(const Cell* map) { return hashtable::record(table_of(map))->size; }

bool foreach_next(const Cell* words, Cell* cursor) {
    const Cell list = *words;
    const std::int32_t n = std::max(block::ks_length(&list), 0);
    for (std::int32_t k = 0; k < n; ++k) {
        // Every word is checked before any is set, so a bad list fires without changing a word.
        if (!block::buffer(&list)->cells()[list.data1 + k].is(Type::word)) {
            fire(ErrorId::script_invalid_arg, block::buffer(&list)->cells() + list.data1 + k);
        }
    }
    // The cursor's data1 is an index in cells that moves two cells per entry.
    std::int32_t at = static_cast<std::int32_t>(cursor->data1);
    const std::int32_t total = cell_count(cursor);
    while (at + 1 < total && removed(cells(cursor) + at + 1)) at += 2;
    const bool live = at + 1 < total;
    Cell key = none::value;
    Cell value = none::value;
    if (live) {
        key = handed_out_key(cursor, at, true);
        value = cells(cursor)[at + 1];
        cursor->data1 = static_cast<std::uint32_t>(at + 2);
    } else {
        // When no entry is left, the cursor goes to the end, so any later call returns false at
        // once.
        cursor->data1 = static_cast<std::uint32_t>(total);
    }
    for (std::int32_t k = 0; k < n; ++k) {
        const Cell word = block::buffer(&list)->cells()[list.data1 + k];
        // The first word gets the key, the second the value and any further word none; after the
        // last entry every word gets none.
        const Cell& v = !live || k > 1 ? none::value : k == 0 ? key : value;
        *word::get_any(&word) = v;
    }
    return live;
}

// ---------------------------------------------------------------------------
// Actions.

namespace {


// A map over a deep copy of the block's pairs, keys made ready.
Cell* from_block(Cell* out, const Cell* spec) {
    const Cell source = *spec;
    const std::int32_t length = std::max(block::ks_length(&source), 0);
    if (length % 2 != 0) fire(ErrorId::script_invalid_arg, spec);
    // The spec is retyped to block! with data3 cleared, so block!'s copy action handles paren! and
    // hash! specs alike.
    Cell plain = source;
    plain.set_type(Type::block);
    plain.data3 = 0;
    Cell copy;
    // The copy is deep, so the new map shares no series with the spec.
    registry::lookup_unchecked<Action::copy>(Type::block)(&plain, &copy, nullptr, true, nullptr);
    // Resetting the header leaves the copy as a plain block! with no flags.
    copy.header = static_cast<std::uint32_t>(Type::block);
    for (std::int32_t k = 0; k < length; ++k) block::buffer(&copy)->cells()[k].clear_new_line();
    for (std::int32_t k = 0; k < length; k += 2) {
        Cell key = block::buffer(&copy)->cells()[k];
        prepare_key(&key);
        block::buffer(&copy)->cells()[k] = key;
    }
    // The copy starts at index 0, so k counts from its head.
    return make_at(out, &copy, length / 2);
}

Cell* copy_map(const Cell* map, Cell* result, bool deep, Cell* types) {
    const Cell source = *map;
    // A block cell at index 0 over the map's own entries lets block!'s copy action duplicate them,
    // and the table is then copied onto the new node.
    Cell entries_block{static_cast<std::uint32_t>(Type::block), 0, source.data2, 0};
    Cell copy;
    registry::lookup_unchecked<Action::copy>(Type::block)(&entries_block, &copy, nullptr, deep, types);
    const NodeId table = hashtable::copy(table_of(&source), copy.data2);
    *result = Cell{static_cast<std::uint32_t>(Type::map), 0, copy.data2, table};
    return result;
}

Cell* make_or_to(Cell* proto, Cell* spec, bool to) {
    switch (spec->type()) {
        case Type::block:
        case Type::paren:
        case Type::hash: return from_block(proto, spec);
        case Type::integer:
        case Type::float_: {
            // `to map!` from a number fires, while `make` takes the number as a size.
            if (to) registry::fire_bad_to(Type::map, spec);
            // The size is truncated, so 3.9 gives 3. A negative size fires, and 0 becomes room for
            // 2 in make_at.
            const std::int32_t size = integer::truncated_arg(spec);
            if (size < 0) fire(ErrorId::script_out_of_range, spec);
            return make_at(proto, nullptr, size);
        }
        // `make map!` from a map gives a shallow copy.
        case Type::map: return copy_map(spec, proto, false, nullptr);
        default: registry::fire_bad_to(Type::map, spec);
    }
}

Cell* make(Cell* proto, Cell* spec, Type) { return make_or_to(proto, spec, false); }

Cell* reflect(Cell* value, Cell* field) {
    enum Kind { k_words, k_values, k_body } kind;
    // Only the fields words, values and body are handled; any other field fires not-done.
    if (field->is(Type::word) && words::is(field, words::Sym::words)) kind = k_words;
    else if (field->is(Type::word) && words::is(field, words::Sym::values)) kind = k_values;
    else if (field->is(Type::word) && words::is(field, words::Sym::body)) kind = k_body;
    else fire(ErrorId::internal_not_done);
    const Cell map = *value;
    // At least one entry's room is reserved, so an empty map still gets a block with space.
    const std::int32_t live = std::max(length(&map), 1);
    Cell out;
    // body! needs two cells per entry, while words and values need one.
    block::make_at(&out, kind == k_body ? 2 * live : live);
    for (std::int32_t at = 0; at + 1 < cell_count(&map); at += 2) {
        if (removed(cells(&map) + at + 1)) continue;
        if (kind != k_values) {
            Cell key = handed_out_key(&map, at, kind == k_words);
            // For body, each key begins a new line when molded and keeps its set-word! type.
            if (kind == k_body) key.header |= cell_flag::new_line;
            block::ks_append(&out, &key);
        }
        const Cell item = cells(&map)[at + 1];
        if (kind != k_words) block::ks_append(&out, &item);
    }
    *value = out;
    return value;
}

Cell* to(Cell* proto, Cell* spec, Type) { return make_or_to(proto, spec, true); }

void append_indent(Cell* buffer, int level) {
    // Each level is four spaces, which matches the `4 * level` taken from part.
    for (int i = 0; i < level; ++i) string::append_literal(buffer, "    ");
}

// The live entries as "key value" with both molded, separated by a space
// (flat) or a line feed; `indenting` (mold without /only) also opens with
// a line feed, indents each entry to `level` and closes with a line feed.
int write_entries(const Cell* map, Cell* buffer, bool all, bool flat, Cell* part_arg, int part, int level,
                  bool indenting, bool* wrote) {
    *wrote = false;
    for (std::int32_t at = 0; at + 1 < cell_count(map); at += 2) {
        if (removed(cells(map) + at + 1)) continue;
        // Under /part the check happens once per entry, so the last entry written can run past the
        // limit.
        if (part_arg && part <= 0) return part;
        // A separator goes before every entry but the first; when indenting, it goes before the
        // first as well.
        if (*wrote || indenting) {
            string::append_literal(buffer, flat ? " " : "\n");
            --part;
        }
        if (indenting) {
            append_indent(buffer, level);
            part -= 4 * level;
        }
        Cell key = cells(map)[at];
        part = registry::find<Action::mold>(&key)(&key, buffer, false, all, flat, part_arg, part, level);
        string::append_literal(buffer, " ");
        --part;
        Cell value = cells(map)[at + 1];
        part = registry::find<Action::mold>(&value)(&value, buffer, false, all, flat, part_arg, part, level);
        *wrote = true;
    }
    // The closing line feed is written only when an entry was written, so an empty map adds
    // nothing here.
    if (*wrote && indenting) {
        string::append_literal(buffer, "\n");
        --part;
    }
    return part;
}

int form(Cell* value, Cell* buffer, Cell* part_arg, int part) {
    std::int32_t remaining = part;
    // When the map is already being written higher up, only the marker string is written and
    // nothing is recursed into.
    if (const char* marker = cycles::detect(value, false, &remaining)) {
        string::append_literal(buffer, marker);
        return remaining;
    }
    const Cell map = *value;
    cycles::Guard guard;
    // Pushing the entry block lets a map nested inside itself be caught by cycles::detect.
    cycles::push(map.data2);
    bool wrote;
    // Form uses no indent and no flat mode, so entries are separated by line feeds.
    return write_entries(&map, buffer, false, false, part_arg, part, 0, false, &wrote);
}

int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part_arg, int part, int indent) {
    std::int32_t remaining = part;
    if (const char* marker = cycles::detect(value, true, &remaining)) {
        string::append_literal(buffer, marker);
        return remaining;
    }
    const Cell map = *value;
    cycles::Guard guard;
    cycles::push(map.data2);
    if (!only) {
        string::append_literal(buffer, "#[");
        part -= 2;
    }
    const bool indenting = !only && !flat;
    bool wrote;
    // Entries are indented one level deeper than the map itself.
    part = write_entries(&map, buffer, all, flat, part_arg, part, indent + 1, indenting, &wrote);
    // A nested map puts its "]" on the outer level's indent; for example, at indent 1 it gets four
    // spaces. At indent 0 the "]" follows the closing line feed directly.
    if (wrote && indenting && indent >= 1) {
        append_indent(buffer, indent);
        part -= 4 * indent;
    }
    if (!only) {
        string::append_literal(buffer, "]");
        --part;
    }
    return part;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell*, Cell*, int, bool case_, bool, bool,
                bool) {
    // With no value this is a read, and a missing key gives the shared none value.
    if (!value) {
        Cell* found = get(parent, element, case_);
        return found ? found : const_cast<Cell*>(&none::value);
    }
    // With a value the path sets the entry, and the result is the value itself.
    put(parent, element, value, case_);
    return value;
}

// Whether every live entry of `a` has an entry in `b` with an equal key and
// an equal value (keys and values compared by `op`).
bool entries_match(const Cell* a, const Cell* b, CompareOp op) {
    for (std::int32_t at = 0; at + 1 < cell_count(a); at += 2) {
        if (removed(cells(a) + at + 1)) continue;
        const Cell key = cells(a)[at];
        const Cell item = cells(a)[at + 1];
        // PERF: the entry whose key is exactly this one is tried first,
        // since the walk below would meet it too: in maps of the same keys
        // it matches, so keys that differ only in case cost no walk of the
        // others equal to them (=, a map of 20,000 such keys and its copy:
        // 0.01 s, 31.7 s before).
        if (op != CompareOp::strict_equal) {
            const Cell* c = find_key(b, &key, CompareOp::strict_equal);
            if (c && !removed(c + 1) && block::compare_holds(&item, c + 1, op)) continue;
        }
        hashtable::Probe probe;
        bool matched = false;
        // Every entry in b whose key equals this key by `op` is tried until one has an equal
        // value.
        while (Cell* c = hashtable::find_next(table_of(b), &key, &probe, op)) {
            if (!removed(c + 1) && block::compare_holds(&item, c + 1, op)) {
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(Type::map)) return not_comparable;
    const std::int32_t n1 = length(value1);
    const std::int32_t n2 = length(value2);
    // Ordering compares only the live counts; for example, 3 entries against 5 gives -1.
    if (is_order_or_sort(op)) return (n1 > n2) - (n1 < n2);
    // The same table at the same index is the same map, so it is equal at once.
    if (value1->data3 == value2->data3 && value1->data1 == value2->data1) return 0;
    // same? holds only in the case just tested.
    if (op == CompareOp::same) return 1;
    // When value1's entries are already being compared higher up, the result is equal only if
    // value2's are too.
    if (cycles::find(value1->data2)) return cycles::find(value2->data2) ? 0 : 1;
    // Maps with different live counts are unequal without any walk.
    if (n1 != n2) return 1;
    if (n1 == 0) return 0;
    const Cell a = *value1;
    const Cell b = *value2;
    cycles::Guard guard;
    cycles::push(a.data2);
    cycles::push(b.data2);
    // Every op but strict_equal matches entries by equal, and the answer is only 0 or 1.
    const CompareOp by = op == CompareOp::strict_equal ? CompareOp::strict_equal : CompareOp::equal;
    return entries_match(&a, &b, by) ? 0 : 1;
}

Cell* clear(Cell* series) {
    // After the table is cleared, moving the tail back to the offset empties the entry block but
    // keeps its buffer.
    hashtable::clear(table_of(series));
    // The entries go with their buckets, so nothing of them is left to show.
    SeriesBuffer* b = entries(series);
    b->tail = b->offset;
    return series;
}

Cell* copy(Cell* value, Cell* result, Cell*, bool deep, Cell* types) {
    return copy_map(value, result, deep, types);
}

Cell* find(Cell* series, Cell* value, Cell*, bool, bool case_, bool same, bool, Cell*, Cell*, bool, bool, bool,
           bool) {
    const CompareOp op = same ? CompareOp::same : lookup_op(case_);
    const Cell* c = find_key_by(series, value, op);
    if (!c || removed(c + 1)) return none::make_at(series);
    *series = handed_out_key(series, static_cast<std::int32_t>(c - cells(series)), true);
    return series;
}

int length_q(Cell* series) { return length(series); }

Cell* put_action(Cell* series, Cell* key, Cell* value, bool case_) {
    put(series, key, value, case_);
    return value;
}

Cell* remove(Cell* series, Cell*, Cell* key) {
    // remove needs the key argument; without it, missing-arg fires.
    if (!key) fire(ErrorId::script_missing_arg);
    // The key is looked up case-sensitively, so only an entry found by strict_equal is removed.
    Cell* c = find_key(series, key, CompareOp::strict_equal);
    // Only a live entry is deleted, and its key stays in the block as a removed entry.
    if (c && !removed(c + 1)) hashtable::delete_value(table_of(series), c);
    return series;
}

Cell* select(Cell* series, Cell* value, Cell*, bool, bool case_, bool same, bool, Cell*, Cell*, bool, bool) {
    const CompareOp op = same ? CompareOp::same : lookup_op(case_);
    const Cell* c = find_key_by(series, value, op);
    if (!c || removed(c + 1)) return none::make_at(series);
    *series = c[1];
    return series;
}

constexpr ActionRow actions{
    .make = make,
    .reflect = reflect,
    .to = to,
    .form = form,
    .mold = mold,
    .eval_path = eval_path,
    .compare = compare,
    .clear = clear,
    .copy = copy,
    .find = find,
    .length_q = length_q,
    .put = put_action,
    .remove = remove,
    .select = select,
};

}  // namespace

// map! has no parent type, so only the actions listed in its row apply.
void init() { registry::register_type(Type::map, registry::no_parent, "map!", actions); }

}  // namespace kiv::map
