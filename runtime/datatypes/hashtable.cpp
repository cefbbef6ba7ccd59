// Hash tables of every kind, the table engine: making, probing, the
// kinds' operations and the hash kind's index; see hashtable.h for the
// design. A map's case-variant groups are in hashtable-groups.cpp, hashing
// in hashtable-hashing.cpp.
#include "runtime/datatypes/hashtable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hashtable-internal.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/memory/raw-array.h"
#include "runtime/memory/slot-map.h"

namespace kiv::hashtable {

namespace {

constexpr double load_factor = 0.77;

std::int32_t bound_for(std::int32_t buckets) {
    return static_cast<std::int32_t>(buckets * load_factor);
}

NodeId make_flags(std::int32_t buckets) {
    const std::int64_t bytes = buckets < 16 ? 4 : buckets / 4;
    const NodeId node = memory::alloc_filled_bytes(bytes, 0xAA);
    SeriesBuffer* b = memory::buffer_of(node);
    b->tail = b->offset + static_cast<std::uint32_t>(bytes);
    return node;
}

NodeId make_keys(std::int32_t buckets) {
    const NodeId node = memory::alloc_bytes(std::int64_t{buckets} * 4);
    SeriesBuffer* b = memory::buffer_of(node);
    b->tail = b->offset + static_cast<std::uint32_t>(buckets) * 4;
    return node;
}

// A record whose node fields are all 0; each field's cell is typed so that
// marking the record marks what the field names (a block's cells deeply).
NodeId new_record(Kind kind) {
    const NodeId table = memory::alloc_cells(sizeof(Record) / sizeof(Cell));
    SeriesBuffer* b = memory::buffer_of(table);
    b->tail = b->offset + sizeof(Record);
    auto* r = reinterpret_cast<Record*>(b->head());
    *r = Record{};
    r->flags_header = node_header;
    r->keys_header = node_header;
    r->values_header = deep_header;
    r->index_header = node_header;
    r->chains_header = deep_header;
    r->pieces_header = node_header;
    r->hashes_header = node_header;
    r->kind = kind;
    return table;
}

// Gives the record new empty buckets: keys, or a map's slots.
void new_buckets(NodeId table, std::int32_t buckets) {
    const NodeId flags = make_flags(buckets);
    const bool map = record(table)->kind == Kind::map;
    NodeId keys = 0;
    NodeId slots = 0;
    NodeId hashes = 0;
    if (map) {
        slots = memory::alloc_filled_bytes(std::int64_t{buckets} * 8, 0xFF);
        SeriesBuffer* b = memory::buffer_of(slots);
        b->tail = b->offset + static_cast<std::uint32_t>(buckets) * 8;
    } else {
        keys = make_keys(buckets);
        if (record(table)->kind == Kind::hash) hashes = make_keys(buckets);
    }
    Record* r = record(table);
    r->flags = flags;
    r->keys = keys;
    if (map) r->index = slots;
    if (hashes) r->hashes = hashes;
    r->buckets = buckets;
    r->bound = bound_for(buckets);
    r->size = 0;
    r->occupied = 0;
}

// ---------------------------------------------------------------------------
// Probing.

// What a probe finds in a bucket.
enum class Bucket { empty, deleted, live, hit };

// Walks the probe sequence of `hash`: `at` answers for each bucket. The
// first empty or deleted bucket is where an absent key goes.
template <class At>
Slot probe_sequence(const Record* r, std::uint32_t hash, At&& at) {
    const std::uint32_t mask = static_cast<std::uint32_t>(r->buckets) - 1;
    const std::uint32_t home = hash & mask;
    std::uint32_t i = home;
    std::uint32_t step = 0;
    Slot slot;
    for (;;) {
        ++probed;
        switch (at(i)) {
            case Bucket::empty:
                if (slot.free < 0) slot.free = static_cast<std::int32_t>(i);
                return slot;
            case Bucket::deleted:
                if (slot.free < 0) slot.free = static_cast<std::int32_t>(i);
                break;
            case Bucket::hit:
                slot.found = static_cast<std::int32_t>(i);
                return slot;
            case Bucket::live:
                break;
        }
        i = (i + ++step) & mask;
        if (i == home) return slot;
    }
}

// `match` receives the bucket of each live key on the probe.
template <class Match>
Slot probe_buckets(const Record* r, std::uint32_t hash, Match&& match) {
    const std::uint32_t* flags = flag_words(r);
    return probe_sequence(r, hash, [&](std::uint32_t i) {
        const int f = flag_at(flags, static_cast<std::int32_t>(i));
        if (f == empty) return Bucket::empty;
        if (f == deleted) return Bucket::deleted;
        return match(i) ? Bucket::hit : Bucket::live;
    });
}

// The key of a live bucket, from the keys or a map's slots.
std::uint32_t key_at(const Record* r, std::int32_t bucket) {
    return r->kind == Kind::map ? map_slots(r)[bucket].key : key_words(r)[bucket];
}

// `match` receives the key of each live bucket on the probe.
template <class Match>
Slot probe(const Record* r, std::uint32_t hash, Match&& match) {
    return probe_buckets(r, hash, [&](std::uint32_t bucket) {
        return match(key_at(r, static_cast<std::int32_t>(bucket)));
    });
}

// Enters a key in the free bucket a probe found; a map keeps its hash.
void occupy(Record* r, std::int32_t bucket, std::uint32_t key, std::uint32_t hash) {
    std::uint32_t* flags = flag_words(r);
    if (flag_at(flags, bucket) == empty) ++r->occupied;
    ++r->size;
    set_flag(flags, bucket, live);
    if (r->kind == Kind::map) {
        map_slots(r)[bucket] = MapSlot{hash, key};
    } else {
        key_words(r)[bucket] = key;
        if (r->kind == Kind::hash) hash_words(r)[bucket] = hash;
    }
}

// The hash of a live bucket of the hash and map kinds.
std::uint32_t bucket_hash(const Record* r, std::int32_t bucket) {
    return r->kind == Kind::map ? map_slots(r)[bucket].hash : hash_words(r)[bucket];
}

// The first bucket on the key's probe that holds no live key.
std::int32_t free_bucket(const Record* r, std::uint32_t hash) {
    const std::uint32_t* flags = flag_words(r);
    const std::uint32_t mask = static_cast<std::uint32_t>(r->buckets) - 1;
    std::uint32_t i = hash & mask;
    for (std::uint32_t step = 1; flag_at(flags, static_cast<std::int32_t>(i)) == live; ++step) {
        ++probed;
        i = (i + step) & mask;
    }
    return static_cast<std::int32_t>(i);
}

std::int32_t grow_target(const Record* r) {
    return 2 * r->size < r->buckets ? r->buckets - 1 : r->buckets + 1;
}

// ---------------------------------------------------------------------------
// Keys of each kind.

std::uint32_t resolve_in(const Cell* symbols, std::uint32_t id) {
    const auto alias = static_cast<std::int32_t>(symbols[id - 1].data1);
    return alias > 0 ? static_cast<std::uint32_t>(alias) : id;
}

Cell* chain_cell(const Record* r, std::int32_t key) {
    return memory::buffer_of(r->chains)->cells() + (-key - 1);
}
std::uint32_t* chain_first(const Record* r, std::int32_t key) {
    return reinterpret_cast<std::uint32_t*>(memory::buffer_of(chain_cell(r, key)->data2)->head());
}
std::int32_t chain_length(const Record* r, std::int32_t key) {
    return static_cast<std::int32_t>(memory::buffer_of(chain_cell(r, key)->data2)->used_bytes() / 4);
}

// The position of the value in a slot of a hash index (a map's keys are
// positions); -1 for a slot that no value holds.
inline std::int32_t position_of(const Record* r, std::uint32_t slot) {
    return r->pieces ? slot_map::position_of(r->pieces, slot) : static_cast<std::int32_t>(slot);
}

// The cell that stands for a bucket of the hash and map kinds.
Cell* key_cell(const Record* r, std::uint32_t key) {
    if (r->kind == Kind::map) return block_cells(r) + head_position(r, key);
    const auto k = static_cast<std::int32_t>(key);
    return block_cells(r) + position_of(r, k >= 0 ? key : chain_first(r, k)[0]);
}

// Mixed into the hash of a case variant placed by its own spelling (below),
// so that a spelling in upper case, whose hash would be its folded one, is
// not placed where the first spelling is.
constexpr std::uint32_t variant_salt = 0x9E3779B9u;

// The symbol table places the first spelling of a text (a symbol without an
// alias) by its folded text, and each later case variant by its own text,
// so that a probe meets one symbol of a spelling group however many case
// variants it has.
std::uint32_t variant_hash(const std::uint8_t* text, std::int32_t length) {
    return murmur3(text, static_cast<std::size_t>(length)) ^ variant_salt;
}

std::uint32_t symbol_place_hash(const Cell* symbol) {
    if (static_cast<std::int32_t>(symbol->data1) <= 0) return text_hash_of(symbol);
    SeriesBuffer* t = memory::buffer_of(symbol->data3);
    return variant_hash(t->head(), static_cast<std::int32_t>(t->used_bytes()));
}

// A context words table places the first word of a spelling (of its
// canonical symbol) by that spelling, and the word of each later case
// variant (only the global context holds such) by its own symbol, marked
// by this bit in its key: a probe meets one word of a spelling however many
// case variants it has.
constexpr std::uint32_t variant_word = 0x80000000u;

std::uint32_t variant_word_hash(std::uint32_t symbol) { return hash_int(symbol) ^ variant_salt; }

// The hash of a stored key, for re-insertion.
std::uint32_t key_hash(const Record* r, std::uint32_t key) {
    switch (r->kind) {
        case Kind::hash:
        case Kind::map: return hash_value(key_cell(r, key), true);
        case Kind::context: {
            const Cell* c = block_cells(r) + (key & ~variant_word);
            if (c->is(Type::symbol)) return symbol_place_hash(c);
            return key & variant_word ? variant_word_hash(c->data2) : hash_int(symbol::resolve(c->data2));
        }
        default: return hash_int(detail::entry_at(r, key)->data1);
    }
}

// The word datatypes that the find operation takes for one another.
bool findable_word(Type t) {
    switch (t) {
        case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
        case Type::refinement:
            return true;
        default: return false;
    }
}

// Two texts of one datatype compared as the string comparison does for
// equality, without its generic set-up: lengths from the indexes, then
// code points, folded unless strict.
bool texts_equal(const Cell* a, const Cell* b, bool fold) {
    if (a->data2 == b->data2 && a->data1 == b->data1) return true;
    SeriesBuffer* ba = memory::buffer_of(a->data2);
    SeriesBuffer* bb = memory::buffer_of(b->data2);
    const std::uint32_t la = ba->length();
    const std::uint32_t lb = bb->length();
    const std::uint32_t ia = a->data1 < la ? a->data1 : la;
    const std::uint32_t ib = b->data1 < lb ? b->data1 : lb;
    const std::uint32_t n = la - ia;
    if (n != lb - ib) return false;
    const std::uint32_t ua = ba->unit();
    const std::uint32_t ub = bb->unit();
    const std::uint8_t* pa = ba->head() + std::size_t{ia} * ua;
    const std::uint8_t* pb = bb->head() + std::size_t{ib} * ub;
    if (ua == ub) {
        // Equal units: the same bytes are the same text under any folding,
        // and a hit usually has them, so the scan by code point is left for
        // keys that differ.
        if (std::memcmp(pa, pb, std::size_t{n} * ua) == 0) return true;
        if (!fold) return false;
    }
    latin_ready();
    for (std::uint32_t i = 0; i < n; ++i, pa += ua, pb += ub) {
        std::uint32_t ca = code_point_at(pa, ua);
        std::uint32_t cb = code_point_at(pb, ub);
        if (ca == cb) continue;
        if (!fold || fold_case(ca) != fold_case(cb)) return false;
    }
    return true;
}

}  // namespace

bool same_key(Cell* stored, const Cell* value, CompareOp op) {
    if (stored->type_id() != value->type_id()) {
        if (op != CompareOp::find || !findable_word(stored->type()) || !findable_word(value->type()))
            return false;
    } else {
        // PERF: the common keys of one datatype compare as their datatypes'
        // comparisons would, without the call (lru-cache's integer keys).
        switch (stored->type()) {
            case Type::integer: case Type::char_: return stored->data2 == value->data2;
            case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
            case Type::refinement: case Type::issue:
                if (op == CompareOp::equal || op == CompareOp::find)
                    return symbol::resolve(stored->data2) == symbol::resolve(value->data2);
                if (op == CompareOp::strict_equal) return stored->data2 == value->data2;
                break;
            default:
                if (op != CompareOp::same && text_type(stored->type()))
                    return texts_equal(stored, value, op != CompareOp::strict_equal);
                break;
        }
    }
    auto compare = registry::lookup<Action::compare>(stored->type());
    if (!compare) {
        return stored->data1 == value->data1 && stored->data2 == value->data2 &&
               stored->data3 == value->data3;
    }
    return compare(stored, const_cast<Cell*>(value), op) == 0;
}

namespace {

// Whether a value's hash depends on a node id.
bool refers_to_node(const Cell* value) {
    switch (value->type()) {
        case Type::block: case Type::paren: case Type::path: case Type::lit_path:
        case Type::set_path: case Type::get_path: case Type::native: case Type::action:
        case Type::op: case Type::function: case Type::routine: case Type::object:
        case Type::error: case Type::hash: case Type::map: case Type::port:
        case Type::image: case Type::event:
            return true;
        default: return false;
    }
}

// ---------------------------------------------------------------------------
// The hash kind's index and chains. The index holds, for each slot, the
// bucket whose key or chain holds it and its place in that chain.

void ensure_index(NodeId table, std::int32_t slots) {
    Record* r = record(table);
    SeriesBuffer* b = memory::buffer_of(r->index);
    const std::int64_t needed = std::int64_t{slots} * static_cast<std::int64_t>(sizeof(SlotEntry));
    if (needed <= b->size) return;
    const std::int64_t grown = needed > 2 * std::int64_t{b->size} ? needed : 2 * std::int64_t{b->size};
    b = memory::expand_series_filled(b, grown, 0xFF);
    b->tail = b->offset + b->size;
}

// Empties the chains block (a map's groups).
void drop_chains(const Record* r) {
    if (!r->chains) return;
    SeriesBuffer* c = memory::buffer_of(r->chains);
    c->tail = c->offset;
}

void clear_index(const Record* r) {
    SeriesBuffer* b = memory::buffer_of(r->index);
    std::memset(b->head(), 0xFF, b->size);
    drop_chains(r);
}

void index_bucket(const Record* r, std::int32_t bucket, std::uint32_t key) {
    const auto k = static_cast<std::int32_t>(key);
    SlotEntry* index = index_entries(r);
    if (k >= 0) {
        index[k] = SlotEntry{bucket + 1, -1};
        return;
    }
    const std::uint32_t* chain = chain_first(r, k);
    for (std::int32_t i = 0, n = chain_length(r, k); i < n; ++i) index[chain[i]] = SlotEntry{bucket + 1, i};
}

// Rewrites the index from the buckets, in place.
void rewrite_index(const Record* r) {
    std::memset(memory::buffer_of(r->index)->head(), 0xFF, memory::buffer_of(r->index)->size);
    const std::uint32_t* flags = flag_words(r);
    for (std::int32_t b = 0; b < r->buckets; ++b)
        if (flag_at(flags, b) == live) index_bucket(r, b, key_words(r)[b]);
}

// Rewrites the index, made to cover `slots` slots, from the buckets.
void reindex(NodeId table, std::int32_t slots) {
    ensure_index(table, slots);
    rewrite_index(record(table));
}

// Adds a slot to the bucket of its equal values, making a chain when the
// bucket held one slot.
void chain_add(NodeId table, std::int32_t bucket, std::uint32_t slot) {
    if (!record(table)->chains) {
        const NodeId chains = memory::alloc_cells(4);
        record(table)->chains = chains;
    }
    const auto key = static_cast<std::int32_t>(key_words(record(table))[bucket]);
    std::int32_t place;
    if (key >= 0) {
        const NodeId chain = memory::alloc_bytes(16);
        SeriesBuffer* cb = memory::buffer_of(chain);
        auto* words = reinterpret_cast<std::uint32_t*>(cb->head());
        words[0] = static_cast<std::uint32_t>(key);
        words[1] = slot;
        cb->tail = cb->offset + 8;
        SeriesBuffer* chains = memory::buffer_of(record(table)->chains);
        const std::uint32_t number = chains->length() + 1;
        Cell* c = memory::alloc_tail_cell(chains);
        *c = Cell{node_header, 0, chain, 0};
        key_words(record(table))[bucket] = static_cast<std::uint32_t>(-static_cast<std::int32_t>(number));
        index_entries(record(table))[key].in_chain = 0;
        place = 1;
    } else {
        SeriesBuffer* cb = memory::buffer_of(chain_cell(record(table), key)->data2);
        place = static_cast<std::int32_t>(cb->used_bytes() / 4);
        auto* at = reinterpret_cast<std::uint32_t*>(memory::alloc_tail_bytes(cb, 4));
        *at = slot;
    }
    ensure_index(table, static_cast<std::int32_t>(slot) + 1);
    index_entries(record(table))[slot] = SlotEntry{bucket + 1, place};
}

// Applies a mapping to every stored key (position or slot) of a hash table.
template <class Map>
void remap_positions(NodeId table, Map&& map) {
    const Record* r = record(table);
    const std::uint32_t* flags = flag_words(r);
    std::uint32_t* keys = key_words(r);
    for (std::int32_t b = 0; b < r->buckets; ++b) {
        if (flag_at(flags, b) != live) continue;
        const auto k = static_cast<std::int32_t>(keys[b]);
        if (k >= 0) {
            keys[b] = static_cast<std::uint32_t>(map(k));
            continue;
        }
        std::uint32_t* chain = chain_first(r, k);
        for (std::int32_t i = 0, n = chain_length(r, k); i < n; ++i)
            chain[i] = static_cast<std::uint32_t>(map(static_cast<std::int32_t>(chain[i])));
    }
}

// The room of a new slot map for a block of `length` values. A change
// costs up to the map's pieces; a full map costs a pass over the index.
std::int32_t map_capacity(std::int32_t length) {
    return 64 + static_cast<std::int32_t>(std::sqrt(static_cast<double>(length)));
}

// Rewrites the stored slots as the positions of their values and drops the
// slot map; the index then covers `length` positions.
void drop_slot_map(NodeId table, std::int32_t length) {
    const NodeId map = record(table)->pieces;
    if (!map) return;
    remap_positions(table, [&](std::int32_t slot) {
        return slot_map::position_of(map, static_cast<std::uint32_t>(slot));
    });
    record(table)->pieces = 0;
    record(table)->slots = 0;
    reindex(table, length);
}

// Gives the table a slot map for its `length` values, whose slots are
// their positions.
void start_slot_map(NodeId table, std::int32_t length) {
    const NodeId map = slot_map::make(length, map_capacity(length));
    Record* r = record(table);
    r->pieces = map;
    r->slots = static_cast<std::uint32_t>(length);
}

// The slot of the value at `position` for an addition to the index: a
// position past the values the slot map covers takes new slots, and so do
// the values between, which stay out of the index.
std::uint32_t slot_for(NodeId table, std::int32_t position) {
    Record* r = record(table);
    if (!r->pieces) return static_cast<std::uint32_t>(position);
    const std::int32_t mapped = slot_map::length(r->pieces);
    if (position < mapped) return slot_map::slot_at(r->pieces, position);
    const std::int32_t more = position + 1 - mapped;
    if (!slot_map::splice(r->pieces, mapped, 0, more, r->slots)) {
        drop_slot_map(table, mapped);
        return static_cast<std::uint32_t>(position);
    }
    r->slots += static_cast<std::uint32_t>(more);
    return slot_map::slot_at(r->pieces, position);
}

// The slot of the value at `position`, or -1 when the index has none there.
std::int64_t slot_of(const Record* r, std::int32_t position) {
    if (!r->pieces) return position;
    if (position >= slot_map::length(r->pieces)) return -1;
    return slot_map::slot_at(r->pieces, position);
}

// Whether a value is a NaN of the float kinds: equal to nothing, not even
// itself, yet every NaN hashes alike, so as keys of their own they would
// make one probe longer at every insertion. The index keeps the NaNs of a
// datatype in one chain instead, where a search for a NaN finds them.
bool nan_value(const Cell* value) {
    switch (value->type()) {
        case Type::float_: case Type::percent: case Type::time: return float_::nan_q(float_::get(value));
        default: return false;
    }
}

bool same_nan(const Cell* stored, const Cell* value) {
    return stored->type_id() == value->type_id() && nan_value(stored);
}

// Adds one block position of a hash or map table; no growth check.
int add_position(NodeId table, std::int32_t position) {
    const bool hash_kind = record(table)->kind == Kind::hash;
    const std::uint32_t key = hash_kind ? slot_for(table, position) : static_cast<std::uint32_t>(position);
    Record* r = record(table);
    Cell* value = block_cells(r) + position;
    if (r->stamp == 0 && refers_to_node(value)) r->stamp = collector::node_compaction_count() + 1;
    const std::uint32_t hash = hash_value(value, true);
    const bool nan = nan_value(value);
    // Values equal to this one hash alike: a bucket of another hash is
    // passed without reading its value (a NaN, equal to none, compares
    // with every bucket as it always did).
    const std::uint32_t* hashes = hash_kind ? hash_words(r) : nullptr;
    const Slot slot = probe_buckets(r, hash, [&](std::uint32_t i) {
        if (hashes && !nan && hashes[i] != hash) return false;
        Cell* stored = key_cell(r, key_at(r, static_cast<std::int32_t>(i)));
        return nan ? same_nan(stored, value) : same_key(stored, value, CompareOp::equal);
    });
    if (slot.found >= 0) {
        if (hash_kind) chain_add(table, slot.found, key);
        return 1;
    }
    occupy(r, slot.free, key, hash);
    if (hash_kind) {
        ensure_index(table, static_cast<std::int32_t>(key) + 1);
        index_entries(record(table))[key] = SlotEntry{slot.free + 1, -1};
    }
    return 0;
}

// Re-inserts every live key into `buckets` new buckets (all kinds but hash).
// A map's removed entries keep their buckets, so its live buckets may
// outnumber its size.
void reinsert(NodeId table, std::int32_t buckets) {
    Record* r = record(table);
    if (buckets < 4) buckets = 4;
    const auto bound = static_cast<std::int32_t>(buckets * load_factor + 0.5);
    std::int32_t in_use = 0;
    for (std::int32_t b = 0; b < r->buckets; ++b) in_use += flag_at(flag_words(r), b) == live;
    if (in_use >= bound) return;
    const NodeId old_flags = r->flags;
    const NodeId old_keys = r->keys;
    const NodeId old_slots = r->kind == Kind::map ? r->index : 0;
    const std::int32_t old_buckets = r->buckets;
    const std::int32_t size = r->size;
    new_buckets(table, buckets);
    r = record(table);
    r->bound = bound;
    const auto* flags = reinterpret_cast<const std::uint32_t*>(memory::buffer_of(old_flags)->head());
    for (std::int32_t b = 0; b < old_buckets; ++b) {
        if (flag_at(flags, b) != live) continue;
        if (old_slots) {
            const MapSlot at = reinterpret_cast<const MapSlot*>(memory::buffer_of(old_slots)->head())[b];
            occupy(r, free_bucket(r, at.hash), at.key, at.hash);
            continue;
        }
        const auto* keys = reinterpret_cast<const std::uint32_t*>(memory::buffer_of(old_keys)->head());
        const std::uint32_t key = keys[b];
        const std::uint32_t hash = key_hash(r, key);
        occupy(r, free_bucket(r, hash), key, hash);
    }
    r->size = size;
}

// Hash kind: moves every live bucket into new buckets, twice as many as
// its live buckets or more, by the hashes they keep; the chains and slots
// stay as they are and the index is rewritten. Nothing is hashed or
// compared again.
void regrow(NodeId table) {
    collector::CompactionPause pause;
    Record* r = record(table);
    const auto buckets = static_cast<std::int32_t>(
        next_power_of_two(static_cast<std::uint32_t>(r->size < 2 ? 4 : 2 * r->size)));
    // GC: the old buckets are held by these locals alone until the move.
    const NodeId old_flags = r->flags;
    const NodeId old_keys = r->keys;
    const NodeId old_hashes = r->hashes;
    const std::int32_t old_buckets = r->buckets;
    new_buckets(table, buckets);
    r = record(table);
    const auto* flags = reinterpret_cast<const std::uint32_t*>(memory::buffer_of(old_flags)->head());
    const auto* keys = reinterpret_cast<const std::uint32_t*>(memory::buffer_of(old_keys)->head());
    const auto* hashes = reinterpret_cast<const std::uint32_t*>(memory::buffer_of(old_hashes)->head());
    for (std::int32_t b = 0; b < old_buckets; ++b) {
        if (flag_at(flags, b) != live) continue;
        occupy(r, free_bucket(r, hashes[b]), keys[b], hashes[b]);
    }
    rewrite_index(r);
}

// Makes room for one more bucket when the table is full. Answers whether
// it rebuilt a hash index from its whole block instead (its hashes of
// values that name nodes were out of date), the values not yet added
// included.
bool make_room(NodeId table) {
    Record* r = record(table);
    if (r->occupied < r->bound) return false;
    if (r->kind != Kind::hash) {
        grow(table, r->buckets + 1);
        return false;
    }
    if (r->stamp != 0 && r->stamp != collector::node_compaction_count() + 1) {
        grow(table, grow_target(r));
        return true;
    }
    regrow(table);
    return false;
}

// Removes the value at a position from its bucket: from the chain, or the
// bucket.
void unindex_position(NodeId table, std::int32_t position) {
    Record* r = record(table);
    const std::int64_t slot = slot_of(r, position);
    if (slot < 0 || slot * static_cast<std::int64_t>(sizeof(SlotEntry)) >= memory::buffer_of(r->index)->size) return;
    SlotEntry* index = index_entries(r);
    const SlotEntry entry = index[slot];
    const std::int32_t bucket = entry.bucket - 1;
    if (bucket < 0) return;
    index[slot] = SlotEntry{-1, -1};
    const auto key = static_cast<std::int32_t>(key_words(r)[bucket]);
    if (key < 0) {
        // The chain's last slot takes the place of the one leaving: the
        // order of a chain does not matter.
        SeriesBuffer* cb = memory::buffer_of(chain_cell(r, key)->data2);
        auto* chain = reinterpret_cast<std::uint32_t*>(cb->head());
        const auto n = static_cast<std::int32_t>(cb->used_bytes() / 4);
        std::int32_t i = entry.in_chain;
        if (i < 0 || i >= n || chain[i] != static_cast<std::uint32_t>(slot)) {
            for (i = 0; i < n && chain[i] != static_cast<std::uint32_t>(slot); ++i) {}
            if (i == n) return;
        }
        const std::uint32_t moved = chain[n - 1];
        chain[i] = moved;
        if (moved != static_cast<std::uint32_t>(slot)) index[moved].in_chain = i;
        cb->tail -= 4;
        if (n > 1) return;
    }
    set_flag(flag_words(r), bucket, deleted);
    --r->size;
}

// Enters every position of an existing block in a context-kind table.
void add_block_keys(NodeId table) {
    const std::int32_t length = block_length(record(table));
    for (std::int32_t at = 0; at < length; ++at) {
        if (record(table)->occupied >= record(table)->bound) grow(table, grow_target(record(table)));
        Record* r = record(table);
        const std::uint32_t hash = key_hash(r, static_cast<std::uint32_t>(at));
        occupy(r, free_bucket(r, hash), static_cast<std::uint32_t>(at), hash);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Detail and sizes.

namespace detail {
Cell* entry_at(const Record* r, std::uint32_t offset) {
    return reinterpret_cast<Cell*>(memory::buffer_of(r->values)->head() + offset);
}
}  // namespace detail

Record* record(NodeId table) {
    return reinterpret_cast<Record*>(memory::buffer_of(table)->head());
}

std::uint64_t probes() { return probed; }

namespace {

// PERF: a table that keys on no node id (stamp 0, the common case) is
// never stale: one read instead of a call per lookup.
inline void refresh_if_stale(NodeId table) {
    if (record(table)->stamp != 0) check_refresh(table);
}

}  // namespace

std::uint32_t next_power_of_two(std::uint32_t v) {
    v -= 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

std::int32_t bucket_count_for(std::int32_t size) {
    if (size < 4) size = 4;
    return static_cast<std::int32_t>(
        next_power_of_two(static_cast<std::uint32_t>(static_cast<std::int32_t>(size / load_factor))));
}

// ---------------------------------------------------------------------------
// Making.

NodeId init(std::int32_t size, const Cell* block, Kind kind, std::int32_t cells, bool case_) {
    if (kind == Kind::context && size >= 4000) size *= 2;
    const NodeId table = new_record(kind);
    new_buckets(table, bucket_count_for(size));
    const std::int64_t room = size < 1 ? 1 : size;
    switch (kind) {
        case Kind::hash: {
            const NodeId index =
                memory::alloc_filled_bytes(room * static_cast<std::int64_t>(sizeof(SlotEntry)), 0xFF);
            memory::buffer_of(index)->tail = memory::buffer_of(index)->offset + memory::buffer_of(index)->size;
            record(table)->index = index;
            [[fallthrough]];
        }
        case Kind::map: {
            const NodeId values = block ? block->data2 : memory::alloc_cells(room);
            record(table)->values = values;
            if (block) rehash_block(table, 0, case_);
            break;
        }
        case Kind::context: {
            // The symbol table's index is made over the existing symbol block.
            const NodeId words = block ? block->data2 : memory::alloc_cells(room);
            record(table)->values = words;
            if (block) add_block_keys(table);
            break;
        }
        case Kind::integer:
        case Kind::owners: {
            // The owners' entries sit in a byte series, so that marking the
            // table does not mark what the entries refer to.
            const NodeId entries = kind == Kind::owners ? memory::alloc_bytes(room * 16)
                                                        : memory::alloc_cells(room);
            Record* r = record(table);
            r->values = entries;
            r->entry_size = 16 + 16 * static_cast<std::uint32_t>(cells);
            // Owner keys are nodes: the table depends on node ids.
            if (kind == Kind::owners) r->stamp = collector::node_compaction_count() + 1;
            break;
        }
    }
    return table;
}

namespace {

// A copy of the record with its own flags and keys, and its own values
// unless `values` names them: a copy of the values block as it is, or with
// `room` > 0 one that holds the values and room for that many in all, its
// words bound to `context` when given.
NodeId copy_record(NodeId table, NodeId values, std::int32_t room = 0, NodeId context = 0) {
    const NodeId copy = new_record(record(table)->kind);
    const NodeId flags = memory::copy_series(memory::buffer_of(record(table)->flags));
    record(copy)->flags = flags;
    if (record(table)->keys) {
        const NodeId keys = memory::copy_series(memory::buffer_of(record(table)->keys));
        record(copy)->keys = keys;
    }
    if (record(table)->hashes) {
        const NodeId hashes = memory::copy_series(memory::buffer_of(record(table)->hashes));
        record(copy)->hashes = hashes;
    }
    if (!values && room > 0) {
        const std::int32_t length = block_length(record(table));
        values = memory::alloc_cells(std::max(length, room));
        SeriesBuffer* to = memory::buffer_of(values);
        const Cell* from = block_cells(record(table));
        Cell* words = to->cells();
        // PERF: bound while copied, in one pass over the words.
        if (context) {
            for (std::int32_t i = 0; i < length; ++i)
                words[i] = Cell{from[i].header, context, from[i].data2, static_cast<std::uint32_t>(i)};
        } else {
            std::copy_n(from, length, words);
        }
        to->tail = to->offset + static_cast<std::uint32_t>(length) * sizeof(Cell);
    }
    if (!values) values = memory::copy_series(memory::buffer_of(record(table)->values));
    Record* from = record(table);
    Record* to = record(copy);
    to->values = values;
    to->size = from->size;
    to->occupied = from->occupied;
    to->buckets = from->buckets;
    to->bound = from->bound;
    to->stamp = from->stamp;
    to->entry_size = from->entry_size;
    return copy;
}

}  // namespace

NodeId copy_buffers(NodeId table, std::int32_t room, NodeId context) {
    return copy_record(table, 0, room, context);
}

NodeId copy(NodeId table, NodeId new_values) {
    // The copy's values stand at the same positions, with no slot map.
    drop_slot_map(table, block_length(record(table)));
    const NodeId copy = copy_record(table, new_values);
    if (record(table)->index) {
        const NodeId index = memory::copy_series(memory::buffer_of(record(table)->index));
        record(copy)->index = index;
    }
    if (record(table)->chains) {
        const NodeId chains = memory::copy_series(memory::buffer_of(record(table)->chains));
        record(copy)->chains = chains;
        const std::uint32_t n = memory::buffer_of(chains)->length();
        for (std::uint32_t i = 0; i < n; ++i) {
            const NodeId chain =
                memory::copy_series(memory::buffer_of(memory::buffer_of(chains)->cells()[i].data2));
            memory::buffer_of(chains)->cells()[i].data2 = chain;
        }
    }
    return copy;
}

// ---------------------------------------------------------------------------
// Hash and map kinds.

Cell* put(NodeId table, Cell* value, int* found) {
    if (check_refresh(table) && record(table)->kind == Kind::hash) {
        // The rebuild indexed the whole block, this value included.
        if (found) *found = 2;
        return value;
    }
    const auto position = static_cast<std::int32_t>(value - block_cells(record(table)));
    if (make_room(table)) {
        // The rebuild indexed the whole block, this value included.
        if (found) *found = 2;
        return block_cells(record(table)) + position;
    }
    const int result = add_position(table, position);
    if (found) *found = result;
    return value;
}

Cell* put_value(NodeId table, Cell* value) { return put(table, value, nullptr); }

namespace {

// Whether every value that a key of this datatype matches, under any
// lookup op, is equal to it and so sits in one bucket (the first value
// that was equal to the key, or the chain of those equal to it): texts,
// integers and chars, whose equality is exact. Once that bucket is passed
// the probe can end. Not the words, which the find op matches across
// their kinds, nor the floats, whose equality is not exact.
bool one_bucket_class(const Cell* key) {
    return text_type(key->type()) || key->is(Type::integer) || key->is(Type::char_);
}

// Moves a resumable probe to its next bucket; false once it has ended (back
// home, or at an empty bucket).
// PERF: inlined, as the walk was written in find_next (hash-strings: 1.1%
// more instructions as a call).
[[gnu::always_inline]] inline bool next_bucket(const Record* r, const Cell* key, Probe* p) {
    ++probed;
    const std::uint32_t mask = static_cast<std::uint32_t>(r->buckets) - 1;
    if (p->bucket == -1) {
        p->hash = hash_value(key, true);
        p->home = static_cast<std::int32_t>(p->hash & mask);
        p->bucket = p->home;
        p->step = 0;
    } else {
        if (p->step < 0) return false;
        p->bucket = static_cast<std::int32_t>((static_cast<std::uint32_t>(p->bucket) + ++p->step) & mask);
        if (p->bucket == p->home) {
            p->step = -1;
            return false;
        }
    }
    if (flag_at(flag_words(r), p->bucket) == empty) {
        p->step = -1;
        return false;
    }
    return true;
}

// find_next over a map. Keys equal to the key share its bucket, so under
// the equality ops the probe ends there; identity may also meet keys that
// equal nothing (NaNs), so it searches the whole probe.
Cell* find_next_in_map(const Record* r, const Cell* key, Probe* p, CompareOp op) {
    Cell* cells = block_cells(r);
    const MapSlot* slots = map_slots(r);
    for (;;) {
        if (p->in_chain >= 0) {
            const Group g = group_of(r, slots[p->bucket].key);
            while (p->in_chain < static_cast<std::int32_t>(g.count())) {
                ++probed;
                Cell* c = cells + g.positions[p->in_chain++];
                if (same_key(c, key, op)) return c;
            }
            p->in_chain = -1;
        }
        if (!next_bucket(r, key, p)) return nullptr;
        const MapSlot at = slots[p->bucket];
        if (at.key == deleted_slot || (at.hash != p->hash && !nan_value(key))) continue;
        if (!group_key(at.key)) {
            if (!same_key(cells + at.key, key, op)) continue;
            if (op != CompareOp::same) p->step = -1;
            return cells + at.key;
        }
        if (!same_key(cells + head_position(r, at.key), key, CompareOp::equal)) continue;
        if (op != CompareOp::same) p->step = -1;
        if (op == CompareOp::equal) {
            p->in_chain = 0;
            continue;
        }
        if (Cell* c = bucket_answer(r, at.key, key, op)) return c;
    }
}

}  // namespace

Cell* find_next(NodeId table, const Cell* key, Probe* p, CompareOp op) {
    refresh_if_stale(table);
    const Record* r = record(table);
    if (r->kind == Kind::map) return find_next_in_map(r, key, p, op);
    Cell* cells = block_cells(r);
    for (;;) {
        if (p->in_chain >= 0) {
            const auto k = static_cast<std::int32_t>(key_at(r, p->bucket));
            const std::uint32_t* chain = chain_first(r, k);
            const std::int32_t n = chain_length(r, k);
            while (p->in_chain < n) {
                const std::int32_t at = position_of(r, chain[p->in_chain++]);
                if (at >= 0 && same_key(cells + at, key, op)) return cells + at;
            }
            p->in_chain = -1;
        }
        if (!next_bucket(r, key, p)) return nullptr;
        if (flag_at(flag_words(r), p->bucket) == deleted) continue;
        // A value that matches the key hashes as the key does (a NaN, which
        // matches none, is left to the comparisons as it always was).
        if (bucket_hash(r, p->bucket) != p->hash && !nan_value(key)) continue;
        const auto k = static_cast<std::int32_t>(key_at(r, p->bucket));
        if (k < 0) {
            // A chain holds values equal to its first: a match among them
            // has to be equal to that one, or a word of another kind.
            Cell* first = key_cell(r, key_at(r, p->bucket));
            const bool other_kind = op == CompareOp::find && first->type_id() != key->type_id();
            const bool nan = op == CompareOp::find && nan_value(key);
            if (nan ? same_nan(first, key) : same_key(first, key, other_kind ? CompareOp::find : CompareOp::equal)) {
                p->in_chain = 0;
                if (one_bucket_class(key)) p->step = -1;
            }
            continue;
        }
        const std::int32_t at = position_of(r, static_cast<std::uint32_t>(k));
        if (at >= 0 && same_key(cells + at, key, op)) {
            if (one_bucket_class(key)) p->step = -1;
            return cells + at;
        }
    }
}

Cell* find(NodeId table, const Cell* value, std::int32_t start, std::int32_t skip, CompareOp op,
           bool last, bool reverse) {
    Cell key = *value;
    if (record(table)->kind == Kind::map &&
        (key.is(Type::word) || key.is(Type::lit_word) || key.is(Type::get_word)))
        key.set_type(Type::set_word);
    if (skip < 1) skip = 1;
    Probe p;
    Cell* best = nullptr;
    std::int32_t best_at = -1;
    while (Cell* c = find_next(table, &key, &p, op)) {
        const auto at = static_cast<std::int32_t>(c - block_cells(record(table)));
        const std::int32_t distance = reverse ? start - at : at - start;
        if (distance < 0 || distance % skip != 0) continue;
        const bool better = best_at < 0 || (reverse ? at > best_at : last ? at > best_at : at < best_at);
        if (better) {
            best = c;
            best_at = at;
        }
    }
    return best;
}

namespace {

bool live_entry(const Cell* key) { return key[1].header != 0; }

// Whether the key cell `c` should answer a lookup rather than `best`.
bool preferred(const Cell* c, const Cell* best) {
    if (!best) return true;
    if (live_entry(c) != live_entry(best)) return live_entry(c);
    return c < best;
}

}  // namespace

namespace {

bool quick_keys = true;

// A key whose lookup compares one payload word: an integer, a char, or a
// word of any kind (a map stores words as set-words and compares them by
// canonical symbol, or by symbol when case matters), as same_key compares
// them.
struct ScalarKey {
    Type stored;         // the datatype of the key cell it matches
    std::uint32_t want;  // the payload word compared, folding case
    std::uint32_t exact; // the payload word compared when case matters
    std::uint32_t hash;
};

[[gnu::always_inline]] inline bool scalar_key(const Cell* key, ScalarKey* out) {
    static_assert(static_cast<int>(Type::integer) == static_cast<int>(Type::char_) + 1);
    static_assert(static_cast<int>(Type::set_word) == static_cast<int>(Type::word) + 1 &&
                  static_cast<int>(Type::lit_word) == static_cast<int>(Type::word) + 2 &&
                  static_cast<int>(Type::get_word) == static_cast<int>(Type::word) + 3);
    const std::uint32_t t = key->type_id();
    if (t - static_cast<std::uint32_t>(Type::char_) <= 1) {
        if (!quick_keys) return false;
        *out = ScalarKey{key->type(), key->data2, key->data2, hash_int(key->data2)};
        return true;
    }
    if (t - static_cast<std::uint32_t>(Type::word) <= 3) {
        if (!quick_keys) return false;
        const std::uint32_t canonical = symbol::resolve(key->data2);
        *out = ScalarKey{Type::set_word, canonical, key->data2, hash_int(canonical)};
        return true;
    }
    return false;
}

// How a probe goes on from a key of the probed hash: to the next bucket,
// with the key found, or with none found.
enum class KeyTest { next, found, none };

// The buckets of `hash` in probe order until `test` (of each key cell of
// that hash) stops at one: the key found or null. A bucket holding a group
// sets `*general` instead, which the general lookup answers. PERF: the
// keys compared in place, with no copy of the key and no call.
template <class Test>
[[gnu::always_inline]] inline Cell* probe_hash(const Record* r, std::uint32_t hash, bool* general, Test test) {
    const MapSlot* slots = map_slots(r);
    Cell* cells = block_cells(r);
    const std::uint32_t mask = static_cast<std::uint32_t>(r->buckets) - 1;
    const std::uint32_t home = hash & mask;
    for (std::uint32_t i = home, step = 0;;) {
        ++probed;
        const MapSlot at = slots[i];
        if (at.key == empty_slot) return nullptr;
        if (at.key != deleted_slot && at.hash == hash) {
            if (group_key(at.key)) {
                *general = true;
                return nullptr;
            }
            const KeyTest p = test(cells + at.key);
            if (p != KeyTest::next) return p == KeyTest::found ? cells + at.key : nullptr;
        }
        i = (i + ++step) & mask;
        if (i == home) return nullptr;
    }
}

// The key cell of the entry a scalar key finds (`case_`: equal in case
// too), or null, as probe_map would: a bucket of its hash holding another
// datatype's key is passed on. About 100 instructions less per lookup.
[[gnu::always_inline]] inline Cell* probe_scalar(const Record* r, const ScalarKey& k, bool case_, bool* general) {
    return probe_hash(r, k.hash, general, [&](const Cell* c) {
        if (!c->is(k.stored) ||
            (k.stored == Type::set_word ? symbol::resolve(c->data2) != k.want : c->data2 != k.want))
            return KeyTest::next;
        return !case_ || c->data2 == k.exact ? KeyTest::found : KeyTest::none;
    });
}

// A text key of one byte a code point: its bytes and the hash hash_value
// gives it.
struct TextKey {
    Type type;
    const std::uint8_t* bytes;
    std::uint32_t length;
    std::uint32_t hash;
};

// The bytes of a text of one byte a code point, from its index (clamped
// to its tail) on; false for wider text.
[[gnu::always_inline]] inline bool text_bytes(const Cell* text, const std::uint8_t** bytes,
                                              std::uint32_t* length, const std::uint8_t** room) {
    SeriesBuffer* b = memory::buffer_of(text->data2);
    if (b->unit() != 1) return false;
    const std::uint32_t tail = b->length();
    const std::uint32_t index = text->data1 < tail ? text->data1 : tail;
    *bytes = b->head() + index;
    *length = tail - index;
    if (room) *room = b->end();
    return true;
}

[[gnu::always_inline]] inline bool text_key(const Cell* key, TextKey* out) {
    if (!quick_keys || !text_type(key->type())) return false;
    const std::uint8_t* room;
    if (!text_bytes(key, &out->bytes, &out->length, &room)) return false;
    out->type = key->type();
    out->hash = hash_bytes(out->bytes, out->bytes + out->length, room, true);
    return true;
}

// The key cell of the entry a text key finds by equal, or null, as
// probe_scalar finds a scalar's: a key of its datatype and hash with the
// same bytes answers; one with other bytes (a case variant, a text of
// other widths or a collision) sets `*general`, which the general lookup
// answers (calc's and adventure's text keys: about 250 instructions less
// per lookup).
[[gnu::always_inline]] inline Cell* probe_text(const Record* r, const TextKey& k, bool* general) {
    return probe_hash(r, k.hash, general, [&](const Cell* c) {
        if (!c->is(k.type)) return KeyTest::next;
        const std::uint8_t* bytes;
        std::uint32_t length;
        if (text_bytes(c, &bytes, &length, nullptr) && length == k.length && std::memcmp(bytes, k.bytes, length) == 0)
            return KeyTest::found;
        *general = true;
        return KeyTest::none;
    });
}

// find_map_key's general lookup, for every key, the table up to date.
Cell* find_general(NodeId table, const Cell* key, CompareOp op, std::uint32_t* hash_out) {
    Cell k = *key;
    if (k.is(Type::word) || k.is(Type::lit_word) || k.is(Type::get_word)) k.set_type(Type::set_word);
    const std::uint32_t hash = hash_value(&k, true);
    if (hash_out) *hash_out = hash;
    const Record* r = record(table);
    if (op == CompareOp::same) {
        Probe p;
        Cell* best = nullptr;
        while (Cell* c = find_next_in_map(r, &k, &p, op))
            if (preferred(c, best)) best = c;
        return best;
    }
    Cell* exact = nullptr;
    const Slot slot = probe_map(r, hash, &k, op, op == CompareOp::equal ? nullptr : &exact);
    if (exact || slot.found < 0) return exact;
    const std::uint32_t bucket_key = map_slots(r)[slot.found].key;
    // PERF: a key of its own answers a folding lookup (map: 0.6% fewer
    // instructions than the call).
    if (op == CompareOp::equal && !group_key(bucket_key)) return block_cells(r) + bucket_key;
    return bucket_answer(r, bucket_key, &k, op);
}

}  // namespace

void set_quick_keys(bool on) { quick_keys = on; }

Cell* find_map_key(NodeId table, const Cell* key, CompareOp op, std::uint32_t* hash_out) {
    refresh_if_stale(table);
    ScalarKey scalar;
    if ((op == CompareOp::equal || op == CompareOp::strict_equal) && scalar_key(key, &scalar)) {
        if (hash_out) *hash_out = scalar.hash;
        bool general = false;
        Cell* c = probe_scalar(record(table), scalar, op == CompareOp::strict_equal, &general);
        if (!general) return c;
    } else if (TextKey text; op == CompareOp::equal && text_key(key, &text)) {
        if (hash_out) *hash_out = text.hash;
        bool general = false;
        Cell* c = probe_text(record(table), text, &general);
        if (!general) return c;
    }
    return find_general(table, key, op, hash_out);
}

namespace {

// find_map_key_ready for a table whose hashes depend on node ids.
[[gnu::noinline]] Cell* find_stamped_ready(NodeId table, const Cell* key, bool* ready) {
    *ready = !needs_refresh(table);
    return *ready ? find_map_key(table, key, CompareOp::equal) : nullptr;
}

// find_map_key_ready for a key that is no scalar, the table up to date.
[[gnu::noinline]] Cell* find_other_ready(NodeId table, const Cell* key) {
    TextKey text;
    if (text_key(key, &text)) {
        bool general = false;
        Cell* c = probe_text(record(table), text, &general);
        if (!general) return c;
    }
    return find_general(table, key, CompareOp::equal, nullptr);
}

}  // namespace

Cell* find_map_key_ready(NodeId table, const Cell* key, bool* ready) {
    const Record* r = record(table);
    // PERF: out of line, the check of a stamp and the lookup of a key that
    // is no scalar leave the common lookup with tail calls only and so no
    // registers to save.
    if (r->stamp != 0) [[unlikely]]
        return find_stamped_ready(table, key, ready);
    *ready = true;
    ScalarKey scalar;
    if (!scalar_key(key, &scalar)) return find_other_ready(table, key);
    bool general = false;
    Cell* c = probe_scalar(r, scalar, false, &general);
    return general ? find_general(table, key, CompareOp::equal, nullptr) : c;
}

void add_map_key(NodeId table, std::int32_t position, bool case_, std::uint32_t hash) {
    if (record(table)->occupied >= record(table)->bound) grow(table, record(table)->buckets + 1);
    const Record* r = record(table);
    const Slot slot = case_ ? probe_map(r, hash, block_cells(r) + position) : Slot{};
    if (slot.found >= 0) {
        group_join(table, slot.found, static_cast<std::uint32_t>(position));
        return;
    }
    // The lookup that found the key absent has just read these slots.
    const MapSlot* slots = map_slots(r);
    const std::uint32_t mask = static_cast<std::uint32_t>(r->buckets) - 1;
    std::uint32_t i = hash & mask;
    for (std::uint32_t step = 1; slots[i].key < deleted_slot; ++step) i = (i + step) & mask;
    occupy(record(table), static_cast<std::int32_t>(i), static_cast<std::uint32_t>(position), hash);
}

void revive_map_key(NodeId table, Cell* key) { note_liveness(table, key, 1); }

std::int32_t find_position(NodeId table, const Cell* value, CompareOp op, std::int32_t from,
                           std::int32_t step, std::int32_t low, std::int32_t high) {
    const std::int32_t stride = step < 0 ? -step : step;
    std::int32_t best = -1;
    Probe p;
    while (Cell* c = find_next(table, value, &p, op)) {
        const auto at = static_cast<std::int32_t>(c - block_cells(record(table)));
        if (at < low || at >= high) continue;
        const std::int32_t distance = step < 0 ? from - at : at - from;
        if (distance < 0 || distance % stride != 0) continue;
        if (best < 0 || (step < 0 ? at > best : at < best)) best = at;
    }
    return best;
}

bool indexable_q(const Cell* value) {
    switch (value->type()) {
        case Type::none: case Type::logic: case Type::char_: case Type::integer: case Type::float_:
        case Type::percent: case Type::pair: case Type::time: case Type::date: case Type::tuple:
        case Type::binary: case Type::issue:
            return true;
        default: return text_type(value->type()) || findable_word(value->type());
    }
}

void delete_value(NodeId table, Cell* cell) {
    Record* r = record(table);
    if (r->kind == Kind::map) {
        cell[1].header = 0;
        note_liveness(table, cell, -1);
        return;
    }
    unindex_position(table, static_cast<std::int32_t>(cell - block_cells(r)));
}

void remove_range(NodeId table, std::int32_t position, std::int32_t count) {
    Record* r = record(table);
    if (position == 0 && count >= block_length(r)) {
        clear(table);
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) unindex_position(table, position + i);
}

void rehash_block(NodeId table, std::int32_t position, bool case_) {
    if (record(table)->kind != Kind::map) {
        for (std::int32_t at = position; at < block_length(record(table)); ++at) {
            // A rebuild adds the whole block, this value included.
            if (make_room(table)) return;
            add_position(table, at);
        }
        return;
    }
    // A repeated key (with `case_`, only an exactly equal one: a key equal
    // but for case joins the group of those equal to it): the earlier key
    // takes the later value and the later pair leaves the block. The pairs
    // that stay move down over those that left as the walk passes them, so
    // a block of many repeats costs one walk.
    const CompareOp op = case_ ? CompareOp::strict_equal : CompareOp::equal;
    const std::int32_t length = block_length(record(table));
    const std::int32_t pairs_end = length - (length - position) % 2;
    std::int32_t kept = position;
    for (std::int32_t at = position; at < pairs_end; at += 2) {
        make_room(table);
        Record* r = record(table);
        Cell* cells = block_cells(r);
        const std::uint32_t hash = hash_value(cells + at, true);
        Cell* earlier = nullptr;
        const Slot slot = probe_map(r, hash, cells + at, op, case_ ? &earlier : nullptr);
        if (!earlier && slot.found >= 0) earlier = bucket_answer(r, map_slots(r)[slot.found].key, cells + at, op);
        if (earlier) {
            earlier[1] = cells[at + 1];
            continue;
        }
        if (kept != at) {
            cells[kept] = cells[at];
            cells[kept + 1] = cells[at + 1];
        }
        if (slot.found >= 0) {
            group_join(table, slot.found, static_cast<std::uint32_t>(kept));
        } else {
            occupy(r, slot.free, static_cast<std::uint32_t>(kept), hash);
        }
        kept += 2;
    }
    if (kept == pairs_end) return;
    // An odd last cell, which no pair holds, stays after the pairs.
    Cell* cells = block_cells(record(table));
    if (pairs_end < length) cells[kept++] = cells[pairs_end];
    memory::buffer_of(record(table)->values)->tail -= static_cast<std::uint32_t>(length - kept) * sizeof(Cell);
}

void refresh(NodeId table, std::int32_t delta, std::int32_t start) {
    if (delta == 0) return;
    const std::int32_t length = block_length(record(table));
    const std::int32_t before = length - delta;
    // Values added or removed at the tail move no other value.
    if (!record(table)->pieces && start >= before) return;
    if (!record(table)->pieces) start_slot_map(table, before);
    const std::int32_t at = delta < 0 ? start + delta : start;
    const std::int32_t removed = delta < 0 ? -delta : 0;
    const std::int32_t added = delta > 0 ? delta : 0;
    if (!slot_map::splice(record(table)->pieces, at, removed, added, record(table)->slots)) {
        // A full map: the slots become the positions they had before this
        // change, and a new map takes it.
        drop_slot_map(table, before);
        start_slot_map(table, before);
        slot_map::splice(record(table)->pieces, at, removed, added, record(table)->slots);
    }
    Record* r = record(table);
    r->slots += static_cast<std::uint32_t>(added);
    // The slots of removed values are not handed out again: once they
    // outnumber the values, the map goes.
    if (r->slots > 2 * static_cast<std::uint32_t>(length) + 1024) drop_slot_map(table, length);
}

void move(NodeId table, std::int32_t to, std::int32_t from, std::int32_t count) {
    if (to == from || count <= 0) return;
    drop_slot_map(table, block_length(record(table)));
    remap_positions(table, [&](std::int32_t p) {
        if (p >= from && p < from + count) return p - from + to;
        if (to < from && p >= to && p < from) return p + count;
        if (to > from && p >= from + count && p < to + count) return p - count;
        return p;
    });
    reindex(table, block_length(record(table)));
}

void clear(NodeId table) {
    Record* r = record(table);
    SeriesBuffer* f = memory::buffer_of(r->flags);
    std::memset(f->head(), 0xAA, f->used_bytes());
    r->size = 0;
    r->occupied = 0;
    if (r->kind == Kind::hash) {
        clear_index(r);
        r->pieces = 0;
        r->slots = 0;
    }
    if (r->kind == Kind::map) {
        clear_slots(r);
        drop_chains(r);
    }
}

void resize(NodeId table, std::int32_t size) {
    std::int32_t buckets = static_cast<std::int32_t>(
        next_power_of_two(static_cast<std::uint32_t>(static_cast<std::int32_t>(size * 1.5))));
    if (buckets < 4) buckets = 4;
    const bool stamped = record(table)->stamp != 0;
    new_buckets(table, buckets);
    Record* r = record(table);
    r->stamp = stamped ? collector::node_compaction_count() + 1 : 0;
    // Every value is added again, in a slot that is its position.
    r->pieces = 0;
    r->slots = 0;
    clear_index(r);
    for (std::int32_t at = 0; at < block_length(record(table)); ++at) {
        // A table never fills: a block with more distinct values than the
        // new size allows is rebuilt larger.
        if (record(table)->occupied >= record(table)->bound) {
            resize(table, grow_target(record(table)));
            return;
        }
        add_position(table, at);
    }
}

void grow(NodeId table, std::int32_t size) {
    collector::CompactionPause pause;
    Record* r = record(table);
    switch (r->kind) {
        case Kind::hash: resize(table, size); return;
        case Kind::context:
            reinsert(table, static_cast<std::int32_t>(next_power_of_two(static_cast<std::uint32_t>(size) * 16)));
            return;
        default:
            reinsert(table, static_cast<std::int32_t>(next_power_of_two(static_cast<std::uint32_t>(size))));
            return;
    }
}

void rebuild_index(NodeId table) {
    Record* r = record(table);
    // Tracked memory, reused from call to call: a rebuild may run inside a
    // collection, where nothing is taken from the heap.
    static raw::RawArray<std::uint32_t> live_keys;
    live_keys.clear();
    const std::uint32_t* flags = flag_words(r);
    for (std::int32_t b = 0; b < r->buckets; ++b)
        if (flag_at(flags, b) == live) live_keys.push(key_at(r, b));
    SeriesBuffer* fb = memory::buffer_of(r->flags);
    std::memset(fb->head(), 0xAA, fb->used_bytes());
    // A map's removed entries keep their buckets but leave its size.
    const std::int32_t size = r->size;
    r->size = 0;
    r->occupied = 0;
    if (r->kind == Kind::map) clear_slots(r);
    for (std::uint32_t key : live_keys) {
        const std::uint32_t hash = key_hash(r, key);
        occupy(r, free_bucket(r, hash), key, hash);
    }
    if (r->kind == Kind::map) r->size = size;
    // GC: nothing above allocated, so the index is rewritten in place.
    if (r->kind == Kind::hash) rewrite_index(r);
}

bool needs_refresh(NodeId table) {
    const Record* r = record(table);
    if (r->stamp == 0) return false;
    const std::uint32_t now = collector::node_compaction_count() + 1;
    return r->stamp != 0 && r->stamp != now && !collector::collecting();
}

bool check_refresh(NodeId table) {
    if (!needs_refresh(table)) return false;
    Record* r = record(table);
    const std::uint32_t now = collector::node_compaction_count() + 1;
    if (r->kind == Kind::hash) {
        grow(table, block_length(r));
    } else {
        rebuild_index(table);
    }
    record(table)->stamp = now;
    return true;
}

// ---------------------------------------------------------------------------
// Integer kinds.

namespace {

Slot probe_key(const Record* r, std::uint32_t key) {
    return probe(r, hash_int(key), [&](std::uint32_t offset) {
        return detail::entry_at(r, offset)->data1 == key;
    });
}

}  // namespace

Cell* put_key(NodeId table, std::uint32_t key) {
    refresh_if_stale(table);
    const Slot found = probe_key(record(table), key);
    if (found.found >= 0) {
        const Record* r = record(table);
        return detail::entry_at(r, key_words(r)[found.found]) + 1;
    }
    if (record(table)->occupied >= record(table)->bound) grow(table, grow_target(record(table)));
    // GC: the entry is reserved before the probe that places it, since a
    // collection may prune the owners table and rebuild its buckets.
    const std::uint32_t entry_size = record(table)->entry_size;
    memory::alloc_tail_bytes(memory::buffer_of(record(table)->values), entry_size);
    Record* r = record(table);
    const std::uint32_t offset = memory::buffer_of(r->values)->used_bytes() - entry_size;
    Cell* entry = detail::entry_at(r, offset);
    for (std::uint32_t i = 0; i < entry_size / sizeof(Cell); ++i) entry[i] = Cell{unset_header, 0, 0, 0};
    entry->data1 = key;
    occupy(r, probe_key(r, key).free, offset, 0);
    return entry + 1;
}

Cell* get_key(NodeId table, std::uint32_t key) {
    refresh_if_stale(table);
    const Record* r = record(table);
    const Slot slot = probe_key(r, key);
    return slot.found < 0 ? nullptr : detail::entry_at(r, key_words(r)[slot.found]) + 1;
}

Cell* delete_key(NodeId table, std::uint32_t key) {
    refresh_if_stale(table);
    Record* r = record(table);
    const Slot slot = probe_key(r, key);
    if (slot.found < 0) return nullptr;
    Cell* entry = detail::entry_at(r, key_words(r)[slot.found]);
    set_flag(flag_words(r), slot.found, deleted);
    --r->size;
    entry->header = 0;
    return entry + 1;
}

void prune_weak(NodeId table) {
    Record* r = record(table);
    const std::uint32_t cells = r->entry_size / sizeof(Cell);
    bool moved = false;
    for (std::int32_t b = 0; b < r->buckets; ++b) {
        if (flag_at(flag_words(r), b) != live) continue;
        Cell* entry = detail::entry_at(r, key_words(r)[b]);
        const NodeId key = collector::relocated(entry->data1);
        moved = moved || key != entry->data1;
        entry->data1 = key;
        collector::relocate_range(&entry[1].header, &entry[cells].header);
        // The owner is the entry's second value cell; an object! names its
        // context in payload word 1.
        const bool owner_dead = cells > 2 && entry[2].data1 && !collector::is_marked(entry[2].data1);
        if (!collector::is_marked(key) || owner_dead) {
            // A series that outlives its owner may be owned again.
            if (collector::is_marked(key)) memory::buffer_of(key)->flags &= ~memory::series_flag::owned;
            set_flag(flag_words(r), b, deleted);
            --r->size;
            for (std::uint32_t i = 0; i < cells; ++i) entry[i] = Cell{unset_header, 0, 0, 0};
            entry->header = 0;
        }
    }
    if (moved) rebuild_index(table);
}

// ---------------------------------------------------------------------------
// Context words.

std::int32_t find_context_word(NodeId table, std::uint32_t symbol, bool by_canonical,
                               NodeId context, std::int32_t* index) {
    if (context && record(table)->occupied >= record(table)->bound)
        grow(table, grow_target(record(table)));
    const std::uint32_t canonical = symbol::resolve(symbol);
    Record* r = record(table);
    const Cell* words = block_cells(r);
    bool spelled = false;  // the spelling's first word is there
    Slot slot = probe(r, hash_int(canonical), [&](std::uint32_t key) {
        if (key & variant_word) return false;
        const std::uint32_t s = words[key].data2;
        if (s == symbol) return true;
        if (symbol::resolve(s) != canonical) return false;
        spelled = true;
        return by_canonical;
    });
    std::uint32_t mark = 0;
    if (slot.found < 0 && spelled) {
        // A case variant of that word: found, or added, by its own symbol.
        mark = variant_word;
        slot = probe(r, variant_word_hash(symbol), [&](std::uint32_t key) {
            return (key & variant_word) && words[key & ~variant_word].data2 == symbol;
        });
    }
    if (slot.found >= 0) {
        // A word's own index: a case variant's word in the global context
        // carries the index of the canonical spelling's word.
        const auto found = static_cast<std::int32_t>(words[key_words(r)[slot.found] & ~variant_word].data3);
        if (index) *index = found;
        return found;
    }
    if (!context) return -1;
    SeriesBuffer* wb = memory::buffer_of(r->values);
    const auto added = static_cast<std::int32_t>(wb->length());
    Cell* word = memory::alloc_tail_cell(wb);
    *word = Cell{static_cast<std::uint32_t>(Type::word), context, symbol, static_cast<std::uint32_t>(added)};
    occupy(record(table), slot.free, static_cast<std::uint32_t>(added) | mark, 0);
    if (index) *index = added;
    return -1;
}

void reserve_context_words(NodeId table, std::int32_t more) {
    const Record* r = record(table);
    if (more <= 0 || r->occupied + more < r->bound) return;
    collector::CompactionPause pause;
    reinsert(table, bucket_count_for(2 * (r->size + more)));
}

// ---------------------------------------------------------------------------
// Interning.

namespace {

bool ascii_equal_ci(const std::uint8_t* a, const std::uint8_t* b, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::uint32_t intern_symbol(NodeId table, const std::uint8_t* text, std::int32_t length,
                            bool any_case) {
    if (record(table)->occupied >= record(table)->bound) grow(table, grow_target(record(table)));
    Record* r = record(table);
    const Cell* symbols = block_cells(r);
    const std::uint32_t hash = hash_text_folded(text, length);
    auto same_length = [&](std::uint32_t key, const std::uint8_t** other) {
        SeriesBuffer* t = memory::buffer_of(symbols[key].data3);
        *other = t->head();
        return static_cast<std::int32_t>(t->used_bytes()) == length;
    };
    auto loose = [&](std::uint32_t key) {
        const std::uint8_t* other;
        return same_length(key, &other) && ascii_equal_ci(other, text, length);
    };
    auto exact = [&](std::uint32_t key) {
        const std::uint8_t* other;
        return same_length(key, &other) && std::memcmp(other, text, static_cast<std::size_t>(length)) == 0;
    };
    std::int32_t alias = -1;
    Slot slot;
    if (any_case) {
        slot = probe(r, hash, loose);
        if (slot.found >= 0) return key_words(r)[slot.found] + 1;
    } else {
        // One walk of the folded probe finds the spelling, or else the
        // first case variant on it (the group's first spelling is there);
        // then a later variant is found by its own text.
        std::int64_t variant = -1;
        slot = probe(r, hash, [&](std::uint32_t key) {
            const std::uint8_t* other;
            if (!same_length(key, &other)) return false;
            if (std::memcmp(other, text, static_cast<std::size_t>(length)) == 0) return true;
            if (variant < 0 && ascii_equal_ci(other, text, length)) variant = key;
            return false;
        });
        if (slot.found >= 0) return key_words(r)[slot.found] + 1;
        if (variant >= 0) {
            alias = static_cast<std::int32_t>(resolve_in(symbols, static_cast<std::uint32_t>(variant) + 1));
            slot = probe(r, variant_hash(text, length), exact);
            if (slot.found >= 0) return key_words(r)[slot.found] + 1;
        }
    }
    // GC: `text` may point into a heap buffer; a pointer on the stack pins it.
    const NodeId bytes = memory::alloc_bytes(length + 1);
    SeriesBuffer* tb = memory::buffer_of(bytes);
    std::memcpy(tb->head(), text, static_cast<std::size_t>(length));
    tb->head()[length] = 0;
    tb->tail = tb->offset + static_cast<std::uint32_t>(length);
    SeriesBuffer* block = memory::buffer_of(record(table)->values);
    const std::uint32_t position = block->length();
    Cell* symbol = memory::alloc_tail_cell(block);
    *symbol = Cell{static_cast<std::uint32_t>(Type::symbol), static_cast<std::uint32_t>(alias), 0, bytes};
    occupy(record(table), slot.free, position, 0);
    return position + 1;
}

}  // namespace kiv::hashtable
