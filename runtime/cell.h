// The value cell: every language value is one 16-byte cell, a header word
// (datatype id in the low byte, flags above) and three payload words whose
// meaning belongs to the datatype. Cells are copied by value; a copy shares
// whatever series its payload names.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/type-list.h"

namespace kiv {

enum class Type : std::uint8_t {
#define KIV_TYPE_ENUM(id, ident, name) ident = id,
    KIV_TYPE_LIST(KIV_TYPE_ENUM)
#undef KIV_TYPE_ENUM
};

// The number of datatypes, from the list: their ids run 1 to type_count
// with no gap, each at its place, so that a table indexed by id holds
// type_count + 1 entries (0: no datatype).
#define KIV_TYPE_COUNT(id, ident, name) +1
constexpr int type_count = 0 KIV_TYPE_LIST(KIV_TYPE_COUNT);
#undef KIV_TYPE_COUNT
namespace detail {
constexpr bool type_ids_in_order() {
    int place = 0;
    bool in_order = true;
#define KIV_TYPE_PLACE(id, ident, name) in_order = in_order && id == ++place;
    KIV_TYPE_LIST(KIV_TYPE_PLACE)
#undef KIV_TYPE_PLACE
    return in_order;
}
}  // namespace detail
static_assert(detail::type_ids_in_order(), "the type list's ids run 1, 2, 3 ... in list order");
static_assert(type_count < 256, "a type id fits the header's low byte");

// A node id: the cage offset of a 4-byte node slot (0 = no node).
using NodeId = std::uint32_t;

namespace cell_flag {
constexpr std::uint32_t new_line = 0x40000000;  // molded after a line break
constexpr std::uint32_t written = 0x2000;       // object field was stored into
}  // namespace cell_flag

struct Cell {
    std::uint32_t header;
    std::uint32_t data1;
    std::uint32_t data2;
    std::uint32_t data3;

    Type type() const { return static_cast<Type>(header & 0xFF); }
    std::uint32_t type_id() const { return header & 0xFF; }
    bool is(Type t) const { return type() == t; }
    // Retyping keeps every flag bit.
    void set_type(Type t) { header = (header & ~0xFFu) | static_cast<std::uint32_t>(t); }
    void clear_new_line() { header &= ~cell_flag::new_line; }
};

static_assert(sizeof(Cell) == 16);
static_assert(std::is_trivially_copyable_v<Cell>);
static_assert(std::is_standard_layout_v<Cell>);

// Payload accessors of the datatypes: always inlined, so that a read
// through one costs the load alone wherever it stands, and the inliner's
// estimates of the evaluator's large functions do not shift with them.
#define KIV_ACCESSOR [[gnu::always_inline]] inline

namespace cell {
inline Cell* copy(const Cell* src, Cell* dst) {
    if (src != dst) *dst = *src;
    return dst;
}
// Whether two cells hold the same bits: the same value in the same place
// of the same series, with the same flags.
inline bool same_bits(const Cell* a, const Cell* b) {
    return ((a->header ^ b->header) | (a->data1 ^ b->data1) | (a->data2 ^ b->data2) | (a->data3 ^ b->data3)) == 0;
}
// A fresh integer! cell with no flags: the value in payload word 2, as
// integer.h lays it out. For the units below the datatypes; the others call
// integer::make_cell.
inline Cell make_integer(std::int32_t n) {
    return Cell{static_cast<std::uint32_t>(Type::integer), 0, static_cast<std::uint32_t>(n), 0};
}
}  // namespace cell

}  // namespace kiv
