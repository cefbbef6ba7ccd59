// The natives: the built-in functions that are neither actions nor library
// functions. A native! value names a slot of the natives table; the table
// holds one C++ entry per slot.
//
// Calling convention: an entry takes no argument values. Its arguments are
// the cells of the current frame, from `state.stack_arguments` on, in spec
// order, each checked against the spec by the caller; refinement arguments
// follow, each where its position says. `args` holds 0 in args[0] (unread:
// it keeps refinement k at args[k]) and, from args[1], one position per
// refinement in spec order: -1 when the refinement is not used, else the
// cell index from the frame base of the refinement's first argument. The
// result goes into the frame's first cell.
//
// An entry answers Status::thrown when a break, continue, return, exit,
// throw or error code is pending (the stacks then stand as the thrower set
// them); an error raised by fire leaves it as a C++ exception, which the
// interpreter's call of the entry turns into the pending code.
//
// GC: entries run any code.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/state.h"
#include "runtime/throw.h"

// ORDER NATIVES: the slot numbers are stored in native! values and in the
// boot image; never reorder. X(slot, identifier, name).
#define KIV_NATIVE_LIST(X)                                                                   \
    X(1, if_, "if") X(2, unless, "unless") X(3, either, "either") X(4, any, "any")           \
    X(5, all, "all") X(6, while_, "while") X(7, until, "until") X(8, loop, "loop")           \
    X(9, repeat, "repeat") X(10, forever, "forever") X(11, foreach, "foreach")               \
    X(12, forall, "forall") X(13, remove_each, "remove-each") X(14, func, "func")            \
    X(15, function, "function") X(16, does, "does") X(17, has, "has")                        \
    X(18, switch_, "switch") X(19, case_, "case") X(20, do_, "do") X(21, get, "get")         \
    X(22, set, "set") X(23, print, "print") X(24, prin, "prin") X(25, equal_q, "equal?")     \
    X(26, not_equal_q, "not-equal?") X(27, strict_equal_q, "strict-equal?")                  \
    X(28, lesser_q, "lesser?") X(29, greater_q, "greater?")                                  \
    X(30, lesser_or_equal_q, "lesser-or-equal?")                                             \
    X(31, greater_or_equal_q, "greater-or-equal?") X(32, same_q, "same?") X(33, not_, "not") \
    X(34, type_q, "type?") X(35, reduce, "reduce") X(36, compose, "compose")                 \
    X(37, stats, "stats") X(38, bind, "bind") X(39, in, "in") X(40, parse, "parse")          \
    X(41, union_, "union") X(42, intersect, "intersect") X(43, unique, "unique")             \
    X(44, difference, "difference") X(45, exclude, "exclude")                                \
    X(46, complement_q, "complement?") X(47, dehex, "dehex") X(48, enhex, "enhex")           \
    X(49, negative_q, "negative?") X(50, positive_q, "positive?") X(51, max, "max")          \
    X(52, min, "min") X(53, shift, "shift") X(54, to_hex, "to-hex") X(55, sine, "sine")      \
    X(56, cosine, "cosine") X(57, tangent, "tangent") X(58, arcsine, "arcsine")              \
    X(59, arccosine, "arccosine") X(60, arctangent, "arctangent")                            \
    X(61, arctangent2, "arctangent2") X(62, nan_q, "NaN?") X(63, log_2, "log-2")             \
    X(64, log_10, "log-10") X(65, log_e, "log-e") X(66, exp, "exp")                          \
    X(67, square_root, "square-root") X(68, construct, "construct") X(69, value_q, "value?") \
    X(70, try_, "try") X(71, uppercase, "uppercase") X(72, lowercase, "lowercase")           \
    X(73, as_pair, "as-pair") X(74, as_point2d, "as-point2D")                                \
    X(75, as_point3d, "as-point3D") X(76, as_money, "as-money") X(77, break_, "break")       \
    X(78, continue_, "continue") X(79, exit, "exit") X(80, return_, "return")                \
    X(81, throw_, "throw") X(82, catch_, "catch") X(83, extend, "extend")                    \
    X(84, debase, "debase") X(85, to_local_file, "to-local-file") X(86, wait, "wait")        \
    X(87, checksum, "checksum") X(88, unset, "unset") X(89, new_line, "new-line")            \
    X(90, new_line_q, "new-line?") X(91, enbase, "enbase") X(92, context_q, "context?")      \
    X(93, set_env, "set-env") X(94, get_env, "get-env") X(95, list_env, "list-env")          \
    X(96, now, "now") X(97, sign_q, "sign?") X(98, as, "as") X(99, call, "call")             \
    X(100, zero_q, "zero?") X(101, size_q, "size?") X(102, browse, "browse")                 \
    X(103, compress, "compress") X(104, decompress, "decompress") X(105, recycle, "recycle") \
    X(106, transcode, "transcode") X(107, apply, "apply")

namespace kiv::natives {

// The entry of a native or an action (see the calling convention above;
// an action's `args` hold the refinement positions alone, from args[0]).
using Entry = Status (*)(const std::int32_t* args, std::int32_t count);

// The most refinements a call passes positions for.
constexpr std::int32_t max_refinements = 32;

enum class Native : std::uint8_t {
#define KIV_NATIVE_ENUM(slot, ident, name) ident = slot,
    KIV_NATIVE_LIST(KIV_NATIVE_ENUM)
#undef KIV_NATIVE_ENUM
};

#define KIV_NATIVE_COUNT(slot, ident, name) +1
constexpr std::int32_t count = 0 KIV_NATIVE_LIST(KIV_NATIVE_COUNT);
#undef KIV_NATIVE_COUNT
static_assert(count == 107, "the natives table holds 107 natives");
constexpr std::int32_t capacity = 120;

// The entries, one per slot: `natives::entries::if_` and so on.
namespace entries {
#define KIV_NATIVE_DECLARE(slot, ident, name) \
    Status ident(const std::int32_t* args, std::int32_t count);
KIV_NATIVE_LIST(KIV_NATIVE_DECLARE)
#undef KIV_NATIVE_DECLARE
}  // namespace entries

// Fills the table with the entries in slot order and makes the print
// scratch block. Start-up calls it once, after the fixed words.
void init();

namespace detail {
extern const Entry* table;  // null until init
}
// The entry of a 1-based slot, or null outside the table.
inline Entry entry(std::int32_t slot) {
    if (slot < 1 || slot > count || !detail::table) [[unlikely]]
        return nullptr;
    return detail::table[slot - 1];
}
// The language name of a slot ("if").
const char* name(std::int32_t slot);

// ---------------------------------------------------------------------------
// What the entries share.

// The frame's cell i (0: the first argument, also the result slot).
inline Cell* arg(std::int32_t i) { return state.stack_arguments + i; }
// Refinement k's first argument cell (k from 1 in spec order), or null when
// the refinement is not used.
inline Cell* ref_arg(const std::int32_t* args, std::int32_t k) {
    return args[k] < 0 ? nullptr : state.stack_arguments + args[k];
}
inline bool ref_used(const std::int32_t* args, std::int32_t k) { return args[k] >= 0; }

// The lenient truth test: none! and false are false, everything else
// (unset! included) is true.
inline bool truthy(const Cell* value) {
    return !(value->is(Type::none) || (value->is(Type::logic) && value->data1 == 0));
}
// The strict test: an unset! value fires script no-return.
[[noreturn, gnu::cold]] void fire_no_return();
inline bool truthy_strict(const Cell* value) {
    if (value->is(Type::unset)) [[unlikely]]
        fire_no_return();
    return truthy(value);
}

// The step of foreach and remove-each: sets the loop's word, or each word
// of its block of `count` words, from the cursor and advances it.
Status step(Cell* cursor, const Cell* words, std::int32_t count);

// switch's search: the first block after a case of the value's datatype
// that equals it, or null (a block value matches nothing); `matched` tells
// whether a case matched at all. GC: comparing may allocate.
const Cell* find_case(const Cell* value, const Cell* cases, bool* matched);

// Whether the last print ended its output with a newline (`print`), or
// not (`prin`).
extern bool last_lf;

// The interpreter records each native and action value it first calls,
// for check_spec.
void remember_spec(bool native, std::int32_t slot, const Cell* value);
// Remembers every native and action of the global context: the library's
// own, made before any user code runs.
void remember_library_specs();
// Fires script bad-func-def (with the spec) when a native or action made
// from another spec than the library's for its slot would read its frame
// otherwise: other argument or refinement counts, or an argument accepting
// a datatype the library's refuses. `cache` is the block of the value's
// argument cache.
void check_spec(const Cell* value, const Cell* cache);

// The shared steps of the loops, also used by `set` and map!.
// Sets `count` words of the block `words` from `values`: element-wise when
// values is a block-like series or map! (and not `only`), else each word
// gets `values` itself. Element-wise, word i must be a word of any kind
// (script invalid-arg) and, unless `any`, value i set (script need-value);
// with `some` a none value leaves its word alone. Status::thrown when a code
// out of a change handler came back pending (object::HandOnCodes): the words
// after it are left alone.
Status assign_words(Cell* words, Cell* values, std::int32_t count, bool any, bool only, bool some);

// Reduces a block into `out` (a block, appended at its tail or inserted at
// its index), each value without its new-line marker. A function value
// among the results is kept as a value.
Status reduce_into(Cell* block, Cell* out);
// Source blocks up to this many cells are reduced on the argument stack
// and their block made once its results are known (see reduce_gathered).
constexpr std::int64_t reduce_on_stack_cells = 16;
// The values of a short block's expressions from `pos` to `end` (positions
// in its buffer as the reduce started), evaluated in turn onto the stack
// after those gathered there from `first`, then the block of them all made
// into `out`, the stack back at `first`: the end of a reduce of a short
// block, which machine code may have begun. Each value loses its new-line
// marker. GC: allocates.
Status reduce_gathered(const Cell* code, Cell* pos, Cell* end, Cell* first, Cell* out);
// Puts the values of `from` into `out`: appended when out is at its tail,
// else inserted at its index (which then moves past them); the owner of
// out hears of it.
Status put_values(Cell* out, Cell* from);

}  // namespace kiv::natives
