// The path family: make, to, form and the molds of the four kinds; every
// other supported action is block!'s.
#include "runtime/datatypes/path.h"

#include <algorithm>
#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/cycles.h"

namespace kiv::path {

namespace {

// Forms or molds the values from the index with "/" between them.
template <bool Mold>
int walk(Cell* value, Cell* buffer, bool all, bool flat, Cell* part_arg, int part, int indent) {
    if (block::append_cycle_marker(value, buffer, Mold, &part)) return part;
    const Cell path = *value;
    cycles::Guard guard;
    cycles::push(path.data2);
    const std::int32_t first = std::max(series::head(&path), 0);
    const auto tail = static_cast<std::int32_t>(block::buffer(&path)->length());
    for (std::int32_t i = first; i < tail; ++i) {
        if (i != first) {
            string::append_literal(buffer, "/");
            --part;
        }
        Cell item = block::buffer(&path)->cells()[i];
        if constexpr (Mold) {
            part = registry::find<Action::mold>(&item)(&item, buffer, false, all, flat, part_arg, part, indent);
        } else {
            part = registry::find<Action::form>(&item)(&item, buffer, part_arg, part);
        }
        if (part_arg && part <= 0) break;
    }
    return part;
}

// A path cannot start with a number: its text would read as another value
// (5/3/9 is a date, 1.5/2 a number and a refinement), and a number has no
// path access to evaluate. Made from such values, the path is refused.
Cell* refuse_number_head(Cell* path, const Cell* spec, Type type) {
    const auto first = static_cast<std::uint32_t>(std::max(series::head(path), 0));
    if (first >= block::buffer(path)->length()) return path;
    const Type head = block::buffer(path)->cells()[first].type();
    if (head != Type::integer && head != Type::float_ && head != Type::percent) return path;
    return registry::refuse_to(type, spec);
}

Cell* make(Cell* proto, Cell* spec, Type type) {
    switch (spec->type()) {
        case Type::integer: case Type::float_: case Type::percent:
            make_at(proto, integer::number_arg(spec));
            break;
        default: {
            if (!series::is_block_like(spec->type())) {
                Cell target;
                registry::make_datatype(&target, type);
                fire(ErrorId::script_bad_make_arg, &target, spec);
            }
            const Cell given = *spec;
            block::to(proto, spec, type);
            if (!refuse_number_head(proto, &given, type)) return nullptr;
        }
    }
    proto->set_type(type);
    return proto;
}

Cell* to(Cell* proto, Cell* spec, Type type) {
    switch (spec->type()) {
        case Type::map: case Type::object: case Type::typeset: {
            const Cell value = *spec;
            make_at(proto, 1);
            block::ks_append(proto, &value);
            break;
        }
        default: {
            const Cell given = *spec;
            block::to(proto, spec, type);
            if (!refuse_number_head(proto, &given, type)) return nullptr;
        }
    }
    proto->header = static_cast<std::uint32_t>(type);
    return proto;
}

int form(Cell* value, Cell* buffer, Cell* part_arg, int part) {
    return walk<false>(value, buffer, false, false, part_arg, part, 0);
}

int mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part_arg, int part, int indent) {
    return walk<true>(value, buffer, all, flat, part_arg, part, indent);
}

// Molds a path with its kind's marks before and after (each one character
// of the budget); a path inside itself is only its marker, without marks.
int mold_marked(Cell* value, Cell* buffer, const char* before, const char* after, bool all, bool flat,
                Cell* part_arg, int part, int indent) {
    if (block::append_cycle_marker(value, buffer, true, &part)) return part;
    string::append_literal(buffer, before);
    part -= static_cast<int>(std::strlen(before));
    part = walk<true>(value, buffer, all, flat, part_arg, part, indent);
    string::append_literal(buffer, after);
    return part - static_cast<int>(std::strlen(after));
}

int lit_mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part_arg, int part, int indent) {
    return mold_marked(value, buffer, "'", "", all, flat, part_arg, part, indent);
}

int get_mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part_arg, int part, int indent) {
    return mold_marked(value, buffer, ":", "", all, flat, part_arg, part, indent);
}

int set_mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part_arg, int part, int indent) {
    return mold_marked(value, buffer, "", ":", all, flat, part_arg, part, indent);
}

// Every block! action that a path supports comes from its parent's row.
constexpr ActionRow path_row{
    .make = make,
    .random = unsupported,
    .to = to,
    .form = form,
    .mold = mold,
    .sort = unsupported,
    .trim = unsupported,
};

// The kinds take path!'s row, except their molds.
constexpr ActionRow lit_path_row{.mold = lit_mold};
constexpr ActionRow set_path_row{.mold = set_mold};
constexpr ActionRow get_path_row{.mold = get_mold};

}  // namespace

Cell* make_at(Cell* cell, std::int64_t size) {
    block::make_at(cell, size < 1 ? 1 : size);
    cell->set_type(Type::path);
    return cell;
}

void init() {
    registry::register_type(Type::path, Type::block, "path!", path_row);
    registry::register_type(Type::lit_path, Type::path, "lit-path!", lit_path_row);
    registry::register_type(Type::set_path, Type::path, "set-path!", set_path_row);
    registry::register_type(Type::get_path, Type::path, "get-path!", get_path_row);
}

}  // namespace kiv::path
