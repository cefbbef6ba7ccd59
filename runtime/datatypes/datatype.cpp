// datatype!: a value naming a datatype by its id (payload word 1). It forms
// as the datatype's name without the "!" and molds with it.
#include "runtime/datatypes/datatype.h"

#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/memory/memory.h"

namespace kiv::datatype {

namespace {

// Looks up the registry entry for the id in payload word 1. form and mold read the name and its
// length from it, and that length leaves out the final "!".
const registry::TypeEntry& named(const Cell* value) { return registry::entry(value->data1); }

// Returns part less the bytes written: "datatype!" appends the 8 bytes "datatype".
int form(Cell* value, Cell* buffer, Cell*, int part) {
    const registry::TypeEntry& e = named(value);
    string::append_bytes(buffer, e.name, e.length);
    return part - e.length;
}

// Only the all flag matters here. It wraps the name in "#(" and ")", and those 3 bytes come off
// part too, so "datatype!" takes 9 bytes, or 12 with all.
int mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int part, int) {
    const registry::TypeEntry& e = named(value);
    const int length = e.length + 1;
    if (all) string::append_literal(buffer, "#(");
    string::append_bytes(buffer, e.name, length);
    if (all) string::append_literal(buffer, ")");
    return part - length - (all ? 3 : 0);
}

// Only the equality ops and find compare: 0 when value2 is also a datatype! with the same id, 1
// otherwise. Ordering ops get not_comparable.
int compare(Cell* value1, Cell* value2, CompareOp op) {
    switch (op) {
        case CompareOp::equal:
        case CompareOp::not_equal:
        case CompareOp::strict_equal:
        case CompareOp::same:
        case CompareOp::find:
            return value2->is(Type::datatype) && value2->data1 == value1->data1 ? 0 : 1;
        default:
            return not_comparable;
    }
}

constexpr ActionRow actions{
    .form = form,
    .mold = mold,
    .compare = compare,
};

}  // namespace

// Appends a slot to block, writes the datatype value for id into it and returns the slot.
Cell* make_in(Cell* block, Type id) { return registry::make_datatype(memory::append_slot(block), id); }

void init() { registry::register_type(Type::datatype, registry::no_parent, "datatype!", actions); }

}  // namespace kiv::datatype
