// The routine specs of the boot image: the specs that start-up gives the
// routines it makes (their C++ text loaded as values), loaded by the image
// builder instead of at every start-up.
//
// The builder runs a start-up of its own that records the text of each spec
// it loads, in order, and writes them into the image as one more source: a
// file! named `name` and a block holding, for each, the text (a string!) and
// the values loading it gives (a block!). While start-up binds the library
// it serves routine::make from that table (routine::loaded_spec_hook): a
// definition whose text is exactly an entry's takes that entry's values,
// once; any other text, or a start-up without the table, is loaded as
// before.
//
// GC: `append` runs a whole start-up and allocates; the table served is a
// collector root until `stop`.
#pragma once

#include "runtime/cell.h"

namespace kiv::routine_specs {

// The table's name among the boot image's sources.
inline constexpr const char* name = "routine specs";

// Runs boot::run with the collector off, recording the spec texts it loads,
// then appends the table's two records to the block `records`.
void append(Cell* records);

// Serves routine::make from the table (a block of text and values pairs)
// until `stop`.
void serve(const Cell* table);
void stop();

}  // namespace kiv::routine_specs
