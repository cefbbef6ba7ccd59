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

// make (make? true) and to of tag! and email!: string!'s, after which a
// value that has a literal form (has_literal answers true for it) but
// whose text that literal cannot hold (a tag holding ">", an email holding
// a space) is refused. A number given to make is a size, as for string!.
using LiteralTest = bool (*)(Cell* value);
Cell* convert_literal(Cell* proto, Cell* spec, Type type, bool make, LiteralTest has_literal);

// Registers tag!; string! must be registered first.
void init();

}  // namespace kiv::tag
