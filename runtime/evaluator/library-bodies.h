// Library functions whose bodies run as C++ (rejoin's join after its
// reduce, empty?, first, last, also): each keeps its function! value, spec and body,
// and its call its frame, its argument checks and its place in errors; the
// C++ body runs instead of the interpreted one only while nothing could
// tell them apart: the body deep as the library loaded it, every word it
// calls holding the value it held then, no traced run, room on the stacks
// for the frames the interpreted body would open, KIV_IN_PLACE not 0.
// rejoin's reduce runs interpreted, the user's code inside it; the join
// after it opens the frames of the natives it calls (append, either, copy
// or form) as the interpreted statement would, so errors read the same.
#pragma once

#include "runtime/cell.h"
#include "runtime/throw.h"

namespace kiv::interpreter::internal {

// Runs the body of the library function `fn` (its body cell `body`, its
// open frame's values from `base`) as C++ when it has one and nothing
// could tell: true, the status in `status`, the result in the frame's
// first cell. False, having run nothing, for the interpreted body to run.
bool run_library_body(const Cell* fn, const Cell* body, Cell* base, Status& status);

// A call, by a word, of a library function whose cache holds
// library_value (empty?, last) while not tracing, its argument a plain
// expression (see simple_value, a plain path among them) that its spec
// takes and its C++ body computes: the value pushed, `pos` past the
// argument, as the call would leave it. False, having run nothing and
// moved nothing, otherwise (the call opens its frame then). PERF: nothing
// can fail nor run in such a call, so it needs no frame, no fetch and no
// body run (about half of `empty? items`).
[[gnu::noinline]] bool library_value_call(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end);

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

// Finds the functions with C++ bodies and keeps their bodies' copies and
// their words' values. Needs series.kiv run and the type predicates bound;
// internal not-done when a body is not the one its C++ body is for.
void bind_library_bodies();

}  // namespace kiv::interpreter
