// The JSON reader's routine: load-json's whole document read in one call,
// to exactly the values that the codec's grammar in json.kiv makes, for
// the documents whose every part it is sure of. Anything else (text the
// grammar refuses, a key outside ASCII that may or may not read as a word,
// nesting deeper than it goes) it leaves to the grammar,
// which reads the text again and gives the error, so an answer and an
// error are always the codec's own.
//
// GC: allocates the values it makes; the ones being filled are held in
// cells on the C++ stack, which the collector scans, and the text is
// read from a copy of its own.
#pragma once

#include <cstdint>

#include "runtime/datatypes/routine.h"

namespace kiv::json_reader {

// The character that a JSON escape of one letter stands for (the letter
// after the backslash), or -1 for "u" and for a letter that makes none.
std::int32_t letter_escape(std::uint32_t letter);

// The routine: text [string!] -> a block holding the value, or none when
// the grammar must read the text.
std::int32_t read_document(const routine::Raw* args);

}  // namespace kiv::json_reader
