// typeset!: making, testing, combining, forming and molding sets of
// datatypes.
#include "runtime/datatypes/typeset.h"

#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"

namespace kiv::typeset {

namespace {

constexpr std::uint32_t typeset_header = static_cast<std::uint32_t>(Type::typeset);

// The value a word stands for, or the value itself.
const Cell* dereference(const Cell* value) {
    // Resolves only one level: a word whose value is itself a word yields that inner word, not
    // what it stands for.
    return value->is(Type::word) ? word::get(value) : value;
}

// Ors all three payload words, so `set` gains every member of `other`, including bits of ids no
// type has registered; `other` is left unchanged.
void union_into(Cell* set, const Cell* other) {
    set->data1 |= other->data1;
    set->data2 |= other->data2;
    set->data3 |= other->data3;
}

// One typeset from the cells of a block from its index, through `add`.
Cell* from_block_cells(Cell* out, const Cell* block) {
    // Starts from the empty set. The block's buffer and length are looked up again on every pass,
    // and each cell is copied out before `add`, which fires script invalid-arg on anything but a
    // datatype, a typeset or a word for one.
    make_at(out, 0, 0, 0);
    const NodeId node = block->data2;
    for (std::uint32_t i = block->data1; i < memory::buffer_of(node)->length(); ++i) {
        const Cell item = memory::buffer_of(node)->cells()[i];
        add(out, &item);
    }
    return out;
}

// A typeset spec is copied and a block is folded member by member. The block's set is built in a
// local cell and stored into `proto` only once it is complete.
Cell* make(Cell* proto, Cell* spec, Type) {
    if (spec->is(Type::typeset)) return cell::copy(spec, proto);
    if (spec->is(Type::block)) {
        Cell set;
        from_block_cells(&set, spec);
        *proto = set;
        return proto;
    }
    registry::fire_bad_to(Type::typeset, spec);
}

// The names of the members, each costing its length plus one against the
// budget; output stops when a /part budget runs out before a name.
int mold(Cell* value, Cell* buffer, bool only, bool, bool, Cell* part_arg, int part, int) {
    if (!only) {
        string::append_literal(buffer, "make typeset! [");
        // 15 is the length of "make typeset! [".
        part -= 15;
    }
    bool first = true;
    for (int id = 1; id <= registry::top_id(); ++id) {
        if (!has(value, static_cast<std::uint32_t>(id))) continue;
        const registry::TypeEntry& e = registry::entry(static_cast<std::uint32_t>(id));
        // A bit whose id has no registered type is neither written nor charged.
        if (!e.registered) continue;
        // The budget is checked before each name, so a name that overdraws it is still written
        // whole. For example, part 20 becomes 5 after the prefix, and a name of length 8 brings it
        // to -5; the next name then stops the output and the closing "]" is never written.
        if (part_arg && part <= 0) return part;
        if (!first) string::append_literal(buffer, " ");
        string::append_literal(buffer, e.name);
        part -= e.length + 2;
        first = false;
    }
    if (!only) {
        string::append_literal(buffer, "]");
        // An empty set is charged 1 for "]".
        if (first) part -= 1;
    }
    return part;
}

int form(Cell* value, Cell* buffer, Cell* part_arg, int part) {
    // Calls mold with only false, so form also writes the "make typeset! [...]" wrapper.
    return mold(value, buffer, false, false, false, part_arg, part, 0);
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(Type::typeset)) return not_comparable;
    // Ordering tests are refused. A sort compares member counts, so two different sets of equal
    // size sort as equal, and equality compares all 96 bits.
    if (is_order_test(op)) return not_comparable;
    if (op == CompareOp::sort || op == CompareOp::sort_case) {
        const int a = count(value1);
        const int b = count(value2);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    return value1->data1 == value2->data1 && value1->data2 == value2->data2 && value1->data3 == value2->data3 ? 0
                                                                                                              : 1;
}

// Op codes as do_bitwise reads them: 6 intersection, 5 union, 7 difference.
Cell* and_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, 6); }
Cell* or_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, 5); }
Cell* xor_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, 7); }

Cell* complement(Cell* value) {
    // Flips all 96 bits, so the result also holds unset! and every id that was never registered.
    return make_at(value, ~value->data1, ~value->data2, ~value->data3);
}

Cell* find(Cell* series, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool, bool,
           bool) {
    // Only a datatype! can be searched for; a typeset fires script invalid-arg too. The answer, a
    // logic!, replaces `series`.
    if (!value->is(Type::datatype)) fire(ErrorId::script_invalid_arg, value);
    return logic::make_at(series, has(series, value->data1));
}

constexpr ActionRow actions{
    .make = make,
    .to = make,
    .form = form,
    .mold = mold,
    .compare = compare,
    .and_ = and_,
    .complement = complement,
    .or_ = or_,
    .xor_ = xor_,
    .find = find,
};

}  // namespace

void init() { registry::register_type(Type::typeset, registry::no_parent, "typeset!", actions); }

// The whole cell is overwritten, so any earlier header flags are dropped.
Cell* make_at(Cell* out, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
    *out = Cell{typeset_header, w1, w2, w3};
    return out;
}

Cell* make_default_at(Cell* out) {
    make_at(out, ~0u, ~0u, ~0u);
    // Clears the bit 0x80 >> unset!'s id in the first byte, leaving every other bit set.
    bytes(out)[0] &= static_cast<std::uint8_t>(~(0x80u >> static_cast<std::uint32_t>(Type::unset)));
    return out;
}

Cell* make_in(Cell* block, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
    return make_at(memory::append_slot(block), w1, w2, w3);
}

Cell* make_default_in(Cell* block) { return make_default_at(memory::append_slot(block)); }

// The set is built in a local cell and appended only at the end, so a fire on a bad item leaves
// `block` untouched.
Cell* make_from_block(Cell* block, Cell* spec) {
    Cell set;
    make_at(&set, 0, 0, 0);
    const NodeId node = spec->data2;
    for (std::uint32_t i = spec->data1; i < memory::buffer_of(node)->length(); ++i) {
        const Cell item = memory::buffer_of(node)->cells()[i];
        const Cell* value = dereference(&item);
        if (value->is(Type::datatype)) {
            set_bit(&set, value->data1);
        } else if (value->is(Type::typeset)) {
            union_into(&set, value);
        } else if (value->is(Type::word)) {
            // Reached only when the word's value is itself a word.
            set_bit(&set, static_cast<std::uint32_t>(Type::object));
        } else if (!value->is(Type::block)) {
            fire(ErrorId::script_invalid_type_spec, value);
        }
    }
    Cell* slot = memory::append_slot(block);
    *slot = set;
    return slot;
}

void clear(Cell* set) { make_at(set, 0, 0, 0); }

int count(const Cell* set) {
    int n = 0;
    // Counts ids 1 to top_id, so bit 0 and bits above the last registered id are never counted.
    for (int id = 1; id <= registry::top_id(); ++id)
        if (has(set, static_cast<std::uint32_t>(id))) ++n;
    return n;
}

bool takes_every_value(const Cell* set) {
    // Runs over ids 1 to type_count, not top_id, skipping the internal kinds listed in the cases.
    for (int id = 1; id <= type_count; ++id) {
        switch (static_cast<Type>(id)) {
            case Type::unset: case Type::symbol: case Type::context: case Type::triple: case Type::series:
                continue;
            default:
                if (!has(set, static_cast<std::uint32_t>(id))) return false;
        }
    }
    return true;
}

void add(Cell* set, const Cell* value) {
    value = dereference(value);
    if (value->is(Type::typeset)) {
        union_into(set, value);
    } else if (value->is(Type::datatype)) {
        set_bit(set, value->data1);
    } else {
        fire(ErrorId::script_invalid_arg, value);
    }
}

Cell* to_block(const Cell* set, Cell* out) {
    // Copied first because `out` is overwritten just below and may be `set` itself.
    const Cell members = *set;
    const NodeId block = memory::alloc_cells(4);
    *out = Cell{static_cast<std::uint32_t>(Type::block), 0, block, 0};
    for (int id = 1; id <= registry::top_id(); ++id) {
        if (!has(&members, static_cast<std::uint32_t>(id))) continue;
        const std::uint32_t name = registry::entry(static_cast<std::uint32_t>(id)).symbol;
        // A member whose registry entry has no symbol gets no word.
        if (!name) continue;
        Cell word;
        word::make_at(name, &word);
        *memory::append_slot(out) = word;
    }
    return out;
}

Cell* do_bitwise(Cell* value1, const Cell* value2, int op) {
    // Op 8 answers `value1` unchanged, before `value2` is examined.
    if (op == 8) return value1;
    Cell other;
    if (value2->is(Type::datatype)) {
        // A datatype becomes a set of that one id. For example, `value1` holding integer! and
        // string! with string! under op 11 leaves only integer!.
        make_at(&other, 0, 0, 0);
        set_bit(&other, value2->data1);
    } else if (value2->is(Type::typeset)) {
        other = *value2;
    } else {
        fire(ErrorId::script_invalid_arg, value2);
    }
    std::uint32_t* a = &value1->data1;
    const std::uint32_t* b = &other.data1;
    Cell result;
    std::uint32_t* r = &result.data1;
    for (int i = 0; i < 3; ++i) {
        switch (op) {
            case 5: case 9: r[i] = a[i] | b[i]; break;
            case 6: case 10: r[i] = a[i] & b[i]; break;
            case 7: case 12: r[i] = a[i] ^ b[i]; break;
            case 11: r[i] = a[i] & ~b[i]; break;
            // Any other op code copies `value1`'s words unchanged.
            default: r[i] = a[i]; break;
        }
    }
    return make_at(value1, result.data1, result.data2, result.data3);
}

}  // namespace kiv::typeset
