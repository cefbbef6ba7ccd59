// The heap cage: one 4 GiB range of offsets that holds every node frame,
// series frame, big frame and fixed series. Anything the runtime stores as a
// 32-bit "address" (a node id, a node slot's buffer, a buffer's offset, tail
// and node back-pointer) is an offset into the cage; turning it into a C++
// pointer is one addition, of a constant in the normal build.
//
// Layout: node frames sit at fixed-size slots in [node_start, node_end), so
// a node id is never a small number and the frame of a node is found by a
// division. Series frames, big frames and fixed series are carved from the
// buffer area, [buffer_start, 4 GiB): the cage's origin has the low 32 bits
// `node_start`, which puts the buffer area at 4 GiB and above in absolute
// terms (see "GC" below). Offset 0 is never handed out (0 means "none"); the
// offsets outside the two areas are never used and never reserved.
//
// Pages are committed when a region is taken and given back to the system
// when it is released; a released range reads as inaccessible memory.
//
// GC: the stack scan takes a 64-bit word for a pointer into a buffer only
// when it lies in the buffer area's absolute range, from 4 GiB + 32 MB up to
// 4 GiB + node_start - 2 MB in the normal build: a 32-bit value widened to 64 bits (a
// truncated address, a hash, a count) never reads as one, nor does a pair
// of 32-bit words whose high one is 1 and low one small (a cell's header and
// index 1). A 32-bit half is read as a node id only in [node_start,
// node_end): a buffer offset lies above, and the low half of a pointer into
// the buffer area below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::cage {

using Offset = std::uint32_t;

constexpr std::uint64_t reserved_bytes = std::uint64_t{1} << 32;
constexpr std::uint32_t page_size = 4096;
// Node frames live in [node_start, node_end): 512 MB, room for 13,107
// frames of 10,000 nodes, more than the buffer area can give buffers to.
// `node_start` is also the low 32 bits of the cage's origin.
constexpr Offset node_start = 0x70000000;
constexpr Offset node_end = 0x90000000;
// Every node frame's block occupies exactly one slot of this many bytes.
constexpr std::uint32_t node_slot_bytes = 40960;
constexpr std::uint32_t node_slot_count = (node_end - node_start) / node_slot_bytes;
// The buffer area: [buffer_area, 4 GiB) lies at 4 GiB and above. Its first
// 32 MB are never handed out nor reserved (small values beside a 1 in a
// 64-bit word point there). Every buffer offset is at or above `buffer_area`, so a node
// slot's word below it (a free node's link, a forward) is no buffer.
constexpr Offset buffer_area = static_cast<Offset>(reserved_bytes - node_start);
constexpr Offset buffer_start = buffer_area + 0x02000000;
// Nor are its last 2 MB, so that the offset one past a buffer's end, or a
// frame's heap pointer plus a slot that may fit there, is a 32-bit number.
constexpr std::uint64_t buffer_limit = reserved_bytes - 0x00200000;
static_assert(node_end <= buffer_area);
// GC: the runtime thread's stack, guard included, lies where the low 32 bits
// of its addresses are in [stack_low_half, stack_low_half_end). Stale words
// that hold a local's address are common in its frames; there such a word,
// its low half read as a node id, that half widened to 64 bits, or that
// half taken as a cage offset and turned back into a pointer (the code
// that does so leaves copies too) lands in neither the node area nor the
// buffer area, so the scan never takes it for a reference.
constexpr std::uint32_t stack_low_half = 0x90000000;
constexpr std::uint32_t stack_low_half_end = 0xE0000000;
static_assert(stack_low_half >= node_end);
static_assert(stack_low_half_end - node_start <= node_start);

#if defined(KIV_SANITIZE)
// The cage's origin (offset 0), wherever the system put the reservation: an
// address whose low 32 bits are `node_start`; null before `init`. The
// sanitizer keeps its shadow memory where a fixed cage would go.
extern std::uint8_t* base;
inline std::uint8_t* origin() { return base; }
constexpr bool fixed_origin = false;
#else
// PERF: the reservation sits at a fixed address below 2 GiB, so turning an
// offset into a pointer is a displacement in the instruction that uses it
// rather than a load of the base (after every call and store through a
// byte pointer) and an addition: about 7% fewer instructions in a while
// loop.
// Its parts lie above the 0x58000000 where valgrind loads its tools. They
// are taken with MAP_FIXED_NOREPLACE; start-up fails with out-of-memory if
// anything already occupies them.
// GC: the compiler may keep base + id (a node's slot address) in place
// of a node id across a call; the stack scan takes such a pointer as the id.
constexpr std::uintptr_t fixed_base = node_start;
inline std::uint8_t* origin() { return reinterpret_cast<std::uint8_t*>(fixed_base); }
constexpr bool fixed_origin = true;
#endif

// Makes the reservation once; later calls do nothing. Under a limit on the
// process's address space (ulimit -v) it reserves two thirds of what the limit
// leaves (see cage.cpp), else the whole buffer area and node area.
void init();
// The end of the buffer area's reserved part, and how many
// node-frame slots are reserved. Nothing is taken from the buffer area at or
// past `buffer_end`; a test may lower it to try a small heap.
extern std::uint64_t buffer_end;
extern std::uint32_t node_slots;

inline std::uint8_t* ptr(Offset off) { return origin() + off; }
template <class T>
inline T* at(Offset off) {
    return reinterpret_cast<T*>(origin() + off);
}
inline Offset offset_of(const void* p) {
    return static_cast<Offset>(static_cast<const std::uint8_t*>(p) - origin());
}
inline bool contains(const void* p) {
    auto* b = static_cast<const std::uint8_t*>(p);
    return b >= origin() && b < origin() + reserved_bytes;
}

// Takes a committed, zero-filled range of at least `length` bytes (rounded up
// to whole pages) from the buffer area's reserved part; null when it has no
// room.
std::uint8_t* take_range(std::uint64_t length);
// Maps the pages of a committed range that its user is about to fill, at
// once: ranges above `populated_most` bytes are left to fault in as they
// are touched. `start` is page-aligned.
constexpr std::uint64_t populated_most = std::uint64_t{4} << 20;
void populate(void* start, std::uint64_t length);
// Gives back a range taken by `take_range` with the same length.
void release_range(void* start, std::uint64_t length);

// Commits the lowest free node-frame slot and answers its first byte; null
// when every slot is taken.
std::uint8_t* take_node_slot();
void release_node_slot(void* start);
// A slot set aside keeps its pages committed while no frame lives in it:
// no word in it reads as a node id, and `take_node_slot` passes it by
// until `reuse_node_slot` makes it live again or `release_node_slot` gives
// it back.
void set_aside_node_slot(void* start);
void reuse_node_slot(void* start);
inline bool in_node_area(std::uint32_t word) { return word - node_start < node_end - node_start; }
inline std::uint32_t node_slot_index(Offset off) { return (off - node_start) / node_slot_bytes; }
inline Offset node_slot_offset(std::uint32_t index) { return node_start + index * node_slot_bytes; }
// One byte per node-frame slot: its state.
namespace slot_state {
constexpr std::uint8_t free = 0;
constexpr std::uint8_t live = 1;   // committed, a node frame lives in it
constexpr std::uint8_t aside = 2;  // committed, no frame in it
}  // namespace slot_state
extern std::uint8_t node_slot_used[node_slot_count];
// Whether a node frame lives in node-frame slot `index`.
inline bool node_slot_live(std::uint32_t index) {
    return index < node_slot_count && node_slot_used[index] == slot_state::live;
}

// Free space inside frames is marked unreadable in sanitizer builds and
// filled with 0xDD in debug builds, so that a stale pointer into reclaimed
// or moved-from bytes shows itself; `unpoison` makes a range usable again.
#if defined(NDEBUG) && !defined(KIV_SANITIZE)
inline void poison(void*, std::uint64_t) {}
inline void unpoison(void*, std::uint64_t) {}
#else
void poison(void* first, std::uint64_t length);
void unpoison(void* first, std::uint64_t length);
#endif

constexpr std::uint64_t round_to_pages(std::uint64_t n) {
    return (n + page_size - 1) & ~std::uint64_t{page_size - 1};
}

}  // namespace kiv::cage
