// routine!: a function whose body is C++ code taking raw values. Routines
// are registered by name at start-up in the routine table; a routine! value
// names its C++ function by its 1-based slot in that table. The language
// cannot make routines (make is unsupported).
//
// The cell is function!'s (data1 the function context, data2 the spec node,
// the block given and not copied, data3 the five-cell more block) with the
// arity (the count of word! values in the spec, 0 to 31) in header bits
// 25-29. More cell 0: the body as given (not copied, not bound) or none!;
// cell 2: integer! slot of the C++ function; cell 4: integer! id of the
// result's datatype (logic! or integer!), -1 when it returns nothing.
//
// GC: making allocates; a call may run anything its C++ function runs.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/throw.h"

namespace kiv::routine {

constexpr std::uint32_t arity_shift = 25;
constexpr std::uint32_t arity_mask = 0x1Fu << arity_shift;
constexpr std::int32_t no_result = -1;

// One argument as the C++ function receives it: an integer!, char! or
// logic! argument whose spec type block names that datatype alone arrives
// as its number (logic: 0 or 1); any other as a pointer to its cell.
union Raw {
    std::int32_t number;
    Cell* cell;
};
// The entry answers the result of a routine with a logic! or integer!
// result type; a routine without one may make args[arity].cell (unset! on
// entry) its result.
using Entry = std::int32_t (*)(const Raw* args);

constexpr std::int32_t table_capacity = 512;

// Adds a C++ function to the routine table; answers its slot. Start-up
// registers every routine before the library is bound. A `leaf` function
// takes every argument as a cell, and answers from them alone: it
// allocates nothing, runs no code and raises nothing.
std::int32_t register_entry(const char* name, Entry entry, bool leaf = false, std::int32_t tests = -1);
// The slot of a registered name, or 0.
std::int32_t find_entry(const char* name);
Entry entry_at(std::int32_t slot);
// Empties the table (for tests).
void clear_table();

// Makes `out` a routine! for a spec, a body (null: none), a table slot and
// a result datatype id (or no_result).
Cell* make_at(Cell* out, Cell* spec, Cell* body, std::int32_t slot, std::int32_t result_type);

// Counts the spec's word! values into the header; answers the count.
std::int32_t count_arity(Cell* routine);
inline std::int32_t get_arity(const Cell* routine) {
    return static_cast<std::int32_t>((routine->header & arity_mask) >> arity_shift);
}

// Calls the routine with its arguments (arity cells), converted by the
// spec, and makes `result` the converted result (without a result type,
// the cell the routine answered through). Thrown when user code the
// routine ran left a break, return or throw pending (the routine then
// stops at once; an error travels as the exception): `result` is left
// alone, as the stacks belong to the code's target.
Status call(const Cell* routine, Cell* args, Cell* result);

// call for a leaf routine (see is_leaf) of one argument, its result taking
// the argument's cell. PERF: without the arity's loop (about a third of
// `none? x`'s routine call).
Cell* call_leaf_one(const Cell* routine, Cell* arg);

// Whether the routine's C++ function is a leaf (see register_entry): a
// call can neither fail nor run anything, so the interpreter may make it
// without a frame.
bool is_leaf(const Cell* routine);

// The datatype whose id a leaf routine of one argument and a logic!
// result answers whether its argument is of (a single-type predicate:
// `none?`, `block?`), or -1 for any other routine. Machine code tests the
// datatype in place of the call.
std::int32_t tested_type(const Cell* routine);

// A routine made at start-up: its global word, the text of its spec (with
// no outer brackets) and its C++ function.
struct Definition {
    const char* name;
    const char* spec;
    Entry entry;
    bool leaf = false;  // see register_entry; every argument of the spec arrives as a cell
    std::int32_t tests = -1;  // see tested_type
};

// Where make finds a definition's spec already loaded: a hook that answers
// in `out` the values that loading the text gives, or false to have the
// text loaded. Start-up serves the specs the boot image holds; the image
// builder records the texts. Null: every text is loaded.
using LoadedSpec = bool (*)(const char* text, Cell* out);
extern LoadedSpec loaded_spec_hook;

// Makes the routine! of a definition in `out`, registering its function
// once. The spec is loaded through block::load_utf8_hook (internal not-done
// while none is installed); the result type is read from the spec's
// `return:` (logic! or integer!). GC: allocates.
Cell* make(const Definition& definition, Cell* out);
// make, then sets the global word of its name. `loaded` (null: none) is the
// definition's spec as loading its text gives it, taken in a deep copy
// instead of loading the text again.
void define(const Definition& definition, Cell* out, const Cell* loaded = nullptr);

// Registers routine! (parent function!).
void init();

}  // namespace kiv::routine
