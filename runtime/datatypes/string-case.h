// Case changes of char! and string-family values, in place: the uppercase
// and lowercase actions' work, which widens buffers and tells an owning
// object of the change.
#pragma once

#include "runtime/cell.h"

namespace kiv::case_folding {

// Changes the case of a char! or string-family value in place. For a
// string, an index past the tail is first set to the tail; `part` is null
// without /part, else its argument: an integer! count, or a position in the
// same series (same datatype and buffer). Any other part fires script
// invalid-refine-arg with `refinement` (the /part refinement) and the part.
// A code point that no longer fits the buffer's unit widens the buffer.
// GC: widening may allocate.
void change_case(Cell* value, const Cell* part, const Cell* refinement, bool to_upper);

}  // namespace kiv::case_folding
