// The library routines: routine! values whose bodies are C++ functions of
// this unit, giving the library written in Kiv its way into the runtime
// (ending the process, setting without change events, bit shifts, the
// current directory, directories, system information, tuples, UTF-8
// counting, the stacks, the trace flag, the clipboard and standard output).
//
// Each routine's spec is kept here as Kiv text next to its C++ function;
// `bind` registers the functions in the routine table, makes the routine!
// values from the loaded specs and sets their global words, in the order of
// the table below.
//
// GC: binding loads text and makes values; the routines that make values
// allocate, and write-stdout molds.
#pragma once

#include <cstddef>

#include "runtime/cell.h"
#include "runtime/datatypes/routine.h"

namespace kiv::library_routines {

// Makes the routines and binds their global words. Needs the runtime's
// init done and a text loader installed (block::load_utf8_hook). Binding
// again re-makes them over the same table slots.
void bind();

// Puts the routine that switches the float printing flags in place of the
// word float-switch in the body of system/options/float/on-change*, so that
// setting pretty? there changes how floats are formed. Needs system.kiv run.
void bind_float_switch();

// Puts the routine that molds a value to store, refusing one that holds
// itself, in place of the word mold-stored in save's body. Needs
// load-save.kiv run.
void bind_save();

// Puts the routines that undo JSON string escapes and read JSON numbers
// into load-json-ctx/undo-escapes and load-json-ctx/read-number. Needs
// json.kiv run.
void bind_json_fields();

// Puts the routine that decodes a part of a url as reading the url does
// into url-parser/decode-part. Needs url.kiv run.
void bind_url_fields();

// Makes money's text forms take their count of decimals from
// system/options/money-digits (2 when it holds no integer).
void bind_money_digits();

// Puts the routines of system/state (interpreted?) and system/state/GC in
// their fields, and makes dates and money read their month names and
// currency list from system/locale. Needs system.kiv run.
void bind_system_fields();

// The library's tables name their routines by routine::Definition.
using routine::Definition;

// make, then puts the routine into the field of that name of the codec
// object registered under `key` in system/codecs (internal not-done when
// either is missing).
void set_codec_routine(const char* key, const char* field, const Definition& definition);

// A routine that fills a field of an object rather than a global word: the
// field's path from the global context, and the routine.
struct FieldRoutine {
    const char* path;
    Definition definition;
};
// Makes each routine and puts it into its field (internal not-done when a
// path leads nowhere).
void set_field_routines(const FieldRoutine* fields, std::size_t count);
// Makes the routine and puts it in place of each word of its name in the
// body of the function at that path, at any depth of its blocks and parens
// (internal not-done when there is none).
void replace_in_body(const char* function_path, const Definition& definition);

}  // namespace kiv::library_routines
