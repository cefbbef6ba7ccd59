// event!: the field table, the spec reader of make, field reading; then the
// actions in action order, the registration and the two routines.
#include "runtime/datatypes/event.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"

namespace kiv::event {

namespace {

using words::Sym;

// Without a backend no word names a type and backend events read as none.
Cell* no_field(const Cell*, Cell* out) { return none::make_at(out); }
// Stands in until a backend is installed. Its `type_of` answers 0, so any `type:` entry in a make
// spec fires not-event-type, and `set_type` always fires. Every other field reads as none, and
// `send` answers 0.
constexpr Backend no_backend{
    .type_of = [](const Cell*) -> std::int32_t { return 0; },
    .set_type = [](Cell*, const Cell* word) -> Cell* { fire(ErrorId::script_not_event_type, word); },
    .type = no_field,
    .face = no_field,
    .window = no_field,
    .offset = no_field,
    .key = no_field,
    .picked = no_field,
    .flags = no_field,
    .flag = [](const Cell*, std::uint32_t, Cell* out) { return none::make_at(out); },
    .orientation = no_field,
    .send = [](const Cell*, bool) -> std::int32_t { return 0; },
};
// This is the live table, a copy of whichever table was installed last. Type, flags, the `?`
// fields of any event, and every field of an event the language did not make, are read through it.
Backend backend = no_backend;

// The fields, by index from 1. ORDER EVENT-FIELDS.
enum Field : int {
    // Numbering starts at 1 so that 0 can mean "no field" in field_of and pick. away_q through
    // shift_q must stay contiguous and in field_bits order, because read_field indexes field_bits
    // by `field - away_q`.
    type = 1, face, window, offset, key, picked, flags, away_q, down_q, mid_down_q, alt_down_q,
    aux_down_q, ctrl_q, shift_q, orientation,
};
// Keeps field_words in step with Field: entry i names field i + 1.
constexpr int field_count = 15;
constexpr Sym field_words[field_count] = {
    Sym::type,       Sym::face,       Sym::window,      Sym::offset,     Sym::key,
    Sym::picked,     Sym::flags,      Sym::away_q,      Sym::down_q,     Sym::mid_down_q,
    Sym::alt_down_q, Sym::aux_down_q, Sym::ctrl_q,      Sym::shift_q,    Sym::orientation,
};
// The bit each of the fields away? to shift? tests.
constexpr std::uint32_t field_bits[] = {flag::away,     flag::down,    flag::mid_down, flag::alt_down,
                                        flag::aux_down, flag::control, flag::shift};

// The flag words of a made event's `flags:` block.
struct FlagName {
    // The flag word's spelling, matched regardless of case.
    const char* name;
    // The bit ORed into the event's data3 when the word appears.
    std::uint32_t bit;
};
// `alt` and `command` can be set through `flags:`, but no `?` field reads them back.
constexpr FlagName flag_names[] = {
    {"away", flag::away},         {"down", flag::down},       {"mid-down", flag::mid_down},
    {"alt-down", flag::alt_down}, {"aux-down", flag::aux_down}, {"control", flag::control},
    {"shift", flag::shift},       {"alt", flag::alt},         {"command", flag::command},
};

// The index of a field word (by canonical symbol), 0 for any other value.
int field_of(const Cell* element) {
    // Only plain word! elements name a field; get-words, lit-words and other values answer 0.
    if (!element->is(Type::word)) return 0;
    for (int i = 0; i < field_count; ++i)
        if (words::is(element, field_words[i])) return i + 1;
    return 0;
}

// Compares canonical symbols, so `Shift` and `shift` give the same bit. A non-word, or a word that
// is not a flag name, contributes 0 and is silently ignored.
std::uint32_t flag_bit(const Cell* word) {
    // Returning before any interning keeps non-words from touching the symbol table.
    if (!word->is(Type::word)) return 0;
    const std::uint32_t canonical = symbol::resolve(word->data2);
    for (const FlagName& f : flag_names)
        if (symbol::resolve(symbol::make_any_case(f.name)) == canonical) return f.bit;
    return 0;
}

// The fields block's cells: face, window, offset, picked.
constexpr std::int32_t slot_face = 0, slot_window = 1, slot_offset = 2, slot_picked = 3;

// Precondition: data2 is non-zero, since made events without a fields block never reach here.
// `slot` is an absolute index into the block's storage, not an offset from a head.
Cell* field_slot(const Cell* event, std::int32_t slot) {
    Cell fields;
    block::init_at(&fields, event->data2);
    return block::ks_abs_at(&fields, slot);
}

// ---------------------------------------------------------------------------
// make

// A word or get-word that has a value stands for it; any other value, and
// a word that is unbound or has none, for itself. So `type: click` names
// the type as `type: 'click` does, while `face: f` takes the face in f.
Cell spec_value(const Cell* value) {
    // Literal values are answered as they stand; only word! and get-word! are looked up.
    if (!value->is(Type::word) && !value->is(Type::get_word)) return *value;
    const NodeId ctx = value->data1;
    const auto index = static_cast<std::int32_t>(value->data3);
    // A word with no context, a negative index, or a context whose header has zero data2 stands
    // for itself.
    if (ctx == 0 || index < 0 || !context::header(ctx)->data2) return *value;
    const Cell* found = context::slot(ctx, index);
    // An unset slot also leaves the word itself. So `type: click` with `click` unset still names
    // the `click` type.
    return found->is(Type::unset) ? *value : *found;
}

// What the spec gave for the fields block.
struct Given {
    // Set by any of face, window, offset or picked, and decides whether make allocates a fields
    // block.
    bool any = false;
    Cell face = none::value;
    Cell window = none::value;
    Cell offset = pair::make_cell(0, 0);
    Cell picked = integer::make_cell(0);
};

void take_entry(Cell* event, const Cell* set_word, const Cell* value, Given& given) {
    if (words::is(set_word, Sym::type)) {
        // After spec_value, a `type:` whose value resolved to a non-word is skipped rather than
        // reported.
        if (!value->is(Type::word) && !value->is(Type::lit_word)) return;
        const std::int32_t id = backend.type_of(value);
        if (id == 0) fire(ErrorId::script_not_event_type, value);
        // data1 holds the backend's type id, which is never 0 here.
        event->data1 = static_cast<std::uint32_t>(id);
    } else if (words::is(set_word, Sym::key)) {
        // The key field is 16 bits wide: a code point above U+FFFF keeps
        // its low bits. Nothing clears an earlier key.
        if (value->is(Type::char_)) event->data3 |= char_::get(value) & flag::key_mask;
    } else if (words::is(set_word, Sym::flags)) {
        // Bits are ORed in, so duplicate words are harmless and nothing is cleared. `[down shift
        // shift]` sets two bits.
        if (!value->is(Type::block)) return;
        const Cell list = *value;
        const std::int32_t n = block::ks_length(&list);
        for (std::int32_t i = 0; i < n; ++i) {
            // GC: flag_bit may intern a symbol; the cell is copied first.
            const Cell item = *block::ks_abs_at(&list, static_cast<std::int32_t>(list.data1) + i);
            event->data3 |= flag_bit(&item);
        }
    } else if (words::is(set_word, Sym::face) || words::is(set_word, Sym::window)) {
        if (!value->is(Type::object)) return;
        (words::is(set_word, Sym::face) ? given.face : given.window) = *value;
        given.any = true;
    } else if (words::is(set_word, Sym::offset)) {
        // Both pair! and point2d! are stored as given; any other value leaves the default offset
        // of 0x0.
        if (!value->is(Type::pair) && !value->is(Type::point2d)) return;
        given.offset = *value;
        given.any = true;
    } else if (words::is(set_word, Sym::picked)) {
        if (!value->is(Type::integer)) return;
        given.picked = *value;
        given.any = true;
    }
}

// The datatype argument is unused. A spec that is not a block yields a bare made event whose
// data1, data2 and data3 are all 0.
Cell* make(Cell* proto, Cell* spec, Type) {
    Cell event{static_cast<std::uint32_t>(Type::event) | made_by_language, 0, 0, 0};
    if (spec->is(Type::block)) {
        const Cell list = *spec;
        const auto head = static_cast<std::int32_t>(list.data1);
        const std::int32_t n = block::ks_length(&list);
        Given given;
        for (std::int32_t i = 0; i < n; ++i) {
            // GC: entries may intern symbols, so cells are re-read by index.
            const Cell item = *block::ks_abs_at(&list, head + i);
            // Skips anything that is not a set-word, and a set-word in last place that has no
            // value. In `[type: 'click junk key: #"a"]`, elements 0 and 3 are taken with their
            // values; `junk` is skipped.
            if (!item.is(Type::set_word) || i + 1 == n) continue;
            const Cell value = spec_value(block::ks_abs_at(&list, head + i + 1));
            take_entry(&event, &item, &value, given);
            // Steps over the value just consumed, so a set-word in value position is never read as
            // a key.
            ++i;
        }
        // Without any of the four entries data2 stays 0, and read_field then answers the defaults.
        if (given.any) {
            Cell fields;
            // The append order must match the slot_ constants, face 0 through picked 3.
            block::make_at(&fields, 4);
            block::ks_append(&fields, &given.face);
            block::ks_append(&fields, &given.window);
            block::ks_append(&fields, &given.offset);
            block::ks_append(&fields, &given.picked);
            event.data2 = fields.data2;
        }
    }
    *proto = event;
    return proto;
}

// ---------------------------------------------------------------------------
// Reading fields

Cell* read_field(const Cell* event, int field, Cell* out) {
    // A made event answers face, window, offset, key, picked and orientation itself. Its type,
    // flags and `?` fields still fall through to the backend below.
    if (is_made(event)) {
        const bool fields = event->data2 != 0;
        switch (field) {
            case face: return fields ? cell::copy(field_slot(event, slot_face), out) : none::make_at(out);
            case window: return fields ? cell::copy(field_slot(event, slot_window), out) : none::make_at(out);
            case offset:
                if (fields) return cell::copy(field_slot(event, slot_offset), out);
                *out = pair::make_cell(0, 0);
                return out;
            case key: {
                const std::uint32_t cp = event->data3 & flag::key_mask;
                // A key of code point 0 reads as none, exactly like an event with no key set.
                return cp ? char_::make_at(out, cp) : none::make_at(out);
            }
            case picked:
                return fields ? cell::copy(field_slot(event, slot_picked), out) : integer::make_at(out, 0);
            case orientation: return none::make_at(out);
            default: break;
        }
    }
    switch (field) {
        case type: return backend.type(event, out);
        case face: return backend.face(event, out);
        case window: return backend.window(event, out);
        case offset: return backend.offset(event, out);
        case key: return backend.key(event, out);
        case picked: return backend.picked(event, out);
        case flags: return backend.flags(event, out);
        case orientation: return backend.orientation(event, out);
        // Only away_q through shift_q reach this branch. shift_q is 14 and away_q is 8, so it
        // reads field_bits[6], which is flag::shift. Callers guarantee the field is in the range 1
        // to 15.
        default: return backend.flag(event, field_bits[field - away_q], out);
    }
}

// ---------------------------------------------------------------------------
// Actions

int form(Cell*, Cell* buffer, Cell*, int part) {
    string::append_literal(buffer, "event");
    // Answers the limit less the five code points appended, even when that limit was already
    // smaller.
    return part - 5;
}

int mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part_arg, int part, int) {
    // Molding ignores every option and writes the same `event` text as form.
    return form(value, buffer, part_arg, part);
}

// A null `value` means the path is being read. Otherwise it is being set, and only `type` may be
// set, to a word.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int, bool, bool, bool,
                bool) {
    const int field = field_of(element);
    if (!value) {
        if (field == 0) fire(ErrorId::script_invalid_path, path, element);
        // read_field writes into `parent`, which is also the event being read, so the event is
        // copied first.
        const Cell event = *parent;
        return read_field(&event, field, parent);
    }
    if (field != type) fire(ErrorId::script_bad_path_set, path, element);
    if (!value->is(Type::word)) fire(ErrorId::script_bad_path_set, path, value);
    // With no backend installed this call fires not-event-type.
    backend.set_type(parent, value);
    return value;
}

// Any two events are equal; they have no order.
int compare(Cell*, Cell* value2, CompareOp op) {
    // Field contents are never looked at, so every event equals every other, and ordering ops are
    // refused.
    if (!value2->is(Type::event)) return not_comparable;
    switch (op) {
        case CompareOp::equal:
        case CompareOp::not_equal:
        case CompareOp::strict_equal:
        case CompareOp::sort:
        case CompareOp::sort_case:
        case CompareOp::same:
        case CompareOp::find: return 0;
        default: return not_comparable;
    }
}

Cell* pick(Cell* series, int index, Cell* index_arg) {
    int field = index;
    // A word index is looked up by name; any other index must be an integer from 1 to 15. `pick e
    // 16` fires out-of-range with 16.
    if (index_arg && index_arg->is(Type::word)) {
        field = field_of(index_arg);
        if (field == 0) fire(ErrorId::script_cannot_use, index_arg, series);
    } else if (field < 1 || field > field_count) {
        const Cell n = index_arg ? *index_arg : integer::make_cell(index);
        fire(ErrorId::script_out_of_range, &n);
    }
    // Copied for the same reason as in eval_path: the result overwrites `series`.
    const Cell event = *series;
    return read_field(&event, field, series);
}

constexpr ActionRow actions{
    .make = make,
    .form = form,
    .mold = mold,
    .eval_path = eval_path,
    .compare = compare,
    .pick = pick,
};

// ---------------------------------------------------------------------------
// Routines

using routine::Raw;

// Answers 1 or 0 for the logic! result.
std::int32_t event_q(const Raw* args) { return args[0].cell->is(Type::event) ? 1 : 0; }

// Any non-zero second argument is passed to the backend as true for `queued?`.
std::int32_t send_event_os(const Raw* args) { return backend.send(args[0].cell, args[1].number != 0); }

constexpr routine::Definition routines[] = {
    {"event?", R"("Returns true if the value is this type" value [any-type!] return: [logic!])", event_q},
    {"send-event-os", R"(event [event!] queued? [logic!] return: [logic!])", send_event_os},
};

}  // namespace

// Replaces the whole table, so every member must be filled in.
void install_backend(const Backend& table) { backend = table; }

void bind() {
    // The guard lets bind run more than once without registering the type twice; the routines are
    // still defined on each call.
    if (!registry::entry(Type::event).registered)
        registry::register_type(Type::event, registry::no_parent, "event!", actions);
    for (const auto& d : routines) {
        Cell routine;
        routine::define(d, &routine);
    }
}

}  // namespace kiv::event
