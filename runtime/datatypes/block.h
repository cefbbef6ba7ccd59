// block!: the list of values and the carrier of code. Its cell (and that of
// every block-like datatype: paren!, hash!, the path family) is the series
// cell of series.h over a buffer of 16-byte cells: data1 the head index in
// cells, data2 the node, data3 0 (hash!: the node of its index). A head past
// the tail is legal in a stored value: each routine clamps it as it says.
//
// The new-line marker (cell_flag::new_line) on a cell asks for a line break
// before that value when its block is molded; it travels with the cell.
//
// The routines below are the runtime's ways into blocks; the actions follow
// in block.cpp (and paren!, the paths and hash! run them through inherited
// slots).
//
// GC: every routine that appends, inserts or makes may allocate: a Cell*
// into a block stays readable (the buffer is pinned) but is stale once that
// block itself grew; re-read through the value after such a call. A value
// to insert is copied before anything is allocated, so it may point into
// the same block.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/memory/memory.h"

namespace kiv::block {

using memory::SeriesBuffer;

inline SeriesBuffer* buffer(const Cell* value) { return memory::buffer_of(value->data2); }

// ---------------------------------------------------------------------------
// Making. Each maker writes unset! into the cell first and the final type
// last, so a collection inside the allocation never sees a half-made block.

// An empty block! over a new buffer of n cells (n < 1: one cell).
inline Cell* make_at(Cell* cell, std::int64_t n);
// As make_at; `fixed`: a buffer that never moves (outside the series
// frames); else a movable buffer whose whole capacity reads as unset!.
Cell* make_at_fixed(Cell* cell, std::int64_t n, bool fixed);
// A new cell appended to `parent` (null: the unit's scratch cell) made a
// fixed block of n cells.
Cell* make_fixed_in(Cell* parent, std::int64_t n);
// The same with an ordinary empty block.
Cell* make_in(Cell* parent, std::int64_t n);
// A block! value over an existing node, at head 0.
inline Cell* init_at(Cell* cell, NodeId node, Type type = Type::block) {
    *cell = Cell{static_cast<std::uint32_t>(type), 0, node, 0};
    return cell;
}
// PERF: inline, for `make block! n` in a loop.
inline Cell* make_at(Cell* cell, std::int64_t n) {
    cell->header = static_cast<std::uint32_t>(Type::unset);
    return init_at(cell, memory::alloc_cells(n < 1 ? 1 : n));
}

// ---------------------------------------------------------------------------
// Access.

// Cells from the head to the tail; negative when the head is past the tail.
std::int32_t ks_length(const Cell* value);
// Advances the head by one when a cell remains after it; answers whether
// the head is then at the tail.
bool move_next(Cell* value);
// The cell at the head; a head past the tail is first set to the tail.
Cell* ks_head(Cell* value);
// Just past the last used cell.
Cell* ks_tail(const Cell* value);
bool ks_tail_q(const Cell* value);
// The cell at a 0-based position from the buffer's first used cell; no
// bounds check.
Cell* ks_abs_at(const Cell* value, std::int32_t position);
// Cuts the buffer at the head.
void ks_clear(Cell* value);
// Sets the tail n cells after the first used cell.
void ks_truncate(Cell* value, std::int32_t n);

// ---------------------------------------------------------------------------
// Adding cells. None of these report to an owner.

// Appends a copy of the cell at the tail; answers the new cell.
Cell* ks_append(Cell* block, const Cell* value);
// Appends copies of the source's cells from its head to its tail.
Cell* ks_append_block(Cell* target, const Cell* source);
// Inserts a copy at the head (or before the first cell with `at_head`),
// moving the rest up; `advance` moves the head past it. A hash! index is
// kept in step. Answers the inserted cell.
Cell* insert_value(Cell* block, const Cell* value, bool advance, bool at_head);
// Inserts copies of the source's cells at the target's head, advancing it.
void insert_block(Cell* target, const Cell* source);
// Appends a copy at the tail and adds it to a hash! index (what compiled
// code and natives use to build blocks).
Cell* append_value(Cell* block, const Cell* value);
// Appends a copy of one cell at the tail of a block (not a hash!) that no
// owner watches and that has room for it, and sets the head back to 0, as
// `append` of a single value leaves it. Answers false, having changed
// nothing, when the buffer is full or watched. Nothing is allocated.
inline bool append_cell_in_room(Cell* block, const Cell* value) {
    SeriesBuffer* b = buffer(block);
    if ((b->flags & memory::series_flag::owned) || b->room() < sizeof(Cell)) return false;
    *b->cells_tail() = *value;
    b->tail += sizeof(Cell);
    block->data1 = 0;
    return true;
}

// The cell `pick` answers for an integer index (1 the head, -1 the cell
// before it, 0 nothing), or null where it answers none. Nothing is
// allocated.
[[gnu::always_inline]] inline const Cell* pick_cell(const Cell* block, std::int32_t index) {
    SeriesBuffer* b = buffer(block);
    const std::int64_t h = series::head(block);
    const std::int64_t p = index > 0 ? h + index - 1 : h + index;
    if (index == 0 || p < 0 || p >= static_cast<std::int64_t>(b->used_bytes() / sizeof(Cell))) return nullptr;
    return b->cells() + p;
}
// `take` of one value from a block (not a hash!) that no owner watches:
// the value at the head (with `last`, the last one) goes into `block`'s
// cell and out of the buffer; none when nothing is left after the head.
// Answers false, having changed nothing, when an owner watches the block
// (or its head is negative). Nothing is allocated.
inline bool take_cell(Cell* block, bool last) {
    SeriesBuffer* b = buffer(block);
    if (b->flags & memory::series_flag::owned) return false;
    const auto units = static_cast<std::int32_t>(b->used_bytes() / sizeof(Cell));
    const std::int32_t h = series::head(block);
    if (h < 0) return false;
    if (h >= units) {
        none::make_at(block);
        return true;
    }
    const std::int32_t at = last ? units - 1 : h;
    *block = b->cells()[at];
    series::drop_units(b, at, 1);
    return true;
}
// Stores a copy of the value where `poke` of an integer index stores it,
// in a block (not a hash!) that no owner watches. Answers false, having
// changed nothing, when the index lies outside the block (poke's error) or
// an owner watches it.
inline bool poke_cell(Cell* block, std::int32_t index, const Cell* value) {
    SeriesBuffer* b = buffer(block);
    const std::int64_t h = series::head(block);
    const std::int64_t p = index > 0 ? h + index - 1 : h + index;
    if (index == 0 || p < 0 || p >= static_cast<std::int64_t>(b->used_bytes() / sizeof(Cell)) ||
        (b->flags & memory::series_flag::owned))
        return false;
    b->cells()[p] = *value;
    return true;
}

// ---------------------------------------------------------------------------
// Searching.

// The cell after the first cell from the head equal to `key` (find
// equality), or the none value when absent or when the match is last.
const Cell* select_value(Cell* block, const Cell* key);
// The cell after the first word-family cell (word!, set-word!, lit-word!,
// get-word!) naming the word's symbol (`exact`: the same spelling; else the
// same canonical symbol), or the none value.
const Cell* select_word(Cell* block, const Cell* word, bool exact);
// Removes the first cell equal to `value` (find equality), searching from
// the first cell (`from_head`) or from the head. Answers whether a cell was
// removed.
bool remove_value(Cell* block, const Cell* value, bool from_head);

// ---------------------------------------------------------------------------
// Copying.

// Makes `out` a new block of the value's datatype holding copies of its
// cells from the head to the tail; `deep` clones nested block! values (and
// with `deep_any` paren! and path values) the same way, each clone keeping
// its source cell's header. The result's header is the datatype alone.
// A block that contains itself raises internal no-cycle when deep. A clone
// of the library's code keeps that mark.
Cell* clone(const Cell* value, bool deep, bool deep_any, Cell* out);
// Replaces each cell of [from, to) of the block, in steps of `step`, whose
// datatype is in `types` (a typeset! or a datatype!) and that is a series,
// bitset!, object!, error! or map!, by its copy (deep as asked).
void copy_types(Cell* block, std::int32_t from, std::int32_t to, std::int32_t step, bool deep,
                const Cell* types);

// ---------------------------------------------------------------------------
// Comparing, molding and forming, shared with paren! and the paths.

// The raw comparison of two values under an op code: -1, 0 or 1, or
// not_comparable.
int compare_value(const Cell* a, const Cell* b, CompareOp op);
// Whether a comparison under an equality op holds.
bool compare_holds(const Cell* a, const Cell* b, CompareOp op);

// Tests cells against one value under a search's equality (find,
// strict_equal or same), answering what compare_holds(cell, value, op)
// answers. Where the value is a scalar the test reads a cell's datatype
// and payload in place: a cell of the value's datatype compares its
// payload, a cell of a datatype that equals no value of another datatype
// under these ops fails at once; the rest (word kinds that find one
// another, pair! and point2D!, datatypes without a payload test) go
// through compare_holds. The value must stay in place while it is used.
class CellMatch {
public:
    CellMatch(const Cell* value, CompareOp op);
    // PERF: inline, the test of each cell of a search (lru-cache's `find`
    // of an integer in a block of integers).
    bool operator()(const Cell* cell) const {
        const std::uint64_t bit = std::uint64_t{1} << (cell->type_id() & 63);
        if (bit & own_) {
            switch (payload_) {
                case Payload::data1: return cell->data1 == key_;
                case Payload::data2: return cell->data2 == key_;
                case Payload::any: return true;
                case Payload::symbol: return cell->data2 == value_->data2 || symbol::resolve(cell->data2) == key_;
                default: return other_payload(cell);
            }
        }
        if (bit & general_) return compare_holds(cell, value_, op_);
        return false;
    }

    // Whether a cell matches exactly when it has the value's datatype and
    // its data2 (integer!, char!, a word under strict_equal): then `*type`
    // and `*key` are those, for a scan that tests them alone.
    bool by_data2(std::uint32_t* type, std::uint32_t* key) const {
        if (payload_ != Payload::data2 || general_ != 0 || own_ != (std::uint64_t{1} << value_->type_id()))
            return false;
        *type = value_->type_id();
        *key = key_;
        return true;
    }

private:
    enum class Payload { data1, data2, any, symbol, text, number, general };
    bool other_payload(const Cell* cell) const;
    const Cell* value_;
    CompareOp op_;
    Payload payload_ = Payload::general;
    std::uint32_t key_ = 0;
    std::uint64_t own_ = 0;      // datatypes whose cells take the payload test
    std::uint64_t general_ = 0;  // datatypes whose cells take compare_holds
};
// The element-wise comparison of two block-like values.
int compare_each(const Cell* a, const Cell* b, CompareOp op);

// Hashing for the equality that a search compares by: find's (`case_`
// clear) or strict-equal's (`case_` set), either between a series' value and
// a searched one or between the values of two blocks compared value by
// value. Two values that compare equal hash alike, or one of them leaves
// `*unsure` set: a float NaN under find, which equals every float of its
// datatype, and values whose comparison looks deep or can raise an error
// (vector!, object!, error!, map!). A block-like value counts by its datatype
// alone (a caller may hash its contents itself).
struct EqualityHash {
    bool case_;
    bool unsure = false;
    std::uint64_t operator()(const Cell* value);
};
// The mixing and ordered combining those hashes use.
constexpr std::uint64_t mix_hash(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
constexpr std::uint64_t combine_hash(std::uint64_t h, std::uint64_t x) {
    return mix_hash(h ^ (x + 0x9E3779B97F4A7C15ull + (h << 6)));
}
// When the value is already being molded or formed further out (it holds
// itself), appends its cycle marker, lowers *part by the marker's length
// and answers true; else does nothing and answers false.
bool append_cycle_marker(const Cell* value, Cell* buffer, bool mold, int* part);
// Molds the cells from the head with their line layout; answers the
// remaining /part budget.
int mold_each(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part_arg, int part,
              int indent);

// Whether a typeset! holds the datatype id.
inline bool typeset_has(const Cell* typeset, std::uint32_t id) {
    if (id >= 96) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&typeset->data1);
    return (bytes[id >> 3] & (0x80u >> (id & 7))) != 0;
}

// ---------------------------------------------------------------------------
// Hooks installed by units that do not exist when blocks are made.

// Loads source text (from the string's index) into the block `out`; the
// lexer installs it. `to block!` of a string uses it.
using LoadText = void (*)(const Cell* string, Cell* out);
extern LoadText load_text_hook;
// The same for UTF-8 text that is not a string! (specs written in C++).
using LoadUtf8 = Cell* (*)(const char* text, std::size_t length, Cell* out);
extern LoadUtf8 load_utf8_hook;

// Calls a comparison function of `sort/compare` with two arguments and
// leaves its result in `result`; the interpreter installs it. Thrown when
// the function left a break, return or throw pending (an error travels as
// the exception): the sort calls it no more and ends, leaving the code
// pending for the sort's caller.
using CallComparator = Status (*)(Cell* function, Cell* arg1, Cell* arg2, Cell* result);
extern CallComparator call_comparator_hook;

// ---------------------------------------------------------------------------
// Actions that children and natives call directly.

Cell* make(Cell* proto, Cell* spec, Type type);
Cell* to(Cell* proto, Cell* spec, Type type);
int form(Cell* value, Cell* buffer, Cell* part_arg, int part);
int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part_arg, int part,
         int indent);
int compare(Cell* value1, Cell* value2, CompareOp op);
Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
           Cell* with, Cell* skip, bool last, bool reverse, bool tail, bool match);
Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all,
           bool reverse, bool stable);

// The set operations over blocks and hash!es. ORDER: the op codes.
enum class SetOp : std::uint8_t {
    unique = 8,
    union_ = 9,
    intersect = 10,
    exclude = 11,
    difference = 12
};
// Makes `result` the set operation of the two values (only the first for
// unique): records of `skip` cells (null: 1) of which the first is tested,
// case-sensitive with `case_`. The result is a hash! when an argument is.
Cell* set_operation(Cell* first, Cell* second, bool case_, Cell* skip, SetOp op, Cell* result);

// Registers block!. A datatype registration of start-up, after series!.
void init();

}  // namespace kiv::block
