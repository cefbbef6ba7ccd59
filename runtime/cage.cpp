// The cage's reservation and its two page allocators: first-fit ranges in the
// low half, fixed-size node-frame slots at the top.
#include "runtime/cage.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(KIV_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

#include "runtime/error-exit.h"
#include "runtime/raw-array.h"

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
Offset low_end = 0;
std::uint32_t node_slots = 0;

namespace {

struct Range {
    std::uint64_t start;  // cage offset
    std::uint64_t length;
};

// Free ranges of the low half, sorted by address, never adjacent.
raw::RawArray<Range> free_low;
std::uint32_t node_slot_first_free = 0;

bool commit(std::uint8_t* p, std::uint64_t length) {
    return mprotect(p, length, PROT_READ | PROT_WRITE) == 0;
}

// PERF: under a virtual machine that maps each page on its first touch, a
// fresh 4 KB page costs about 5 us however it is faulted in (populating the
// range first does not spare it), where a 2 MB page costs one such fault and
// the zeroing: start-up fills about 2.5 MB of heap, 600 pages. A huge page
// needs its whole 2 MB in one committed mapping that asks for huge pages,
// so the low half asks for them and a take commits the free pages after
// its range up to the next 2 MB boundary (`end`: the free range's end).
constexpr std::uintptr_t huge_page_bytes = std::uintptr_t{2} << 20;

void commit_to_huge_page_end(std::uint8_t* from, std::uint8_t* end) {
    const auto boundary = (reinterpret_cast<std::uintptr_t>(from) + huge_page_bytes - 1) &
                          ~(huge_page_bytes - 1);
    std::uint8_t* to = std::min(reinterpret_cast<std::uint8_t*>(boundary), end);
    if (to <= from) return;
    commit(from, static_cast<std::uint64_t>(to - from));
#if defined(KIV_SANITIZE)
    // The pages are still free: poisoned, a stray access to them is still
    // reported.
    ASAN_POISON_MEMORY_REGION(from, to - from);
#endif
}

// PERF: the low half asks for huge pages: a 160 MB block touched page by
// page takes 40,000 faults, which cost more than filling it, and with huge
// pages a few hundred. A kernel that has them switched off ignores the
// advice.
void ask_huge_pages(void* start, std::uint64_t length) { madvise(start, length, MADV_HUGEPAGE); }

// LINUX: mapping fresh PROT_NONE pages over the range drops its contents and
// its memory, while the reservation stays ours.
void decommit(void* p, std::uint64_t length) {
    void* r = mmap(p, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                   -1, 0);
    if (r == MAP_FAILED) raw::out_of_memory();
}

// The address space the process may still take under its limit; none
// without a limit.
std::uint64_t address_space_left() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    unsigned long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const std::uint64_t used = std::uint64_t{pages} * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// Reserves the low half's first `low` bytes and `slots` node-frame slots.
bool reserve(std::uint64_t low, std::uint32_t slots) {
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    const std::uint64_t nodes = std::uint64_t{slots} * node_slot_bytes;
#if defined(KIV_SANITIZE)
    // One range away from where a fixed cage would go (the sanitizer's
    // shadow memory lies there), the offsets between the parts given back.
    // GC: it is asked for at an address whose low 32 bits are the fixed
    // cage's, so that the low half of a pointer into it reads as it does
    // there, never as a node id: at an address the system picks, a stale
    // pointer into a large string on the stack could read as a node id and
    // keep the dropped string alive, so whether a collection frees it would
    // depend on where the cage landed. The system's choice stands when that
    // address is taken.
    constexpr std::uintptr_t preferred = (std::uintptr_t{0x2000} << 32) + 0x60000000;
    static_assert(0x60000000 + high_start <= node_start);
    void* p = mmap(reinterpret_cast<void*>(preferred), node_start + nodes, PROT_NONE,
                   flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) p = mmap(nullptr, node_start + nodes, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) return false;
    base = static_cast<std::uint8_t*>(p);
    munmap(base + low, node_start - low);
    return true;
#else
    // Each part where the offsets put it.
    const auto part = [](Offset at, std::uint64_t length) {
        return mmap(origin() + at, length, PROT_NONE, flags | MAP_FIXED_NOREPLACE, -1, 0) ==
               origin() + at;
    };
    if (!part(0, low)) return false;
    if (part(node_start, nodes)) return true;
    munmap(origin(), low);
    return false;
#endif
}

}  // namespace

void init() {
    static bool reserved = false;
    if (reserved) return;
    std::uint64_t low = high_start;
    std::uint32_t slots = node_slot_count;
    // Under a limit the heap takes half of what is left, the other half
    // staying for the C library's allocations, stacks and mapped files. The
    // node area gets an eighth of the heap's share: a node takes 4 bytes of
    // a node frame, its buffer 40 at least.
    const std::uint64_t left = address_space_left();
    if (left != UINT64_MAX) {
        const std::uint64_t share = left / 2;
        slots = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(slots, share / 8 / node_slot_bytes + 1));
        low = std::min<std::uint64_t>(low, round_to_pages(share - share / 8));
    }
    // Smaller and smaller until the system agrees, down to what start-up
    // needs.
    constexpr std::uint64_t least_low = low_start + (std::uint64_t{4} << 20);
    low = std::max(low, least_low);
    while (!reserve(low, slots)) {
        if (low <= least_low) raw::out_of_memory();
        low = std::max(least_low, round_to_pages(low / 2));
        slots = std::max(1u, slots / 2);
    }
    reserved = true;
    low_end = static_cast<Offset>(low);
    node_slots = slots;
    free_low.push(Range{low_start, low - low_start});
    ask_huge_pages(origin() + low_start, low - low_start);
}

std::uint8_t* take_low(std::uint64_t length) {
    length = round_to_pages(length);
    for (std::uint32_t i = 0; i < free_low.count; ++i) {
        Range& r = free_low[i];
        if (r.length < length || r.start + length > low_end) continue;
        std::uint8_t* p = origin() + r.start;
        if (!commit(p, length)) return nullptr;
        commit_to_huge_page_end(p + length, origin() + r.start + r.length);
        unpoison(p, length);
        r.start += length;
        r.length -= length;
        if (r.length == 0) free_low.erase_at(i);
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

void release_low(void* start, std::uint64_t length) {
    length = round_to_pages(length);
    decommit(start, length);
    // The fresh mapping has lost the range's advice.
    ask_huge_pages(start, length);
    std::uint64_t s = offset_of(start);
    std::uint32_t i = 0;
    while (i < free_low.count && free_low[i].start < s) ++i;
    bool joins_prev = i > 0 && free_low[i - 1].start + free_low[i - 1].length == s;
    bool joins_next = i < free_low.count && s + length == free_low[i].start;
    if (joins_prev && joins_next) {
        free_low[i - 1].length += length + free_low[i].length;
        free_low.erase_at(i);
    } else if (joins_prev) {
        free_low[i - 1].length += length;
    } else if (joins_next) {
        free_low[i].start = s;
        free_low[i].length += length;
    } else {
        free_low.insert_at(i, Range{s, length});
    }
}

std::uint8_t* take_node_slot() {
    for (std::uint32_t i = node_slot_first_free; i < node_slots; ++i) {
        if (node_slot_used[i]) continue;
        std::uint8_t* p = origin() + node_slot_offset(i);
        if (!commit(p, node_slot_bytes)) return nullptr;
        node_slot_used[i] = 1;
        node_slot_first_free = i + 1;
        return p;
    }
    return nullptr;
}

void release_node_slot(void* start) {
    std::uint32_t i = node_slot_index(offset_of(start));
    decommit(start, node_slot_bytes);
    node_slot_used[i] = 0;
    if (i < node_slot_first_free) node_slot_first_free = i;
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
