// Slot maps: where the values a hash! index knows by slot now stand in its
// block. The index names each value by a slot number that never changes
// while the value stays; an insertion or a removal in the middle of the
// block moves the values after it, and the map records that move instead
// of the index rewriting every slot it holds.
//
// The block, in order, is a run of pieces; a piece is `length` values with
// consecutive slots from `slot` on. Removing values cuts pieces; inserting
// adds a piece of new slots (numbers above every slot handed out so far).
// Each piece also knows the block position it starts at. The pieces are
// kept twice, in block order and in slot order, so that either way of
// looking up is a binary search.
//
// Layout: a byte series holding a header, then `capacity` pieces, then the
// two orders (piece numbers). A piece number, once used, is not used again:
// when the numbers or the room run out, the map is full and its owner
// rewrites its slots as positions and starts again without a map.
//
// Nothing here allocates but `make`.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::slot_map {

// A map for a block of `length` values whose slots are their positions,
// with room for `capacity` pieces (at least 8).
NodeId make(std::int32_t length, std::int32_t capacity);

// The position of the value in `slot`; -1 when no piece holds the slot.
std::int32_t position_of(NodeId map, std::uint32_t slot);
// The slot of the value at `position` (below the mapped length).
std::uint32_t slot_at(NodeId map, std::int32_t position);
// The values the map covers.
std::int32_t length(NodeId map);

// The values [position, position + removed) leave (their slots must be out
// of the index already) and `added` values with the slots first_new,
// first_new + 1 ... come in their place. Answers false, changing nothing,
// when the map has no room for the change.
bool splice(NodeId map, std::int32_t position, std::int32_t removed, std::int32_t added,
            std::uint32_t first_new);

}  // namespace kiv::slot_map
