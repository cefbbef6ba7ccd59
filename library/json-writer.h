// The JSON writer's routine: to-json's compact text of a value written in
// one call, the very text that the codec in json.kiv writes, for values
// made of the datatypes JSON has (string!, integer!, float!, block!, map!
// with word and string keys, none!, logic!). Anything else (another
// datatype, nesting deeper than it goes, a block that holds itself) it
// leaves to the codec.
//
// GC: nothing is allocated while the value is walked; the text is made at
// the end.
#pragma once

#include "runtime/datatypes/routine.h"

namespace kiv::json_writer {

// The routine: value [any-type!] ascii? [logic! none!] -> the text, or
// none when the codec must write it.
std::int32_t write_document(const routine::Raw* args);

}  // namespace kiv::json_writer
