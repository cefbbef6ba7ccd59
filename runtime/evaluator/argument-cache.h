// The argument cache of a callable (native!, action!, op!, function!,
// routine!): its spec read once into entries that every call walks. The
// interpreter builds it at the first call (build_cache) and keeps it in
// cell 1 of the callable's more block; machine code reads it as the
// interpreter left it.
//
// Layout: a block of cells. Cell 0 is a copy of the callable's body cell
// (a function's body block, read from here by its calls); the cache proper,
// as the callers see it, starts at cell 1:
//   the header, an integer!: the arguments before the first refinement,
//     the refinements, the frame cells of a function (arguments,
//     refinement slots and locals), and the flags below in its header word;
//   one entry per argument, refinement and /local of the function's
//   interface, in the order they are declared:
//     an argument: a typeset!, its kind and its place among the
//       declarations in its header word;
//     a refinement: a refinement!, its frame slot and argument count, its
//       canonical symbol and its ordinal from 1;
//     the locals: an integer!, /local and the words after it.
//
// GC: nothing here allocates.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/cell.h"
#include "runtime/datatypes/typeset.h"

namespace kiv::arg_cache {

// ---------------------------------------------------------------------------
// The header cell.

KIV_ACCESSOR std::int32_t mandatory(const Cell* header) { return static_cast<std::int32_t>(header->data1); }
KIV_ACCESSOR std::int32_t refinements(const Cell* header) { return static_cast<std::int32_t>(header->data2); }
KIV_ACCESSOR std::int32_t frame_cells(const Cell* header) { return static_cast<std::int32_t>(header->data3); }
// Whether a function's frame holds cells after its mandatory arguments
// (refinement slots or locals).
KIV_ACCESSOR bool has_defaults(const Cell* header) { return header->data3 != header->data1; }

KIV_ACCESSOR Cell make_header(std::uint32_t flags, std::int32_t mandatory, std::int32_t refinements,
                        std::int32_t frame_cells) {
    return Cell{static_cast<std::uint32_t>(Type::integer) | flags, static_cast<std::uint32_t>(mandatory),
                static_cast<std::uint32_t>(refinements), static_cast<std::uint32_t>(frame_cells)};
}

// Flags of the header cell.
namespace flag {
// Exactly two arguments, both evaluated and taking integer! and float!
// values, and no refinements.
constexpr std::uint32_t two_numbers = 0x00100000;
// Two arguments before the first refinement, the second evaluated: an op
// evaluates its right operand in its frame. PERF: one test for two.
constexpr std::uint32_t infix_ready = 0x00200000;
// The body (copied before the header) is a block of user code, not the
// library's, at a head of 0 or more: it runs from its head (see
// call_function_plain).
constexpr std::uint32_t user_body = 0x00800000;
// With two_numbers: the callable's fast kind (see fast-operators.h) in
// these bits, so a call picks its arithmetic without the dispatch on its
// slot.
constexpr std::uint32_t fast_shift = 24;
constexpr std::uint32_t fast_mask = 0x0F000000;
// A function! of one argument and no refinements or locals whose body (as
// the cache was built) is three cells: a word, its argument's word and an
// integer, as `first` is `pick s 1` (see picked_argument).
constexpr std::uint32_t picks = 0x10000000;
// A function! of evaluated arguments only (up to max_plain_arguments), no
// refinements or locals, whose body (as the cache was built) holds words,
// numbers and parens of them only: it may be one plain expression (see
// plain_body_call).
constexpr std::uint32_t plain_body = 0x20000000;
// A routine registered as a leaf (routine::is_leaf).
constexpr std::uint32_t leaf_routine = 0x40000000;
// A library function of one argument whose C++ body computes its value
// without running or raising anything (empty?, last): set at start-up
// (see library_value_call).
constexpr std::uint32_t library_value = 0x80000000;
}  // namespace flag

// The arguments a function whose cache holds plain_body may have.
constexpr std::int32_t max_plain_arguments = 4;

// ---------------------------------------------------------------------------
// Argument entries.

// How an argument is taken from the code: evaluated (a word in the spec),
// as it stands (a get-word) or literally (a lit-word).
enum Kind : std::uint32_t { evaluated = 0, get_argument = 1, literal = 2 };
constexpr std::uint32_t kind_shift = 20;
constexpr std::uint32_t kind_mask = 3u << kind_shift;
// An argument entry's flag: its typeset is the default one, every datatype
// but unset!.
constexpr std::uint32_t any_but_unset = 0x00400000;
// The argument's position in the spec (capped at the mask).
constexpr std::uint32_t spec_position_shift = 8;
constexpr std::uint32_t spec_position_mask = 0xFFF;

KIV_ACCESSOR Kind kind_of(const Cell* entry) { return static_cast<Kind>((entry->header & kind_mask) >> kind_shift); }
KIV_ACCESSOR bool is_evaluated(const Cell* entry) { return !(entry->header & kind_mask); }
KIV_ACCESSOR std::uint32_t spec_position(const Cell* entry) {
    return (entry->header >> spec_position_shift) & spec_position_mask;
}

// Whether an argument entry's typeset holds the datatype. PERF: the first
// 64 bits in one load; bit i of the set is bit i ^ 7 of those bytes read
// in memory order.
KIV_ACCESSOR bool accepts(const Cell* entry, std::uint32_t type_id) {
    if (type_id >= 64) [[unlikely]]
        return typeset::has(entry, type_id);
    std::uint64_t bits;
    std::memcpy(&bits, &entry->data1, 8);
    return (bits >> (type_id ^ 7)) & 1;
}
// The same with the default typeset's own test. PERF: no bit lookup.
KIV_ACCESSOR bool takes(const Cell* entry, const Cell* value) {
    return entry->header & any_but_unset ? !value->is(Type::unset) : accepts(entry, value->type_id());
}

// ---------------------------------------------------------------------------
// Refinement entries and the locals entry.

KIV_ACCESSOR std::int32_t refinement_slot(const Cell* entry) {
    return static_cast<std::int32_t>(entry->data1 >> 16);
}
KIV_ACCESSOR std::int32_t refinement_arguments(const Cell* entry) {
    return static_cast<std::int32_t>(entry->data1 & 0xFFFF);
}
KIV_ACCESSOR std::uint32_t refinement_symbol(const Cell* entry) { return entry->data2; }
KIV_ACCESSOR std::uint32_t refinement_ordinal(const Cell* entry) { return entry->data3; }
KIV_ACCESSOR Cell make_refinement(std::int32_t slot, std::uint32_t symbol, std::int32_t ordinal) {
    return Cell{static_cast<std::uint32_t>(Type::refinement), static_cast<std::uint32_t>(slot) << 16, symbol,
                static_cast<std::uint32_t>(ordinal)};
}
KIV_ACCESSOR void add_refinement_argument(Cell* entry) { entry->data1 += 1; }

KIV_ACCESSOR std::int32_t locals(const Cell* entry) { return static_cast<std::int32_t>(entry->data2); }

}  // namespace kiv::arg_cache
