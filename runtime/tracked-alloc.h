// Tracked raw allocation: the runtime's own tables and buffers outside the
// collector's frames come from malloc through these routines. Each block has
// a header (memory::TrackedBlock) that links it into one list, whose head and
// release on the way out belong to the runtime record (runtime/state.h), so
// that the process's exit can release every block at once.
//
// Invariants: the list holds exactly the live tracked blocks, in allocation
// order; a resized block keeps its place. A failed allocation never returns:
// it ends the process with runtime error 94, which is why this unit stands
// above the fatal exit in the base layer. Nothing here touches language
// values or can run the collector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/state.h"

namespace kiv::memory {

// Contents undefined. Never null.
void* allocate(std::size_t size);
void* allocate_zeroed(std::size_t size);
// The same, or null when there is no memory: for work memory that a caller
// can do without.
void* try_allocate(std::size_t size);
// Null pointer: allocates. Size 0: frees and answers null. Otherwise keeps the
// block's place in the list.
void* resize(void* pointer, std::size_t size);
// The same for a size above 0, or null when there is no memory, the block
// then left as it was: for memory a caller can report the want of.
void* try_resize(void* pointer, std::size_t size);
// A pointer that is not a live tracked block (or null) is ignored.
void free(void* pointer);

// The bytes held by tracked blocks, headers included.
std::size_t tracked_bytes();

// The smallest multiple of `alignment` (a power of two) not below `value`.
constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace kiv::memory
