// A map's groups of keys equal but for case: each group a byte series
// holding its members' positions, their exact hashes, a Fenwick tree of
// their liveness and a table by exact hash (layout in
// hashtable-internal.h). GC: making and growing a group allocate.
#include <algorithm>
#include <cstring>

#include "runtime/datatypes/hashtable-internal.h"
#include "runtime/memory/memory.h"

namespace kiv::hashtable {

namespace {

// The hash that tells such keys apart: texts unfolded, words by their own
// symbol; any other key hashes as a map hashes it.
std::uint32_t exact_hash(const Cell* key) {
    if (text_type(key->type())) return hash_string(key, false);
    switch (key->type()) {
        case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
        case Type::refinement: case Type::issue:
            return hash_int(key->data2);
        default: return hash_value(key, true);
    }
}

bool live_value(const Cell* key) { return key[1].header != 0; }

// The Fenwick tree over a group's members: node j (1-based) counts the live
// members in (j - lowbit(j), j].
void tree_add(const Group& g, std::uint32_t member, std::int32_t delta) {
    for (std::uint32_t j = member + 1; j <= g.capacity(); j += j & (0u - j))
        g.tree[j - 1] += static_cast<std::uint32_t>(delta);
}

// The earliest live member (the group has one).
std::uint32_t earliest_live(const Group& g) {
    std::uint32_t at = 0;
    for (std::uint32_t step = g.capacity(); step > 0; step >>= 1)
        if (g.tree[at + step - 1] == 0) at += step;
    return at;
}

void slot_insert(const Group& g, std::uint32_t member) {
    const std::uint32_t mask = 2 * g.capacity() - 1;
    std::uint32_t i = g.hashes[member] & mask;
    for (std::uint32_t step = 1; g.slots[i] != 0; ++step) {
        ++probed;
        i = (i + step) & mask;
    }
    g.slots[i] = member + 1;
}

// The member exactly matching `key` under `op` (strict-equal or same,
// both of which only an exactly equal key can meet), or -1.
std::int32_t exact_member(const Record* r, const Group& g, const Cell* key, CompareOp op) {
    Cell* cells = block_cells(r);
    const std::uint32_t hash = exact_hash(key);
    const std::uint32_t mask = 2 * g.capacity() - 1;
    std::uint32_t i = hash & mask;
    for (std::uint32_t step = 1; g.slots[i] != 0; i = (i + step++) & mask) {
        ++probed;
        const std::uint32_t m = g.slots[i] - 1;
        if (g.hashes[m] == hash && same_key(cells + g.positions[m], key, op)) return static_cast<std::int32_t>(m);
    }
    return -1;
}

// The member whose key stands at `position` (it is one).
std::uint32_t member_at(const Group& g, std::uint32_t position) {
    return static_cast<std::uint32_t>(std::lower_bound(g.positions, g.positions + g.count(), position) -
                                      g.positions);
}

}  // namespace

Cell* bucket_answer(const Record* r, std::uint32_t bucket_key, const Cell* key, CompareOp op) {
    Cell* cells = block_cells(r);
    if (!group_key(bucket_key)) {
        return op == CompareOp::equal || same_key(cells + bucket_key, key, op) ? cells + bucket_key : nullptr;
    }
    const Group g = group_of(r, bucket_key);
    if (op == CompareOp::equal) return cells + g.positions[g.live() ? earliest_live(g) : 0];
    const std::int32_t m = exact_member(r, g, key, op);
    return m < 0 ? nullptr : cells + g.positions[m];
}

namespace {

void add_member(const Record* r, std::uint32_t bucket_key, std::uint32_t position) {
    const Group g = group_of(r, bucket_key);
    const std::uint32_t m = g.header[0]++;
    const Cell* key = block_cells(r) + position;
    g.positions[m] = position;
    g.hashes[m] = exact_hash(key);
    slot_insert(g, m);
    if (live_value(key)) {
        tree_add(g, m, 1);
        ++g.header[2];
    }
}

NodeId new_group(std::uint32_t capacity) {
    const std::int64_t bytes = 4 * (group_header_words + std::int64_t{5} * capacity);
    const NodeId node = memory::alloc_filled_bytes(bytes, 0);
    SeriesBuffer* b = memory::buffer_of(node);
    b->tail = b->offset + static_cast<std::uint32_t>(bytes);
    reinterpret_cast<std::uint32_t*>(b->head())[1] = capacity;
    return node;
}

// Makes the bucket's one key a group of one; answers the bucket's new key.
// Allocates.
std::uint32_t make_group(NodeId table, std::int32_t bucket) {
    const NodeId node = new_group(2);
    if (!record(table)->chains) {
        const NodeId chains = memory::alloc_cells(4);
        record(table)->chains = chains;
    }
    SeriesBuffer* chains = memory::buffer_of(record(table)->chains);
    const std::uint32_t key = group_bit | chains->length();
    // GC: `node` is held by this frame until the cell holds it.
    Cell* c = memory::alloc_tail_cell(chains);
    *c = Cell{node_header, 0, node, 0};
    Record* r = record(table);
    const std::uint32_t head = map_slots(r)[bucket].key;
    map_slots(r)[bucket].key = key;
    add_member(r, key, head);
    return key;
}

// Doubles a full group's capacity. Allocates.
void grow_group(NodeId table, std::uint32_t bucket_key) {
    const std::uint32_t capacity = group_of(record(table), bucket_key).capacity();
    const NodeId node = new_group(2 * capacity);
    const Group from = group_of(record(table), bucket_key);
    const Group to = group_in(memory::buffer_of(node));
    to.header[0] = from.count();
    to.header[2] = from.live();
    std::copy_n(from.positions, from.count(), to.positions);
    std::copy_n(from.hashes, from.count(), to.hashes);
    // The tree's nodes up to the old capacity count what they counted; of
    // the new ones only the last, the root, counts anything.
    std::copy_n(from.tree, capacity, to.tree);
    to.tree[2 * capacity - 1] = from.live();
    for (std::uint32_t m = 0; m < from.count(); ++m) slot_insert(to, m);
    memory::buffer_of(record(table)->chains)->cells()[bucket_key & ~group_bit].data2 = node;
}

}  // namespace

void group_join(NodeId table, std::int32_t bucket, std::uint32_t position) {
    std::uint32_t key = map_slots(record(table))[bucket].key;
    if (!group_key(key)) {
        key = make_group(table, bucket);
    } else if (group_of(record(table), key).count() == group_of(record(table), key).capacity()) {
        grow_group(table, key);
    }
    add_member(record(table), key, position);
    ++record(table)->size;
}

void note_liveness(NodeId table, const Cell* key, std::int32_t delta) {
    Record* r = record(table);
    r->size += delta;
    if (!r->chains) return;
    const Slot slot = probe_map(r, hash_value(key, true), key);
    if (slot.found < 0) return;
    const std::uint32_t bucket_key = map_slots(r)[slot.found].key;
    if (!group_key(bucket_key)) return;
    const Group g = group_of(r, bucket_key);
    tree_add(g, member_at(g, static_cast<std::uint32_t>(key - block_cells(r))), delta);
    g.header[2] += static_cast<std::uint32_t>(delta);
}

}  // namespace kiv::hashtable
