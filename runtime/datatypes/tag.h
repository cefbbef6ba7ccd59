// tag!: a string value written between "<" and ">"; the text holds the
// characters without the delimiters. A child of string!, whose series
// actions it takes; it forms and molds with its delimiters.
#pragma once

#include "runtime/cell.h"

namespace kiv::tag {

// Appends the characters of a string-family value from its index, as
// string! forms them: all of them, or with a /part limit in force no more
// than the budget. Answers the budget left. Shared by the text values.
int form_text(Cell* value, Cell* out, Cell* part_arg, int part);

// make (make? true) and to of the text values that only their literal
// writes (tag!, email!, ref!): string!'s, after which a value whose text
// the literal cannot hold is refused with script bad-to-arg, since its mold
// would load as other values or not at all (a tag holding ">" or none at
// all, an email holding a space or no "@"). A number given to make is a
// size, as for string!: the empty value to fill.
Cell* convert_literal(Cell* proto, Cell* spec, Type type, bool make);

// Registers tag!; string! must be registered first.
void init();

}  // namespace kiv::tag
