// logic!: true and false, with the truthiness tests of the conditionals.
// Two logic values compare by flag (false sorts first) but have no order for
// lesser? and the like.
#include "runtime/datatypes/logic.h"

#include <cstring>

#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"
#include "runtime/datatypes/random.h"

namespace kiv::logic {

// The flag sits in data1, and data2 and data3 stay zero, which is the same layout that make_at
// writes.
const Cell true_value{static_cast<std::uint32_t>(Type::logic), 1, 0, 0};
const Cell false_value{static_cast<std::uint32_t>(Type::logic), 0, 0, 0};

// Only none! and a logic false are falsy, so without `check` an unset! value counts as true; with
// `check` it raises no-value before the test.
bool truthy(const Cell* value, bool check, const Cell* arg) {
    if (check && value->is(Type::unset)) fire(ErrorId::script_no_value, arg);
    return !falsy(value);
}

bool result_truthy(const Cell* result) {
    if (result->is(Type::unset)) fire(ErrorId::script_no_return);
    return !falsy(result);
}

Cell* make_in(Cell* block, bool flag) { return make_at(memory::append_slot(block), flag); }

namespace {

// A float! or percent! payload is split across data2 and data3. Copying both 32-bit words into a
// double with memcpy rebuilds it, with data2 taken as the first word in memory.
double float_of(const Cell* value) {
    double d;
    std::uint32_t words[2] = {value->data2, value->data3};
    std::memcpy(&d, words, sizeof d);
    return d;
}

Cell* to(Cell* proto, Cell* spec, Type) {
    // A logic spec keeps its flag, none! gives false and every other value gives true, so `to
    // logic! 0` is true where `make logic! 0` is false.
    bool flag = spec->is(Type::logic) ? get(spec) : !spec->is(Type::none);
    return make_at(proto, flag);
}

// make tests numbers for zero; every other spec converts as `to` does.
Cell* make(Cell* proto, Cell* spec, Type type) {
    switch (spec->type()) {
        // An integer's payload is in data2, so 0 gives false and any other number gives true.
        case Type::integer: return make_at(proto, spec->data2 != 0);
        // NaN compares unequal to 0.0, so it is true.
        case Type::float_:
        case Type::percent: return make_at(proto, float_of(spec) != 0.0);
        default: return to(proto, spec, type);
    }
}

// With /seed the generator is seeded with the flag and the value becomes
// unset; otherwise the value becomes a fair draw, changed in place.
Cell* random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // Only 1 or 0 seeds the generator, so every true value gives the same sequence.
        random::seed(get(value) ? 1 : 0);
        return unset::make_at(value);
    }
    const std::int32_t draw = secure ? random::secure_next() : random::next();
    // The drawn value overwrites the argument cell itself.
    return make_at(value, draw > 0x3FFFFFFF);
}

int form(Cell* value, Cell* buffer, Cell*, int part) {
    const bool flag = get(value);
    string::append_literal(buffer, flag ? "true" : "false");
    // `part` counts the characters still allowed: "true" uses 4 and "false" 5, and the result may
    // go negative.
    return part - (flag ? 4 : 5);
}

int mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int part, int) {
    const bool flag = get(value);
    // Without /all, mold writes the bare word just as form does.
    if (!all) return form(value, buffer, nullptr, part);
    string::append_literal(buffer, flag ? "#(true)" : "#(false)");
    // "#(true)" is 7 characters and "#(false)" is 8.
    return part - (flag ? 7 : 8);
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(Type::logic)) return not_comparable;
    // Only the equality tests get past this point. Flags are only 1 or 0, so the difference is -1,
    // 0 or 1; for example true against false gives 1 - 0 = 1, which means unequal.
    if (is_order_test(op)) return not_comparable;
    return static_cast<int>(value1->data1) - static_cast<int>(value2->data1);
}

enum class Bitwise { and_, or_, xor_ };

Cell* do_bitwise(Cell* value1, Cell* value2, Bitwise op, Action action) {
    // A second argument that is not logic! fires expect-arg, naming the action, the datatype it
    // got and the argument word `value2`.
    if (!value2->is(Type::logic)) {
        Cell function;
        Cell type;
        Cell arg;
        word::load(registry::action_name(action), &function);
        registry::make_datatype(&type, value2->type());
        word::load("value2", &arg);
        fire(ErrorId::script_expect_arg, &function, &type, &arg);
    }
    const bool a = get(value1);
    const bool b = get(value2);
    const bool r = op == Bitwise::and_ ? (a && b) : op == Bitwise::or_ ? (a || b) : (a != b);
    // The result replaces value1's flag in place, and value1 is returned as the result cell.
    value1->data1 = r ? 1 : 0;
    return value1;
}

Cell* and_(Cell* value1, Cell* value2) {
    return do_bitwise(value1, value2, Bitwise::and_, Action::and_);
}
Cell* or_(Cell* value1, Cell* value2) {
    return do_bitwise(value1, value2, Bitwise::or_, Action::or_);
}
Cell* xor_(Cell* value1, Cell* value2) {
    return do_bitwise(value1, value2, Bitwise::xor_, Action::xor_);
}

Cell* complement(Cell* value) {
    // Flipping bit 0 is enough because data1 only ever holds 1 or 0.
    value->data1 ^= 1;
    return value;
}

constexpr ActionRow actions{
    .make = make,
    .random = random,
    .to = to,
    .form = form,
    .mold = mold,
    .compare = compare,
    .and_ = and_,
    .complement = complement,
    .or_ = or_,
    .xor_ = xor_,
};

}  // namespace

// logic! has no parent type, so it inherits no actions.
void init() { registry::register_type(Type::logic, registry::no_parent, "logic!", actions); }

}  // namespace kiv::logic
