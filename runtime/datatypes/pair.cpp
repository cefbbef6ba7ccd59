// pair!: helpers, then the actions in action order, then the registration.
#include "runtime/datatypes/pair.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/unset.h"
#include "runtime/fire.h"
#include "runtime/interface/eval-api.h"
#include "runtime/memory/memory.h"
#include "runtime/datatypes/random.h"

namespace kiv::pair {

// ---------------------------------------------------------------------------
// Helpers.

Cell* make_in(Cell* block, std::int32_t px, std::int32_t py) {
    // Appends a fresh cell at the block's tail and writes the pair into it, so the pointer
    // returned is the block's new last cell.
    Cell* slot = memory::append_slot(block);
    *slot = make_cell(px, py);
    return slot;
}

// Both coordinates are read before make_at, since the point is written into the same cell and
// would overwrite the pair's fields.
Cell* to_point2d(Cell* slot) {
    const double px = x(slot);
    const double py = y(slot);
    return point2d::make_at(slot, px, py);
}

// Tells the container of a written pair of the change. An object hears through its on-change
// handler. Any other container gets a hash re-index where that applies, then the ownership check.
// index is the coordinate written (1 for x, 2 for y) and value is the assigned value.
void report_path_write(Cell* grand_parent, Cell* previous, const Cell* old, const Cell* updated,
                       Cell* value, std::int32_t index) {
    // With no grand parent there is no container to notify.
    if (!grand_parent) return;
    if (grand_parent->is(Type::object)) {
        // GC: the handler may run any code; it gets copies, so the field
        // cell may move or change under it.
        Cell object = *grand_parent;
        Cell word = *previous;
        Cell before = *old;
        Cell after = *updated;
        // A code out of the handler comes back pending only where the
        // path's setter hands it on (object::HandOnCodes).
        static_cast<void>(object::call_on_change(&object, &word, &before, &after));
        // An object is told only through its handler; the ownership check below serves the other
        // containers.
        return;
    }
    if (grand_parent->is(Type::hash)) {
        // The value changed inside a hash! block: its index entry was made
        // from the old value, so the cell is indexed afresh.
        memory::SeriesBuffer* b = memory::buffer_of(grand_parent->data2);
        const Cell* first = b->cells();
        // Only a cell lying inside the hash's buffer is re-indexed, at its offset: a pair at first
        // + 3 re-indexes position 3.
        if (updated >= first && updated < first + b->length()) {
            series::hash_changed(grand_parent, static_cast<std::int32_t>(updated - first), 1, 1);
        }
    }
    // Hash and block containers alike then go through the owner check with set-path as the action
    // word, the assigned value, the coordinate as index and a part of 1.
    Cell action;
    words::word(words::W::set_path, &action);
    ownership::check(grand_parent, &action, value, index, 1);
}

namespace {

// A double truncated toward zero into a coordinate; an infinity, a NaN or a
// value beyond the 32-bit range fires script invalid-arg with `culprit`.
std::int32_t truncate_coordinate(double d, const Cell* culprit) {
    // The negated test also catches NaN, since every comparison with NaN is false. The bounds keep
    // every value whose truncation fits: -2147483648.9 truncates to -2147483648, while
    // 2147483648.0 fires.
    if (!(d > -2147483649.0 && d < 2147483648.0)) fire(ErrorId::script_invalid_arg, culprit);
    // The cast truncates toward zero: 1.9 gives 1 and -1.9 gives -1.
    return static_cast<std::int32_t>(d);
}

// The coordinate (1: x, 2: y) an index or a word selects, or 0.
int coordinate_of(const Cell* selector) {
    // Any other integer, such as 0 or 3, and any word but x or y select nothing; callers fire
    // their own error on 0.
    if (selector->is(Type::integer)) {
        const std::int32_t n = integer::get(selector);
        return n == 1 || n == 2 ? n : 0;
    }
    if (selector->is(Type::word)) {
        if (words::is(selector, words::Sym::x)) return 1;
        if (words::is(selector, words::Sym::y)) return 2;
    }
    return 0;
}

// make pair! [1.9 -1.9]: the first two values of a block, integers or
// floats (truncated).
Cell* from_block(Cell* proto, Cell* spec) {
    // The values are read from the block's index (data1), not from its head.
    memory::SeriesBuffer* buffer = memory::buffer_of(spec->data2);
    const std::uint32_t length = buffer->length();
    const Cell* items = buffer->cells() + spec->data1;
    std::int32_t xy[2];
    for (int i = 0; i < 2; ++i) {
        const Cell* item = items + i;
        // The bound is checked per item before the item is read, so a block with a single value
        // left fires malconstruct at the second.
        if (spec->data1 + i >= length) fire(ErrorId::syntax_malconstruct, spec);
        if (item->is(Type::integer)) {
            xy[i] = integer::get(item);
        } else if (item->is(Type::float_)) {
            const double d = float_::get(item);
            // This is the same range as truncate_coordinate, but an out-of-range float, an
            // infinity or NaN fires syntax malconstruct on the whole spec instead of invalid-arg.
            if (!(d > -2147483649.0 && d < 2147483648.0)) fire(ErrorId::syntax_malconstruct, spec);
            xy[i] = static_cast<std::int32_t>(d);
        } else {
            fire(ErrorId::syntax_malconstruct, spec);
        }
    }
    *proto = make_cell(xy[0], xy[1]);
    return proto;
}

// The operation redone on points: the left pair becomes a point2D!, and so
// does the other operand (ox, oy).
Cell* redo_as_points(Cell* left, std::int32_t ox, std::int32_t oy, MathOp op) {
    // The operand is built as a point first. The left pair is then turned into a point2D! in
    // place, and point2D!'s math writes its result into left, so the result is a point2D!.
    Cell other = point2d::make_cell(ox, oy);
    to_point2d(left);
    return point2d::do_math(left, &other, op);
}

}  // namespace

// Does the pair operation in place on left, choosing by right's datatype. An integer! applies to
// both coordinates (3x4 + 1 gives 4x5), a pair! works coordinate by coordinate, and a point2D!
// turns the whole operation into point math.
Cell* do_math(Cell* left, Cell* right, MathOp op) {
    std::int32_t ox;
    std::int32_t oy;
    switch (right->type()) {
        case Type::integer: ox = oy = integer::get(right); break;
        case Type::pair:
            ox = x(right);
            oy = y(right);
            break;
        case Type::point2d:
            to_point2d(left);
            return point2d::do_math(left, right, op);
        case Type::float_:
        case Type::percent: {
            const double f = float_::get(right);
            // Multiplying or dividing by a float! or percent! gives a point2D! with fractional
            // coordinates: 3x4 * 0.5 gives (1.5, 2.0) and 4x6 * 50% gives (2.0, 3.0).
            // Multiplication refuses a non-finite factor, but division refuses only NaN, so
            // dividing by 0.0 or an infinity goes through.
            if (op == MathOp::multiply || op == MathOp::divide) {
                const bool refused = op == MathOp::multiply ? !std::isfinite(f) : std::isnan(f);
                if (refused) fire(ErrorId::script_invalid_arg, right);
                const double px = x(left);
                const double py = y(left);
                return op == MathOp::multiply ? point2d::make_at(left, px * f, py * f)
                                              : point2d::make_at(left, px / f, py / f);
            }
            // Other operations with a float truncate it to an integer operand: 3x4 + 1.9 adds 1
            // and gives 4x5.
            ox = oy = truncate_coordinate(f, right);
            break;
        }
        default: integer::fire_invalid_type(right);
    }
    // Both results go to separate cells, so left still holds its original coordinates if the
    // operation has to be redone as points.
    Cell rx = integer::make_cell(0);
    Cell ry = integer::make_cell(0);
    integer::do_math_op(x(left), ox, op, &rx);
    integer::do_math_op(y(left), oy, op, &ry);
    // When either result comes back as anything but an integer!, the whole operation is repeated
    // on points built from the original coordinates, and the result is a point2D!.
    if (!rx.is(Type::integer) || !ry.is(Type::integer)) return redo_as_points(left, ox, oy, op);
    return make_at(left, integer::get(&rx), integer::get(&ry));
}

// ---------------------------------------------------------------------------
// Actions.

namespace {

// Serves both make and to, as the action row shows; the result is written into proto.
Cell* to(Cell* proto, Cell* spec, Type) {
    switch (spec->type()) {
        case Type::block: return from_block(proto, spec);
        case Type::string: {
            Cell loaded;
            // A string is loaded as one pair! value; text that does not load as one is refused.
            if (!eval::load_one(spec, Type::pair, &loaded)) return registry::refuse_to(Type::pair, spec);
            *proto = loaded;
            // The loaded value keeps no new-line mark from its place in the text.
            proto->clear_new_line();
            return proto;
        }
        case Type::pair: *proto = *spec; return proto;
        // An integer fills both coordinates: to pair! 5 gives 5x5.
        case Type::integer: *proto = make_cell(integer::get(spec), integer::get(spec)); return proto;
        case Type::float_: {
            // A float is truncated once and used for both coordinates: to pair! -2.7 gives -2x-2,
            // and an out-of-range value fires invalid-arg.
            const std::int32_t n = truncate_coordinate(float_::get(spec), spec);
            *proto = make_cell(n, n);
            return proto;
        }
        case Type::point2d: {
            // Each point2D! coordinate is truncated on its own: the point (1.9, -1.9) gives 1x-1.
            const std::int32_t px = truncate_coordinate(point::get(spec, 0), spec);
            const std::int32_t py = truncate_coordinate(point::get(spec, 1), spec);
            *proto = make_cell(px, py);
            return proto;
        }
        default: return registry::refuse_to(Type::pair, spec);
    }
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // Seeding uses x XOR y, so 3x5 seeds with 6, and so does 5x3. The pair itself becomes
        // unset.
        random::seed(x(value) ^ y(value));
        return unset::make_at(value);
    }
    // A zero coordinate draws nothing and stays 0.
    const std::int32_t px = random::uniform(secure, x(value));
    const std::int32_t py = random::uniform(secure, y(value));
    return make_at(value, px, py);
}

int form(Cell* value, Cell* buffer, Cell*, int part) {
    char text[32];
    // The widest text, -2147483648x-2147483648, is 23 characters, so the 32-byte buffer always
    // holds it. The budget drops by the characters written: 3x-4 takes 4, so a part of 10 leaves
    // 6.
    const int n = std::snprintf(text, sizeof text, "%dx%d", x(value), y(value));
    string::append_literal(buffer, text);
    return part - n;
}

int mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part_arg, int part, int) {
    // A pair molds exactly as it forms; the mold flags and indent change nothing.
    return form(value, buffer, part_arg, part);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* grand_parent,
                Cell* previous, int, bool, bool, bool, bool report) {
    // The path element picks x or y (1, 2, 'x or 'y); anything else fires invalid-path.
    const int which = coordinate_of(element);
    if (which == 0) fire(ErrorId::script_invalid_path, path, element);
    // Without a value the path reads: the pair cell itself is replaced by the integer coordinate,
    // so the caller's parent cell no longer holds the pair.
    if (!value) {
        *parent = integer::make_cell(which == 1 ? x(parent) : y(parent));
        return parent;
    }
    // Only an integer! can be written into a coordinate; a float is refused, not truncated.
    if (!value->is(Type::integer)) integer::fire_invalid_type(value);
    // The old pair is copied before the write, so the report can give the handler both values. The
    // write puts the integer's data2 into data2 for x or into data3 for y.
    const Cell old = *parent;
    (which == 1 ? parent->data2 : parent->data3) = value->data2;
    // Containers are told only when report is set; the result is the assigned value, not the pair.
    if (report) report_path_write(grand_parent, previous, &old, parent, value, which);
    return value;
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    // Against a point2D!, a copy of the pair is turned into a point and point2D!'s compare
    // decides, so value1 itself is left untouched.
    if (value2->is(Type::point2d)) {
        Cell p = *value1;
        to_point2d(&p);
        return registry::find<Action::compare>(&p)(&p, value2, op);
    }
    if (!value2->is(Type::pair)) return not_comparable;
    // Between pairs, x decides unless the xs are equal, and then y decides. For example, 1x5 vs
    // 2x0 gives -1, 3x1 vs 3x4 gives -1, and 3x4 vs 3x4 gives 0. The op is not consulted here.
    const std::int32_t a = x(value1) != x(value2) ? x(value1) : y(value1);
    const std::int32_t b = x(value1) != x(value2) ? x(value2) : y(value2);
    return (a > b) - (a < b);
}

// Each coordinate goes through integer!'s abs.
Cell* absolute(Cell* value) { return make_at(value, integer::abs(x(value)), integer::abs(y(value))); }

Cell* add(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::add); }
Cell* divide(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::divide); }
Cell* multiply(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::multiply); }

// Two's complement: the minimum stays as it is.
Cell* negate(Cell* number) {
    // Subtracting in unsigned arithmetic avoids signed overflow: -2147483648 negates to itself,
    // and 5x-3 gives -5x3.
    const auto neg = [](std::int32_t n) { return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(n)); };
    return make_at(number, neg(x(number)), neg(y(number)));
}

Cell* remainder(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::remainder); }

// One coordinate rounded by integer!'s round; a float result (from a float
// scale) is truncated back.
std::int32_t round_coordinate(std::int32_t n, Cell* scale, const RoundMode& m) {
    // The coordinate is rounded by looking up the round action for an integer! cell and passing
    // the scale and every mode flag on.
    Cell c = integer::make_cell(n);
    Cell* r = registry::find<Action::round>(&c)(&c, scale, m.even, m.down, m.half_down, m.floor, m.ceiling, m.half_ceiling);
    if (r->is(Type::integer)) return integer::get(r);
    // A float result is truncated toward zero; one outside the 32-bit range fires math overflow.
    const double d = float_::get(r);
    if (!(d > -2147483649.0 && d < 2147483648.0)) fire(ErrorId::math_overflow);
    return static_cast<std::int32_t>(d);
}

Cell* round(Cell* n, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    const RoundMode mode{even, down, half_down, floor, ceiling, half_ceiling};
    // A money! scale is refused before any coordinate is rounded.
    if (scale && scale->is(Type::money)) integer::fire_not_related("round", Type::money);
    Cell sx;
    Cell sy;
    Cell* scale_x = scale;
    Cell* scale_y = scale;
    // A pair! scale is split, so x rounds by the scale's x and y by its y. Any other scale, or
    // none, serves both coordinates.
    if (scale && scale->is(Type::pair)) {
        sx = integer::make_cell(x(scale));
        sy = integer::make_cell(y(scale));
        scale_x = &sx;
        scale_y = &sy;
    }
    // Both coordinates are computed before the pair is rewritten, so a fire while rounding y
    // leaves n unchanged.
    const std::int32_t px = round_coordinate(x(n), scale_x, mode);
    const std::int32_t py = round_coordinate(y(n), scale_y, mode);
    return make_at(n, px, py);
}

Cell* subtract(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::subtract); }
Cell* and_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::and_); }
Cell* or_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::or_); }
Cell* xor_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::xor_); }

Cell* pick(Cell* series, int index, Cell* index_arg) {
    // The index comes from index_arg when given, which lets a word such as 'y select; otherwise it
    // comes from the integer index. pick 3x4 2 gives 4, and any other index fires out-of-range.
    const Cell n = index_arg ? *index_arg : integer::make_cell(index);
    const int which = coordinate_of(&n);
    if (which == 0) fire(ErrorId::script_out_of_range, &n);
    return integer::make_at(series, which == 1 ? x(series) : y(series));
}

// Swaps the coordinates: 3x4 gives 4x3.
Cell* reverse(Cell* series, Cell*, Cell*) { return make_at(series, y(series), x(series)); }

// make and to share one function, to, which dispatches on the spec's datatype.
constexpr ActionRow actions{
    .make = to,
    .random = random,
    .to = to,
    .form = form,
    .mold = mold,
    .eval_path = eval_path,
    .compare = compare,
    .absolute = absolute,
    .add = add,
    .divide = divide,
    .multiply = multiply,
    .negate = negate,
    .remainder = remainder,
    .round = round,
    .subtract = subtract,
    .and_ = and_,
    .or_ = or_,
    .xor_ = xor_,
    .pick = pick,
    .reverse = reverse,
};

}  // namespace

void init() { registry::register_type(Type::pair, registry::no_parent, "pair!", actions); }

}  // namespace kiv::pair
