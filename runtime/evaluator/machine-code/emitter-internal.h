// The emitter's own record and the helpers its code calls, shared by the
// emitter's files (emitter.cpp: the record's bookkeeping, statements and
// the build; emitter-operators.cpp: the fast operators' rules;
// emitter-calls.cpp: frames, action calls, picks, parens and calls of the
// function itself; emitter-loops.cpp: loop rounds). Not for other units:
// they take emit (emitter.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "runtime/evaluator/machine-code/emitter.h"
#include "runtime/evaluator/machine-code/machine-code.h"
#include "runtime/datatypes/stack.h"
#include "runtime/state.h"

namespace kiv::machine_code::emitting {

// ---------------------------------------------------------------------------
// Helpers the code calls. Each answers 0 (ok), 1 (thrown: a code pending,
// a raised error's included) or 2 (any other C++ exception, kept in
// `kept_exception` until the code has returned): no exception may unwind through
// machine code, whose frames carry no unwind information.

// How many helper calls the code has made: each may have run any code
// (the interpreter's, a collection). A loop compares it across its rounds
// (see Emitter::emit_loop).
extern std::uint64_t helped;

template <class F>
int guarded(F f) {
    ++helped;
    try {
        return run_protected(f) == Status::ok ? 0 : 1;
    } catch (...) {
        kept_exception = std::current_exception();
        return 2;
    }
}

// Where in a block the interpreter takes over: the block value, its first
// cell, the cell to go on from and the block's length when the code was
// made.
struct BlockPlace {
    const Cell* code;
    Cell* first;
    std::int32_t at;
    std::int32_t length;
};

struct ResumeArgs {
    BlockPlace place;
    Cell* base;
    const Cell* saved_near;
    std::int32_t chain;
    std::int32_t infix;
    std::int32_t leaves_near;
    std::int32_t set_word;  // -1, else the cell of the set-word whose frame is open at `base`
    // help_finish_conditional's: the conditional (its native and word)
    // whose frame is open at `base` holding its condition, `place.at` past
    // it, which the interpreter ends, then goes on with the block.
    const Cell* conditional;
    const Cell* conditional_word;
    // help_statement's: the cell its statement was read to end at.
    std::int32_t statement_end;
};

int help_resume(const ResumeArgs* r);
int help_statement(const ResumeArgs* r);
// The same for a loop's statement (see start_loop).
int help_loop(const ResumeArgs* r);
// The same for a statement calling a native through a path (see
// start_native_path).
int help_native_path(const ResumeArgs* r);
// The rounds of a loop whose code start_loop_code started, from where that
// code returned (`at`): finish_started_loop's status.
int help_started_loop(Cell* f, std::uint32_t while_, std::uint32_t at);
int help_finish_conditional(const ResumeArgs* r);

// A block run from its start by the interpreter (its entry guard failed).
int help_run_block(const Cell* code, std::int32_t chain);

// The body of a function whose frame the code opened (the context's
// values at `base`, the body flag set), run as call_function_plain runs
// it: its own machine code or the interpreter, return and exit taken.
int help_run_body(const Cell* fn, Cell* base);

int help_overflow();

// return with the value at `value` from a loop's machine code, whose frames
// are on the stack (no frame of return's own): 1 when returned to the
// nearest frame with the body flag (the code pending, the stacks
// unwound), 0 when no such frame comes first (nothing done).
int help_return_from_loop(const Cell* value);

// break (code: throw_code::break_) or continue from a loop's machine code,
// as help_return_from_loop: 1 when the stacks are at the nearest loop
// frame, the code pending; 0 when the native's general way must run.
int help_break_in_loop(std::uint32_t code);

struct InfixArgs {
    BlockPlace place;
    const Cell* kept_op;
    const Cell* word;
};

int help_finish_infix(const InfixArgs* a);

// The rest of a walk (TermKind::walk) that the code began, pushed: from
// the path's item `item` on, the value so far `current` and the one before
// it `parent` (null before the first step); with `selector`, the item is a
// paren the code ran, its value there, and its step is taken first. The
// path is the cell at `place`, the last of its block.
struct WalkArgs {
    BlockPlace place;
    const Cell* current;
    const Cell* parent;
    const Cell* selector;
    std::int32_t item;
};

int help_walk(const WalkArgs* a);

// A leaf routine called on the cell holding its argument.
int help_leaf(const Cell* routine, Cell* arg);
int help_map_step(const Cell* map, const Cell* key, Cell* out);

// The rest of a reduce that the code began (see resume_reduce): `top` past
// the values gathered, `infix` as resume_reduce's.
struct ReduceArgs {
    BlockPlace place;
    Cell* base;
    Cell* top;
    std::int32_t infix;
};

int help_reduce(const ReduceArgs* r);
// The same with every value gathered up to `top`: the block made.
int help_reduce_end(Cell* base, Cell* top);

// The records the code reads and writes, at the offsets of their C++
// types. The code moves each field with an instruction of the field's
// width, and a cell with one 16-byte move.
constexpr std::int32_t cell_bytes = sizeof(Cell);
static_assert(cell_bytes == 16);
// A cell's datatype is its header's low byte, compared as a byte at the
// cell's address (x86-64 is little-endian).
static_assert(offsetof(Cell, header) == 0);
constexpr std::int32_t data1_at = offsetof(Cell, data1);
constexpr std::int32_t data2_at = offsetof(Cell, data2);
constexpr std::int32_t data3_at = offsetof(Cell, data3);
// A logic! cell is written as its header and flag, then data2 and data3
// cleared by one 8-byte store.
static_assert(data3_at == data2_at + 4);
// The payload words as the datatypes read them: an integer!'s value
// (integer::get), a logic!'s flag (logic::get), a series' head index
// (series::head), a context header's values word (stack_value).
constexpr std::int32_t integer_at = data2_at;
constexpr std::int32_t logic_at = data1_at;
constexpr std::int32_t head_at = data1_at;
constexpr std::int32_t values_at = data2_at;

constexpr std::uint8_t type_integer = static_cast<std::uint8_t>(Type::integer);
constexpr std::uint8_t type_logic = static_cast<std::uint8_t>(Type::logic);
constexpr std::uint8_t type_op = static_cast<std::uint8_t>(Type::op);
constexpr std::uint8_t type_float = static_cast<std::uint8_t>(Type::float_);
constexpr std::uint8_t type_block = static_cast<std::uint8_t>(Type::block);
constexpr std::uint8_t type_char = static_cast<std::uint8_t>(Type::char_);
constexpr std::uint8_t type_string = static_cast<std::uint8_t>(Type::string);
constexpr std::uint8_t type_unset = static_cast<std::uint8_t>(Type::unset);

// A series buffer's header (memory::SeriesBuffer), reached from a node
// through the node's slot, the 4-byte cage offset of the header at the
// node's own cage offset (memory::node_slot).
using memory::SeriesBuffer;
static_assert(std::is_standard_layout_v<SeriesBuffer>);
static_assert(sizeof(SeriesBuffer::flags) == 4 && sizeof(SeriesBuffer::offset) == 4 &&
              sizeof(SeriesBuffer::tail) == 4);
constexpr std::int32_t node_slot_at = 0;
constexpr std::int32_t buffer_flags_at = offsetof(SeriesBuffer, flags);
constexpr std::int32_t buffer_head_at = offsetof(SeriesBuffer, offset);
constexpr std::int32_t buffer_tail_at = offsetof(SeriesBuffer, tail);

// A call frame (stack::CallFrame): six 4-byte words, each written by one
// 32-bit store.
using stack::CallFrame;
static_assert(std::is_standard_layout_v<CallFrame>);
static_assert(sizeof(CallFrame) == 6 * 4);
static_assert(offsetof(CallFrame, saved_values) == offsetof(CallFrame, function_context) + 4);
constexpr std::uint32_t frame_bytes_each = sizeof(CallFrame);
constexpr std::int32_t frame_header_at = offsetof(CallFrame, header);
constexpr std::int32_t frame_saved_base_at = offsetof(CallFrame, saved_base);
constexpr std::int32_t frame_word_context_at = offsetof(CallFrame, word_context);
constexpr std::int32_t frame_symbol_at = offsetof(CallFrame, symbol);
constexpr std::int32_t frame_function_context_at = offsetof(CallFrame, function_context);
constexpr std::int32_t frame_saved_values_at = offsetof(CallFrame, saved_values);

// An entry of the call table and of the conditionals' and return's
// entries (interpreter::internal::CallEntry); a set of the call table is
// two entries in a row.
using interpreter::internal::CallEntry;
static_assert(std::is_standard_layout_v<CallEntry>);
static_assert(sizeof(CallEntry::more) == 4 && sizeof(CallEntry::cache) == 8);
constexpr std::int32_t entry_bytes = sizeof(CallEntry);
constexpr std::int32_t entry_more_at = offsetof(CallEntry, more);
constexpr std::int32_t entry_cache_at = offsetof(CallEntry, cache);

// The global values' cache (interpreter::internal::GlobalValues).
using interpreter::internal::GlobalValues;
static_assert(sizeof(GlobalValues::context) == 4 && sizeof(GlobalValues::cells) == 8);
constexpr std::int32_t globals_context_at = offsetof(GlobalValues, context);
constexpr std::int32_t globals_cells_at = offsetof(GlobalValues, cells);

// Byte offsets in the runtime record.
#define KIV_STATE_AT(field) static_cast<std::int32_t>(offsetof(State, field))
const std::int32_t near_at = KIV_STATE_AT(near);
const std::int32_t top_at = KIV_STATE_AT(stack_top);
const std::int32_t args_at = KIV_STATE_AT(stack_arguments);
const std::int32_t end_at = KIV_STATE_AT(stack_end);
const std::int32_t frames_top_at = KIV_STATE_AT(frames_top);
const std::int32_t frames_end_at = KIV_STATE_AT(frames_end);
const std::int32_t tracing_at = KIV_STATE_AT(tracing);
const std::int32_t thrown_at = KIV_STATE_AT(thrown_code);
const std::int32_t low_at = KIV_STATE_AT(stack_low);
#undef KIV_STATE_AT

// One block being run: where its values and its saved state are.
struct Level {
    const Block* block = nullptr;
    int code_const = 0;      // pool offset of its block value
    std::int32_t base = 0;   // its result cell: byte offset from rbx
    std::int32_t first_slot = 0, near_slot = 0;  // rsp offsets
    // Entered under trusted guards, where nothing runs that could move
    // its buffer: its first cell is not kept at first_slot but found from
    // its node where a hand-over needs it (see first_cell).
    bool first_found = false;
    bool chain = false;
    int verified = 0;        // cells [0, verified) compared since code last ran
    int done = 0;            // label: after the block's end
    int thrown = 0;          // label: a code pending; puts `near` back
    int outer_thrown = 0;    // label: a code pending, this level's `near` back
    int frames = 0;          // frames the code opened in the body under this level (a return drops them)
    bool leaves_near = false;  // a loop's block: `near` is left as the block leaves it
    // A loop's block: a hand-over to the interpreter returns from the code
    // with this status once the interpreter has finished the block.
    int handed = -1;
};

// Whether a function's code is quiet: it calls nothing out of the code but
// the helpers (which count in `helped`), sets no global word and stores
// into no series, so that a call of it that made no helper call changed
// nothing its caller compared. Known for every code the emitter installed.
bool quiet_code(const void* code);

// Whether running a term, chain, statement or block may call out of the
// code (a function it does not compute in place, a leaf routine, a
// reduce): code that is not its own may then have run.
bool calls_out(const Term& t);
bool calls_out(const Chain& ch);
bool calls_out(const Stmt& s);
bool calls_out(const Block& b);

struct Emitter {
    Asm as;
    Reader& rd;
    const Cell fn_value;
    const Cell* cache;   // the function's argument cache (at compile time)
    int entry = 0;
    int exception_out = 0;
    int return_taken = 0;
    int frame_patch[2] = {0, 0};
    // The stack frame's slots in use, and the most ever in use: the frame's
    // size (see emit_stmt).
    std::int32_t frame_size = 0;
    std::int32_t frame_most = 0;
    std::int32_t scratch = 0;  // rsp offset of the helpers' argument records
    std::int32_t body_near_slot = 0;
    bool failed = false;  // something the emitter cannot make exact
    std::vector<Level*> levels;
    std::vector<std::function<void()>> stubs;
    // Other functions' codes this one calls by their address.
    std::vector<const void*> callees;
    // How many calls of codes that are not quiet (see quiet_code) were
    // emitted: code run by one of them is counted nowhere.
    int loud_calls = 0;
    std::uint8_t* origin = cage::origin();
    interpreter::internal::MachineCodeTables tables = interpreter::internal::machine_code_tables();

    Emitter(Reader& r, const Cell& fn, const Cell* c) : rd(r), fn_value(fn), cache(c) {}
    explicit Emitter(Reader& r) : rd(r), fn_value{}, cache(nullptr) {}

    std::int32_t slot(std::size_t bytes);

    // After a helper call: 1 goes to `thrown`, 2 out of the code.
    void check_status(int thrown);

    // The argument stack's top set to rbx + `top`, as the interpreter
    // pushes: past the stack's end, the stack-overflow error is raised
    // (out of line) and the code goes to `thrown`. With `near`, the error
    // names that block, as it does where the interpreter's push that
    // overflows runs inside it (a paren's first value).
    void set_top_checked(std::int32_t top, int thrown, const Cell* near = nullptr);

    // Code ran: every level reads its cells from `pos` on again.
    void code_ran(const std::vector<int>& positions);
    std::vector<int> positions;  // per level, the next cell it reads
    void ran();

    // Fills the BlockPlace at rdi (the start of the helper's arguments)
    // with the level's block and cell `at_cell`.
    void store_place(const Level& lv, int at_cell);

    // The label of a hand-over of the rest of the level's block to the
    // interpreter from cell `at` (with `infix`: from an operator, the left
    // value pushed at the level's base). Emitted out of line.
    // With `set_word` (its cell): inside that set-word's frame, its value
    // at the level's base + 1 (see emit_set_call).
    // With `conditional` (its statement): inside that conditional's frame,
    // its condition computed at the level's base (see ResumeArgs).
    int resume(const Level& lv, int at_cell, bool infix, int set_word = -1, const Stmt* conditional = nullptr);

    // Global words whose integer a loop keeps in a register across its
    // rounds (see keep_words): from the round's start on, `reg` holds the
    // word's value's payload (integer_at) and the rest of its cell stays in
    // the global values, unchanged, as every set of the word starts from
    // the word itself. Every way out of the code writes the payloads back
    // first (the stubs that hand over, leave or call a helper), so that
    // whatever reads the word then finds its value. PERF: the round's chain
    // from one value of the word to the next is then a register's
    // arithmetic, not cells stored and loaded again.
    struct Kept {
        std::int32_t index;  // in the global context
        int reg;
    };
    std::vector<Kept> kept;
    static constexpr int kept_regs[] = {r8, r9, r10, r11};

    const Kept* kept_of(bool global, int slot) const;
    const Kept* kept_of(const Term& t) const { return kept_of(t.kind == TermKind::global, t.slot); }

    // r14 holds the global values wherever kept words are live: a round
    // that runs no code never loads them again.
    void write_back(const std::vector<Kept>& ks);

    // How many times load_globals or load_locals emitted a load (which
    // takes rax).
    int globals_loads = 0;

    // Guards are gathered and tested together: each 16-byte comparison
    // is folded into xmm2, and flush tests the lot, a difference going to
    // its `fail`. Until then the code computes only into cells above the
    // top and into registers, so a failure finds nothing done. PERF: one
    // test a batch, not one a cell (about 6% of a fib call's instructions).
    int gathered = 0;
    // Whether r14 holds the global values' address, checked against the
    // global context, since code last ran.
    bool globals_loaded = false;

    void gather(const Mem& m, const Cell& expected);
    // The `n` cells from `first` on compared with `cells`, gathered.
    void gather_cells(const Mem& first, const Cell* cells, std::size_t n);
    // A call computed in place whose guards compared equal at its site's
    // last run (see inline_call): gather compares nothing.
    bool gathers_trusted = false;

    void flush(int fail);
    // The test of flush, the guards still counted gathered.
    void test_gathered(int fail);

    // The level's cells [verified, to) compared with those the code was
    // made for (gathered).
    void verify(Level& lv, int to);

    // A global word's value compared with the one the code was made for
    // (gathered); the global values' address read where the interpreter's
    // lookup would find it, an empty cache going to `fail`.
    void guard_global(const Cell& word, const Cell& value, int fail);

    // r14 set to the values of `context` when the lookup cache holds it,
    // else to `fail`.
    void load_globals(NodeId context, int fail);

    // The cell of a word's value: a local's in the frame, a global's in
    // the global values (loaded, else to `fail`).
    Mem value_cell(bool global, int slot, int fail);

    // A loop's: whether rbp holds the values of the function context whose
    // words it reads (Reader::frame_context), since code last ran.
    bool locals_loaded = false;

    // rbp set to those values as the interpreter's lookup finds them (the
    // context's header says they are on the stack, at its values word);
    // else to `fail`. rbp is the code's own from its prologue on.
    void load_locals(int fail);
    Mem value_cell(const Term& t, int fail) {
        if (t.inlined) return at(rbx, inline_base + t.slot * cell_bytes);
        return value_cell(t.kind == TermKind::global, t.slot, fail);
    }
    // Where the arguments of the plain body being computed in place lie
    // (see inline_call): rbx + inline_base.
    std::int32_t inline_base = 0;

    // The value of the word after a chain must not be an op (else the
    // interpreter applies it): to `fail`.
    void follow_check(bool global, int slot, int fail);
    // The same for the word after `ch`, a local of a body computed in
    // place among them (see Chain::follow_inlined).
    void follow_check(const Chain& ch, int fail);

    void tracing_check(int fail);

    // A loop's global words whose values its round's guards compared, with
    // those values: until code runs (ran), nothing can change them, and
    // their guards are left out.
    struct RoundGuard {
        std::int32_t index;
        Cell value;
    };
    std::vector<RoundGuard> round_guards;

    bool round_guarded(const Cell& word, const Cell& value) const;

    // The globals a block's statements set, its branches' and parens' too.
    static void collect_sets(const Block& b, std::vector<std::int32_t>& out);
    static void collect_term_sets(const Term& t, std::vector<std::int32_t>& out);
    static void collect_chain_sets(const Chain& c, std::vector<std::int32_t>& out);

    // The operators of the loop's statements (their chains', outside
    // parens and branches) compared once at the round's guards (r14 holds
    // the global values), but those held by words the loop sets: a round
    // that runs no code changes no other global word. A value changed
    // since fails the round's guards, and the interpreter runs the round.
    void guard_round_ops();

    // `near`, naming the level's block, set to its cell `cell`.
    void near_to(int cell) { as.store32_imm(at(r12, near_at + head_at), static_cast<std::uint32_t>(cell)); }

    // The top stored last, and the code's end just after its store: a
    // store of the same top straight after it, where no jump lands, is
    // left out.
    std::int32_t last_top = 0;
    int last_top_end = -1;
    void top_stored(std::int32_t off);

    void set_top(std::int32_t off);

    // What the code knows of a value's datatype where it stands: nothing
    // (its cell is read), or that it is an integer!, a float! or a logic!.
    enum class Known : std::uint8_t { unknown, integer, float_, logic };

    // A simple chain computed into the cell at rbx + t; a value it cannot
    // compute goes to `fail` (nothing happened: the interpreter redoes it).
    // With `ops` short of all the chain's operators, only the first term
    // and those operators, and no look at what follows. `frames`: the
    // frames the interpreter has opened for the chain when it computes it
    // (see action_operand). With `ints_only`, any value but an integer!
    // goes to `fail` too (a kept word's: see Kept). Answers whether eax
    // holds the integer the chain left in its cell.
    bool simple_chain(const Level& lv, const Chain& ch, std::int32_t t, int fail, std::size_t ops = SIZE_MAX,
                      int frames = 0, bool ints_only = false);
    // What the last simple chain's value is known to be.
    Known chain_known = Known::unknown;

    // The right operand of a rule: an integer or float literal (the
    // integer `imm`, the float's cell at pool offset `pool`), a kept
    // word's integer in `reg`, or a value's cell.
    struct Operand {
        enum Source : std::uint8_t { int_literal, float_literal, in_reg, in_cell } source = int_literal;
        std::uint32_t imm = 0;
        int pool = 0;
        int reg = 0;
        Mem cell{};
    };

    // Where simple_chain stands in a run of operators whose right operands
    // are plain (see Term::plain): what the value on the code's straight
    // path is known to be, whether eax holds its integer, and whether that
    // integer is still to be stored into the cell (`pending`: the rest of
    // the cell is the one written before, which store_integer keeps). With
    // `other`, a second path joins at that label, a float! written in the
    // cell (a decimal operand made the chain's value a float!). PERF: a
    // chain of integers is one register's arithmetic, stored once at its
    // end, its left operand's datatype tested once.
    struct ChainState {
        Known known = Known::unknown;
        bool in_eax = false;
        bool pending = false;
        int other = 0;
    };
    // The right operand of a plain term: a literal, a kept word's
    // register or its value's cell.
    Operand plain_operand(const Level& lv, const Term& right, int fail);
    // A plain operand's operator applied on the chain's value at rbx + t,
    // as emit_binary applies it, from the state `st`: an integer result is
    // left pending in eax; the double rule's results (out of line) join as
    // `other`. A rule that takes no float! sends the `other` path to
    // `fail`, where the interpreter redoes the chain.
    void chain_op(const Level& lv, const Op& op, std::int32_t t, int fail, bool ints_only, ChainState& st);
    // The pending integer stored and the `other` path joined: the cell
    // holds the chain's value, known as both paths know it.
    void settle(std::int32_t t, ChainState& st);
    // Set while chain_op emits a rule: an integer result is left in eax,
    // its cell not written.
    bool defer_store = false;

    // An op with a number on the right applied to the value at rbx + t
    // (known as `left`), as the interpreter's fast_math (see emit_binary).
    // With `in_eax`, eax holds that integer already.
    Known emit_op_on(const Level& lv, const Op& op, std::int32_t t, int fail, Known left, bool in_eax,
                     bool ints_only);

    // Fast kind `kind`'s rule on the value in the cell at rbx + t (known as
    // `left`) and `right`, the result in place of the left value, as
    // fast::apply computes it: two integers by the integer rule
    // (emit_rule), an integer or float with a float by the double rule
    // (emit_double). What the rules leave to the action's entry goes to
    // `fail`, having written nothing; with `ints_only`, anything but two
    // integers and an integer result too. `in_eax`: eax holds the left
    // integer already.
    // The integer rule's operands loaded: eax the left value at rbx + t
    // (unless `in_eax`), ecx the right one; a left of unknown datatype or a
    // right cell that is not an integer! goes to `not_ints`.
    void load_integers(std::int32_t t, Known left, const Operand& right, int not_ints, bool in_eax);
    Known emit_binary(fast::Kind kind, std::int32_t t, Known left, const Operand& right, int fail, bool in_eax,
                      bool ints_only);
    // emit_binary with the value in the next cell (rbx + t + cell_bytes) on
    // the right.
    Known binary_on_next(fast::Kind kind, std::int32_t t, Known left, int fail, bool ints_only = false);

    // The double rule on the left value and `right` (see emit_binary).
    void emit_doubles(fast::Kind kind, std::int32_t t, Known left, const Operand& right, int fail);

    // xmm `x` set to the number in `cell` (known as `k`) as a double: an
    // integer! converted, a float! read; anything else to `fail`.
    void load_double(int x, const Mem& cell, Known k, int fail);

    // The double rule of fast::doubles on xmm0 and xmm1, the result in
    // place of the left value at rbx + t: a float! for sums and quotients,
    // a logic! for the orderings (false when either is NaN). One case per
    // fast operator's row that machine code emits, each computed by its
    // rule's double_ member for its op code, which fails to compile for a
    // code it does not handle.
    void emit_double(fast::Kind kind, std::int32_t t);

    template <MathOp op>
    void double_sum(std::int32_t t);

    template <MathOp op>
    void double_quotient(std::int32_t t);

    // ucomisd x, y sets the flags of x against y, NaN as below.
    template <CompareOp op>
    void double_order(std::int32_t t);

    // The rules that take no float! (emit_binary sends none here).
    template <MathOp>
    void double_remainder(std::int32_t);
    template <CompareOp>
    void double_equality(std::int32_t);

    // The double in xmm0 stored as a float! into the cell at rbx + t, as
    // fast::store_float: the header's new-line marker and the first
    // payload word kept, the cell written whole (see store_integer).
    void store_float(std::int32_t t);

    // The flag in cl (0 or 1) as the logic! cell at rbx + t.
    void store_logic(std::int32_t t);

    // The right operand of a fast operator's rule: the integer in ecx, or
    // with `literal` the constant `imm`.
    struct Right {
        bool literal;
        std::uint32_t imm;
    };

    // Fast kind `kind`'s rule on the integer in eax and the right operand,
    // as fast::integers computes it, the result in place of the left
    // operand's cell at rbx + t. What the rule leaves to the action's entry
    // or makes a float! out of a sum (out of the 32-bit range) goes to
    // `fail`, where the interpreter computes it; with `ints_only`, any
    // float! result too. Answers what the result is known to be. One case
    // per fast operator's row that machine code emits, each computed by its
    // rule's emit_ member for its op code, which fails to compile for a
    // code it does not handle; a row it never emits is never read.
    Known emit_rule(fast::Kind kind, Right right, std::int32_t t, int fail, bool ints_only);

    // The integer in `r` stored into the cell at rbx + t, its other bytes
    // kept, as fast::store_integer: the cell written whole, so that a read
    // of the whole cell after it (a copy to a word's value) takes it
    // straight from the store. xmm2 holds the gathered guards.
    void store_integer(std::int32_t t, int r);

    // Mirrors integer::overflows.
    template <MathOp op>
    Known emit_sum(Right right, std::int32_t t, int fail, bool);

    // The divisor in ecx, checked as integer::checked_divisor checks it.
    bool divisor(Right right, int fail);

    template <MathOp op>
    Known emit_remainder(Right right, std::int32_t t, int fail, bool);

    // An even quotient is an integer!, any other the float! of the two
    // integers' quotient.
    template <MathOp op>
    Known emit_quotient(Right right, std::int32_t t, int fail, bool ints_only);

    template <CompareOp op>
    Known emit_equality(Right right, std::int32_t t, int, bool);

    // Signed, as integer::holds reads the op.
    template <CompareOp op>
    Known emit_order(Right right, std::int32_t t, int, bool);

    // The integers compared, `c` the condition of a true result, as the
    // logic! cell at rbx + t.
    Known emit_compare(Cond c, Right right, std::int32_t t);

    // The bits of the op's cache header that its frame path reads (see
    // cache_infix_mask) at compile time; 0 when its cache is not built.
    std::uint32_t op_bits(const Cell& op);

    // `r`, holding a node, set to the cage offset of its buffer's first
    // cell (memory::buffer_of(node)->cells()).
    void first_cell_of_node(int r);

    // Less C++ stack left than the runtime keeps in reserve for a
    // frame: to `short_of` (takes rcx).
    void cpp_stack_check(int short_of);
    // The same where `fail` hands over what the interpreter redoes: left
    // to the entry's checks when they cover it (see EntryRoom).
    void cpp_room(int fail);

    // Pushes a call frame at the current top (rbx + t), as push_frame.
    // With `fn_context`, rdx holds the cage offset of that context's first
    // cell after it (see first_cell_of_node).
    void open_frame(std::uint32_t header, const Cell& word, bool native_check, std::uint32_t fn_context,
                    int thrown);
    // Raises stack-overflow, or clears the dead stack after a cycle and
    // lets the frame open.
    static int check_frame_room();

    // Closes the newest frame, the result at rbx + t: as leave_frame, with
    // the context's values put back for a function frame.
    void close_frame(std::int32_t t, bool function);

    // rcx: the argument cache of the callable whose more block is `more`,
    // through the call table as cached_arguments finds it; not there goes
    // to `fail` (the interpreter would fill the table).
    void table_cache(NodeId more, int fail);
    // table_cache for a native the interpreter may run in place (`unless`,
    // `any`, `all`), whose cache its own entry then holds, not the table.
    void native_cache(const Cell& fn, int fail);
    // A callable's word guarded (guard_global) and its argument cache, as
    // the call table holds it (table_cache; a native's through its own
    // entry, native_cache), compared from `first` on with `cells`
    // (gathered). Under trusted guards the cache is left alone: the table
    // and the caches change only where code runs, which clears the bits
    // that trust them. With `n` 0 the word alone is guarded, the table not
    // even read: a call of the code's own function, which, running,
    // keeps its cache.
    void guard_callable(const Cell& word, const Cell& fn, const Cell* cells, std::size_t n, std::int32_t first,
                        bool native, int fail);

    // The fast operator's rule on the integers at rbx + t and rbx + r, in
    // place of the one at t (see emit_rule).
    Known emit_math(fast::Kind kind, std::int32_t t, std::int32_t r, int fail);

    // A call of an integer action computed into rbx + t, the stack's next
    // cell there, as call_native_general's frameless path computes it:
    // both arguments simple and integers, and the arithmetic in range.
    // Anything else goes to `fail`, having done nothing but write cells
    // above the top (the interpreter redoes the call, with its frame, its
    // errors and its float! results). The guards gathered before are
    // tested too. PERF: a body with such calls gets machine code (calls of
    // `func [i] [either 0 = remainder i 3 [i * 2] [i]]` take about 17% fewer
    // instructions). A shift, which the interpreter computes in its frame
    // by its entry, is computed with no frame; but a call stack with no
    // room for that frame above the `frames` the interpreter has opened at
    // that point goes to `fail` (the interpreter raises the error there).
    void action_term(const Level& lv, const Term& a, std::int32_t t, int fail, int frames);
    // shift's entry on the integers at rbx + t and rbx + t + a cell: the
    // first shifted right, the sign bit filling, by the second (none for a
    // negative count, all its bits for 32 or more), a new integer! cell at
    // rbx + t.
    void emit_shift(std::int32_t t);

    // The op's cache must send an operand that needs evaluating to its
    // frame, with the arithmetic the op was made for (as call_infix reads
    // it); else `fail`.
    void op_cache_check(const Op& op, int fail);

    // An op whose right operand is an action call applied to the integer
    // at rbx + t, as call_infix applies it. The action runs nothing, so
    // the op's frame, which would hold the two values only while they are
    // computed, is not opened; but a call stack with no room for it, above
    // the `frames` the interpreter has opened at that point, goes to `fail`
    // (the interpreter raises the error there).
    Known action_operand(const Level& lv, const Op& op, std::int32_t t, int frames, int fail);

    // An op whose right operand is a pick or a length? (series_term)
    // applied to the value at rbx + t (known as `left`), as
    // infix_call_in_place computes a pick: the value picked or the length
    // into the next cell, the op's rule on the two, no frame. Where the
    // interpreter would take its general way (no room on the stacks for
    // the frames it may open, above the `frames` it has opened at that
    // point; a value the rules do not take) the code goes to `fail`,
    // having written only above the top.
    Known series_operand(const Level& lv, const Op& op, std::int32_t t, int frames, int fail, Known left);
    // An op comparing the value at rbx + t with the char written on its
    // right, as chars_in_place compares two chars (by their codes), no
    // frame; anything but a char on the left, or no room for the frames
    // the interpreter's general way may open, goes to `fail`.
    Known char_operand(const Level& lv, const Op& op, std::int32_t t, int frames, int fail, Known left);

    // A pick of a block by an integer into rbx + t, as action_in_place
    // and block::pick_cell compute it: the value at the index counted from
    // the block's head (1 its first, 0 none, a negative index before the
    // head), none outside the block. The guards gathered before are
    // tested too.
    void pick_term(const Level& lv, const Term& p, std::int32_t t, int fail);
    // length? of the block or string a word holds into rbx + t, as
    // ks_length computes it (0 for an index past the tail); anything else
    // to `fail`. The guards gathered before are tested too.
    void length_term(const Level& lv, const Term& p, std::int32_t t, int fail);
    // pick_term or length_term, by the term's kind.
    void series_term(const Level& lv, const Term& p, std::int32_t t, int fail);
    // The value at the index in rcx (64 bits, signed) of the block in
    // `series`, or none, into rbx + t, as block::pick_cell picks it.
    // `written`: an index above 0 written in the code, taken in place of
    // rcx's (a path's `b/1`).
    void pick_cell(const Mem& series, std::int32_t t, std::int32_t written = 0);
    // rdx: the offset from r13 of the cell at the index in rcx (or
    // `written`, as pick_cell's) of the block in `series`, counted as
    // block::pick_cell counts it; to `outside` when there is none (and,
    // `unowned` set, when an owner watches the block or machine code
    // reads it as code: see code_unwritten).
    void block_cell(const Mem& series, int outside, bool unowned, std::int32_t written = 0);
    // Room on the call stack for a frame past `frames` more than the code
    // has open (as no_frame_room looks), else to `fail`. Takes rax, unless
    // left to the entry's checks (see EntryRoom).
    void frames_room(int frames, int fail);
    // Room on the argument stack for the cells below rbx + `top`, as a push
    // that leaves the top there looks (stack::push_cell), else to `fail`.
    // Leaves rbx + `top` in rax.
    void cells_below(std::int32_t top, int fail);
    // The same where `fail` hands over what the interpreter redoes: left
    // to the entry's checks when they cover it (see EntryRoom), rax then
    // untouched.
    void cells_room(std::int32_t top, int fail);

    // The room checks of a code's entry (a function's body, after its
    // block's guards) or of a loop's round guards, made once for every
    // check of the same kind that hands over and is emitted after them
    // before any code ran (ran, not a quiet code's call that made no
    // helper call): the argument stack's room up to the highest top that
    // cells_room asks for, the C++ stack's (cpp_room), and where the code
    // has opened no frame of its own, the call stack's for the most frames
    // frames_room asks for and a path's (path_frames_room). What they read
    // stays while only the code's own instructions run (rbx, rsp, the
    // stacks' tops and limits; a collection only lowers the call stack's
    // limit until the next frame's slow way puts it back), and a failure
    // there hands the whole block or round over, which the interpreter
    // redoes from its start, as it would have redone the rest from the
    // check left out. Emitted before the checks they cover are known: the
    // highest top and frames are patched in at the end, and a run of
    // parts that cover nothing is jumped over. PERF: a path read checked
    // its room at each use (about 7 of a comparison function's 290
    // instructions a path).
    struct EntryRoom {
        enum Part { cells_part, cpp_part, frames_part, path_part, parts };
        int at = -1;  // code offset of the checks; -1 until emitted
        int ran = 0;  // room_ran there
        std::array<int, parts + 1> part{};  // each part's start, and their end
        std::array<bool, parts> used{};
        int top_patch = 0, frames_patch = 0;
        std::int32_t top = 0, frames = 0;
    };
    EntryRoom entry_room;
    // Set by build for a function: the body's level emits the checks.
    bool room_at_entry = false;
    // How many times code ran (ran) in the code emitted so far; the frames
    // the code has open where it is emitting (open_frame, close_frame);
    // whether it is emitting the stubs, out of line.
    int room_ran = 0;
    int frames_open = 0;
    bool in_stubs = false;
    bool room_covered() const { return entry_room.at >= 0 && room_ran == entry_room.ran; }
    bool frames_covered() const;
    // path_frames_end past the call stack's top, as path_value looks
    // (room_below), else to `fail`: left to the entry's checks when they
    // cover it.
    void path_frames_room(int fail);
    void entry_room_checks(int fail);
    void patch_entry_room();

    // Whether a term is a paren that an operator computes without a frame
    // (see simple_paren): at most as deep as the interpreter's.
    static bool simple_paren(const Term& term);

    // The cells the value of a simple paren takes from its own (see
    // paren_value).
    static std::int32_t paren_cells(const Term& term);

    // An op whose right operand is a simple paren applied to the value at
    // rbx + t, as call_infix applies it (paren_operand): the paren's value
    // into the next cell, the op's rule on the two, no frame, no block run.
    // What simple_paren or the rule does not take goes to `fail`, having
    // written only above the top: the interpreter redoes the op.
    void paren_operand(const Op& op, std::int32_t t, int fail);

    // A simple paren's value at rbx + t, as simple_paren computes it: the
    // guards gathered so far tested (they hold the paren's cell), its
    // buffer and cells compared, its chain computed, parens in it alike.
    // Anything else goes to `fail`; the code writes only from rbx + t on.
    void paren_value(const Term& paren, std::int32_t t, int fail);
    // The same for a block of one such chain (a paren's, a plain body's),
    // its buffer found from its node (with `user_code`, any buffer).
    void block_value(const Block& block, bool user_code, std::int32_t t, int fail);

    // A chain that is a call argument, computed into rbx + t; `frames`
    // as simple_chain's.
    void argument_chain(const Level& lv, const Chain& ch, std::int32_t t, int fail, int frames);

    // The datatype of the value in `cell` (its header's low byte) one of
    // those whose bit is set in `bits`, else to `fail`. Takes rax.
    using TypeBits = std::array<std::uint8_t, 32>;
    void type_test(const Mem& cell, const TypeBits& bits, int fail);
    // The last type test emitted and where its code ends.
    struct TypeTest {
        Mem cell;
        TypeBits bits{};
        int end = -1;
    };
    TypeTest last_test;
    static bool same_mem(const Mem& a, const Mem& b) {
        return a.base == b.base && a.index == b.index && a.disp == b.disp && a.pool == b.pool && a.wide == b.wide;
    }
    // The bits of the datatypes an argument entry takes, and of those a
    // word's value is pushed as it is.
    static TypeBits entry_bits(const Cell& entry);
    static TypeBits pushed_bits();

    // A call of a picking function (TermKind::picked) computed into rbx +
    // t as picked_argument computes it: the guards of the function, its
    // cache, its body and `pick` tested (gathered), the argument a block,
    // room on the stacks for the frames the interpreter would have opened
    // at that point (`frames` beyond those the code has opened, and the
    // call's own), then the value picked. Anything else goes to `fail`,
    // having written only from rbx + t on.
    void picked_term(const Level& lv, const Term& p, std::int32_t t, int frames, int fail);

    // A call of a leaf routine (TermKind::leaf) computed into rbx + t as
    // call_routine_plain's frameless ways compute it: its argument there
    // (a word's value, a path read or a picked call), taken by the
    // routine's entry, the routine called on that cell. `frames` and `fail` as picked_term's.
    void leaf_term(const Level& lv, const Term& p, std::int32_t t, int frames, int fail);

    // A path read (TermKind::path) into rbx + t as path_value reads it: its
    // own two cells compared, the container's datatype the one the code
    // was made for (for a field, its object's words table too), then the
    // value picked or the field read, one that evaluating pushes as it is.
    // Anything else goes to `fail`, having written only from rbx + t on.
    // With `operand`, the value goes to a fast operator's rule, which
    // tests its datatype itself: any that evaluating does not push as it
    // is fails there too.
    void path_term(const Level& lv, const Term& p, std::int32_t t, int fail, bool operand = false);
    // A path read as an operator's right operand, the value left where it
    // is picked: the cell answered (rdx holds its offset from r13 for a
    // block's), compared in place by the rule. The steps before the last
    // and a field's read go through rbx + t as path_term's; an index
    // outside the block goes to `fail`, where none is no number either.
    Mem path_operand(const Level& lv, const Term& p, std::int32_t t, int fail);
    // The place a path names, for a store of the value at rbx + v as
    // plain_set_path stores it: the same checks, and a block's owner or an
    // object's change handler, the index outside the block, go to `fail`;
    // then the store (an object's field marked written).
    void path_store(const Level& lv, const Term& p, std::int32_t v, int fail);
    // The path's first `steps` steps from the container `c`, each value
    // selected at rbx + t (the next step's container), a paren selector's
    // past it.
    void path_steps(const Term& p, Mem c, std::size_t steps, std::int32_t t, int fail);
    // A store must not reach a block whose cells the code compared and
    // still relies on (the levels being run, a loop's blocks, which its
    // next round runs unless code ran, the bodies computed in place): they
    // are marked read_as_code, and a store into a block so marked goes to
    // `fail`, where the interpreter stores and reads the changed cells as
    // it goes on.
    void code_unwritten();
    void keep_unwritten(const Block& b);
    static void keep_unwritten(NodeId node);
    // The path's own cells compared (gathered; in a loop's rounds, once
    // until a call), its room on the stack checked, its container's cell
    // answered.
    Mem path_container(const Level& lv, const Term& p, std::int32_t t, int fail);
    void compare_path(const Term& p, NodeId node, int fail);
    // rcx: the block index a path's selector gives (a block's path), taking
    // rbx + t as a paren's scratch cell.
    void path_index(const PathStep& step, const Cell& item, std::int32_t t, int fail);
    // The index above 0 that a path's selector writes (`b/1`), else 0.
    static std::int32_t written_index(const PathStep& step, const Cell& item);
    // rcx: an object field's context header cell for the container in
    // `c` (its words table the one the code was made for).
    void path_object(const Mem& c, const PathStep& step, int fail);
    void field_in_values(const PathStep& step, int fail);
    // A walk (TermKind::walk) as an op's right operand at rbx + t: before
    // the op's frame opens, its cells compared, the room its steps in
    // place take inside that frame, the first word's value a block, kept
    // in two cells of the stack frame (answered: the value so far, then
    // the one before it) where the collector sees them while parens run.
    std::int32_t walk_start(const Level& lv, const Term& p, std::int32_t t, int fail);
    // Then, in the op's frame (`frames` past the code's), its steps from
    // the kept value: a paren run as a block whose values start at rbx + t,
    // each block stepped into by an integer in place; anything else (a
    // container not a block, a selector not an integer, tracing switched
    // on, a function reached) goes on in the walk where the code stopped
    // (help_walk). The value at rbx + t.
    void walk_steps(Level& lv, const Term& p, std::int32_t t, std::int32_t current, int frames);
    // The label of a stub handing the walk over at the path's item `item`
    // (see WalkArgs), back at `done`.
    int walk_rest(const Level& lv, const Term& p, std::int32_t t, int item, bool stepped, bool selected,
                  std::int32_t current, int done);
    static TypeBits not_callable_bits();
    // A call of a native computing a float from one number (TermKind::root)
    // into rbx + t, as its entry computes it: the argument an integer! or a
    // float!, its square root stored as float_arg and float_::set store it.
    void root_term(const Level& lv, const Term& r, std::int32_t t, int fail);
    // A condition's quiet term (see Reader::read_quiet) into rbx + t: room
    // checked for the frames and cells the interpreter's ways may take
    // (`frames` as simple_chain's), a paren's cells compared, its chain
    // computed as simple_chain computes one. Anything else goes to `fail`,
    // having written only from rbx + t on.
    void quiet_term(const Level& lv, const Term& term, std::int32_t t, int frames, int fail);
    // How deeply parens and calls nest in such a term.
    static std::int32_t quiet_depth_of(const Term& term);
    static std::int32_t quiet_depth_of(const Chain& ch);
    // Whether a chain reads a path: the block loop then takes its
    // statement the general way, `near` naming it.
    static bool reads_path(const Chain& ch);
    // A chain of pure terms, simple parens and fast operators computed
    // into rbx + t, as simple_value computes it with parens.
    void chain_value(const Level& lv, const Chain& ch, std::int32_t t, int fail, std::size_t ops = SIZE_MAX);
    void emit_set_chosen(Level& lv, const Stmt& s);
    // A conditional's native guarded (its spec the one the code was made
    // for) and its condition computed into rbx + t, as a logic! value, in
    // its frame (`frames` the interpreter's there beyond the code's);
    // anything else goes to `at_start`.
    void conditional_test(const Level& lv, const Stmt& s, std::int32_t t, int frames, int at_start);
    // The conditional's own spec must take whatever its condition of all
    // or any answers: none!, a number or logic! of the conditions, or a
    // path's value (else the code is not made).
    void conditional_takes_answers(const Stmt& s);
    // Jumps to `falsy` when the cell at rbx + v is none! or false (with
    // `known` logic!, only false is tested); falls through otherwise.
    void falsy_jump(std::int32_t v, Known known, int falsy);
    // Its first part: the native guarded, its spec checked.
    void conditional_guard(const Level& lv, const Stmt& s, int at_start);
    void condition_call(Level& lv, const Stmt& s, std::int32_t t, std::int32_t fn_slot, bool follows);
    void call_truth(std::int32_t t);
    // condition_call's part after the call: the value at rbx + t checked.
    void condition_value(Level& lv, const Stmt& s, std::int32_t t, bool follows);
    // Whether a conditional's condition is a call of a quiet code (see
    // quiet_code), or all or any ending in one, with nothing else in the
    // condition calling out of the code (its branches the caller checks:
    // they may hand statements over). Such a call changes nothing the code compared unless it made a
    // helper call, which `helped` shows: the conditional then goes on as a
    // quiet one, with what the code knew before the call. PERF: a sift
    // loop's comparison function called without every cell after it
    // compared again.
    bool quiet_condition_call(const Stmt& s) const;
    // Where the conditional being emitted keeps `helped` as it was before
    // its quiet call (rsp offset), else -1.
    std::int32_t quiet_call_helped = -1;
    void save_helped(std::int32_t at_slot);
    // `helped` compared with its value saved at `at_slot`: equal when no
    // helper call was made since.
    void compare_helped(std::int32_t at_slot);
    // A conditional's condition of all or any ending in a call (see
    // Reader::read_combined_call): its part before the conditional's frame
    // opens, and its part in that frame.
    void combined_call_head(const Level& lv, const Stmt& s, std::int32_t t, int at_start, std::int32_t fn_slot,
                            std::int32_t reached, Level& conds);
    void combined_call(Level& lv, Level& conds, const Stmt& s, std::int32_t t, std::int32_t fn_slot,
                       std::int32_t reached, bool follows);
    void emit_set_path(Level& lv, const Stmt& s);

    // A call of a function whose body is one plain expression (see
    // Term::plain_body) computed into rbx + t as plain_body_call computes
    // it: the guards of the function, its cache and its body's cells
    // tested, room on the stacks for the frame the interpreter would not
    // open (`frames` beyond those the code has), its arguments computed in
    // their cells from rbx + t and taken by its entries, the body computed
    // past them and its value moved to rbx + t. Anything else goes to
    // `fail`, having written only from rbx + t on. A body of all or any
    // (see Reader::whole_combined) is computed as the interpreter computes
    // it in the call's frame, which is not opened. With `truth`, only the
    // value's truth goes to rbx + t, as a logic! cell (a condition).
    void inline_call(const Level& lv, const Term& call, std::int32_t t, int frames, int fail, bool truth = false);
    // The call computed in place, its guards compared unless `trusted`
    // (the arguments' are compared always).
    void inline_call_body(const Level& lv, const Term& call, std::int32_t t, int frames, int fail, bool truth,
                          bool trusted);
    // A loop's rounds (inline_flags_slot >= 0): what a site of a call
    // computed in place compared at its last run holds at this one while
    // no call has left the code since and the round's guards have not run
    // again (they and every call clear the word at inline_flags_slot, a
    // bit a site). Nothing else could change it: the code's path stores
    // never write the series of these bodies (inlined_nodes, see
    // code_unwritten), and a site whose words the loop sets
    // (round_written) compares every time, as does one whose body computes
    // another call in place. PERF: the guards of `before?`'s body are
    // about a quarter of a heap's sifting round.
    std::int32_t inline_flags_slot = -1;
    int inline_sites = 0;
    // The bit of each function computed in place in the rounds, by the
    // word that names it: the sites of one function share it, as what its
    // guards compare is the function's own (its word's value, its cache,
    // its body's cells; the arguments are compared at each site). PERF: a
    // sift round's two calls of `before?` compared its body twice.
    struct InlineBit {
        NodeId context;
        std::int32_t index;
        Cell fn;
        std::uint32_t bit;
    };
    std::vector<InlineBit> inline_bits;
    std::uint32_t inline_bit(const Cell& word, const Cell& fn);
    // A loop's paths compared once until a call (see path_container):
    // not when its rounds call out each time (calls_each_time: a statement
    // of the block, not of its branches, calls out), which would clear
    // their bits before every next run.
    bool trusts_paths = false;
    static bool calls_each_time(const Block& b);
    std::vector<std::int32_t> round_written;
    std::vector<NodeId> inlined_nodes;
    void collect_inlined(const Block& b);
    void collect_inlined(const Chain& c);
    void collect_inlined(const Term& t);
    bool inlined_trustable(const Level& lv, const Term& call) const;
    // A conditional's condition in a loop's rounds that runs nothing but
    // the code's own and reads no global word the loop sets: compared at
    // its first run after the rounds' flags are cleared, then trusted as a
    // whole while its bit is set (the word's, the combined block's and
    // its paths' guards, the bodies computed in place). PERF: a heap's
    // sift round compared `all [c < n  before? ...]`'s block and words at
    // every round.
    bool condition_trustable(const Level& lv, const Stmt& s);
    void condition_in_rounds(const Level& lv, const Stmt& s, std::int32_t t, int at_start);
    // A site of a loop's rounds emitted twice by `emit`: comparing its
    // guards (false), the site's bit set after them, and trusting them
    // (true) while that bit is set.
    void compared_or_trusted(std::uint32_t bit, int fail, const std::function<void(bool)>& emit);

    // The guards of a call of the function itself, its argument computed
    // into rbx + t, and those gathered before: all tested before anything
    // happens, so `fail` hands over at a point the interpreter can redo.
    // `frames`: the frames the interpreter has opened at that point beyond
    // those the code has (the call's own among them), for the arguments'
    // picked calls.
    void prepare_call(Level& lv, const Term& call, std::int32_t t, int fail, std::int32_t fn_slot, int frames);

    // The call itself, after prepare_call: the frame, the body, the frame
    // closed; the result at rbx + t.
    void perform_call(Level& lv, const Term& call, std::int32_t t, std::int32_t fn_slot);

    void open_level(Level& lv, int parent_thrown);
    void enter_block(Level& lv, bool user_code, int fail);
    // The address of the level's first cell into `r`: kept at its entry,
    // or found again from its node (Level::first_found).
    void first_cell(const Level& lv, int r);
    void emit_statements(Level& lv);
    void emit_block(Level& lv, bool user_code, int parent_thrown);
    void emit_level(Level& lv, bool user_code);
    void emit_stmt(Level& lv, const Stmt& s);
    void emit_chain_stmt(Level& lv, const Stmt& s);
    template <class HandOver>
    bool emit_ops(Level& lv, const Chain& ch, std::size_t first_op, std::int32_t t, HandOver hand_over);
    // One of emit_ops' operators applied to the value at rbx + t with no
    // frame of its own, its right operand computed in place (a pure term,
    // a root or a pick, a simple paren, an integer action, a plain-body
    // call); false, having emitted nothing, for one that needs the op's
    // frame (op_in_frame). Anything the code cannot compute goes to `fail`.
    bool op_in_place(const Level& lv, const Op& op, std::int32_t t, int fail);
    void root_operand(const Level& lv, const Op& op, std::int32_t t, int fail);
    void inline_call_operand(const Level& lv, const Op& op, std::int32_t t, int fail);
    // An operator whose right operand is a call or a paren run as a block,
    // as call_infix applies it: the op's frame (named by `word`) opened,
    // the operand computed in it, the rule applied and the frame closed,
    // else (finish_op_in_frame) the rest handed to help_finish_infix.
    // Guards failing before the frame opens go to `fail`. Answers whether
    // the operand ran code; the caller closes a quiet paren.
    bool op_in_frame(Level& lv, const Op& op, const Cell& word, std::int32_t t, int fail);
    void finish_op_in_frame(const Level& lv, const Op& op, const Cell& word, std::int32_t t, std::int32_t op_slot);
    // A paren run as a block whose values start at rbx + base, `frames`
    // frames past the code's: opened quiet when it can be (see
    // quiet_paren); the caller closes it.
    void paren_block(const Level& lv, const Term& paren, std::int32_t base, int frames);
    void emit_set_call(Level& lv, const Stmt& s);
    void emit_conditional(Level& lv, const Stmt& s);
    void combined_value(const Level& lv, const Term& c, std::int32_t t, int fail, int frames, bool truth);
    // One expression of all's or any's block (`conds`) computed into rbx +
    // v (a simple chain, a nested call of all or any, or a call computed
    // in place, the cell after it checked), `frames` the interpreter's
    // frames open around it; with `truth` a call's truth only. Answers
    // what the value is known to be.
    // The truth of the value at rbx + t (falsy: none! and false) into
    // that cell as a logic! cell.
    void truth_of(std::int32_t t);
    Known condition_of(const Level& conds, const Chain& ch, std::int32_t v, int fail, int frames, bool truth);
    // Room for a call of all or any computed at rbx + t past the
    // interpreter's `frames` (see combined_value), else to `fail`.
    void combined_room(const Term& c, std::int32_t t, int frames, int fail);
    // Whether a call of all or any may answer a value of any datatype (a
    // path's), not only none!, numbers and logic!.
    static bool answers_any_type(const Term& c);
    void move_cell(std::int32_t from, std::int32_t to);
    void emit_set_combined(Level& lv, const Stmt& s);
    void emit_set_action(Level& lv, const Stmt& s);
    void emit_set_series(Level& lv, const Stmt& s);
    void store_set_value(Level& lv, const Stmt& s, std::int32_t from, std::int32_t into, bool near, int fail);
    // The level of a block written in the code as a native's argument
    // (reduce's values, all's conditions), read by that native inside
    // `frames` frames past the level `lv`'s; entered by the caller. It
    // names no block of its own in `near`.
    Level argument_level(const Level& lv, const Block& b, int frames);
    // A conditional that calls nothing out of the code is quiet: after it
    // the code goes on with what it knew before, as no code can have run.
    // But a hand-over inside it (a guard failing, an overflow) lets the
    // interpreter run a part of it, which may run any code (a branch
    // changed since): each such hand-over sets the byte at rsp +
    // handed_flag, and a quiet conditional that finds the byte set at its
    // end hands the rest of its block over too (the enclosing quiet
    // conditionals, finding it still set, theirs). The byte is cleared as
    // the outermost one starts.
    int quiet_depth = 0;
    std::int32_t handed_flag = 0;
    void mark_handed(bool quiet) {
        if (quiet) as.store8_imm(at(rsp, handed_flag), 1);
    }
    // A paren that calls nothing out of the code is quiet alike: no code
    // runs in it but the code's own, so the statement goes on with what
    // the code knew before it, unless a hand-over inside let the
    // interpreter run a part; then the byte is set, and the statement's
    // rest from `rest` (the next operator's cell, or the chain's end) is
    // handed over. quiet_paren opens such a paren (false for any other
    // term), quiet_paren_end closes it.
    static bool is_quiet_paren(const Term& t);
    void quiet_paren(const Term& t);
    void quiet_paren_end(const Term& t, int rest);
    void emit_return(Level& lv, const Stmt& s);
    void emit_break(Level& lv, const Stmt& s);
    void emit_interpreted(Level& lv, const Stmt& s);
    // Whether a statement the interpreter runs for the code is a call of a
    // native through a path of its first word (a set-word before it or
    // none), by the value that word holds now: then start_native_path runs it.
    bool calls_native_path(const Level& lv, const Stmt& s);
    void start_loop_code(Level& lv, const Stmt& s, int general, int joined);
    // The ResumeArgs record at `scratch`, in rdi, for the level's block from
    // a cell: its place, base and saved `near`, and how the block ends.
    void resume_record(const Level& lv, int at_cell);
    // After the interpreter ran the rest of the level's block: a loop's
    // level returns its hand-over status, any other goes on after the block.
    void after_handed(const Level& lv, bool quiet);
    void emit_reduce(Level& lv, const Stmt& s);
    // What the tests before reduce's frame opens look at: the word's value
    // the native the code was made for, reduce's entry, the cell after the
    // statement; a failing one goes to `fail`, before anything happened.
    void reduce_guards(Level& lv, const Stmt& s, bool follows, int fail);
    // reduce's frame opened at rbx + t, named by its word, holding the
    // block and the result's (unset) cell.
    void open_reduce_frame(const Level& lv, const Stmt& s, std::int32_t t);
    // A reduce being emitted: its values' level, its frame at rbx + base,
    // and the label past the block made, where hand-overs come back.
    struct ReduceFrame {
        Level& vals;
        std::int32_t base;
        int done;
    };
    // The label of a stub handing the rest of the reduce over to the
    // interpreter from the value at `at_cell`, whose cell is rbx + v (with
    // `infix`, computed: its operators still to apply).
    int reduce_hand_over(const ReduceFrame& r, int at_cell, std::int32_t v, bool infix);
    // One of the values gathered into rbx + v (a plain-body call, another
    // call, a simple chain), its new-line marker cleared.
    void reduce_value(const ReduceFrame& r, const Stmt& e, std::int32_t v);
    void reduce_call_value(const ReduceFrame& r, const Chain& ch, std::int32_t v, int fail);
    // After a conditional or a reduce that ran code: the cell after it
    // checked again when `follows`, then tracing.
    void statement_end(Level& lv, const Stmt& s, bool follows);
    // Whether computing the term may run code (a call the code does not
    // compute in place, or a paren run as a block that is not quiet, see
    // quiet_paren): after it, the code reads what it relies on afresh
    // (see ran).
    static bool code_in(const Term& t);
    void emit_set(Level& lv, const Stmt& s);
    void push_result(const Level& lv);
    void flush_stubs();
    int epilogue = 0;
    // How many times code ran (ran) in the code emitted so far.
    int ran_count = 0;
    void* build(LoopKind loop);
    int leave_with(LoopAt status);
    void emit_loop(LoopKind loop);
    void keep_words(int fail);
};

}  // namespace kiv::machine_code::emitting
