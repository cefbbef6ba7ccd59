// hash!: making an index over a block, then the actions hash! adds to
// block!'s, in action order, and the registration.
#include "runtime/datatypes/hash.h"

#include <algorithm>
#include <cmath>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/fire.h"

namespace kiv::hash {

Cell* make_at(Cell* out, const Cell* block, std::int32_t size) {
    const Cell b = *block;
    const NodeId table = hashtable::init(std::max(size, 1), &b, hashtable::Kind::hash);
    *out = Cell{static_cast<std::uint32_t>(Type::hash), b.data1, b.data2, table};
    return out;
}

namespace {


std::int32_t length_of(const Cell* block) { return std::max(block::ks_length(block), 1); }

// block!'s copy of the hash! as a plain block.
Cell* copy_cells(const Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    Cell source = *value;
    source.set_type(Type::block);
    source.data3 = 0;
    registry::lookup_unchecked<Action::copy>(Type::block)(&source, result, part, deep, types);
    result->set_type(Type::block);
    result->data3 = 0;
    return result;
}

Cell* copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    const Cell source = *value;
    Cell cells;
    copy_cells(&source, &cells, part, deep, types);
    if (source.data1 == 0 && !part && !deep && !types && source.data3) {
        // The whole block from its head: the positions stay, so the index
        // can be duplicated rather than rebuilt.
        const NodeId table = hashtable::copy(source.data3, cells.data2);
        *result = Cell{static_cast<std::uint32_t>(Type::hash), 0, cells.data2, table};
        return result;
    }
    return make_at(result, &cells, length_of(&cells));
}

Cell* to(Cell* proto, Cell* spec, Type) {
    if (spec->is(Type::hash)) return copy(spec, proto, nullptr, false, nullptr);
    if (spec->is(Type::block)) {
        // The values are copied, as make copies them: a block! over the
        // indexed buffer would change it behind the index's back.
        const Cell given = *spec;
        Cell cells;
        copy_cells(&given, &cells, nullptr, false, nullptr);
        return make_at(proto, &cells, length_of(&cells));
    }
    Cell converted;
    block::to(&converted, spec, Type::block);
    return make_at(proto, &converted, length_of(&converted));
}

Cell* make(Cell* proto, Cell* spec, Type type) {
    switch (spec->type()) {
        case Type::integer:
        case Type::float_: {
            const std::int32_t size = std::max(integer::truncated_arg(spec), 1);
            Cell empty;
            block::make_at(&empty, size);
            return make_at(proto, &empty, size);
        }
        case Type::block: {
            const Cell source = *spec;
            Cell cells;
            copy_cells(&source, &cells, nullptr, false, nullptr);
            return make_at(proto, &cells, length_of(&cells));
        }
        default: return to(proto, spec, type);
    }
}

int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part_arg, int part, int indent) {
    // A hash! inside itself is only its marker, without "make hash!".
    if (block::append_cycle_marker(value, buffer, true, &part)) return part;
    if (!only) {
        string::append_literal(buffer, "make hash! ");
        part -= 11;
    }
    return block::mold(value, buffer, only, all, flat, part_arg, part, indent);
}

// After block!'s sort or trim: the positions from the head on are indexed
// afresh, so the index follows the new order and content.
void reindex_rest(Cell* series) {
    const NodeId table = series->data3;
    if (!table) return;
    const std::int32_t from = std::max(series::head(series), 0);
    const std::int32_t total = series::ks_abs_length(series);
    hashtable::remove_range(table, from, std::max(total - from, 0));
    hashtable::rehash_block(table, from);
}

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse,
           bool stable) {
    block::sort(series, case_, skip, comparator, part, all, reverse, stable);
    reindex_rest(series);
    return series;
}

Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
    Cell* result = registry::lookup_unchecked<Action::trim>(Type::block)(series, head, tail, auto_, lines, all, with);
    reindex_rest(series);
    return result;
}

constexpr ActionRow actions{
    .make = make,
    .random = unsupported,
    .to = to,
    .mold = mold,
    .copy = copy,
    .sort = sort,
    .trim = trim,
};

}  // namespace

void init() { registry::register_type(Type::hash, Type::block, "hash!", actions); }

}  // namespace kiv::hash
