// Internals of the hash tables that their pieces share: hashtable.cpp (the
// table engine: making, probing, the kinds' operations, the hash index),
// hashtable-groups.cpp (a map's groups of keys equal but for case) and
// hashtable-hashing.cpp (hashing of values and texts). See hashtable.h for
// the design. Only those three files include this one.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/datatypes/hashtable.h"
#include "runtime/memory/memory.h"
#include "runtime/text/case-folding.h"

namespace kiv::hashtable {

using memory::SeriesBuffer;

constexpr std::uint32_t node_header = static_cast<std::uint32_t>(Type::binary);
constexpr std::uint32_t deep_header = static_cast<std::uint32_t>(Type::block);
constexpr std::uint32_t unset_header = static_cast<std::uint32_t>(Type::unset);

// ---------------------------------------------------------------------------
// Record access.

inline std::uint32_t* flag_words(const Record* r) {
    return reinterpret_cast<std::uint32_t*>(memory::buffer_of(r->flags)->head());
}
inline std::uint32_t* key_words(const Record* r) {
    return reinterpret_cast<std::uint32_t*>(memory::buffer_of(r->keys)->head());
}
// Hash kind: the hash of each bucket's values.
inline std::uint32_t* hash_words(const Record* r) {
    return reinterpret_cast<std::uint32_t*>(memory::buffer_of(r->hashes)->head());
}
inline Cell* block_cells(const Record* r) { return memory::buffer_of(r->values)->cells(); }
inline std::int32_t block_length(const Record* r) {
    return static_cast<std::int32_t>(memory::buffer_of(r->values)->length());
}
// Hash kind: what the index holds for each slot (-1 in both while the slot
// is out of the index).
struct SlotEntry {
    std::int32_t bucket;    // 1-based
    std::int32_t in_chain;  // its place in the bucket's chain, when there is one
};
inline SlotEntry* index_entries(const Record* r) {
    return reinterpret_cast<SlotEntry*>(memory::buffer_of(r->index)->head());
}
// Map kind: in place of the keys, each bucket's hash and key in one slot,
// so that a lookup reads one array, compares hashes before keys, and growth
// re-inserts without hashing again. A slot's key also says whether the
// bucket is empty or deleted, as its flags do.
struct MapSlot {
    std::uint32_t hash;
    std::uint32_t key;
};
constexpr std::uint32_t empty_slot = 0xFFFFFFFFu;
constexpr std::uint32_t deleted_slot = 0xFFFFFFFEu;
inline MapSlot* map_slots(const Record* r) {
    return reinterpret_cast<MapSlot*>(memory::buffer_of(r->index)->head());
}
inline void clear_slots(const Record* r) {
    SeriesBuffer* b = memory::buffer_of(r->index);
    std::memset(b->head(), 0xFF, b->used_bytes());
}

inline int flag_at(const std::uint32_t* flags, std::int32_t i) {
    return static_cast<int>((flags[i >> 4] >> ((i & 15) * 2)) & 3);
}
inline void set_flag(std::uint32_t* flags, std::int32_t i, int value) {
    const int shift = (i & 15) * 2;
    flags[i >> 4] = (flags[i >> 4] & ~(3u << shift)) | (static_cast<std::uint32_t>(value) << shift);
}

inline std::uint32_t code_point_at(const std::uint8_t* p, std::uint32_t unit) {
    if (unit == 1) return *p;
    if (unit == 2) return static_cast<std::uint32_t>(p[0] | p[1] << 8);
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Case folding as every case-insensitive comparison and hash does it, with
// the first 256 code points read from a table of its own, filled on first
// use (latin_ready() before fold_case()).
inline std::uint32_t latin_fold[256];
inline bool latin_filled = false;

inline void latin_ready() {
    if (latin_filled) return;
    case_folding::init();
    for (std::uint32_t c = 0; c < 256; ++c) latin_fold[c] = case_folding::change_char(c, true);
    latin_filled = true;
}

inline std::uint32_t fold_case(std::uint32_t cp) {
    return cp < 256 ? latin_fold[cp] : case_folding::change_char(cp, true);
}

// ---------------------------------------------------------------------------
// Probing and keys.

struct Slot {
    std::int32_t found = -1;  // the bucket that matched
    std::int32_t free = -1;   // where an absent key goes
};

// Buckets visited by probes of every kind (`probes`).
inline std::uint64_t probed = 0;

// A map's group of keys equal but for case (see hashtable.h): a byte series
// of 32-bit words, in order: the member count, the capacity (a power of
// two), the live members' count; then, a capacity's worth each, the
// members' positions (ascending: a key joins at the block's end), their
// exact hashes (`exact_hash`) and a Fenwick tree of their liveness (1 live,
// 0 removed or not yet there); then twice the capacity's slots of a table
// by exact hash (member + 1, 0 empty), never more than half full.
// The bucket of a group holds group_bit | the group's number in the chains
// block as its key; its hash is its members' common hash.
constexpr std::uint32_t group_bit = 0x80000000u;
constexpr std::uint32_t group_header_words = 3;

struct Group {
    std::uint32_t* header;  // count, capacity, live
    std::uint32_t* positions;
    std::uint32_t* hashes;
    std::uint32_t* tree;
    std::uint32_t* slots;
    std::uint32_t count() const { return header[0]; }
    std::uint32_t capacity() const { return header[1]; }
    std::uint32_t live() const { return header[2]; }
};

inline bool group_key(std::uint32_t key) { return (key & group_bit) != 0; }

inline Group group_in(SeriesBuffer* b) {
    auto* w = reinterpret_cast<std::uint32_t*>(b->head());
    const std::uint32_t capacity = w[1];
    std::uint32_t* p = w + group_header_words;
    return Group{w, p, p + capacity, p + 2 * capacity, p + 3 * capacity};
}

inline Group group_of(const Record* r, std::uint32_t key) {
    return group_in(memory::buffer_of(memory::buffer_of(r->chains)->cells()[key & ~group_bit].data2));
}

// The position of a map bucket's key, or of its group's earliest.
inline std::uint32_t head_position(const Record* r, std::uint32_t key) {
    return group_key(key) ? group_of(r, key).positions[0] : key;
}

inline std::uint32_t text_hash_of(const Cell* symbol) {
    SeriesBuffer* t = memory::buffer_of(symbol->data3);
    return hash_text_folded(t->head(), static_cast<std::int32_t>(t->used_bytes()));
}

inline bool text_type(Type t) {
    switch (t) {
        case Type::string: case Type::file: case Type::url: case Type::tag: case Type::email:
        case Type::ref:
            return true;
        default: return false;
    }
}

// Under the find operation a word of one kind matches the same word of
// another kind, as a block search finds it.
bool same_key(Cell* stored, const Cell* value, CompareOp op);

// The map bucket of the keys equal to `key` (folding case), if any. Keys
// equal to one another share a bucket, so no other can hold such a key.
// Given `exact`, a bucket whose (earliest) key matches `key` under `op` is
// taken at once, that key going to `exact`.
// PERF: a case-sensitive lookup's hit costs one comparison, not a folding
// one and then its own (word keys: 1.8% fewer instructions for
// map-repeats); the probe is written out and inlined in each lookup, as it
// was before groups (map: 1.5% fewer).
[[gnu::always_inline]] inline Slot probe_map(const Record* r, std::uint32_t hash, const Cell* key,
                                             CompareOp op = CompareOp::equal, Cell** exact = nullptr) {
    const MapSlot* slots = map_slots(r);
    Cell* cells = block_cells(r);
    const std::uint32_t mask = static_cast<std::uint32_t>(r->buckets) - 1;
    const std::uint32_t home = hash & mask;
    Slot slot;
    for (std::uint32_t i = home, step = 0;;) {
        ++probed;
        const MapSlot at = slots[i];
        if (at.key >= deleted_slot) {
            if (slot.free < 0) slot.free = static_cast<std::int32_t>(i);
            if (at.key == empty_slot) return slot;
        } else if (at.hash == hash) {
            Cell* c = cells + head_position(r, at.key);
            if (exact && same_key(c, key, op)) *exact = c;
            if ((exact && *exact) || same_key(c, key, CompareOp::equal)) {
                slot.found = static_cast<std::int32_t>(i);
                return slot;
            }
        }
        i = (i + ++step) & mask;
        if (i == home) return slot;
    }
}

// ---------------------------------------------------------------------------
// The map kind's groups of keys equal but for case (hashtable-groups.cpp).

// The key a lookup finds in a map bucket: folding case, the earliest live
// key of its group, else its earliest; otherwise (strict-equal or same)
// the key exactly matching `key`, if one does. The bucket's keys are equal
// to `key`.
Cell* bucket_answer(const Record* r, std::uint32_t bucket_key, const Cell* key, CompareOp op);
// Adds the key at `position` to the map bucket of the keys equal to it but
// for case. Allocates.
void group_join(NodeId table, std::int32_t bucket, std::uint32_t position);
// A map entry was removed (delta -1) or revived (+1): its group, if it has
// one, counts it so.
void note_liveness(NodeId table, const Cell* key, std::int32_t delta);

}  // namespace kiv::hashtable
