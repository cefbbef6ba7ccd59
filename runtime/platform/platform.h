// The thin layer between the runtime and the operating system: the page
// size, the address space left under a limit, the C library's allocator
// arenas and the runtime thread's stack, the stack's bounds and frames, the
// current directory, environment variables, sleeping, the clock and the
// date with its zone, and the kernel's random bytes.
// Each wrapper makes one or two system calls and converts the result; none
// raises an error (a failure is an answer the caller reads). Text crosses as
// UTF-8. Nothing here touches language values or runs the collector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv::platform {

// --- pages ---
std::size_t page_size();
// A thread's stack of `size` bytes with an inaccessible guard of `guard`
// bytes below it, mapped where the low 32 bits of every address from the
// guard's start to the stack's end lie at or above `low_half` (the
// mapping must fit below the next multiple of 4 GiB), near where the system
// maps memory. Answers the stack's lowest byte; null when no such place is
// free.
void* map_stack_at_low_half(std::size_t size, std::size_t guard, std::uint32_t low_half);

// The bytes the process may still map under its limit on the address space
// (ulimit -v): the limit less what is mapped now, 0 past it; UINT64_MAX
// without a limit.
std::uint64_t address_space_left();
// Keeps the C library's allocator to one arena for every thread: a
// thread's own arena would reserve 64 MB of address space at its first
// allocation. Before any thread but the first starts.
void use_one_malloc_arena();

// The calling thread's usable stack [low, high) and the size of the guard
// region below it (0 when unknown).
struct StackBounds {
    char* low;
    char* high;
    std::size_t guard;
};
StackBounds current_stack();

// One frame of the calling thread's stack, as the unwind tables describe
// it: the code address it runs at (a return address but for the innermost
// frame) and its frame address (the stack pointer before the call that made
// it: the frame's words lie below).
struct CppFrame {
    std::uintptr_t pc;
    std::uintptr_t cfa;
};
// Fills up to `max` frames from the caller outward; stops at code that has
// no unwind tables (generated code). Answers the count. For diagnostics.
int cpp_frames(CppFrame* out, int max);
// Where a code address lies: the file of the module that holds it, the
// address a symbol lookup of that file takes (addr2line), and the nearest
// exported symbol when there is one (else null).
struct CodePlace {
    const char* module;
    std::uintptr_t address;
    const char* symbol;
};
CodePlace code_place(std::uintptr_t pc);

// --- current directory and environment ---
// A NUL-terminated UTF-8 path from tracked allocation (the caller frees it)
// and its length in bytes without the NUL; null and 0 when it cannot be had.
char* get_current_dir(std::size_t& length);
bool set_current_dir(const char* path);
// A null value removes the variable.
bool set_env(const char* name, const char* value);
// Copies the value with its NUL when it fits and answers its length; answers
// the size needed (NUL included) when `size` is too small, 0 when not set.
std::size_t get_env(const char* name, char* buffer, std::size_t size);

// --- time ---
// The sleep `wait` takes for a duration in seconds: at least 1 ms.
std::uint64_t wait_milliseconds(double seconds);
void wait(double seconds);
// Seconds since midnight, UTC; with `precise` the fraction to 100 ns.
double get_time(bool precise);
// The packed date: year << 17 | month << 12 | day << 7 | zone (7 bits); the
// zone is 0 with `utc`, else the local zone.
std::uint32_t get_date(bool utc);
// The 7-bit zone field for an offset east of UTC in minutes: hours (4 bits)
// and sign (0x10) shifted left by 2, quarter hours in the low 2 bits.
std::uint32_t zone_field(int bias_minutes);

// --- entropy ---
// Fills `out` from the kernel's random source (getrandom(2), interrupted
// calls retried, large requests taken in parts); false when it fails.
bool random_bytes(std::span<std::uint8_t> out);

}  // namespace kiv::platform
