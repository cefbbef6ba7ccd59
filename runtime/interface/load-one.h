// Text to one value, as conversions need it (`to pair! "1x2"`, `to time!
// "1:30"`): the datatypes turn text into their compound values with the
// lexer's own loaders, which sit above them in the evaluator.
#pragma once

#include "runtime/cell.h"

namespace kiv::lexer {

// Loads the text of a string-family value, from its index, and answers
// whether it is exactly one value of `type`, then copied to `out`. A syntax
// error, or a token whose value these loaders cannot make, answers false.
bool load_one(Cell* text, Type type, Cell* out);

}  // namespace kiv::lexer
