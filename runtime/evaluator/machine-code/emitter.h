// The emitter of machine code (see machine-code.h): x86-64 code, through the
// assembler of x86-assembler.h, for what the reader read, and the helpers
// that code calls.
//
// Register use in the emitted code: rbx holds the function frame's base
// (its argument cells; a loop's value cell), r12 the runtime record, r13
// the cage origin, r14 the global values' address once checked, r15 a
// repeat's counter record, rbp (after the prologue) a loop's function
// context's values once checked, r8 to r11 the words a loop keeps; rax,
// rcx, rdx, rsi, rdi and xmm0 to xmm3 are scratch (xmm2 the guards
// gathered). Each
// activation's stack frame keeps, per block level, the block's first cell
// (which pins its buffer for the collector) and the `near` to put back, and
// per call the function value and op copies (whose node ids keep them
// alive, as the interpreter's locals do).
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "runtime/cell.h"
#include "runtime/evaluator/machine-code/reader.h"
#include "runtime/evaluator/machine-code/x86-assembler.h"

namespace kiv::machine_code {

// The loops whose rounds get code: while, repeat, loop (`count`: a counter
// and no word), forever, and foreach with one word over a block.
enum class LoopKind : std::uint8_t { none, while_, repeat, count, forever, foreach };

// The code for what `rd` read, installed in the code area: the body of
// the function! `fn` (its argument cache `cache`) with `loop` none, else
// the rounds of a loop (`fn` and `cache` null). Null when there is none.
void* emit(Reader& rd, const Cell* fn, const Cell* cache, LoopKind loop);

// A C++ exception other than a raised error, from code the machine code
// called: kept here until the code has returned to its caller.
extern std::exception_ptr kept_exception;

// From the code table (machine-code.cpp): the code made for the function
// value `fn` with these body, cache header and argument entries (null
// when there is none).
const void* made_code(const Cell& fn, const std::vector<Cell>& cache);

}  // namespace kiv::machine_code
