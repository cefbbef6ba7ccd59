// native!, action! and op!: make, reflect, form, mold and compare.
#include "runtime/datatypes/native.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"

namespace kiv {

namespace {

// The datatype as a bare header with no flag bits. `make_at` uses it to mark its output unset
// before the finished cell is written, and then as the base of that cell.
constexpr std::uint32_t type_header(Type t) { return static_cast<std::uint32_t>(t); }

// True only for an op! whose source id, kept in header bits 16-23, is function! or routine!. A
// native! or action! value always gives false.
bool made_from_function(const Cell* value) {
    if (!value->is(Type::op)) return false;
    const Type source = op::source_type(value);
    return source == Type::function || source == Type::routine;
}

Cell* spec_block(const Cell* value, Cell* out) { return block::init_at(out, value->data2); }

// The spec molded as a block, between the given texts.
int mold_spec(const Cell* value, Cell* buffer, const char* before, const char* after, bool all,
              bool flat, Cell* part_arg, int part, int indent) {
    // `part` is the output budget left. Each literal written here is taken off it, so "make
    // native! [" (14 characters) turns a budget of 100 into 86 before the spec block is molded.
    string::append_literal(buffer, before);
    Cell spec;
    spec_block(value, &spec);
    part = block::mold(&spec, buffer, false, all, flat, part_arg,
                       part - static_cast<int>(std::char_traits<char>::length(before)), indent);
    string::append_literal(buffer, after);
    return part - static_cast<int>(std::char_traits<char>::length(after));
}

// Appends the fixed text and returns the budget less its length, so "?op?" takes 4.
int form_text(Cell* buffer, const char* text, int part) {
    string::append_literal(buffer, text);
    return part - static_cast<int>(std::char_traits<char>::length(text));
}

// Natives, actions and ops compare by entry (or by function context for an
// op made from a function): only the equalities and sort orders apply.
int compare_entries(Cell* value1, Cell* value2, CompareOp op) {
    // Values of different types, and every order test, give not_comparable. Otherwise data1
    // decides: slots 3 and 5 give -1, and equal slots give 0.
    if (value1->type() != value2->type() || is_order_test(op)) return not_comparable;
    const auto a = static_cast<std::int32_t>(value1->data1);
    const auto b = static_cast<std::int32_t>(value2->data1);
    return a == b ? 0 : a < b ? -1 : 1;
}

// make native! [spec-block slot] and make action! [spec-block slot].
Cell* make_table_callable(Cell* proto, Cell* spec, Type type, std::int32_t slots) {
    // The datatype cell is made first so that each of the three failure checks below can name it
    // in the error.
    Cell datatype;
    registry::make_datatype(&datatype, type);
    // The spec must be a block of exactly two values, `[spec-block integer]`.
    if (!spec->is(Type::block) || block::ks_length(spec) != 2) fire(ErrorId::script_bad_make_arg, &datatype, spec);
    Cell parts = *spec;
    const Cell* first = block::ks_head(&parts);
    Cell fn_spec = first[0];
    const Cell slot = first[1];
    if (!fn_spec.is(Type::block) || !slot.is(Type::integer)) fire(ErrorId::script_bad_make_arg, &datatype, spec);
    // An integer cell holds its value in data2. The slot is 1-based, so with `slots` at 107, slot
    // 0 or slot 108 fires script_bad_make_arg.
    const auto index = static_cast<std::int32_t>(slot.data2);
    if (index < 1 || index > slots) fire(ErrorId::script_bad_make_arg, &datatype, spec);
    return native::make_at(proto, type, &fn_spec, index);
}

}  // namespace

// ---------------------------------------------------------------------------
// native!

namespace native {

Cell* make_at(Cell* out, Type type, Cell* spec, std::int32_t slot) {
    out->header = type_header(Type::unset);
    const NodeId spec_node = spec->data2;
    // The more block gets two cells: cell 0 for the argument context's header, and cell 1 for
    // none.
    const NodeId more = memory::alloc_unset_cells(2);
    memory::SeriesBuffer* b = memory::buffer_of(more);
    // Moving the tail makes the new series read as two cells long.
    b->tail = b->offset + 2 * sizeof(Cell);
    const NodeId context = context::make(spec, true, false, context::Kind::function);
    // The buffer is looked up again because `context::make` allocates and may have moved it.
    b = memory::buffer_of(more);
    b->cells()[0] = *context::header(context);
    none::make_at(&b->cells()[1]);
    *out = Cell{type_header(Type::unset), static_cast<std::uint32_t>(slot), spec_node, more};
    // The cell is built with an unset header, then given its real type here.
    out->set_type(type);
    return out;
}

Cell* reflect(Cell* value, Cell* field) {
    if (!field->is(Type::word)) fire(ErrorId::script_invalid_arg, field);
    // A copy is taken because `value` is overwritten with the answer.
    const Cell callable = *value;
    if (words::is(field, words::Sym::spec)) return spec_block(&callable, value);
    // Any word other than spec or body fires internal_not_done.
    if (!words::is(field, words::Sym::body)) fire(ErrorId::internal_not_done);
    // An op made from a function! or routine! answers the body kept in the shared more block. Any
    // other callable answers its table slot as an integer! (data1 0, slot in data2).
    if (made_from_function(&callable))
        return cell::copy(function::more_cell(&callable, function::more::body), value);
    *value = Cell{type_header(Type::integer), 0, callable.data1, 0};
    return value;
}

namespace {

Cell* make(Cell* proto, Cell* spec, Type type) {
    // The bound is `natives_present`, not `natives_capacity`, so the slots past the filled ones
    // cannot be made.
    return make_table_callable(proto, spec, type, natives_present);
}

int form(Cell*, Cell* buffer, Cell*, int part) { return form_text(buffer, "?native?", part); }

int mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part_arg, int part, int indent) {
    return mold_spec(value, buffer, "make native! [", "]", all, flat, part_arg, part, indent);
}

constexpr ActionRow actions{
    .make = make,
    .reflect = reflect,
    .form = form,
    .mold = mold,
    .compare = compare_entries,
};

}  // namespace

// Registered with no parent. The registrations of action! and op! below name native! as their
// parent.
void init() { registry::register_type(Type::native, registry::no_parent, "native!", actions); }

}  // namespace native

// ---------------------------------------------------------------------------
// action!

namespace action {

namespace {

Cell* make(Cell* proto, Cell* spec, Type type) {
    // Action slots run from 1 to `action_count`.
    return make_table_callable(proto, spec, type, action_count);
}

int form(Cell*, Cell* buffer, Cell*, int part) { return form_text(buffer, "?action?", part); }

int mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part_arg, int part, int indent) {
    return mold_spec(value, buffer, "make action! [", "]", all, flat, part_arg, part, indent);
}

constexpr ActionRow actions{
    .make = make,
    .form = form,
    .mold = mold,
    .compare = compare_entries,
};

}  // namespace

void init() { registry::register_type(Type::action, Type::native, "action!", actions); }

}  // namespace action

// ---------------------------------------------------------------------------
// op!

namespace op {

// Counts the arguments before the first set-word or the /local or /extern refinement; any other
// refinement rejects the spec. A lit-word or get-word may not come first. So `[a b]` and `[a b
// /local x]` pass, while `['a b]`, `[a /only b]` and `[a b c]` fail.
bool valid_spec_q(NodeId spec) {
    memory::SeriesBuffer* b = memory::buffer_of(spec);
    int count = 0;
    for (Cell* c = b->cells(); c < b->cells_tail(); ++c) {
        switch (c->type()) {
            case Type::word: ++count; break;
            case Type::lit_word: case Type::get_word:
                if (count == 0) return false;
                ++count;
                break;
            case Type::set_word: return count == 2;
            case Type::refinement: {
                const std::uint32_t s = symbol::resolve(c->data2);
                if (s == symbol::resolve(words::symbol(words::Ref::local)) ||
                    s == symbol::resolve(words::symbol(words::Ref::extern_)))
                    return count == 2;
                return false;
            }
            // Values of other types, such as strings and argument type blocks, are skipped without
            // being counted.
            default: break;
        }
    }
    return count == 2;
}

namespace {

Cell* make(Cell* proto, Cell* spec, Type) {
    // Any source other than the four callable types fires invalid_type, naming the source's
    // datatype.
    switch (spec->type()) {
        case Type::native: case Type::action: case Type::function: case Type::routine: break;
        default: {
            Cell datatype;
            registry::make_datatype(&datatype, spec->type());
            fire(ErrorId::script_invalid_type, &datatype);
        }
    }
    if (!valid_spec_q(spec->data2)) fire(ErrorId::script_bad_op_spec);
    const Cell source = *spec;
    // The source value is stored in its own more block's source cell. The op shares that block, so
    // the op can be traced back to its function.
    if (source.is(Type::function) || source.is(Type::routine))
        *function::more_cell(&source, function::more::source) = source;
    *proto = source;
    // The op keeps the source's payload words but replaces its header: the op! type goes in the
    // low bits and the source id in bits 16-23, and every other source flag is dropped.
    proto->header = type_header(Type::op) | (source.type_id() << source_shift);
    return proto;
}

int form(Cell*, Cell* buffer, Cell*, int part) { return form_text(buffer, "?op?", part); }

int mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part_arg, int part, int indent) {
    const Cell op = *value;
    // Ops from a native!, action! or routine! are molded as a spec block. An op from a function!
    // is molded as `func` followed by its spec and its body.
    if (!made_from_function(&op) || source_type(&op) == Type::routine)
        return mold_spec(&op, buffer, "make op! [", "]", all, flat, part_arg, part, indent);
    part = mold_spec(&op, buffer, "make op! func ", "", all, flat, part_arg, part, indent);
    Cell body = *function::more_cell(&op, function::more::body);
    // When the body is not a block, only the spec is molded.
    if (!body.is(Type::block)) return part;
    return block::mold(&body, buffer, false, all, flat, part_arg, part, indent);
}

constexpr ActionRow actions{
    .make = make,
    .form = form,
    .mold = mold,
    .compare = compare_entries,
};

}  // namespace

void init() { registry::register_type(Type::op, Type::native, "op!", actions); }

}  // namespace op

}  // namespace kiv
