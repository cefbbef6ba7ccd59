// The cage's reservation and its two page allocators: first-fit ranges in the
// buffer area, fixed-size node-frame slots below it.
#include "runtime/memory/cage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#if defined(KIV_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

#include "runtime/error-exit.h"
#include "runtime/memory/raw-array.h"
#include "runtime/platform/platform.h"

namespace kiv::raw {

void out_of_memory() {
    runtime::error_exit(runtime::fatal::out_of_memory, __builtin_return_address(0));
}

}  // namespace kiv::raw

namespace kiv::cage {

#if defined(KIV_SANITIZE)
std::uint8_t* base = nullptr;
#endif
std::uint8_t node_slot_used[node_slot_count];
std::uint64_t buffer_end = 0;
std::uint32_t node_slots = 0;

namespace {

struct Range {
    std::uint64_t start;  // cage offset
    std::uint64_t length;
};

// The smallest buffer area reserved: what start-up fills (about 2.5 MB of
// series frames) with room to run a small program.
constexpr std::uint64_t least_buffer_bytes = std::uint64_t{8} << 20;

// Free ranges of the buffer area, sorted by address, never adjacent.
raw::RawArray<Range> free_ranges;
std::uint32_t node_slot_first_free = 0;

// PERF: the buffer area does not ask for huge pages. Under a virtual machine
// that gives the host back whole free 2 MB blocks of guest memory, each huge
// page a program first touches is such a block that the host must map again:
// a program that grows its heap to 128 MB after a few idle seconds spent
// 1.5 s in the kernel with huge pages and 0.04 s without. Warm, 4 KB pages
// cost start-up about a quarter of a millisecond and big frames filled page
// by page nothing measurable.
bool commit(std::uint8_t* p, std::uint64_t length) {
    return mprotect(p, length, PROT_READ | PROT_WRITE) == 0;
}

// LINUX: mapping fresh PROT_NONE pages over the range drops its contents and
// its memory, while the reservation stays ours.
void decommit(void* p, std::uint64_t length) {
    void* r = mmap(p, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                   -1, 0);
    if (r == MAP_FAILED) raw::out_of_memory();
}

// Reserves `length` bytes of the buffer area from `buffer_start` and
// `slots` node-frame slots. The buffer area's first 32 MB, never handed
// out, are not reserved: under a limit on the address space they would
// count against it.
bool reserve(std::uint64_t length, std::uint32_t slots) {
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    const std::uint64_t nodes = std::uint64_t{slots} * node_slot_bytes;
#if defined(KIV_SANITIZE)
    // Where the system allows (the sanitizer's shadow memory lies where a
    // fixed cage would go), at an origin whose low 32 bits are `node_start`,
    // as the fixed cage's are, so that the buffer area starts on a 4 GiB
    // boundary: the low half of a pointer into it then never reads as a
    // node id. Carved from a range 4 GiB longer than the two parts span;
    // the rest is given back.
    const std::uint64_t below = buffer_start - node_start;  // node area to the buffers
    const std::uint64_t total = below + length + reserved_bytes;
    void* p = mmap(nullptr, total, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) return false;
    const auto from = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t area =
        (from + buffer_area - node_start + reserved_bytes - 1) & ~(reserved_bytes - 1);
    base = reinterpret_cast<std::uint8_t*>(area - buffer_area);
    const auto give_back = [](std::uintptr_t first, std::uintptr_t end) {
        if (end > first) munmap(reinterpret_cast<void*>(first), end - first);
    };
    const std::uintptr_t nodes_at = reinterpret_cast<std::uintptr_t>(base) + node_start;
    const std::uintptr_t buffers_at = reinterpret_cast<std::uintptr_t>(base) + buffer_start;
    give_back(from, nodes_at);
    give_back(nodes_at + nodes, buffers_at);
    give_back(buffers_at + length, from + total);
    return true;
#else
    // Each part where the offsets put it.
    const auto part = [](Offset at, std::uint64_t bytes) {
        return mmap(origin() + at, bytes, PROT_NONE, flags | MAP_FIXED_NOREPLACE, -1, 0) ==
               origin() + at;
    };
    if (!part(buffer_start, length)) return false;
    if (part(node_start, nodes)) return true;
    munmap(origin() + buffer_start, length);
    return false;
#endif
}

}  // namespace

void init() {
    static bool reserved = false;
    if (reserved) return;
    std::uint64_t length = buffer_limit - buffer_start;
    std::uint32_t slots = node_slot_count;
    // Under a limit the heap takes two thirds of what is left once the
    // stacks are in place; the rest stays for the C library's allocations
    // (data read from outside on its way into a value, which grows by
    // doubling, and a native's own copy of its data), machine code,
    // libraries loaded on first use and mapped files. The node area gets an
    // eighth of the heap's share: a node takes 4 bytes of a node frame, its
    // buffer 40 at least.
    const std::uint64_t left = platform::address_space_left();
    if (left != UINT64_MAX) {
        const std::uint64_t share = left - left / 3;
        slots = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(slots, share / 8 / node_slot_bytes + 1));
        length = std::min<std::uint64_t>(length, round_to_pages(share - share / 8));
    }
    // Smaller and smaller until the system agrees, down to what start-up
    // needs.
    length = std::max(length, least_buffer_bytes);
    while (!reserve(length, slots)) {
        if (length <= least_buffer_bytes) raw::out_of_memory();
        length = std::max(least_buffer_bytes, round_to_pages(length / 2));
        slots = std::max(1u, slots / 2);
    }
    reserved = true;
    buffer_end = buffer_start + length;
    node_slots = slots;
    free_ranges.push(Range{buffer_start, buffer_end - buffer_start});
}

std::uint8_t* take_range(std::uint64_t length) {
    length = round_to_pages(length);
    for (std::uint32_t i = 0; i < free_ranges.count; ++i) {
        Range& r = free_ranges[i];
        if (r.length < length || r.start + length > buffer_end) continue;
        std::uint8_t* p = origin() + r.start;
        if (!commit(p, length)) return nullptr;
        unpoison(p, length);
        r.start += length;
        r.length -= length;
        if (r.length == 0) free_ranges.erase_at(i);
        return p;
    }
    return nullptr;
}

void populate(void* start, std::uint64_t length) {
    // PERF: one call maps every page, where touching them one by one takes a
    // fault each; a kernel without MADV_POPULATE_WRITE leaves them to their
    // page faults.
    if (length <= populated_most) madvise(start, round_to_pages(length), MADV_POPULATE_WRITE);
}

void release_range(void* start, std::uint64_t length) {
    length = round_to_pages(length);
    decommit(start, length);
    std::uint64_t s = offset_of(start);
    std::uint32_t i = 0;
    while (i < free_ranges.count && free_ranges[i].start < s) ++i;
    bool joins_prev = i > 0 && free_ranges[i - 1].start + free_ranges[i - 1].length == s;
    bool joins_next = i < free_ranges.count && s + length == free_ranges[i].start;
    if (joins_prev && joins_next) {
        free_ranges[i - 1].length += length + free_ranges[i].length;
        free_ranges.erase_at(i);
    } else if (joins_prev) {
        free_ranges[i - 1].length += length;
    } else if (joins_next) {
        free_ranges[i].start = s;
        free_ranges[i].length += length;
    } else {
        free_ranges.insert_at(i, Range{s, length});
    }
}

std::uint8_t* take_node_slot() {
    for (std::uint32_t i = node_slot_first_free; i < node_slots; ++i) {
        if (node_slot_used[i] != slot_state::free) continue;
        std::uint8_t* p = origin() + node_slot_offset(i);
        if (!commit(p, node_slot_bytes)) return nullptr;
        node_slot_used[i] = slot_state::live;
        node_slot_first_free = i + 1;
        return p;
    }
    return nullptr;
}

void release_node_slot(void* start) {
    std::uint32_t i = node_slot_index(offset_of(start));
    decommit(start, node_slot_bytes);
    node_slot_used[i] = slot_state::free;
    if (i < node_slot_first_free) node_slot_first_free = i;
}

void set_aside_node_slot(void* start) {
    node_slot_used[node_slot_index(offset_of(start))] = slot_state::aside;
}

void reuse_node_slot(void* start) {
    node_slot_used[node_slot_index(offset_of(start))] = slot_state::live;
}

#if !defined(NDEBUG) || defined(KIV_SANITIZE)
void poison([[maybe_unused]] void* first, [[maybe_unused]] std::uint64_t length) {
#ifndef NDEBUG
    unpoison(first, length);
    std::memset(first, 0xDD, length);
#endif
#if defined(KIV_SANITIZE)
    ASAN_POISON_MEMORY_REGION(first, length);
#endif
}

void unpoison([[maybe_unused]] void* first, [[maybe_unused]] std::uint64_t length) {
#if defined(KIV_SANITIZE)
    ASAN_UNPOISON_MEMORY_REGION(first, length);
#endif
}

#endif

}  // namespace kiv::cage
