// block!: the routines the runtime builds and reads blocks with. See block.h.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/fire.h"
#include "runtime/memory/cycles.h"
#include "runtime/state.h"

namespace kiv::block {

namespace {

// Header value of an unset cell; make_at_fixed writes it on the target cell before allocating
// anything.
constexpr std::uint32_t unset_header = static_cast<std::uint32_t>(Type::unset);

// Counts every cell in the buffer from its first cell, whatever the head is; ks_length subtracts
// the head from this.
std::int32_t units(const Cell* value) { return static_cast<std::int32_t>(buffer(value)->length()); }
std::int32_t head(const Cell* value) { return series::head(value); }

// Room for `count` more cells at the tail, growing the buffer to `capacity`
// bytes when it lacks them. Answers the buffer to use.
SeriesBuffer* reserve(SeriesBuffer* b, std::uint64_t count, std::uint64_t capacity) {
    // Sizes are in bytes. The check against 0x7FFFFFFF keeps the buffer within a signed 32-bit
    // byte range, and it fires before any growth is tried.
    const std::uint64_t need = std::uint64_t{b->used_bytes()} + count * sizeof(Cell);
    if (need > 0x7FFFFFFF) fire(ErrorId::internal_no_memory);
    // The room available is the span from the buffer's offset to its end. When the extra cells fit
    // there, the same buffer is answered and nothing moves.
    if (need <= static_cast<std::uint64_t>(cage::offset_of(b->end()) - b->offset)) return b;
    return memory::expand_series(
        b, static_cast<std::int64_t>(std::min<std::uint64_t>(capacity, 0x7FFFFFF0)));
}

// Only these four kinds count as words for select_word; refinement! and issue! cells are skipped
// there.
bool is_word_kind(Type t) {
    return t == Type::word || t == Type::set_word || t == Type::lit_word || t == Type::get_word;
}

}  // namespace

// ---------------------------------------------------------------------------
// Making.

Cell* make_at_fixed(Cell* cell, std::int64_t n, bool fixed) {
    // A zero or negative count still allocates a single cell, so every block made here has a
    // buffer of at least one cell.
    cell->header = unset_header;
    if (n < 1) n = 1;
    // With fixed set, the series is allocated with n units of Cell size; otherwise it gets n unset
    // cells.
    const NodeId node = fixed ? memory::alloc_fixed_series(n, sizeof(Cell), 0)
                              : memory::alloc_unset_cells(n);
    return init_at(cell, node);
}

Cell* make_fixed_in(Cell* parent, std::int64_t n) {
    // With no parent, the block is built in the shared scratch cell in state, and any later call
    // with a null parent reuses that cell.
    Cell* cell = parent ? memory::append_slot(parent) : &state.block_scratch;
    return make_at_fixed(cell, n, true);
}

Cell* make_in(Cell* parent, std::int64_t n) {
    Cell* cell = parent ? memory::append_slot(parent) : &state.block_scratch;
    return make_at(cell, n);
}

// ---------------------------------------------------------------------------
// Access.

std::int32_t ks_length(const Cell* value) { return units(value) - head(value); }

// Steps the head one cell forward unless it is already at or past the tail. The answer tells
// whether the head now sits at the tail. Example: with 3 cells and head 2, the head becomes 3 and
// the answer is true.
bool move_next(Cell* value) {
    const std::int32_t n = units(value);
    if (head(value) < n) series::set_head(value, head(value) + 1);
    return head(value) >= n;
}

// A head left beyond the tail, for example by a truncation, is pulled back to the tail before the
// pointer is formed.
Cell* ks_head(Cell* value) {
    const std::int32_t n = units(value);
    if (head(value) > n) series::set_head(value, n);
    return buffer(value)->cells() + head(value);
}

Cell* ks_tail(const Cell* value) { return buffer(value)->cells_tail(); }

// Only exact equality counts as the tail, so a head past the tail answers false.
bool ks_tail_q(const Cell* value) { return head(value) == units(value); }

// The position counts from the buffer's first cell, not from the head.
Cell* ks_abs_at(const Cell* value, std::int32_t position) {
    return buffer(value)->cells() + position;
}

// Drops the cells from the head to the tail. It does nothing when the head is at or past the tail.
void ks_clear(Cell* value) {
    if (head(value) < units(value)) ks_truncate(value, head(value));
}

// Keeps the first n cells counted from the buffer start, not from the head. Only the tail byte
// offset moves, and no hash update is made.
void ks_truncate(Cell* value, std::int32_t n) {
    SeriesBuffer* b = buffer(value);
    b->tail = b->offset + static_cast<std::uint32_t>(n) * sizeof(Cell);
}

// ---------------------------------------------------------------------------
// Adding cells.

Cell* ks_append(Cell* block, const Cell* value) {
    // The value is copied first because it may point into this block's own buffer, which the tail
    // allocation can move.
    const Cell copy = *value;
    Cell* cell = memory::alloc_tail_cell(buffer(block));
    *cell = copy;
    // Unlike append_value, this does not report the change to the block's hash.
    return cell;
}

Cell* ks_append_block(Cell* target, const Cell* source) {
    const Cell from = *source;
    // The length is counted from the source's head, and an empty or negative length leaves the
    // target as it is.
    const std::int32_t n = ks_length(&from);
    if (n <= 0) return target;
    std::uint8_t* at = memory::alloc_tail_bytes(buffer(target), std::int64_t{n} * sizeof(Cell));
    // GC: read the source after the allocation, which may have moved it.
    std::memcpy(at, buffer(&from)->cells() + head(&from), std::size_t(n) * sizeof(Cell));
    return target;
}

Cell* insert_value(Cell* block, const Cell* value, bool advance, bool at_head) {
    const Cell copy = *value;
    SeriesBuffer* b = buffer(block);
    const std::uint64_t need = std::uint64_t{b->used_bytes()} + sizeof(Cell);
    // The buffer grows to twice the bytes needed. Example: 10 cells in use gives a need of 11
    // cells, so it grows to room for 22.
    b = reserve(b, 1, need * 2);
    const std::int32_t n = units(block);
    // A head past the tail is clamped, so the insert point never lies beyond the last cell.
    if (head(block) > n) series::set_head(block, n);
    const std::int32_t at = at_head ? 0 : head(block);
    Cell* cells = b->cells();
    // Shifts every cell from the insert point up by one to open the gap; with at equal to n,
    // nothing moves.
    std::memmove(cells + at + 1, cells + at, std::size_t(n - at) * sizeof(Cell));
    b->tail += sizeof(Cell);
    cells[at] = copy;
    // Reports one cell added and none removed at the insert point.
    series::hash_changed(block, at, 0, 1);
    // When at_head is set, this step keeps the head on the cell it marked before the insert;
    // otherwise it moves the head past the new cell.
    if (advance) series::set_head(block, head(block) + 1);
    // The buffer is looked up again rather than reusing cells.
    return buffer(block)->cells() + at;
}

void insert_block(Cell* target, const Cell* source) {
    const Cell from = *source;
    const std::int32_t count = std::max(ks_length(&from), 0);
    if (count == 0) return;
    // Growth is asked for twice the total bytes needed, and the buffer is then read again from the
    // target.
    reserve(
        buffer(target), static_cast<std::uint64_t>(count),
        (std::uint64_t{buffer(target)->used_bytes()} + std::uint64_t(count) * sizeof(Cell)) * 2);
    const std::int32_t n = units(target);
    if (head(target) > n) series::set_head(target, n);
    // Example: inserting [x y] into [a b c] at head 1 gives [a x y b c] with the head left at 3.
    const std::int32_t at = head(target);
    // The source may be the target itself: take its cells before the gap opens.
    std::unique_ptr<Cell[]> cells(new Cell[static_cast<std::size_t>(count)]);
    std::memcpy(cells.get(), buffer(&from)->cells() + head(&from),
                std::size_t(count) * sizeof(Cell));
    SeriesBuffer* b = buffer(target);
    std::memmove(b->cells() + at + count, b->cells() + at, std::size_t(n - at) * sizeof(Cell));
    std::memcpy(b->cells() + at, cells.get(), std::size_t(count) * sizeof(Cell));
    b->tail += static_cast<std::uint32_t>(count) * sizeof(Cell);
    series::hash_changed(target, at, 0, count);
    // The head ends just past the inserted cells.
    series::set_head(target, at + count);
}

Cell* append_value(Cell* block, const Cell* value) {
    Cell* cell = ks_append(block, value);
    // The index is taken from the returned cell so that the pointer can be rebuilt from the buffer
    // after the hash update.
    const std::int32_t at = static_cast<std::int32_t>(cell - buffer(block)->cells());
    series::hash_changed(block, at, 0, 1);
    return buffer(block)->cells() + at;
}

// ---------------------------------------------------------------------------
// Searching.

const Cell* select_value(Cell* block, const Cell* key) {
    Cell* cells = buffer(block)->cells();
    const std::int32_t n = units(block);
    for (std::int32_t i = std::max(head(block), 0); i < n; ++i) {
        if (!compare_holds(cells + i, key, CompareOp::find)) continue;
        return i + 1 < n ? cells + i + 1 : &none::value;
    }
    return &none::value;
}

const Cell* select_word(Cell* block, const Cell* word, bool exact) {
    // With exact set, raw symbol ids must be equal. Otherwise both sides are resolved first, so
    // words that resolve to the same symbol match.
    const std::uint32_t wanted = exact ? word->data2 : symbol::resolve(word->data2);
    Cell* cells = buffer(block)->cells();
    const std::int32_t n = units(block);
    for (std::int32_t i = std::max(head(block), 0); i < n; ++i) {
        if (!is_word_kind(cells[i].type())) continue;
        const std::uint32_t id = exact ? cells[i].data2 : symbol::resolve(cells[i].data2);
        if (id == wanted) return i + 1 < n ? cells + i + 1 : &none::value;
    }
    return &none::value;
}

// Removes only the first match. With from_head set, the scan starts at cell 0 and ignores the
// head. The head itself is never adjusted.
bool remove_value(Cell* block, const Cell* value, bool from_head) {
    SeriesBuffer* b = buffer(block);
    Cell* cells = b->cells();
    const std::int32_t n = units(block);
    for (std::int32_t i = from_head ? 0 : std::max(head(block), 0); i < n; ++i) {
        if (!compare_holds(cells + i, value, CompareOp::find)) continue;
        std::memmove(cells + i, cells + i + 1, std::size_t(n - i - 1) * sizeof(Cell));
        b->tail -= sizeof(Cell);
        series::hash_changed(block, i, 1, 0);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Copying.

Cell* clone(const Cell* value, bool deep, bool deep_any, Cell* out) {
    const Cell source = *value;
    const std::int32_t count = std::max(ks_length(&source), 0);
    make_at(out, count);
    std::memcpy(buffer(out)->cells(), buffer(&source)->cells() + head(&source),
                std::size_t(count) * sizeof(Cell));
    buffer(out)->tail += static_cast<std::uint32_t>(count) * sizeof(Cell);
    // A clone of the library's code (a function body made from it) is the
    // library's code too.
    buffer(out)->flags |= buffer(&source)->flags & memory::series_flag::library_code;
    out->header = source.type_id();
    if (!deep || count == 0) return out;
    // A source series already on the cycles stack means the data nests within itself. The stack is
    // reset before the error fires.
    if (cycles::find(source.data2)) {
        cycles::reset();
        fire(ErrorId::internal_no_cycle);
    }
    cycles::Guard guard;
    cycles::push(source.data2);
    for (std::int32_t i = 0; i < count; ++i) {
        const Cell item = buffer(out)->cells()[i];
        const bool nested =
            item.is(Type::block) ||
            (deep_any && (item.is(Type::paren) || series::is_any_path(item.type())));
        if (!nested) continue;
        Cell copy;
        clone(&item, true, deep_any, &copy);
        // The nested copy takes back its item's full header, not just the type id that the
        // recursive clone wrote.
        copy.header = item.header;
        buffer(out)->cells()[i] = copy;
    }
    return out;
}

// Replaces each matching cell between from and to, taking every step-th cell, with a copy made by
// that cell's own copy action. The scan never goes past the block's tail.
void copy_types(Cell* block, std::int32_t from, std::int32_t to, std::int32_t step, bool deep,
                const Cell* types) {
    const Cell kinds = *types;
    for (std::int32_t i = from; i < to && i < units(block); i += step) {
        Cell item = buffer(block)->cells()[i];
        // The types argument is either a typeset, or a datatype whose data1 is compared with the
        // cell's type id.
        const bool match = kinds.is(Type::typeset) ? typeset::has(&kinds, item.type_id())
                                                   : kinds.data1 == item.type_id();
        const Type t = item.type();
        // Only series, bitset!, object!, error! and map! cells are copied; matching cells of any
        // other kind stay as they are.
        if (!match || !(series::is_series(t) || t == Type::bitset || t == Type::object ||
                        t == Type::error || t == Type::map))
            continue;
        Cell copy;
        Cell pass = kinds;
        // The types are passed on only for a deep copy.
        registry::find_unchecked<Action::copy>(&item)(&item, &copy, nullptr, deep, deep ? &pass : nullptr);
        buffer(block)->cells()[i] = copy;
    }
}

// ---------------------------------------------------------------------------
// Comparing values.

int compare_value(const Cell* a, const Cell* b, CompareOp op) {
    // Uses the comparison registered for the first value's datatype.
    auto fn = registry::lookup<Action::compare>(a->type());
    if (!fn) {
        // A datatype without a comparison: only its own copies are equal.
        if (a->type() != b->type()) return not_comparable;
        // The fallback compares the 12 bytes starting at data1. Only equal bytes in the same
        // datatype count as equal; every other case is not comparable.
        return std::memcmp(&a->data1, &b->data1, 12) == 0 ? 0 : not_comparable;
    }
    return fn(const_cast<Cell*>(a), const_cast<Cell*>(b), op);
}

// Values that can compare equal must hash alike. The unsure flag marks values whose hash cannot
// settle equality on its own.
std::uint64_t EqualityHash::operator()(const Cell* c) {
    const Type t = c->type();
    switch (t) {
        case Type::integer: case Type::char_: return combine_hash(c->type_id(), c->data2);
        case Type::logic: return combine_hash(c->type_id(), c->data1);
        case Type::float_: case Type::percent: case Type::time: {
            // Each compares with its own datatype only, by value.
            double d = float_::get(c);
            // NaN hashes to its bare type id, and it sets unsure unless case_ is set.
            if (std::isnan(d)) {
                if (!case_) unsure = true;
                return c->type_id();
            }
            // Turns -0.0 into 0.0 so both zeros hash to the same bits.
            if (d == 0.0) d = 0.0;
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return combine_hash(c->type_id(), bits);
        }
        case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
        case Type::refinement: case Type::issue:
            // The word datatypes find one another by their case-blind symbol.
            return combine_hash(static_cast<std::uint32_t>(Type::word), symbol::resolve(c->data2));
        case Type::vector: case Type::object: case Type::error: case Type::map:
            unsure = true;
            return c->type_id();
        default: break;
    }
    // Strings hash by type id and content. Block-like values hash by type id alone, so every block
    // of one type shares a hash.
    if (series::is_any_string(t)) return combine_hash(c->type_id(), hashtable::hash_string(c, true));
    if (series::is_block_like(t)) return c->type_id();
    // The rest compare equal at most to values of their own kind (a pair! and
    // a point2D! to each other): one hash for them all.
    return static_cast<std::uint32_t>(Type::none);
}

// The result of compare_value is mapped onto the operator asked for.
bool compare_holds(const Cell* a, const Cell* b, CompareOp op) {
    const int r = compare_value(a, b, op);
    switch (op) {
        // A not-comparable pair counts as not equal.
        case CompareOp::not_equal: return r != 0;
        case CompareOp::lesser:
        case CompareOp::lesser_or_equal:
        case CompareOp::greater:
        case CompareOp::greater_or_equal:
            // Ordering a pair that cannot be compared is an error, not a false answer.
            if (r == not_comparable) fire(ErrorId::script_invalid_compare, a, b);
            if (op == CompareOp::lesser) return r < 0;
            if (op == CompareOp::lesser_or_equal) return r <= 0;
            if (op == CompareOp::greater) return r > 0;
            return r >= 0;
        // find, strict_equal, same and any other equality test hold only on an exact 0.
        default: return r == 0;
    }
}

namespace {

constexpr std::uint64_t type_bit(Type t) { return std::uint64_t{1} << static_cast<std::uint32_t>(t); }
// Every Type value must fit as a bit in a 64-bit mask, or the shift in type_bit would overflow.
static_assert(type_count < 64, "a search's cell test keeps a bit per datatype");

// The word kinds that the find op takes for one another (issue! equals
// only issue!).
constexpr std::uint64_t findable_words = type_bit(Type::word) | type_bit(Type::set_word) |
                                         type_bit(Type::lit_word) | type_bit(Type::get_word) |
                                         type_bit(Type::refinement);

// The string-like types whose match goes through compare_strings.
bool text_kind(Type t) {
    switch (t) {
        case Type::string: case Type::file: case Type::url: case Type::tag: case Type::email:
        case Type::ref:
            return true;
        default: return false;
    }
}

}  // namespace

// Under find, strict_equal and same, every datatype's comparison answers
// "unequal" (or not comparable) for a value of another datatype, except the
// word kinds among themselves and pair! with point2D!: a cell of another
// datatype than the value's fails without its comparison.
CellMatch::CellMatch(const Cell* value, CompareOp op) : value_(value), op_(op) {
    // own_ holds the types a cell may have to be tested by payload. general_ holds the types that
    // fall back to compare_holds. payload_ and key_ say how the payload is tested.
    const Type t = value->type();
    const std::uint64_t own = type_bit(t);
    own_ = own;
    switch (t) {
        case Type::integer: case Type::char_:
            payload_ = Payload::data2;
            key_ = value->data2;
            return;
        case Type::logic: case Type::datatype:
            payload_ = Payload::data1;
            key_ = value->data1;
            return;
        case Type::none: case Type::unset:
            payload_ = Payload::any;
            return;
        case Type::float_: case Type::percent: case Type::time:
            payload_ = Payload::number;
            return;
        case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
        case Type::refinement: case Type::issue:
            // Under same, words take the general path and their full comparison is used.
            if (op == CompareOp::same) break;
            if (op == CompareOp::strict_equal) {
                // Under strict_equal, the raw symbol id must be equal, so different spellings
                // differ.
                payload_ = Payload::data2;
                key_ = value->data2;
                return;
            }
            payload_ = Payload::symbol;
            key_ = symbol::resolve(value->data2);
            // Under find, the five word kinds in findable_words match one another by resolved
            // symbol, while issue! matches only issue!.
            if (t != Type::issue) own_ = findable_words;
            return;
        case Type::pair: case Type::point2d:
            own_ = 0;
            // pair! and point2D! always go through the full comparison, and each may match the
            // other.
            general_ = type_bit(Type::pair) | type_bit(Type::point2d);
            return;
        default:
            if (text_kind(t)) {
                payload_ = Payload::text;
                return;
            }
            break;
    }
    // Every remaining type matches only its own datatype, through compare_holds.
    own_ = 0;
    general_ = own;
}

bool CellMatch::other_payload(const Cell* cell) const {
    switch (payload_) {
        case Payload::text:
            // The last argument passed to compare_strings is false.
            return string::compare_strings(const_cast<Cell*>(cell), const_cast<Cell*>(value_), op_, false) == 0;
        // The cell's own datatype is passed along, so a float!, percent! or time! value can tell
        // its datatype apart.
        case Payload::number: return float_::compare_double(float_::get(cell), cell->type(), value_, op_) == 0;
        default: return compare_holds(cell, value_, op_);
    }
}

}  // namespace kiv::block
