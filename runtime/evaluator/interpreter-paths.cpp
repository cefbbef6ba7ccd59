// Paths: read, called through and assigned. One walk reads every path:
// each step that the datatype's own step would answer with nothing run and
// nothing raised (a block's value by an integer, an object's field by a
// word, a map's value by a key: step_in_place) is taken in place, any other
// through the datatype's eval-path action; a function it reaches is called
// with the items after it as refinements. path_value is the same walk when
// nothing may run (the plain expressions: interpreter-simple.h), and
// plain_set_path the same for the store of a set-path. Set-paths that
// cannot store in place, and every path while tracing, take the full walk
// (eval_path), which also keeps track of values held whole in their cells
// (`d/time/hour: 5`) and fires the events.

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/evaluator/interpreter-expressions.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/interpreter-machine-code.h"
#include "runtime/evaluator/interpreter-simple.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/collector.h"

namespace kiv::interpreter {

using namespace internal;

namespace {

bool is_callable(const Cell* v) {
    switch (v->type()) {
        case Type::native: case Type::action: case Type::function: case Type::routine: return true;
        default: return false;
    }
}

// Whether the step that sets the last element must ask its datatype to
// report the change to the parent's owner.
bool reports_change(const Cell* grand_parent, const Cell* previous) {
    if (grand_parent->is(Type::object)) return object::record_of(grand_parent) != 0 && previous->is(Type::word);
    return grand_parent->is(Type::block) || grand_parent->is(Type::paren) ||
           grand_parent->is(Type::hash) || series::is_any_path(grand_parent->type());
}

// The value before the first step: the owner of the first word's context
// when that is neither the global context nor an object's.
Cell first_parent(const Cell* word) {
    const NodeId bound = word::context_of(word);
    if (bound && bound != context::global()) {
        const Cell* owner = context::owner(bound);
        if (!owner->is(Type::object)) return *owner;
    }
    return none::value;
}

[[noreturn, gnu::cold]] void fire_bad_path_type(const Cell* path, const Cell* value,
                                                std::int32_t cut) {
    Cell p = *path;
    Cell type;
    registry::make_datatype(&type, value->type());
    Cell copy;
    block::clone(&p, false, false, &copy);
    block::ks_truncate(&copy, cut);
    fire(ErrorId::script_bad_path_type, &p, &type, &copy);
}

// The selector an item stands for, pushed.
Status push_selector(Cell* item) {
    switch (item->type()) {
        case Type::get_word: stack::push_copy(word_slot(item)); return Status::ok;
        case Type::paren: return eval_paren(item);
        default: stack::push_copy(item); return Status::ok;
    }
}

// Datatypes whose whole value sits in the cell, so that writing one of its
// fields through a path must write the cell where the value lives.
bool held_in_cell(Type type) {
    switch (type) {
        case Type::time:
        case Type::date:
        case Type::pair:
        case Type::tuple:
        case Type::point2d:
        case Type::point3d:
        case Type::money:
        case Type::event: return true;
        default: return false;
    }
}

// Marks the object field a path wrote into in place, as a set-word's store
// would: `grand_parent` the object and `previous` the field's word, or, for
// the path's first step, the first word when it is bound to an object.
void mark_written(const Cell* grand_parent, const Cell* previous, const Cell* first_word, bool first_step) {
    if (grand_parent->is(Type::object) && previous->is(Type::word)) {
        const std::int32_t index = object::find_field(grand_parent, previous);
        if (index >= 0) context::mark_written(object::context_of(grand_parent), index);
        return;
    }
    if (!first_step) return;
    const NodeId bound = word::context_of(first_word);
    const auto index = word::index_of(first_word);
    if (bound && context::kind_of(bound) == context::Kind::object && index >= 0 && index < context::word_count(bound))
        context::mark_written(bound, index);
}

// Where a value read along a set-path lives, kept so that it survives the
// evaluation of the parens further on: a paren may append to the block the
// value sits in (its buffer moves), clear it, or add words to a context.
// The cell is found again just before the write.
struct Home {
    enum class Kind : std::uint8_t { none, word, series, entry, field, local };
    Kind kind = Kind::none;
    Type type = Type::none;  // the datatype read there
    NodeId node = 0;         // series, entry: the buffer's node; field: the context
    std::int32_t index = 0;
    Cell word{};             // word: the word whose value it is; entry: the key
    Cell* local = nullptr;   // local: a copy the held chain keeps
};

Home word_home(const Cell* word, const Cell* value) {
    Home h;
    h.kind = Home::Kind::word;
    h.type = value->type();
    h.word = *word;
    return h;
}

// Where `next`, just answered by a step on `parent`, lives: a cell of a
// block's buffer, a map's entry (the value cell after its key), or a field
// of an object. Anything else (a temporary, the none value) has no home and
// takes no write-back.
Home locate(const Cell* parent, const Cell* next) {
    Home h;
    h.type = next->type();
    const Type t = parent->type();
    if (series::is_block_like(t) || t == Type::map) {
        memory::SeriesBuffer* b = series::buffer(parent);
        if (next >= b->cells() && next < b->cells_tail()) {
            h.kind = Home::Kind::series;
            h.node = series::node_of(parent);
            h.index = static_cast<std::int32_t>(next - b->cells());
        }
        if (h.kind == Home::Kind::series && t == Type::map) {
            // An entry is its key then its value.
            h.kind = h.index % 2 ? Home::Kind::entry : Home::Kind::none;
            if (h.index % 2) h.word = next[-1];
        }
    } else if (t == Type::object || t == Type::error) {
        const NodeId ctx = object::context_of(parent);
        const std::int32_t n = context::word_count(ctx);
        if (n > 0 && context::values_of(context::header(ctx))) {
            const Cell* base = context::slot(ctx, 0);
            if (next >= base && next < base + n) {
                h.kind = Home::Kind::field;
                h.node = ctx;
                h.index = static_cast<std::int32_t>(next - base);
            }
        }
    }
    return h;
}

// The cell `h` names now, or null when it is gone: the series shrank below
// it, the map entry was removed or its place taken by another key.
Cell* resolve(const Home& h) {
    Cell* c = nullptr;
    switch (h.kind) {
        case Home::Kind::none: break;
        case Home::Kind::word: c = word_slot(&h.word); break;
        case Home::Kind::local: c = h.local; break;
        case Home::Kind::series:
        case Home::Kind::entry: {
            memory::SeriesBuffer* b = memory::buffer_of(h.node);
            if (static_cast<std::uint32_t>(h.index) < b->length()) c = b->cells() + h.index;
            if (c && h.kind == Home::Kind::entry && !cell::same_bits(c - 1, &h.word)) c = nullptr;
            break;
        }
        case Home::Kind::field:
            if (h.index < context::word_count(h.node)) c = context::slot(h.node, h.index);
            break;
    }
    return c && c->header != 0 ? c : nullptr;
}

// The cell `h` names now. When it is gone, or holds a value of another
// datatype than the one read there, the step at `cut` fails as a step on
// that value (or on none) does.
Cell* resolve_or_fire(const Home& h, const Cell* path, std::int32_t cut) {
    Cell* c = resolve(h);
    if (!c) fire_bad_path_type(path, &none::value, cut);
    if (!c->is(h.type)) {
        const Cell found = *c;
        fire_bad_path_type(path, &found, cut);
    }
    return c;
}

// The object whose field the word is, told of a write through it as a
// path from the object would tell it; none for any other word.
Cell field_owner(const Cell* word) {
    const NodeId bound = word::context_of(word);
    if (bound && word::index_of(word) >= 0 &&
        context::kind_of(bound) == context::Kind::object) {
        const Cell* owner = context::owner(bound);
        if (owner->is(Type::object)) return *owner;
    }
    return none::value;
}

// A set-path that runs through values held whole in their cells (the time
// of a date in `d/time/hour: 5`) reads each of them as a copy. The chain
// keeps those copies and the selectors between them, so that after the
// innermost write each level is set into the one holding it, out to the
// cell where the outermost value lives.
// GC: the copies are scalars; `home` names the outermost value's cell by
// node and index, found again at the write.
struct HeldChain {
    static constexpr int max_levels = 8;
    Home home;              // where the outermost value lives
    Cell grand_parent;      // what holds it, and the selector that reached it
    Cell previous;
    int step = 0;           // the outermost value's step in the path
    int depth = 0;          // copies held, innermost last
    Cell copies[max_levels];
    Cell selectors[max_levels + 1];
};

// Sets each level of the chain into the one holding it, innermost first;
// the outermost write reports to its owner as a one-level write does. Every
// level is written, a code pending or not: thrown when one is.
Status write_back(HeldChain& chain, Cell* path, const Cell* first_word, std::int32_t head) {
    Status status = Status::ok;
    for (int i = chain.depth - 1; i >= 0; --i) {
        const bool outermost = i == 0;
        Cell* target =
            outermost ? resolve_or_fire(chain.home, path, chain.step + 1 + head) : &chain.copies[i - 1];
        const bool report = outermost && (chain.step >= 2 || chain.grand_parent.is(Type::object)) &&
                            reports_change(&chain.grand_parent, &chain.previous);
        Cell* written;
        if (registry::run<Action::eval_path>(&written, target, &chain.selectors[i], &chain.copies[i], path,
                                             &chain.grand_parent, &chain.previous, chain.step + i, false,
                                             false, true, report) == Status::thrown)
            status = Status::thrown;
    }
    mark_written(&chain.grand_parent, &chain.previous, first_word, chain.step == 1);
    return status;
}

}  // namespace

namespace internal {

namespace {

// The selector a path item stands for when reading it runs nothing and
// raises nothing: the item itself, a get-word's value (not unset), a paren
// that simple_paren computes (into `scratch`); null otherwise.
KIV_HOT const Cell* pure_selector(const Cell* item, Cell* scratch) {
    // PERF: tests in the order of their frequency, without a jump table.
    if (item->is(Type::get_word)) {
        const Cell* v = word_slot_fast(item);
        return v && !v->is(Type::unset) ? v : nullptr;
    }
    if (item->is(Type::paren)) return simple_paren_inline(item, scratch) ? scratch : nullptr;
    return item;
}

// The start of a path of a word and one selector or more: its first item
// and its end, or null for any other path.
KIV_HOT Cell* path_items(const Cell* path, Cell** last) {
    memory::SeriesBuffer* b = block::buffer(path);
    const std::int32_t head = series::head(path);
    Cell* first = b->cells() + head;
    *last = b->cells_tail();
    if (head < 0 || *last - first < 2 || !first->is(Type::word)) return nullptr;
    return first;
}

// A block's value by an integer selector as step_in_place takes it, or
// null when the selector is no integer. PERF: an index from 1 on counts
// from the block's position with one unsigned test for both ends; any
// other is pick_cell's.
KIV_HOT const Cell* pick_in_block(const Cell* block, const Cell* selector) {
    if (!selector->is(Type::integer)) return nullptr;
    const std::int64_t index = integer::get(selector);
    const Cell* picked;
    if (index > 0) [[likely]] {
        memory::SeriesBuffer* b = block::buffer(block);
        const std::uint64_t at = static_cast<std::uint64_t>(series::head(block) + index - 1);
        picked = at < b->used_bytes() / sizeof(Cell) ? b->cells() + at : nullptr;
    } else {
        picked = block::pick_cell(block, static_cast<std::int32_t>(index));
    }
    return picked ? picked : &none::value;
}

// The index of the field of the object context `ctx` (its header cell
// `h`) that a word selects, as context::find_word_as_bound finds it, or -1.
// PERF: its recent answers read here without a call (a path's word keeps
// the binding of the code it was read in, never the object's): about 100
// instructions less for each `obj/field` read.
KIV_HOT std::int32_t field_index(NodeId ctx, const Cell* h, const Cell* word) {
    const std::int32_t recent = context::recent_index(h->data1, word::symbol_of(word), collector::cycle_count());
    if (recent >= 0) [[likely]]
        return recent;
    return context::find_word_as_bound(ctx, word);
}

// An object's field by a word selector as step_in_place takes it: null
// for another selector, a word the object lacks or a field unset.
KIV_HOT const Cell* object_step(const Cell* object, const Cell* selector) {
    if (!selector->is(Type::word)) return nullptr;
    const NodeId ctx = object::context_of(object);
    const Cell* h = memory::buffer_of(ctx)->cells();
    const std::int32_t index = field_index(ctx, h, selector);
    // As object::field_value reads it: a field past the values' end is unset.
    // PERF: the values are cells, counted without a division.
    memory::SeriesBuffer* values = memory::buffer_of(context::values_of(h));
    if (index < 0 || static_cast<std::uint32_t>(index) >= values->used_bytes() / sizeof(Cell)) return nullptr;
    const Cell* v = values->cells() + index;
    return v->is(Type::unset) ? nullptr : v;
}

// A map's value by any key as step_in_place takes it: a map's lookup runs
// nothing and raises nothing (a key of a datatype no key has finds no
// entry); null only while its index waits for a rebuild.
KIV_HOT const Cell* map_step(const Cell* map, const Cell* selector) {
    bool ready;
    const Cell* v = map::find_entry(map, selector, &ready);
    if (!ready) return nullptr;
    return v && map::is_live(v) ? v : &none::value;
}

}  // namespace

const Cell* map_value_in_place(const Cell* map, const Cell* key) { return map_step(map, key); }

KIV_HOT const Cell* step_in_place(const Cell* current, const Cell* selector) {
    // PERF: tests in the order of their frequency, without a jump table.
    if (current->is(Type::block)) return pick_in_block(current, selector);
    if (current->is(Type::object)) return object_step(current, selector);
    if (current->is(Type::map)) return map_step(current, selector);
    return nullptr;
}

namespace {

// walk_in_place's steps from the first (`v` the first word's value); with
// `stops`, `stop` tells where they stopped when they answer null.
template <bool stops>
[[gnu::noinline]] const Cell* walk_steps(Cell* first, Cell* last, const Cell* v, PathStop* stop) {
    // PERF: an object's field by a word (`obj/field`, the method of
    // `obj/step 0.5`) needs no loop; a native's refinements
    // (`append/only`) no step.
    if (v->is(Type::object) && last - first == 2) {
        if (const Cell* field = object_step(v, first + 1)) {
            if (word_values.plain[field->type_id()]) [[likely]]
                return field;
            if constexpr (stops) *stop = PathStop{first, last, last, field, v, false};
            return nullptr;
        }
    } else if (v->is(Type::map) && last - first == 2) {
        // PERF: a map's value by a key, or a get-word's value (`m/key`,
        // `counts/:word`, `store/:key`), needs no loop and no scratch cell.
        // A paren, an unset key and a value the steps stop at take the
        // loop.
        const Cell* key = first[1].is(Type::get_word) ? word_slot_fast(first + 1) : first + 1;
        if (key && !key->is(Type::unset) && !key->is(Type::paren)) {
            const Cell* found = map_step(v, key);
            if (found && word_values.plain[found->type_id()]) [[likely]]
                return found;
        }
    } else if (is_callable(v)) {
        if constexpr (stops) *stop = PathStop{first, first + 1, last, v, nullptr, false};
        return nullptr;
    }
    // A step on a value that takes none in place (unset, a function) stops
    // the walk.
    const Cell* parent = nullptr;
    Cell* item = first + 1;
    Cell scratch;
    bool computed = true;
    for (; item < last; ++item) {
        const Cell* selector = pure_selector(item, &scratch);
        computed = selector != nullptr;
        const Cell* next = computed ? step_in_place(v, selector) : nullptr;
        if (!next) break;
        parent = v;
        v = next;
    }
    if (item == last && word_values.plain[v->type_id()]) [[likely]]
        return v;
    if constexpr (stops) *stop = PathStop{first, item, last, v, parent, !computed};
    return nullptr;
}

// The integer a path item selects a block's value by: the item itself or
// a get-word's value; null for anything else.
KIV_HOT const Cell* block_selector(const Cell* item) {
    const Cell* selector = item->is(Type::get_word) ? word_slot_fast(item) : item;
    return selector && selector->is(Type::integer) ? selector : nullptr;
}

// A block's value by a path item that is an integer or a get-word holding
// one, as step_in_place takes it; null for any other item.
KIV_HOT const Cell* block_step(const Cell* block, const Cell* item) {
    const Cell* selector = item->is(Type::get_word) ? word_slot_fast(item) : item;
    return selector ? pick_in_block(block, selector) : nullptr;
}

// path_value's walk, with `stops` walk_in_place's. The commonest reads, a
// word holding a block and one or two selectors that are integers or
// get-words holding them, the first step answering a block for the second
// (`a/1`, `heap/:i`, `grid/:r/:c`, `a/:j/1`), are taken here; any other
// path goes to walk_steps from its start. PERF: inlined into each entry,
// these reads need no call, no scratch cell and so no saved registers:
// about half the instructions of the walk's steps (a two-step read in a
// matrix product's inner loop: 6% of its instructions, interpreted).
template <bool stops>
KIV_HOT const Cell* walk_from(Cell* first, Cell* last, const Cell* v, PathStop* stop);

template <bool stops>
KIV_HOT const Cell* walk(const Cell* path, PathStop* stop) {
    // A walk that could not start tells so by a stop with no first item.
    // PERF: told only then, a read that succeeds stores nothing.
    if (!plain_path_room()) [[unlikely]] {
        if constexpr (stops) stop->first = nullptr;
        return nullptr;
    }
    Cell* last;
    Cell* const first = path_items(path, &last);
    const Cell* v = first ? word_slot_fast(first) : nullptr;
    if (!v) [[unlikely]] {
        if constexpr (stops) stop->first = nullptr;
        return nullptr;
    }
    return walk_from<stops>(first, last, v, stop);
}

// walk's steps from its first word's value `v`.
template <bool stops>
KIV_HOT const Cell* walk_from(Cell* first, Cell* last, const Cell* v, PathStop* stop) {
    if (v->is(Type::block)) [[likely]] {
        const Cell* picked = block_step(v, first + 1);
        if (picked && last - first == 2) [[likely]] {
            if (word_values.plain[picked->type_id()]) [[likely]]
                return picked;
        } else if (picked && last - first == 3 && picked->is(Type::block)) {
            picked = block_step(picked, first + 2);
            if (picked && word_values.plain[picked->type_id()]) [[likely]]
                return picked;
        }
    }
    return walk_steps<stops>(first, last, v, stop);
}

}  // namespace

const Cell* walk_in_place(const Cell* path, PathStop* stop) { return walk<true>(path, stop); }

const Cell* path_value(const Cell* value) { return value->is(Type::path) ? walk<false>(value, nullptr) : nullptr; }

PathStop kept_path_stop;

const Cell* path_value_kept(const Cell* value) {
    return value->is(Type::path) ? walk<true>(value, &kept_path_stop) : nullptr;
}

const Cell* path_number(const Cell* value) {
    const Cell* v = value->is(Type::path) ? walk<false>(value, nullptr) : nullptr;
    return v && (v->is(Type::integer) || v->is(Type::float_)) ? v : nullptr;
}

bool plain_set_path(const Cell* path, const Cell* value) {
    if (!plain_path_room()) return false;
    Cell* last;
    const Cell* item = path_items(path, &last);
    if (!item) return false;
    const Cell* container = word_slot_fast(item);
    if (container && container->is(Type::block) && last - item <= 3) [[likely]] {
        // PERF: a block's cell by an integer or a get-word holding one, one
        // or two steps through blocks (`heap/:i: x`, `next/:r/:c: cell`),
        // as walk reads them: no loop, no scratch cell. Anything else, a
        // paren among them, takes the steps below.
        const Cell* block = last - item == 3 ? block_step(container, item + 1) : container;
        const Cell* selector = block && block->is(Type::block) ? block_selector(last - 1) : nullptr;
        if (selector) [[likely]] {
            Cell target = *block;
            return block::poke_cell(&target, integer::get(selector), value);
        }
    }
    Cell scratch;
    for (++item; container && item + 1 < last; ++item) {
        const Cell* selector = pure_selector(item, &scratch);
        container = selector ? step_in_place(container, selector) : nullptr;
    }
    const Cell* selector = container ? pure_selector(item, &scratch) : nullptr;
    if (!selector) return false;
    switch (container->type()) {
        case Type::block: {
            if (!selector->is(Type::integer)) return false;
            Cell block = *container;
            return block::poke_cell(&block, integer::get(selector), value);
        }
        case Type::object: {
            if (!selector->is(Type::word)) return false;
            const NodeId ctx = object::context_of(container);
            Cell* const h = memory::buffer_of(ctx)->cells();
            const std::int32_t index = field_index(ctx, h, selector);
            Cell* field = index < 0 ? nullptr : context::direct_field_at(ctx, index);
            if (!field) return false;
            context::mark_written_at(h, ctx, index);
            *field = *value;
            return true;
        }
        case Type::map: {
            bool ready;
            Cell* v = map::find_entry(container, selector, &ready);
            if (!ready) return false;
            // PERF: a key found, live or removed, is stored in the entry
            // the lookup found, without looking it up again.
            if (v) {
                map::store_found(container, v, value);
                return true;
            }
            // A new key of a datatype a key may have: stored as the map's
            // own step stores it (which may allocate: the cells it takes
            // are copies, and nothing is read after it).
            if (!map::valid_key_type_q(selector->type())) return false;
            Cell m = *container;
            const Cell key = *selector;
            const Cell x = *value;
            map::put(&m, &key, &x, false);
            return true;
        }
        default: return false;
    }
}

namespace {

// The function a path reached, called with the items from `refs` on as its
// refinements; its word `name` for messages, its frame <anon>.
Status call_through(const Cell* fn, const Cell* name, const Cell* path, Cell* refs, Cell* last, Cell*& pos,
                    Cell* end, const Cell* code) {
    // A paren among the items may have switched tracing on: the general
    // call then fires the events.
    if (!tracing() && in_place_room()) [[likely]] {
        if (fn->is(Type::native) || fn->is(Type::action))
            return call_native_path(fn, name, path, refs, last, pos, end, code);
        if (refs == last && fn->is(Type::function)) return call_method(fn, name, pos, end, code);
    }
    Cell anon;
    words::word(words::W::anon, &anon);
    return call_value(fn, name, &anon, pos, end, code, path, refs, last);
}

// read_rest's step that step_in_place does not take: the datatype's, given
// what the full walk gives it; `next` the value it answered. PERF: out of
// read_rest's loop, which keeps fewer values in registers for it.
[[gnu::noinline]] Status datatype_step(const Cell& path, Cell* first, Cell* item, Cell* last, const Cell& current,
                                       Cell& selector, Cell& grand_parent, Cell& previous, bool get, Cell& next) {
    const std::int32_t head = static_cast<std::int32_t>(first - block::buffer(&path)->cells());
    const std::int32_t cut = static_cast<std::int32_t>(item - first) + head;
    auto fn = registry::lookup_unchecked<Action::eval_path>(current.type());
    if (!fn) fire_bad_path_type(&path, &current, cut);
    Cell parent = current;
    Cell p = path;
    Cell* answer;
    KIV_PROPAGATE(registry::run_with<Action::eval_path>(fn, &answer, &parent, &selector, nullptr, &p, &grand_parent,
                                                        &previous, static_cast<int>(item - first), false, get,
                                                        item + 1 == last, false));
    next = *answer;
    return Status::ok;
}

// The read of a path from `item` on (the items before it read, `current`
// their value, `grand_parent` the value before it, not read at the first
// step, whose datatype's step is given first_parent's), the general way:
// each step in place where it can be, else the datatype's; a paren
// evaluated once (at once when it is `not_simple`, which simple_paren
// refused already).
Status read_rest(const Cell& path, Cell* first, Cell* item, Cell* last, Cell current, Cell grand_parent,
                 Cell*& pos, Cell* end, const Cell* code, bool get, const Cell* not_simple = nullptr) {
    Cell* const saved_top = state.stack_top;
    const bool calls = !get && !path.is(Type::set_path);
    // Near the stacks' limits each step is the datatype's and each paren
    // evaluated, whose cells and frames meet a stack overflow where the
    // walk with the ways in place switched off meets it. A paren's
    // evaluation leaves the stacks as it found them: the room is the same
    // at each step.
    const bool room = plain_path_room();
    const Cell first_word = *first;
    Cell previous = item[-1];
    for (; item < last; ++item) {
        Cell selector;
        const Cell* s = item;
        if (item->is(Type::get_word)) {
            s = word_slot(item);
        } else if (item->is(Type::paren)) {
            if (item == not_simple || !room || !simple_paren_inline(item, &selector)) {
                KIV_PROPAGATE(eval_paren(item));
                selector = *(state.stack_top - 1);
                stack::drop(1);
            }
            s = &selector;
        }
        // A paren among the items may have switched tracing on: the events
        // of the rest of the walk fire as the full walk fires them.
        if (tracing()) [[unlikely]] {
            selector = *s;
            s = &selector;
            KIV_PROPAGATE(trace_event(Event::push, &path, item, nullptr, s));
        }
        if (s->is(Type::unset)) {
            Cell p = path;
            Cell it = *item;
            return raise(ErrorId::script_invalid_path, &p, &it);
        }
        const Cell* in_place = room ? step_in_place(&current, s) : nullptr;
        Cell next_value;
        if (in_place) {
            next_value = *in_place;
        } else {
            selector = *s;
            if (item == first + 1) grand_parent = first_parent(&first_word);
            KIV_PROPAGATE(datatype_step(path, first, item, last, current, selector, grand_parent, previous, get,
                                        next_value));
        }
        grand_parent = current;
        previous = *item;
        current = next_value;
        if (calls && is_callable(&current)) {
            state.stack_top = saved_top;
            // Named by the item that selected it when that is a word, else
            // by the path.
            const Cell name = item->is(Type::word) ? *item : path;
            return call_through(&current, &name, &path, item + 1, last, pos, end, code);
        }
    }
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::exit, &path, nullptr, nullptr, &current));
    state.stack_top = saved_top;
    stack::push_copy(&current);
    return Status::ok;
}

// The read of a path from its start, the general way: its errors, a call
// of its first word's function, its steps.
[[gnu::noinline]] Status read_start(const Cell* path_value, Cell*& pos, Cell* end, const Cell* code, bool get) {
    const Cell path = *path_value;
    get = get || path.is(Type::get_path);
    memory::SeriesBuffer* b = block::buffer(&path);
    const std::int32_t head = series::head(&path) < 0 ? 0 : series::head(&path);
    Cell* first = b->cells() + head;
    Cell* last = b->cells_tail();
    if (first >= last) return raise(ErrorId::script_empty_path);
    if (!first->is(Type::word)) {
        Cell p = path;
        return raise(ErrorId::script_word_first, &p);
    }
    const Cell* start = word_slot(first);
    if (start->is(Type::unset)) {
        Cell w = *first;
        Cell p = path;
        return raise(ErrorId::script_unset_path, &w, &p);
    }
    if (is_callable(start)) {
        if (get) {
            Cell p = path;
            return raise(ErrorId::script_invalid_path_get, &p);
        }
        return call_through(start, first, &path, first + 1, last, pos, end, code);
    }
    return read_rest(path, first, first + 1, last, *start, none::value, pos, end, code, get);
}

}  // namespace

Status read_stopped(const Cell* path_value, const PathStop& stop, Cell*& pos, Cell* end, const Cell* code,
                    bool get) {
    const Cell* v = stop.v;
    Cell* item = stop.item;
    if (stop.first && stop.parent) [[likely]] {
        const bool calls = is_callable(v) && !get && path_value->is(Type::path);
        if (calls && item == stop.last && v->is(Type::function) && item[-1].is(Type::word) && !tracing() &&
            in_place_room()) [[likely]] {
            // PERF: a method called through its object (`obj/step 0.5`)
            // needs no copy of the path.
            const Cell name = item[-1];
            const Cell fn = *v;
            return call_method(&fn, &name, pos, end, code);
        }
        const Cell path = *path_value;
        if (calls) {
            // Named as read_rest names it.
            const Cell name = item[-1].is(Type::word) ? item[-1] : path;
            const Cell fn = *v;
            return call_through(&fn, &name, &path, item, stop.last, pos, end, code);
        }
        return read_rest(path, stop.first, item, stop.last, *v, *stop.parent, pos, end, code,
                         get || path.is(Type::get_path), stop.not_simple ? item : nullptr);
    }
    if (stop.first && is_callable(v) && !get && path_value->is(Type::path)) [[likely]] {
        // The first word's function, called with the items after it as
        // refinements, as read_start calls it.
        const Cell path = *path_value;
        return call_through(v, stop.first, &path, stop.first + 1, stop.last, pos, end, code);
    }
    // A walk that could not start, or a first word holding no value to
    // step into: the walk starts again, nothing having run.
    if (!stop.first || v->is(Type::unset) || is_callable(v)) return read_start(path_value, pos, end, code, get);
    // A paren that simple_paren refused is evaluated at once.
    const Cell path = *path_value;
    return read_rest(path, stop.first, item, stop.last, *v, none::value, pos, end, code,
                     get || path.is(Type::get_path), stop.not_simple ? item : nullptr);
}

Status read_path(const Cell* path_value, Cell*& pos, Cell* end, const Cell* code, bool get) {
    PathStop stop;
    if (const Cell* v = walk_in_place(path_value, &stop)) [[likely]] {
        stack::push_copy(v);
        return Status::ok;
    }
    return read_stopped(path_value, stop, pos, end, code, get);
}

Status read_path_call(const Cell* path_value, Cell*& pos, Cell* end, const Cell* code) {
    // As read_path reads it, with walk's start here.
    PathStop stop;
    Cell* last;
    Cell* const first = plain_path_room() ? path_items(path_value, &last) : nullptr;
    const Cell* v = first ? word_slot_fast(first) : nullptr;
    if (!v) [[unlikely]] {
        stop.first = nullptr;
        return read_stopped(path_value, stop, pos, end, code, false);
    }
    if (v->is(Type::object) && last - first == 2 && path_value->is(Type::path)) {
        // in_place_room, the stacks' room tested above.
        const Cell* field = object_step(v, first + 1);
        if (field && field->is(Type::function) && !tracing() && state.frames_top < in_place_frames_end) [[likely]] {
            const Cell name = first[1];
            const Cell fn = *field;
            return call_method(&fn, &name, pos, end, code);
        }
        if (field && word_values.plain[field->type_id()]) {
            stack::push_copy(field);
            return Status::ok;
        }
    }
    if ((v->is(Type::native) || v->is(Type::action)) && path_value->is(Type::path) && !tracing() &&
        state.frames_top < in_place_frames_end) {
        // PERF: a native called with refinements (`append/only`,
        // `take/last`) goes to its call at once, without the walk's stop
        // and call_through's tests (about a quarter of such a call's
        // instructions). in_place_room, the stacks' room tested above.
        const Cell path = *path_value;
        const Cell fn = *v;
        return call_native_path(&fn, first, &path, first + 1, last, pos, end, code);
    }
    if (const Cell* read = walk_from<true>(first, last, v, &stop)) [[likely]] {
        stack::push_copy(read);
        return Status::ok;
    }
    return read_stopped(path_value, stop, pos, end, code, false);
}

// PERF: a statement that machine code hands over at each run and that
// calls a native through a path of its first word (`append/only out x`,
// `bottom: take/last heap`, with a set-word of the frame or the global
// context) goes to the call that the statement's general way reaches
// (eval_path_expression's read_path_call, or eval_set_word_path's walk
// stopped at that word), the same frames opened, without the statement
// dispatch, the simple attempt and the walk (about 50 of the 650
// instructions of such a handed-over call). Anything else, or without the
// room those ways ask for, takes the general way.
Status start_native_path(const Cell* code, Cell* first, Cell*& pos, Cell* end, Cell* base) {
    Cell* at = pos;
    Cell* const set = at->is(Type::set_word) ? at++ : nullptr;
    if (!tracing() && at < end && at->is(Type::path) && plain_path_room() && in_place_room() &&
        (!set || plain_slot(set))) {
        Cell* last;
        Cell* const items = path_items(at, &last);
        const Cell* v = items ? word_slot_fast(items) : nullptr;
        if (v && (v->is(Type::native) || v->is(Type::action))) {
            state.stack_top = base;
            series::set_head(&state.near, pos - first);
            const Cell path = *at;
            const Cell fn = *v;
            pos = at + 1;
            if (!set) {
                KIV_PROPAGATE(call_native_path(&fn, items, &path, items + 1, last, pos, end, code));
                return infix_loop(pos, end, code);
            }
            return set_word_to(set, pos, end, code, [&]() KIV_HOT_LAMBDA {
                // The set-word's frame may have taken the room of the call
                // in place: the path is then read again the general way.
                if (plain_path_room() && in_place_room())
                    KIV_PROPAGATE(call_native_path(&fn, items, &path, items + 1, last, pos, end, code));
                else
                    KIV_PROPAGATE(read_path(at, pos, end, code, false));
                return infix_loop(pos, end, code);
            });
        }
    }
    return resume_statement(code, first, pos, end, base);
}

}  // namespace internal

namespace {

// The full walk's state from one step to the next.
struct Walk {
    Cell path;          // the path, and the copy its errors name
    Cell p;
    Cell* first;        // its first item and its end
    Cell* last;
    std::int32_t head;  // the first item's index in the path's buffer
    bool get;           // a read that calls nothing
    bool setting;       // a set-path: the last step writes `to_set`
    Cell to_set;
    Cell current;       // the value so far, what held it, and the item that selected it
    Cell grand_parent;
    Cell previous;
    Cell first_word;
    // Where `current` lives (the word's slot, a field, a block cell): a
    // field write of a value held whole in its cell (the hour of a time, the
    // x of a pair) changes that cell, not a copy.
    Home home;
    // A word bound to an object field is written as a path from the object
    // writes it: the object hears of the change.
    Cell owner;
    HeldChain chain;
};

using PathStep = decltype(registry::lookup_unchecked<Action::eval_path>(Type::none));

// The full walk's last step of a set-path: the write. A code out of the
// change handler it runs is handed on, once a held value went back to its
// holder.
Status write_last(Walk& w, PathStep fn, Cell*& next, Cell* target, Cell& selector, Cell* holder, int step,
                  bool report, bool held, bool first_step) {
    const object::HandOnCodes hand_on;
    const Status wrote = registry::run_with<Action::eval_path>(fn, &next, target, &selector, &w.to_set, &w.p,
                                                               holder, &w.previous, step, false, w.get, true,
                                                               report);
    if (held) {
        if (w.chain.depth) KIV_PROPAGATE(write_back(w.chain, &w.p, &w.first_word, w.head));
        else mark_written(holder, &w.previous, &w.first_word, first_step);
    }
    return wrote;
}

// After a step of a set-path short of the last: where the value it
// answered lives, or, for a value held whole in its cell, its copy kept in
// the chain (`next` then points there).
Status keep_home(Walk& w, Cell*& next, const Cell& parent, const Cell* item, const Cell& selector,
                 const Cell* holder, bool held) {
    if (!held) {
        w.chain.depth = 0;
        w.home = locate(&parent, next);
        return Status::ok;
    }
    HeldChain& chain = w.chain;
    if (chain.depth == 0) {
        chain.home = w.home;
        chain.grand_parent = *holder;
        chain.previous = w.previous;
        chain.step = static_cast<int>(item - w.first);
    } else if (chain.depth == HeldChain::max_levels) {
        Cell it = *item;
        return raise(ErrorId::script_invalid_path, &w.p, &it);
    }
    chain.selectors[chain.depth] = selector;
    chain.copies[chain.depth] = *next;
    next = &chain.copies[chain.depth++];
    w.home.kind = Home::Kind::local;
    w.home.type = next->type();
    w.home.local = next;
    return Status::ok;
}

// One step of the full walk, from `item`: its selector, the datatype's
// step (the write when it is a set-path's last), the events; `next` the
// value it answered.
Status walk_step(Walk& w, Cell* item, Cell*& next) {
    KIV_PROPAGATE(push_selector(item));
    Cell selector = *(state.stack_top - 1);
    stack::drop(1);
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::push, &w.path, item, nullptr, &selector));
    if (selector.is(Type::unset)) {
        Cell it = *item;
        return raise(ErrorId::script_invalid_path, &w.p, &it);
    }
    const bool is_last = item + 1 == w.last;
    const bool first_step = item == w.first + 1;
    const std::int32_t cut = static_cast<std::int32_t>(item - w.first) + w.head;
    const int step = static_cast<int>(item - w.first);
    auto fn = registry::lookup_unchecked<Action::eval_path>(w.current.type());
    if (!fn) fire_bad_path_type(&w.path, &w.current, cut);
    const bool held = w.setting && w.home.kind != Home::Kind::none && held_in_cell(w.current.type());
    Cell* holder = held && first_step && w.owner.is(Type::object) ? &w.owner : &w.grand_parent;
    const bool report = w.setting && is_last && (w.last - w.first >= 3 || holder == &w.owner) &&
                        reports_change(holder, &w.previous);
    Cell parent = w.current;
    // GC: the paren just evaluated may have moved or shrunk the
    // container, so the cell is found again here.
    Cell* target = held && is_last ? resolve_or_fire(w.home, &w.p, cut) : &parent;
    if (w.setting && is_last)
        return write_last(w, fn, next, target, selector, holder, step, report, held, first_step);
    KIV_PROPAGATE(registry::run_with<Action::eval_path>(fn, &next, target, &selector, nullptr, &w.p, holder,
                                                        &w.previous, step, false, w.get, is_last, report));
    if (w.setting) KIV_PROPAGATE(keep_home(w, next, parent, item, selector, holder, held));
    return Status::ok;
}

// The errors of a path's start and the call of its first word's function,
// for the full walk: true when they decided the result (`status`).
bool walk_start(Walk& w, const Cell* start, Cell*& pos, Cell* end, const Cell* code, Status& status) {
    if (!w.first->is(Type::word)) {
        status = raise(ErrorId::script_word_first, &w.p);
        return true;
    }
    if (start->is(Type::unset)) {
        Cell word = *w.first;
        status = raise(ErrorId::script_unset_path, &word, &w.p);
        return true;
    }
    if (!is_callable(start)) return false;
    if (w.setting) status = raise(ErrorId::script_invalid_path_set, &w.p);
    else if (w.get) status = raise(ErrorId::script_invalid_path_get, &w.p);
    else {
        Cell anon;
        words::word(words::W::anon, &anon);
        status = call_value(start, w.first, &anon, pos, end, code, &w.path, w.first + 1, w.last);
    }
    return true;
}

// The full walk: every path while tracing, and the set-paths that
// plain_set_path does not take.
[[gnu::noinline]] Status full_walk(const Cell* path_value, Cell*& pos, Cell* end, const Cell* code,
                                   const Cell* value, bool get_only) {
    Walk w;
    w.path = *path_value;
    w.get = get_only || w.path.is(Type::get_path);
    w.setting = value != nullptr;
    memory::SeriesBuffer* b = block::buffer(&w.path);
    w.head = series::head(&w.path) < 0 ? 0 : series::head(&w.path);
    w.first = b->cells() + w.head;
    w.last = b->cells_tail();
    if (w.first >= w.last) return raise(ErrorId::script_empty_path);
    if (tracing()) [[unlikely]] {
        KIV_PROPAGATE(trace_event(Event::enter, &w.path, nullptr, nullptr, nullptr));
        KIV_PROPAGATE(trace_event(Event::fetch, &w.path, w.first, nullptr, w.first));
    }
    Cell* const saved_top = state.stack_top;
    w.p = w.path;
    const Cell* start = w.first->is(Type::word) ? word_slot(w.first) : nullptr;
    Status status;
    if (walk_start(w, start, pos, end, code, status)) return status;
    w.current = *start;
    w.grand_parent = first_parent(w.first);
    w.previous = *w.first;
    w.to_set = w.setting ? *value : none::value;
    w.first_word = *w.first;
    w.home = word_home(&w.first_word, start);
    w.owner = w.setting ? field_owner(&w.first_word) : none::value;
    for (Cell* item = w.first + 1; item < w.last; ++item) {
        Cell* next = nullptr;
        KIV_PROPAGATE(walk_step(w, item, next));
        w.grand_parent = w.current;
        w.previous = *item;
        w.current = *next;
        if (!w.setting && !w.get && !w.path.is(Type::set_path) && is_callable(&w.current)) {
            state.stack_top = saved_top;
            Cell anon;
            words::word(words::W::anon, &anon);
            // Named by the item that selected it when that is a word, else
            // by the path.
            const Cell name = item->is(Type::word) ? *item : w.path;
            return call_value(&w.current, &name, &anon, pos, end, code, &w.path, item + 1, w.last);
        }
    }
    if (tracing()) [[unlikely]]
        KIV_PROPAGATE(trace_event(Event::exit, &w.path, nullptr, nullptr, &w.current));
    state.stack_top = saved_top;
    stack::push_copy(&w.current);
    return Status::ok;
}

}  // namespace

Status eval_path(const Cell* path_value, Cell*& pos, Cell* end, const Cell* code, const Cell* value,
                 bool get_only) {
    if (!tracing()) [[likely]] {
        if (!value) return read_path(path_value, pos, end, code, get_only);
        // PERF: a set-path's store whose value took a call (`counts/:w: 1 +
        // any [...]`) is in place where plain_set_path takes it, as one
        // whose value is plain.
        if (path_value->is(Type::set_path) && plain_set_path(path_value, value)) {
            stack::push_copy(value);
            return Status::ok;
        }
    }
    return full_walk(path_value, pos, end, code, value, get_only);
}

}  // namespace kiv::interpreter
