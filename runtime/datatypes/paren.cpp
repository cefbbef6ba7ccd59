// paren!: block!'s row with a mold of its own.
#include "runtime/datatypes/paren.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"

namespace kiv::paren {

// A paren molds as its block's values between ( and ), each bracket taking one from the part
// budget; with only set, the brackets are left out.
int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part_arg, int part,
         int indent) {
    // A paren already being molded writes only its cycle marker and returns the budget at once.
    if (block::append_cycle_marker(value, buffer, true, &part)) return part;
    if (!only) {
        string::append_literal(buffer, "(");
        --part;
    }
    part = block::mold_each(value, buffer, only, all, flat, part_arg, part, indent);
    if (!only) {
        string::append_literal(buffer, ")");
        --part;
    }
    return part;
}

namespace {

constexpr ActionRow actions{
    .mold = mold,
    .trim = unsupported,
};

}  // namespace

void init() { registry::register_type(Type::paren, Type::block, "paren!", actions); }

}  // namespace kiv::paren
