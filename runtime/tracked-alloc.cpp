/*
 * Hands out raw memory from malloc with a TrackedBlock header placed just before each block, and
 * links every header into the doubly linked list in the runtime record so the blocks can be
 * counted and released together. The public routines call helpers that answer null on failure.
 * allocate and resize then end the process through the fatal exit, reporting their caller's return
 * address, while the try_ variants pass the null on. Resizing relinks the neighbours to the moved
 * header so the list keeps its order, and free only releases a header it finds in the list.
 */
#include "runtime/tracked-alloc.h"

#include <cstdlib>
#include <cstring>

#include "runtime/error-exit.h"
#include "runtime/state.h"

namespace kiv::memory {

namespace {

TrackedBlock* block_of(void* pointer) {
    return reinterpret_cast<TrackedBlock*>(static_cast<char*>(pointer) - tracked_header_size);
}

void* memory_of(TrackedBlock* block) {
    return reinterpret_cast<char*>(block) + tracked_header_size;
}

// Header plus size, or 0 when that does not fit in a size_t.
std::size_t gross_size(std::size_t size) {
    // Guards the addition from wrapping: a size of SIZE_MAX gives 0, which every caller treats as
    // having no memory, so malloc and realloc never see a wrapped size.
    return size > SIZE_MAX - tracked_header_size ? 0 : size + tracked_header_size;
}

[[noreturn]] void out_of_memory(const void* where) {
    runtime::error_exit(runtime::fatal::out_of_memory, where);
}

void append(TrackedBlock* block) {
    TrackedList& list = state.tracked;
    block->previous = list.last;
    block->next = nullptr;
    if (list.last)
        list.last->next = block;
    else
        list.first = block;
    list.last = block;
}

void unlink(TrackedBlock* block) {
    TrackedList& list = state.tracked;
    if (block->previous)
        block->previous->next = block->next;
    else
        list.first = block->next;
    if (block->next)
        block->next->previous = block->previous;
    else
        list.last = block->previous;
}

bool is_tracked(TrackedBlock* block) {
    // A linear walk, so each free costs time in proportion to the number of live blocks.
    for (TrackedBlock* b = state.tracked.first; b; b = b->next)
        if (b == block) return true;
    return false;
}

// Null when the C library has no memory to give.
[[gnu::always_inline]] inline void* allocate_or_null(std::size_t size) {
    std::size_t gross = gross_size(size);
    auto* block = gross ? static_cast<TrackedBlock*>(std::malloc(gross)) : nullptr;
    if (!block) return nullptr;
    block->size = size;
    block->reserved = 0;
    append(block);
    return memory_of(block);
}

[[gnu::always_inline]] inline void* allocate_from(std::size_t size, const void* caller) {
    void* memory = allocate_or_null(size);
    if (!memory) out_of_memory(caller);
    return memory;
}

}  // namespace

// The report of a failed allocation names the caller of these routines.
[[gnu::noinline]] void* allocate(std::size_t size) {
    // noinline keeps this a real frame, so the return address names the code that called allocate.
    return allocate_from(size, __builtin_return_address(0));
}

void* try_allocate(std::size_t size) { return allocate_or_null(size); }

[[gnu::noinline]] void* allocate_zeroed(std::size_t size) {
    void* memory = allocate_from(size, __builtin_return_address(0));
    std::memset(memory, 0, size);
    return memory;
}

namespace {

// Null when the C library has no memory to give; the block is then
// untouched.
void* resize_or_null(void* pointer, std::size_t size) {
    if (!pointer) return allocate_or_null(size);
    TrackedBlock* block = block_of(pointer);
    // The neighbours are read before realloc because the old header may be released once it
    // returns.
    TrackedBlock* previous = block->previous;
    TrackedBlock* next = block->next;
    std::size_t gross = gross_size(size);
    auto* moved = gross ? static_cast<TrackedBlock*>(std::realloc(block, gross)) : nullptr;
    if (!moved) return nullptr;
    moved->size = size;
    // On failure the code never gets here, so the old block stays linked and unchanged.
    if (next)
        next->previous = moved;
    else
        state.tracked.last = moved;
    if (previous)
        previous->next = moved;
    else
        state.tracked.first = moved;
    return memory_of(moved);
}

}  // namespace

[[gnu::noinline]] void* resize(void* pointer, std::size_t size) {
    // A null pointer with size 0 skips this branch and gets a block that holds only a header.
    if (pointer && size == 0) {
        free(pointer);
        return nullptr;
    }
    void* memory = resize_or_null(pointer, size);
    if (!memory) out_of_memory(__builtin_return_address(0));
    return memory;
}

void* try_resize(void* pointer, std::size_t size) {
    // A size of 0 answers null without freeing the block.
    return size == 0 ? nullptr : resize_or_null(pointer, size);
}

void free(void* pointer) {
    if (!pointer) return;
    TrackedBlock* block = block_of(pointer);
    // The walk keeps a stray pointer from being handed to the C library.
    if (!is_tracked(block)) return;
    unlink(block);
    std::free(block);
}

std::size_t tracked_bytes() {
    std::size_t total = 0;
    for (TrackedBlock* b = state.tracked.first; b; b = b->next) total += b->size + tracked_header_size;
    return total;
}

}  // namespace kiv::memory
