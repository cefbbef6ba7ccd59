// Slot maps; see slot-map.h for the design.
#include "runtime/memory/slot-map.h"

#include <cstring>

#include "runtime/memory/memory.h"

namespace kiv::slot_map {

namespace {

struct Header {
    std::int32_t count;     // pieces in the block
    std::int32_t used;      // piece numbers handed out
    std::int32_t capacity;  // room for pieces
    std::int32_t length;    // values covered
};

struct Piece {
    std::uint32_t slot;   // the slot of its first value
    std::int32_t length;  // values, at least 1 while the piece is in the block
    std::int32_t start;   // the position of its first value
};

struct View {
    Header* header;
    Piece* pieces;
    std::int32_t* by_position;  // piece numbers in block order
    std::int32_t* by_slot;      // piece numbers in slot order
};

View view(NodeId map) {
    auto* header = reinterpret_cast<Header*>(memory::buffer_of(map)->head());
    auto* pieces = reinterpret_cast<Piece*>(header + 1);
    auto* by_position = reinterpret_cast<std::int32_t*>(pieces + header->capacity);
    return View{header, pieces, by_position, by_position + header->capacity};
}

// The last index among the first `count` of `order` whose piece's key is
// at or below `key`; -1 when none is.
template <class Key>
std::int32_t last_at_or_below(const View& v, const std::int32_t* order, std::int32_t count,
                              std::int64_t key, Key&& of) {
    std::int32_t low = 0;
    std::int32_t high = count;
    while (low < high) {
        const std::int32_t mid = low + (high - low) / 2;
        if (of(v.pieces[order[mid]]) <= key) low = mid + 1;
        else high = mid;
    }
    return low - 1;
}

std::int32_t index_by_position(const View& v, std::int32_t position) {
    return last_at_or_below(v, v.by_position, v.header->count, position,
                            [](const Piece& p) { return std::int64_t{p.start}; });
}

std::int32_t index_by_slot(const View& v, std::uint32_t slot, std::int32_t count) {
    return last_at_or_below(v, v.by_slot, count, slot, [](const Piece& p) { return std::int64_t{p.slot}; });
}
std::int32_t index_by_slot(const View& v, std::uint32_t slot) {
    return index_by_slot(v, slot, v.header->count);
}

void insert_at(std::int32_t* order, std::int32_t count, std::int32_t at, std::int32_t piece) {
    std::memmove(order + at + 1, order + at, static_cast<std::size_t>(count - at) * sizeof(std::int32_t));
    order[at] = piece;
}

void erase_at(std::int32_t* order, std::int32_t count, std::int32_t at) {
    std::memmove(order + at, order + at + 1, static_cast<std::size_t>(count - at - 1) * sizeof(std::int32_t));
}

// Makes a piece begin at `position` (at most the length), cutting the
// piece that holds it in two. Answers the block-order index of the piece
// that begins there (the count when `position` is the end).
std::int32_t cut_at(const View& v, std::int32_t position) {
    Header* h = v.header;
    if (position >= h->length) return h->count;
    const std::int32_t k = index_by_position(v, position);
    const std::int32_t id = v.by_position[k];
    Piece& p = v.pieces[id];
    if (p.start == position) return k;
    const std::int32_t into = position - p.start;
    const std::int32_t cut = h->used++;
    v.pieces[cut] = Piece{p.slot + static_cast<std::uint32_t>(into), p.length - into, position};
    p.length = into;
    insert_at(v.by_position, h->count, k + 1, cut);
    insert_at(v.by_slot, h->count, index_by_slot(v, p.slot) + 1, cut);
    ++h->count;
    return k + 1;
}

// Takes the pieces [from, to) of block order out of both orders.
void drop_pieces(const View& v, std::int32_t from, std::int32_t to) {
    Header* h = v.header;
    for (std::int32_t k = from; k < to; ++k) {
        const std::int32_t left = h->count - (k - from);
        erase_at(v.by_slot, left, index_by_slot(v, v.pieces[v.by_position[k]].slot, left));
    }
    std::memmove(v.by_position + from, v.by_position + to,
                 static_cast<std::size_t>(h->count - to) * sizeof(std::int32_t));
    h->count -= to - from;
}

// Takes the values [from, to) out. A piece is cut in two only when the
// range lies inside it; elsewhere the pieces at the range's edges shrink,
// so values leaving at either end of a piece use no room. Answers the
// block-order index of the first piece after the range.
std::int32_t remove_values(const View& v, std::int32_t from, std::int32_t to) {
    std::int32_t first = index_by_position(v, from);
    Piece& edge = v.pieces[v.by_position[first]];
    if (edge.start < from && edge.start + edge.length > to) {
        cut_at(v, to);
        edge.length -= to - from;
        return first + 1;
    }
    if (edge.start < from) {
        edge.length = from - edge.start;
        ++first;
    }
    std::int32_t last = first;
    const std::int32_t count = v.header->count;
    while (last < count) {
        const Piece& p = v.pieces[v.by_position[last]];
        if (p.start + p.length > to) break;
        ++last;
    }
    if (last < count) {
        Piece& p = v.pieces[v.by_position[last]];
        if (p.start < to) {
            const std::int32_t gone = to - p.start;
            p.slot += static_cast<std::uint32_t>(gone);
            p.length -= gone;
        }
    }
    drop_pieces(v, first, last);
    return first;
}

// Joins the pieces on both sides of block-order index k when their slots
// run on from one to the other.
void join_at(const View& v, std::int32_t k) {
    if (k <= 0 || k >= v.header->count) return;
    Piece& before = v.pieces[v.by_position[k - 1]];
    const Piece& after = v.pieces[v.by_position[k]];
    if (before.slot + static_cast<std::uint32_t>(before.length) != after.slot) return;
    before.length += after.length;
    drop_pieces(v, k, k + 1);
}

void number_positions(const View& v) {
    std::int32_t start = 0;
    for (std::int32_t k = 0; k < v.header->count; ++k) {
        Piece& p = v.pieces[v.by_position[k]];
        p.start = start;
        start += p.length;
    }
}

}  // namespace

NodeId make(std::int32_t length, std::int32_t capacity) {
    if (capacity < 8) capacity = 8;
    const std::int64_t bytes = static_cast<std::int64_t>(sizeof(Header)) +
                               std::int64_t{capacity} * (sizeof(Piece) + 2 * sizeof(std::int32_t));
    const NodeId map = memory::alloc_bytes(bytes);
    memory::SeriesBuffer* b = memory::buffer_of(map);
    b->tail = b->offset + static_cast<std::uint32_t>(bytes);
    *reinterpret_cast<Header*>(b->head()) = Header{0, 0, capacity, length};
    const View v = view(map);
    if (length > 0) {
        v.pieces[0] = Piece{0, length, 0};
        v.by_position[0] = 0;
        v.by_slot[0] = 0;
        v.header->count = 1;
        v.header->used = 1;
    }
    return map;
}

std::int32_t position_of(NodeId map, std::uint32_t slot) {
    const View v = view(map);
    const std::int32_t k = index_by_slot(v, slot);
    if (k < 0) return -1;
    const Piece& p = v.pieces[v.by_slot[k]];
    const std::uint32_t into = slot - p.slot;
    return into < static_cast<std::uint32_t>(p.length) ? p.start + static_cast<std::int32_t>(into) : -1;
}

std::uint32_t slot_at(NodeId map, std::int32_t position) {
    const View v = view(map);
    const Piece& p = v.pieces[v.by_position[index_by_position(v, position)]];
    return p.slot + static_cast<std::uint32_t>(position - p.start);
}

std::int32_t length(NodeId map) { return view(map).header->length; }

bool splice(NodeId map, std::int32_t position, std::int32_t removed, std::int32_t added,
            std::uint32_t first_new) {
    const View v = view(map);
    Header* h = v.header;
    // A cut for the removal, and a cut and a new piece for the insertion,
    // at most.
    if (h->used + 3 > h->capacity) return false;
    if (removed > 0) {
        const std::int32_t after = remove_values(v, position, position + removed);
        h->length -= removed;
        number_positions(v);
        if (added == 0) join_at(v, after);
    }
    if (added > 0) {
        const std::int32_t k = cut_at(v, position);
        Piece* before = k > 0 ? &v.pieces[v.by_position[k - 1]] : nullptr;
        if (before && before->slot + static_cast<std::uint32_t>(before->length) == first_new) {
            // The newest slots so far run on into these.
            before->length += added;
        } else {
            const std::int32_t piece = h->used++;
            v.pieces[piece] = Piece{first_new, added, position};
            insert_at(v.by_position, h->count, k, piece);
            // New slots are above every slot handed out: last in slot order.
            v.by_slot[h->count] = piece;
            ++h->count;
        }
        h->length += added;
    }
    number_positions(v);
    return true;
}

}  // namespace kiv::slot_map
