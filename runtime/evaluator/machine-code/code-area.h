// The code area of machine code: one mapping of pages (16 MB, less under a
// limit on the address space), made at the first code, which holds every
// code made. Each code takes whole pages of its own, which turn from
// writable to executable together. An entry that drops its
// code (another key takes its slot, its function dies, everything is
// forgotten) leaves the code in place: machine code running may return into
// it, and other codes may call it by its address. Once no machine code
// runs, the codes that no entry keeps, directly or through the codes those
// call, give their pages back, and each new code takes the lowest free run
// that fits: the pages in use follow the code kept, not all the code ever
// made. A code that finds no room while machine code runs is not made;
// with none running and still no room once the code no entry keeps is
// freed, every function's code is forgotten (see make_code).
//
// LINUX: the pages are mapped and protected with mmap and mprotect.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/evaluator/machine-code/x86-assembler.h"

namespace kiv::machine_code::area {

// How many activations of machine code are running (on the C stack).
extern std::uint32_t active;
// An entry dropped its code, or the area is full: a reclaim frees pages.
extern bool reclaim_due;
// A code found no room.
extern bool full;

// Copies the assembled code and its pool into the area and makes it
// executable; `callees` are the codes it calls by their address. Null
// when the area has no room.
void* install(Asm& as, const std::vector<const void*>& callees);

// Frees the pages of every code that no entry keeps, directly or through
// the codes it calls, nor `also` (codes about to be called). Only while no
// machine code runs.
void reclaim(const std::vector<const void*>& also = {});

// One past the highest page that code has taken.
std::uint32_t pages_touched();

// From the code table (machine-code.cpp): the code each entry keeps.
void kept_codes(std::vector<const void*>& out);

}  // namespace kiv::machine_code::area
