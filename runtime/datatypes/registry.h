// The datatype registry: one type entry and one row of action functions per
// datatype id. Every datatype unit registers itself once at start-up, parents
// before children; a slot that a registration leaves out takes the parent's
// function as it stands at that moment (a later change to the parent's row
// does not reach the child), and one marked `unsupported` stays empty. A
// missing function means the datatype does not support the action: looking
// it up raises the "does not allow" script error.
//
// Dispatch is two loads and an indirect call: `registry::find<Action::form>`
// gives the typed function of a value's datatype for one slot.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/action-list.h"
#include "runtime/state.h"
#include "runtime/throw.h"

namespace kiv {

// The comparison op codes passed to every datatype's compare action.
enum class CompareOp : int {
    equal = 0,
    not_equal = 1,
    strict_equal = 2,
    lesser = 3,
    lesser_or_equal = 4,
    greater = 5,
    greater_or_equal = 6,
    sort = 7,       // sort order without regard to case
    sort_case = 8,  // sort order with case
    same = 9,
    strict_word = 10,  // strict, but word! and lit-word! (path! and lit-path!) are one type
    equal_word = 11,   // case-blind, with the same pairing of types
    find = 12,         // the equality of find and select without /case
};

// A compare action answers 0 (equal), a negative or a positive number, or
// this when the two values cannot be compared under the op.
constexpr int not_comparable = -2;

// Whether an op code asks for an ordering (3-8) rather than an equality.
constexpr bool is_order_or_sort(CompareOp op) {
    return op >= CompareOp::lesser && op <= CompareOp::sort_case;
}

// Whether an op code asks which of two values comes first (lesser, greater
// and their or-equal forms): a datatype without an order answers
// not_comparable to these alone (sort orders everything it is given).
constexpr bool is_order_test(CompareOp op) {
    return op >= CompareOp::lesser && op <= CompareOp::greater_or_equal;
}

enum class Action : std::uint8_t {
#define KIV_ACTION_ENUM(slot, ident, name, arg, reach, ret, params) ident = slot,
    KIV_ACTION_LIST(KIV_ACTION_ENUM)
#undef KIV_ACTION_ENUM
};

#define KIV_ACTION_COUNT(slot, ident, name, arg, reach, ret, params) +1
constexpr int action_count = 0 KIV_ACTION_LIST(KIV_ACTION_COUNT);
#undef KIV_ACTION_COUNT
static_assert(action_count == 62, "every datatype row has 62 action slots");

// Whether the datatypes' functions for an action may run the program's code
// (the reach column of the action list).
namespace action_reach {
enum Reach : bool { own = false, user = true };
}  // namespace action_reach
constexpr bool runs_user_code(Action action) {
    switch (action) {
#define KIV_ACTION_REACH(slot, ident, name, arg, reach, ret, params) \
    case Action::ident: return action_reach::reach;
        KIV_ACTION_LIST(KIV_ACTION_REACH)
#undef KIV_ACTION_REACH
    }
    return false;
}

// Typed function pointers, one per slot: action_fn::form and so on.
namespace action_fn {
#define KIV_ACTION_FN_TYPE(slot, ident, name, arg, reach, ret, params) using ident = ret(*) params;
KIV_ACTION_LIST(KIV_ACTION_FN_TYPE)
#undef KIV_ACTION_FN_TYPE
}  // namespace action_fn

// A slot the datatype does not support although its parent does.
struct Unsupported {};
inline constexpr Unsupported unsupported{};

// One slot of a registration row: a function, `unsupported`, or (omitted)
// the parent's function.
template <class Fn>
struct ActionSlot {
    Fn fn = nullptr;
    bool inherits = true;
    constexpr ActionSlot() = default;
    constexpr ActionSlot(Fn f) : fn(f), inherits(false) {}
    constexpr ActionSlot(Unsupported) : inherits(false) {}
};

// What a datatype unit registers. Name the slots with designated
// initializers in slot order; an omitted slot takes the parent's function:
//     constexpr ActionRow row{.make = make, .form = form, .negate = unsupported};
struct ActionRow {
#define KIV_ACTION_ROW_SLOT(slot, ident, name, arg, reach, ret, params) ActionSlot<action_fn::ident> ident{};
    KIV_ACTION_LIST(KIV_ACTION_ROW_SLOT)
#undef KIV_ACTION_ROW_SLOT
};
static_assert(sizeof(ActionRow) == action_count * sizeof(ActionSlot<void (*)()>),
              "a registration row holds exactly one slot per action");

// A registered datatype's resolved functions (nullptr: unsupported).
struct ActionFns {
#define KIV_ACTION_FNS_SLOT(slot, ident, name, arg, reach, ret, params) action_fn::ident ident;
    KIV_ACTION_LIST(KIV_ACTION_FNS_SLOT)
#undef KIV_ACTION_FNS_SLOT
};

namespace registry {

// One entry per datatype id, 0 (no datatype) to type_count.
constexpr int table_size = type_count + 1;

// No parent in a registration.
constexpr Type no_parent = Type{0};

struct TypeEntry {
    const char* name = nullptr;  // with the trailing "!"
    int length = 0;              // of the name without the "!"
    std::uint32_t symbol = 0;    // symbol of the name, 0 until the words are built
    Type parent = no_parent;
    bool registered = false;
};

// Empties the registry. Start-up calls it before the first registration.
void init();

// Registers one datatype. The parent must be registered already; an
// omitted slot without a parent, or over a parent's empty slot, stays
// unsupported. When the words already exist (a registration after start-up)
// the name's symbol is made at once.
void register_type(Type id, Type parent, const char* name, const ActionRow& row);

// For every datatype, registered or not, interns its name and makes its
// global word.
// Start-up calls it once the symbol table and the global context exist.
void build_words();

// The highest registered id.
int top_id();

const TypeEntry& entry(Type id);
inline const TypeEntry& entry(std::uint32_t id) { return entry(static_cast<Type>(id)); }
const ActionFns& row(Type id);

// The language name of an action ("append"), and its first argument's name.
const char* action_name(Action action);
const char* action_first_arg(Action action);

// Whether a datatype's row holds a function in a slot.
bool supports(Type id, Action action);

// Raises script expect-arg naming the action, the value's datatype and the
// action's first argument. Never returns.
[[noreturn, gnu::cold, gnu::noinline]] void fire_unsupported(Action action, const Cell* value);

// As fire_unsupported, naming datatype `id`: make and to dispatch on the
// datatype a prototype names, not on the prototype's own.
[[noreturn, gnu::cold, gnu::noinline]] void fire_unsupported_type(Action action, Type id);

// Raises script bad-to-arg: `spec` cannot make or convert to a value of
// datatype `id`. Never returns.
[[noreturn, gnu::cold, gnu::noinline]] void fire_bad_to(Type id, const Cell* spec);

// A conversion its caller takes back refused instead of raised. While a
// Refusable for a spec cell lives, a make or to function that cannot
// convert that very cell may answer null through refuse_to, and its caller
// raises the bad-to-arg error itself: the make and to entries do so by the
// pending code, with no C++ exception. The key is the cell, so that a make
// or to that runs on the way for another spec (a nested conversion, whose
// caller expects a value) raises as always.
class Refusable {
public:
    explicit Refusable(const Cell* spec);
    ~Refusable();
    Refusable(const Refusable&) = delete;
    Refusable& operator=(const Refusable&) = delete;
    // The datatype a function refused the spec for.
    Type refused() const;

private:
    const Cell* outer_;
};
// Raises script bad-to-arg as fire_bad_to, or, when a Refusable holds this
// spec cell, notes the datatype and answers null, which the make or to
// function hands back to its caller at once.
Cell* refuse_to(Type id, const Cell* spec);

// Makes `out` a datatype! value naming `id`.
inline Cell* make_datatype(Cell* out, Type id) {
    *out = Cell{static_cast<std::uint32_t>(Type::datatype), static_cast<std::uint32_t>(id), 0, 0};
    return out;
}

namespace detail {
extern ActionFns table[table_size];
// The same functions by slot, then by datatype id, untyped: the dispatch of
// one action reads one word at the datatype's index, with no multiply by
// the row's size.
using AnyFn = void (*)();
extern AnyFn by_action[action_count + 1][table_size];
template <Action A>
struct Member;
#define KIV_ACTION_MEMBER(slot, ident, name, arg, reach, ret, params)                    \
    template <>                                                                   \
    struct Member<Action::ident> {                                                \
        using Fn = action_fn::ident;                                              \
        static constexpr Fn ActionFns::*slot_of = &ActionFns::ident;              \
    };
KIV_ACTION_LIST(KIV_ACTION_MEMBER)
#undef KIV_ACTION_MEMBER
}  // namespace detail

// The function of `type` for action A, or nullptr, whatever the action's
// reach: for an action that may run the program's code (`user` in the
// action list) the caller must look for a pending code after the call
// itself (run and run_with do), or be content to leave it unchecked.
template <Action A>
inline typename detail::Member<A>::Fn lookup_unchecked(Type type) {
    return reinterpret_cast<typename detail::Member<A>::Fn>(
        detail::by_action[static_cast<int>(A)][static_cast<std::uint8_t>(type)]);
}

// The same by a value's datatype; raises the "does not allow" error when
// the datatype does not support the action.
template <Action A>
inline typename detail::Member<A>::Fn find_unchecked(const Cell* value) {
    auto fn = lookup_unchecked<A>(value->type());
    if (!fn) fire_unsupported(A, value);
    return fn;
}

// lookup_unchecked and find_unchecked for an action that runs only the
// runtime's code; one that may run the program's code is refused at compile
// time. A caller that answers no Status takes such an action through
// find_unchecked: a break, continue, return, exit or throw out of that code
// then stays pending, unchecked there, until the next check up the C++
// stack (the call of the native that ran it).
template <Action A>
inline typename detail::Member<A>::Fn lookup(Type type) {
    static_assert(!runs_user_code(A),
                  "this action may run the program's code: call it through registry::run, or say "
                  "that the pending code goes unchecked with lookup_unchecked");
    return lookup_unchecked<A>(type);
}
template <Action A>
inline typename detail::Member<A>::Fn find(const Cell* value) {
    static_assert(!runs_user_code(A),
                  "this action may run the program's code: call it through registry::run, or say "
                  "that the pending code goes unchecked with find_unchecked");
    return find_unchecked<A>(value);
}

// Runs action A of the first argument's datatype from C++ code: the way
// to an action that may run the program's code (`user` in the action list:
// a port's actor, a url's scheme, a spec block, an owner's change handler).
// The datatype functions answer a cell: a break, continue, return,
// exit or throw out of that code leaves its code pending instead (an error
// travels as the exception). Thrown then, and the caller stops at once,
// using nothing the action left (the stacks belong to the code's target);
// ok with the function's result in `*result`.
template <Action A, class Result, class... Rest>
[[nodiscard]] inline Status run(Result* result, Cell* first, Rest... rest);

// As run, with the function looked up already (lookup_unchecked<A>): for a
// caller that raises an error of its own for a datatype without one.
template <Action A, class Result, class... Args>
[[nodiscard]] inline Status run_with(typename detail::Member<A>::Fn fn, Result* result, Args... args) {
    *result = fn(args...);
    return state.thrown_code ? Status::thrown : Status::ok;
}

template <Action A, class Result, class... Rest>
inline Status run(Result* result, Cell* first, Rest... rest) {
    return run_with<A>(find_unchecked<A>(first), result, first, rest...);
}

}  // namespace registry
}  // namespace kiv
