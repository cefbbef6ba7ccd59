// Parens of plain expressions computed in place (see interpreter-simple.h).
#include "runtime/evaluator/interpreter-simple.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"

namespace kiv::interpreter::internal {

namespace {

// How deep simple_paren has gone into parens inside parens: a paren may
// hold itself.
std::int32_t simple_paren_depth = 0;

}  // namespace

bool simple_paren(const Cell* paren, Cell* out) {
    if (simple_paren_depth >= simple_paren_max_depth) return false;
    memory::SeriesBuffer* b = block::buffer(paren);
    const std::int32_t head = series::head(paren);
    Cell* pos = b->cells() + (head < 0 ? 0 : head);
    Cell* const end = b->cells_tail();
    if (pos >= end) return false;
    ++simple_paren_depth;
    const Simple got = simple_value<true>(pos, end, 0, out);
    --simple_paren_depth;
    return got == Simple::whole && pos == end;
}

namespace {

// The container and the selector of a path of a word and one selector that
// plain_path and plain_set_path take (the selector computed into
// `scratch` when it is a paren); false for any other path.
bool path_parts(const Cell* path, const Cell*& container, const Cell*& selector, Cell* scratch) {
    if (!plain_path_room()) return false;
    const std::int32_t head = series::head(path);
    memory::SeriesBuffer* b = block::buffer(path);
    const Cell* first = b->cells() + head;
    if (head < 0 || b->cells_tail() - first != 2 || !first->is(Type::word)) return false;
    container = word_slot_fast(first);
    if (!container) return false;
    const Cell* item = first + 1;
    switch (item->type()) {
        case Type::integer: case Type::word: selector = item; return true;
        case Type::get_word: selector = word_slot_fast(item); return selector != nullptr;
        case Type::paren:
            if (!simple_paren(item, scratch)) return false;
            selector = scratch;
            return true;
        default: return false;
    }
}

// The object's field that the word names, as the walk's step finds it;
// null when there is none.
Cell* object_field(const Cell* object, const Cell* word) {
    const NodeId ctx = object::context_of(object);
    const std::int32_t index = context::find_word_as_bound(ctx, word);
    return index < 0 ? nullptr : object::field_value(ctx, index);
}

bool map_key(const Cell* selector) { return selector->is(Type::word) || selector->is(Type::integer); }

}  // namespace

const Cell* plain_path(const Cell* path) {
    const Cell* container;
    const Cell* selector;
    Cell scratch;
    if (!path_parts(path, container, selector, &scratch)) return nullptr;
    const Cell* v;
    switch (container->type()) {
        case Type::block:
            if (!selector->is(Type::integer)) return nullptr;
            v = block::pick_cell(container, integer::get(selector));
            if (!v) return &none::value;
            break;
        case Type::object:
            if (!selector->is(Type::word)) return nullptr;
            v = object_field(container, selector);
            if (!v) return nullptr;
            break;
        case Type::map: {
            if (!map_key(selector)) return nullptr;
            bool ready;
            v = map::find_entry(container, selector, &ready);
            if (!ready) return nullptr;
            if (!v || !map::is_live(v)) return &none::value;
            break;
        }
        default: return nullptr;
    }
    return word_values.plain[v->type_id()] ? v : nullptr;
}

const Cell* path_value(const Cell* value) { return value->is(Type::path) ? plain_path(value) : nullptr; }

const Cell* path_number(const Cell* value) {
    const Cell* v = path_value(value);
    return v && (v->is(Type::integer) || v->is(Type::float_)) ? v : nullptr;
}

bool plain_set_path(const Cell* path, const Cell* value) {
    const Cell* container;
    const Cell* selector;
    Cell scratch;
    if (!path_parts(path, container, selector, &scratch)) return false;
    switch (container->type()) {
        case Type::block: {
            if (!selector->is(Type::integer)) return false;
            Cell block = *container;
            return block::poke_cell(&block, integer::get(selector), value);
        }
        case Type::object: {
            if (!selector->is(Type::word)) return false;
            const NodeId ctx = object::context_of(container);
            const std::int32_t index = context::find_word_as_bound(ctx, selector);
            Cell* field = index < 0 ? nullptr : context::direct_field_at(ctx, index);
            if (!field) return false;
            context::mark_written(ctx, index);
            *field = *value;
            return true;
        }
        case Type::map: {
            if (!map_key(selector)) return false;
            bool ready;
            Cell* v = map::find_entry(container, selector, &ready);
            if (!v || !map::is_live(v)) return false;
            *v = *value;
            return true;
        }
        default: return false;
    }
}

bool eval_simple(Cell*& pos, Cell* end, Cell* out) {
    Cell* after = pos;
    if (simple_value(after, end, 0, out) != Simple::whole) return false;
    pos = after;
    return true;
}

}  // namespace kiv::interpreter::internal
