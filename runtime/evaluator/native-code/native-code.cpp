// Native code for function bodies and loops (see native-code.h). Two
// parts, over the assembler of x86-assembler.h: a reader that turns a body
// into a tree of the constructs it knows (failing on anything else), and
// the emitter that walks the tree.
//
// Register use in the emitted code: rbx holds the function frame's base
// (its argument cells; a loop's value cell), r12 the runtime record, r13
// the cage origin, r14 the global values' address once checked, r15 a
// repeat's counter record, rbp (after the prologue) a loop's function
// context's values once checked, r8 to r11 the words a loop keeps; rax,
// rcx, rdx, rsi, rdi and xmm0 to xmm3 are scratch (xmm2 the guards
// gathered). Each
// activation's native frame keeps, per block level, the block's first cell
// (which pins its buffer for the collector) and the `near` to put back, and
// per call the function value and op copies (whose node ids keep them
// alive, as the interpreter's locals do).
#include "runtime/evaluator/native-code/native-code.h"

#include <sys/mman.h>

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/series.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/fast-operators.h"
#include "runtime/evaluator/interpreter-native-code.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/native-code/x86-assembler.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/fire.h"
#include "runtime/interface/stack.h"
#include "runtime/memory/collector.h"
#include "runtime/state.h"

namespace kiv::native_code {

bool enabled = true;
NodeId without_code[table_size] = {};

namespace {

using interpreter::internal::global_values;

// Copies the assembled code and its pool into the code area and makes it
// executable; `callees` are the codes it calls by their address. Null when
// the area has no room (see "The code area" below).
void* install(Asm& as, const std::vector<const void*>& callees);

// ---------------------------------------------------------------------------
// Helpers the code calls. Each answers 0 (ok), 1 (thrown: a code pending,
// a raised error's included) or 2 (any other C++ exception, kept in
// `pending` until the code has returned).

std::exception_ptr pending;

template <class F>
int guarded(F f) {
    try {
        return f() == Status::ok ? 0 : 1;
    } catch (const KivError& e) {
        if (e.raised) {
            static_cast<void>(stack::pend_error());
            return 1;
        }
        pending = std::current_exception();
        return 2;
    } catch (...) {
        pending = std::current_exception();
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
};

int help_resume(const ResumeArgs* r) {
    return guarded([&] {
        const BlockPlace& p = r->place;
        const Cell* saved_near = r->leaves_near ? nullptr : r->saved_near;
        if (r->set_word >= 0)
            return interpreter::internal::resume_set_word(p.code, p.first, p.first + p.at,
                                                          p.first + p.length, r->base, saved_near, r->chain != 0,
                                                          r->infix != 0);
        return interpreter::internal::resume_block(p.code, p.first, p.first + p.at, p.first + p.length, r->base,
                                                   saved_near, r->chain != 0, r->infix != 0);
    });
}

// A block run from its start by the interpreter (its entry guard failed).
int help_run_block(const Cell* code, std::int32_t chain) {
    return guarded([&] { return interpreter::eval_block(code, chain != 0); });
}


// The body of a function whose frame the code opened (the context's
// values at `base`, the body flag set), run as call_function_plain runs
// it: its own native code or the interpreter, return and exit taken.
int help_run_body(const Cell* fn, Cell* base) {
    return guarded([&] { return interpreter::internal::run_function_body(fn, base); });
}

int help_overflow() {
    return guarded([&] {
        stack::overflow_arguments();
        return Status::ok;
    });
}

struct InfixArgs {
    BlockPlace place;
    const Cell* kept_op;
    const Cell* word;
};

int help_finish_infix(const InfixArgs* a) {
    return guarded([&] {
        const BlockPlace& p = a->place;
        return interpreter::internal::finish_infix(a->kept_op, a->word, p.first + p.at, p.first + p.length, p.code);
    });
}

// ---------------------------------------------------------------------------
// The reader: a body as a tree of the constructs the emitter knows.

// The reader's limits: a body or loop past one of them is left to the
// interpreter. They bound the reader's and the emitter's recursion (one
// level per nested block), the native frame (two slots a block), and the
// guards (every cell of every block is compared before the code relies
// on it), so that made code stays small next to what it saves.
constexpr int max_blocks = 64;                // blocks and parens in one body or loop
constexpr int max_depth = 8;                  // blocks nested in the body
constexpr std::size_t max_block_cells = 200;  // cells of one block
// Mandatory arguments of a function compiled or called from made code;
// the code's entry keeps the body cell, header and argument entries of its
// argument cache (2 + max_arguments cells).
constexpr std::int32_t max_arguments = 8;

struct Block;

// action: a call of an integer action whose arithmetic needs no frame
// (add, subtract, multiply, remainder).
// decimal: a float! literal. pick: a call of the pick action on a block
// by an integer (an operator's right operand), which runs nothing.
enum class TermKind : std::uint8_t { integer, decimal, local, global, paren, call, action, pick };
struct Chain;

struct Term {
    TermKind kind = TermKind::integer;
    int at = 0;    // its first cell
    int end = 0;   // past its last cell
    int slot = 0;  // local: the value's index in the frame; global: in the global context
    std::unique_ptr<Block> paren;
    // call: the arguments (chains of numbers, arguments and action calls);
    // action: its two arguments (simple chains); pick: the series' word (a
    // chain of that word alone) and the index (a simple chain).
    std::vector<Chain> args;
    // call: the function value, its argument cache's body cell, header and
    // entries as the call table held them, and whether it is the function
    // compiled. action: the action value and its cache's header cell;
    // pick: the action value, its cache's header and two entries.
    Cell fn{};
    std::vector<Cell> cache;
    bool self = false;
    fast::Kind math{};  // action: its arithmetic
    bool plain() const {
        return kind == TermKind::integer || kind == TermKind::decimal || kind == TermKind::local ||
               kind == TermKind::global;
    }
};

// What a chain's terms may be: numbers and argument words only; those and
// a first term calling an integer action (a call's argument); those and
// operators' right operands calling one (a condition); or anything the
// reader knows.
enum class Terms : std::uint8_t { plain, actions, operands, all };

struct Op {
    int at = 0;   // the operator word's cell
    Cell value{}; // the op it holds
    fast::Kind kind{};
    Term right;
};

// A value and the operators applied to it.
struct Chain {
    Term first;
    std::vector<Op> ops;
    int end = 0;
    // What follows the chain in its block: -1 nothing (its end, or a value
    // that is not a word), else the frame slot (with follow_global: the
    // global index) of the word there, whose value must not be an op.
    int follow_slot = -1;
    bool follow_global = false;
    bool simple() const {
        if (!first.plain()) return false;
        for (const Op& op : ops)
            if (!op.right.plain()) return false;
        return true;
    }
};

enum class StmtKind : std::uint8_t { chain, conditional, return_, set };

struct Stmt {
    StmtKind kind = StmtKind::chain;
    int at = 0, end = 0;
    Chain chain;  // the chain, the condition or the returned value
    std::int32_t branches = 0;
    bool negated = false;  // conditional: unless
    Cell native{};  // either, if, unless or return
    std::unique_ptr<Block> blocks[2];
    int follow_slot = -1;  // conditional: as a chain's follow_slot
    bool follow_global = false;
    bool set_global = false;  // set: the word is global, `branches` its index
};

struct Block {
    Cell code{};  // the block value the interpreter runs
    std::vector<Cell> cells;
    std::vector<Stmt> stmts;
};

// The argument cache of a callable (a function, action or op), read from
// its more block, where the call table's entry points too; null when it is
// not built yet (the reader builds nothing: building allocates). The code
// finds it through the call table, as the interpreter's calls do.
const Cell* kept_cache(const Cell& callable) {
    const Cell* kept = memory::buffer_of(function::more_of(&callable))->cells() + 1;
    if (!kept->is(Type::block)) return nullptr;
    return block::buffer(kept)->cells() + 1;
}

// The argument cache a call of the native will find in its entry (an
// entry of NativeCodeTables): the entry's, or, while the entry is empty
// (a collection cleared it; the next call fills it again), the native's
// kept cache, which the entry will then hold.
const Cell* entry_cache(const interpreter::internal::CallEntry* entry, const Cell& native) {
    return entry->more == function::more_of(&native) ? entry->cache : kept_cache(native);
}

struct Reader {
    const Cell* fn;        // the function compiled; null for a loop's block
    NodeId context;        // its context
    std::int32_t slots;    // its frame's value cells
    std::int32_t arity;    // its mandatory arguments
    const Cell* global_cells = nullptr;
    NodeId global_context = 0;
    int blocks = 0;
    Block body;  // a function's body, a loop's body
    Block cond;  // while's condition
    int word_slot = 0;  // repeat's word: its global index

    const Cell* global_value(const Cell& word) {
        if (word::context_of(&word) != global_context || word::index_of(&word) < 0) return nullptr;
        return global_cells + word::index_of(&word);
    }

    bool read_block(const Cell& code, Block& out, int depth) {
        if (++blocks > max_blocks || depth > max_depth) return false;
        if (!code.is(Type::block) && !code.is(Type::paren)) return false;
        if (series::head(&code) != 0) return false;
        memory::SeriesBuffer* b = block::buffer(&code);
        if (b->flags & memory::series_flag::library_code) return false;
        out.code = code;
        out.cells.assign(b->cells(), b->cells_tail());
        if (out.cells.empty() || out.cells.size() > max_block_cells) return false;
        int pos = 0;
        const int n = static_cast<int>(out.cells.size());
        while (pos < n) {
            Stmt s;
            if (!read_stmt(out, pos, s, depth)) return false;
            pos = s.end;
            out.stmts.push_back(std::move(s));
        }
        return true;
    }

    // A loop's: the function context whose words it reads, their values on
    // the stack (the first such context met; a loop reads one).
    NodeId frame_context = 0;

    bool is_local(const Cell& c, int& slot) {
        if (!fn) return is_frame_word(c, slot);
        if (!c.is(Type::word) || word::context_of(&c) != context) return false;
        const auto i = word::index_of(&c);
        if (i < 0 || i >= arity) return false;
        slot = i;
        return true;
    }

    // A loop's word of the context of a function running now (its values
    // on the stack), whatever it holds: read as a value, its type tested
    // where it is used.
    bool is_frame_word(const Cell& c, int& slot) {
        if (!c.is(Type::word)) return false;
        const NodeId ctx = word::context_of(&c);
        const auto i = word::index_of(&c);
        if (!ctx || i < 0 || ctx == global_context || (frame_context && ctx != frame_context)) return false;
        if (!frame_context) {
            const Cell* h = memory::buffer_of(ctx)->cells();
            if (!(h->header & context::flag::values_on_stack) || !context::values_of(h)) return false;
            frame_context = ctx;
        }
        slot = i;
        return true;
    }

    // A word of the global context holding a number now (integer!,
    // float! or logic!): read as a value, its type tested where it is used.
    bool is_global(const Cell& c, int& slot) {
        const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
        if (!v || (!v->is(Type::integer) && !v->is(Type::float_) && !v->is(Type::logic))) return false;
        slot = word::index_of(&c);
        return true;
    }

    const Cell* own_cache = nullptr;

    // A word holding a function! called by the plain path (no trace
    // flags) whose argument cache is built, with evaluated
    // arguments taking integer!, float! and logic!, no refinements and no locals:
    // its value and cache into `t`.
    bool is_callee(const Cell& c, Term& t) {
        if (!c.is(Type::word)) return false;
        const Cell* v = global_value(c);
        if (!v || !v->is(Type::function)) return false;
        if (v->header & (function::flag::trace | function::flag::no_trace)) return false;
        const Cell* cache = nullptr;
        if (fn && std::memcmp(v, fn, sizeof(Cell)) == 0) {
            cache = own_cache;
            t.self = true;
        } else {
            cache = kept_cache(*v);
            if (!cache) return false;
        }
        const auto n = arg_cache::mandatory(cache);
        if (n > max_arguments || arg_cache::refinements(cache) != 0 || arg_cache::has_defaults(cache)) return false;
        if (!(cache->header & interpreter::internal::cache_user_body())) return false;
        for (std::int32_t i = 1; i <= n; ++i)
            if (!interpreter::internal::entry_takes(cache + i, Type::integer) ||
                !interpreter::internal::entry_takes(cache + i, Type::float_) ||
                !interpreter::internal::entry_takes(cache + i, Type::logic))
                return false;
        t.fn = *v;
        t.cache.assign(cache - 1, cache + 1 + n);
        return true;
    }

    // A word holding a fast operator's action or native that native code
    // computes as a call (see fast-operators.h) whose built argument cache
    // has two arguments and no refinements: its value and the cache's
    // header into `t`.
    bool is_action(const Cell& c, Term& t) {
        if (!c.is(Type::word)) return false;
        const Cell* v = global_value(c);
        if (!v) return false;
        t.math = fast::kind_of(v->type(), native::slot_of(v));
        if (!fast::emitted_as_call(t.math)) return false;
        const Cell* cache = kept_cache(*v);
        if (!cache || arg_cache::mandatory(cache) != 2 || arg_cache::refinements(cache) != 0) return false;
        const std::uint32_t kind_bits = interpreter::internal::fast_bits_of(v);
        if (kind_bits == 0 || (cache->header & interpreter::internal::cache_infix_mask() & ~0x00FFFFFFu) != kind_bits)
            return false;
        t.fn = *v;
        t.cache.assign(cache, cache + 1);
        return true;
    }

    // A word holding the pick action whose built argument cache takes a
    // block and an integer, evaluated, with no refinements, then a word
    // (the series, whatever it holds now) and a simple chain (the index):
    // the call into `t`, up to `t.end`.
    bool read_pick(Block& b, int pos, Term& t, int depth) {
        const Cell& c = b.cells[pos];
        const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
        if (!v || !v->is(Type::action) || native::slot_of(v) != static_cast<std::uint32_t>(Action::pick)) return false;
        const Cell* cache = kept_cache(*v);
        using interpreter::internal::entry_takes;
        if (!cache || arg_cache::mandatory(cache) != 2 || arg_cache::refinements(cache) != 0 ||
            !arg_cache::is_evaluated(cache + 1) || !arg_cache::is_evaluated(cache + 2) ||
            !entry_takes(cache + 1, Type::block) || !entry_takes(cache + 2, Type::integer))
            return false;
        const int n = static_cast<int>(b.cells.size());
        if (pos + 2 >= n) return false;
        Chain series;
        Term& w = series.first;
        w.at = pos + 1;
        w.end = series.end = pos + 2;
        if (is_local(b.cells[pos + 1], w.slot)) {
            w.kind = TermKind::local;
        } else if (b.cells[pos + 1].is(Type::word) && global_value(b.cells[pos + 1])) {
            w.kind = TermKind::global;
            w.slot = word::index_of(&b.cells[pos + 1]);
        } else {
            return false;
        }
        Chain index;
        if (!read_chain(b, pos + 2, index, Terms::plain, depth)) return false;
        t.kind = TermKind::pick;
        t.at = pos;
        t.end = index.end;
        t.fn = *v;
        t.cache.assign(cache, cache + 3);
        t.args.push_back(std::move(series));
        t.args.push_back(std::move(index));
        return true;
    }

    // An op of a fast operator that native code computes as an operator.
    bool op_kind(const Cell* v, fast::Kind& k) {
        if (!v || !v->is(Type::op)) return false;
        k = fast::kind_of(op::source_type(v), native::slot_of(v));
        return fast::emitted_as_op(k);
    }

    bool read_term(Block& b, int pos, Term& t, Terms terms, int depth) {
        const Cell& c = b.cells[pos];
        t.at = pos;
        t.end = pos + 1;
        if (c.is(Type::integer)) {
            t.kind = TermKind::integer;
            return true;
        }
        if (c.is(Type::float_)) {
            t.kind = TermKind::decimal;
            return true;
        }
        if (is_local(c, t.slot)) {
            t.kind = TermKind::local;
            return true;
        }
        if (is_global(c, t.slot)) {
            t.kind = TermKind::global;
            return true;
        }
        if (terms == Terms::plain) return false;
        if (is_action(c, t)) {
            t.kind = TermKind::action;
            int p = pos + 1;
            for (int i = 0; i < 2; ++i) {
                Chain a;
                if (p >= static_cast<int>(b.cells.size()) || !read_chain(b, p, a, Terms::plain, depth)) return false;
                p = a.end;
                t.args.push_back(std::move(a));
            }
            t.end = p;
            return true;
        }
        if (terms != Terms::all) return false;
        if (c.is(Type::paren)) {
            t.kind = TermKind::paren;
            t.paren = std::make_unique<Block>();
            return read_block(c, *t.paren, depth + 1);
        }
        if (is_callee(c, t)) {
            t.kind = TermKind::call;
            int p = pos + 1;
            const int n = static_cast<int>(t.cache.size()) - 2;
            for (int i = 0; i < n; ++i) {
                Chain a;
                if (p >= static_cast<int>(b.cells.size()) || !read_chain(b, p, a, Terms::actions, depth)) return false;
                p = a.end;
                t.args.push_back(std::move(a));
            }
            t.end = p;
            return true;
        }
        return false;
    }

    // A chain from `pos`, its terms as `terms` allows.
    bool read_chain(Block& b, int pos, Chain& ch, Terms terms, int depth) {
        if (!read_term(b, pos, ch.first, terms == Terms::operands ? Terms::plain : terms, depth)) return false;
        int p = ch.first.end;
        const int n = static_cast<int>(b.cells.size());
        for (;;) {
            if (p >= n) break;
            const Cell& c = b.cells[p];
            if (!c.is(Type::word)) break;
            int slot;
            if (is_local(c, slot)) {
                ch.follow_slot = slot;
                break;
            }
            if (is_global(c, slot)) {
                ch.follow_slot = slot;
                ch.follow_global = true;
                break;
            }
            const Cell* v = global_value(c);
            Op op;
            if (!op_kind(v, op.kind)) return false;
            op.at = p;
            op.value = *v;
            if (p + 1 >= n) return false;
            // The right operand of an op: a number, or in a chain that may
            // hold them an action call, a paren or a call, which the op
            // evaluates in its frame.
            if (!read_term(b, p + 1, op.right, Terms::plain, depth)) {
                if (terms == Terms::plain || terms == Terms::actions) return false;
                if (!read_pick(b, p + 1, op.right, depth) &&
                    !read_term(b, p + 1, op.right, terms == Terms::all ? Terms::all : Terms::actions, depth))
                    return false;
            }
            p = op.right.end;
            ch.ops.push_back(std::move(op));
        }
        ch.end = p;
        return true;
    }

    bool read_stmt(Block& b, int pos, Stmt& s, int depth) {
        const Cell& c = b.cells[pos];
        const int n = static_cast<int>(b.cells.size());
        s.at = pos;
        if (c.is(Type::word)) {
            const Cell* v = global_value(c);
            if (v && v->is(Type::native)) {
                const auto slot = static_cast<natives::Native>(native::slot_of(v));
                if (slot == natives::Native::either || slot == natives::Native::if_ ||
                    slot == natives::Native::unless) {
                    s.kind = StmtKind::conditional;
                    s.branches = slot == natives::Native::either ? 2 : 1;
                    s.negated = slot == natives::Native::unless;
                    s.native = *v;
                    if (pos + 1 >= n || !read_chain(b, pos + 1, s.chain, Terms::operands, depth)) return false;
                    if (s.chain.follow_slot >= 0) return false;
                    int p = s.chain.end;
                    for (int i = 0; i < s.branches; ++i, ++p) {
                        if (p >= n || !b.cells[p].is(Type::block)) return false;
                        s.blocks[i] = std::make_unique<Block>();
                        if (!read_block(b.cells[p], *s.blocks[i], depth + 1)) return false;
                    }
                    s.end = p;
                    if (p < n) {
                        if (is_global(b.cells[p], s.follow_slot)) s.follow_global = true;
                        else if (!is_local(b.cells[p], s.follow_slot) && !b.cells[p].is(Type::integer))
                            return false;
                    }
                    return true;
                }
                if (slot == natives::Native::return_ && fn) {
                    s.kind = StmtKind::return_;
                    s.native = *v;
                    if (pos + 1 >= n || !read_chain(b, pos + 1, s.chain, Terms::plain, depth)) return false;
                    if (s.chain.follow_slot >= 0) return false;
                    s.end = s.chain.end;
                    return true;
                }
            }
        }
        int slot;
        const Cell as_word{static_cast<std::uint32_t>(Type::word), c.data1, c.data2, c.data3};
        const bool set_global = c.is(Type::set_word) && global_value(as_word);
        if (c.is(Type::set_word) && (set_global || is_local(as_word, slot))) {
            // A set-word of an argument or a global word taking a chain
            // that starts with a value.
            s.kind = StmtKind::set;
            s.set_global = set_global;
            s.branches = set_global ? word::index_of(&c) : slot;
            if (pos + 1 >= n || !read_chain(b, pos + 1, s.chain, Terms::all, depth)) return false;
            if (!s.chain.first.plain()) return false;
            s.end = s.chain.end;
            return true;
        }
        s.kind = StmtKind::chain;
        if (!read_chain(b, pos, s.chain, Terms::all, depth)) return false;
        s.end = s.chain.end;
        return true;
    }
};


// ---------------------------------------------------------------------------
// The emitter.

// The code made for the function value `fn` with these body, cache header
// and argument entries; null when there is none.
const void* made_code(const Cell& fn, const std::vector<Cell>& cache);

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

enum class LoopKind : std::uint8_t { none, while_, repeat };

// One block being run: where its values and its saved state are.
struct Level {
    const Block* block = nullptr;
    int code_const = 0;      // pool offset of its block value
    std::int32_t base = 0;   // its result cell: byte offset from rbx
    std::int32_t first_slot = 0, near_slot = 0;  // rsp offsets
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

struct Emitter {
    Asm as;
    Reader& rd;
    const Cell fn_value;
    const Cell* cache;   // the function's argument cache (at compile time)
    int entry = 0;
    int exception_out = 0;
    int return_taken = 0;
    int frame_patch[2] = {0, 0};
    std::int32_t frame_size = 0;
    std::int32_t scratch = 0;  // rsp offset of the helpers' argument records
    std::int32_t body_near_slot = 0;
    bool failed = false;  // something the emitter cannot make exact
    std::vector<Level*> levels;
    std::vector<std::function<void()>> stubs;
    // Other functions' codes this one calls by their address.
    std::vector<const void*> callees;
    std::uint8_t* origin = cage::origin();
    interpreter::internal::NativeCodeTables tables = interpreter::internal::native_code_tables();

    Emitter(Reader& r, const Cell& fn, const Cell* c) : rd(r), fn_value(fn), cache(c) {}
    explicit Emitter(Reader& r) : rd(r), fn_value{}, cache(nullptr) {}

    std::int32_t slot(std::size_t bytes) {
        const std::int32_t s = frame_size;
        frame_size += static_cast<std::int32_t>((bytes + 15) & ~std::size_t{15});
        return s;
    }

    // After a helper call: 1 goes to `thrown`, 2 out of the code.
    void check_status(int thrown) {
        const int ok = as.label();
        as.test32_rr(rax, rax);
        as.jcc(e, ok);
        as.cmp32_rimm(rax, 1);
        as.jcc(e, thrown);
        as.jmp(exception_out);
        as.bind(ok);
    }

    // The argument stack's top set to rbx + `top`, as the interpreter
    // pushes: past the stack's end, the stack-overflow error is raised
    // (out of line) and the code goes to `thrown`.
    void set_top_checked(std::int32_t top, int thrown) {
        const int overflow = as.label();
        as.lea(rax, at(rbx, top));
        as.cmp64_mem(rax, at(r12, end_at));
        as.jcc(ae, overflow);
        as.store64(at(r12, top_at), rax);
        top_stored(top);
        stubs.push_back([this, overflow, thrown, ks = kept] {
            as.bind(overflow);
            write_back(ks);
            as.call_abs(reinterpret_cast<const void*>(&help_overflow));
            check_status(thrown);
        });
    }

    // Code ran: every level reads its cells from `pos` on again.
    void code_ran(const std::vector<int>& positions) {
        for (std::size_t i = 0; i < levels.size(); ++i)
            if (levels[i]->verified > positions[i]) levels[i]->verified = positions[i];
    }
    std::vector<int> positions;  // per level, the next cell it reads
    void ran() {
        code_ran(positions);
        globals_loaded = locals_loaded = false;
        round_guards.clear();
        ++ran_count;
    }

    // Fills the BlockPlace at rdi (the start of the helper's arguments)
    // with the level's block and cell `at_cell`.
    void store_place(const Level& lv, int at_cell) {
        as.lea(rax, constant(lv.code_const));
        as.store64(at(rdi, offsetof(BlockPlace, code)), rax);
        as.load64(rax, at(rsp, lv.first_slot));
        as.store64(at(rdi, offsetof(BlockPlace, first)), rax);
        as.store32_imm(at(rdi, offsetof(BlockPlace, at)), static_cast<std::uint32_t>(at_cell));
        as.store32_imm(at(rdi, offsetof(BlockPlace, length)), static_cast<std::uint32_t>(lv.block->cells.size()));
    }

    // The label of a hand-over of the rest of the level's block to the
    // interpreter from cell `at` (with `infix`: from an operator, the left
    // value pushed at the level's base). Emitted out of line.
    // With `set_word` (its cell): inside that set-word's frame, its value
    // at the level's base + 1 (see emit_set_call).
    int resume(const Level& lv, int at_cell, bool infix, int set_word = -1) {
        const int label = as.label();
        const Level copy = lv;
        stubs.push_back([this, label, copy, at_cell, infix, set_word, ks = kept] {
            as.bind(label);
            write_back(ks);
            as.lea(rdi, at(rsp, scratch));
            store_place(copy, at_cell);
            as.lea(rax, at(rbx, copy.base));
            as.store64(at(rdi, offsetof(ResumeArgs, base)), rax);
            as.lea(rax, at(rsp, copy.near_slot));
            as.store64(at(rdi, offsetof(ResumeArgs, saved_near)), rax);
            as.store32_imm(at(rdi, offsetof(ResumeArgs, chain)), copy.chain ? 1 : 0);
            as.store32_imm(at(rdi, offsetof(ResumeArgs, infix)), infix ? 1 : 0);
            as.store32_imm(at(rdi, offsetof(ResumeArgs, leaves_near)), copy.leaves_near ? 1 : 0);
            as.store32_imm(at(rdi, offsetof(ResumeArgs, set_word)), static_cast<std::uint32_t>(set_word));
            as.call_abs(reinterpret_cast<const void*>(&help_resume));
            check_status(copy.outer_thrown);
            if (copy.handed >= 0) {
                as.mov_imm64(rax, static_cast<std::uint64_t>(copy.handed));
                as.jmp(epilogue);
            } else {
                as.jmp(copy.done);
            }
        });
        return label;
    }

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

    const Kept* kept_of(bool global, int slot) const {
        if (!global) return nullptr;
        for (const Kept& k : kept)
            if (k.index == slot) return &k;
        return nullptr;
    }
    const Kept* kept_of(const Term& t) const { return kept_of(t.kind == TermKind::global, t.slot); }

    // r14 holds the global values wherever kept words are live: a round
    // that runs no code never loads them again.
    void write_back(const std::vector<Kept>& ks) {
        for (const Kept& k : ks) as.store32(at(r14, k.index * cell_bytes + integer_at), k.reg);
    }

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

    void gather(const Mem& m, const Cell& expected) {
        const int c = as.add_constant(expected);
        if (gathered == 0) {
            as.movdqu_load(2, m);
            as.pcmpeqb(2, constant(c));
        } else {
            as.movdqu_load(3, m);
            as.pcmpeqb(3, constant(c));
            as.pand(2, 3);
        }
        ++gathered;
    }

    void flush(int fail) {
        if (!gathered) return;
        gathered = 0;
        as.pmovmskb(rax, 2);
        as.cmp32_rimm(rax, 0xFFFF);
        as.jcc(ne, fail);
    }

    // The level's cells [verified, to) compared with those the code was
    // made for (gathered).
    void verify(Level& lv, int to) {
        if (to > static_cast<int>(lv.block->cells.size())) to = static_cast<int>(lv.block->cells.size());
        if (to <= lv.verified) return;
        const int from = lv.verified;
        lv.verified = to;
        as.load64(rdx, at(rsp, lv.first_slot));
        for (int i = from; i < to; ++i) gather(at(rdx, i * cell_bytes), lv.block->cells[i]);
    }

    // A global word's value compared with the one the code was made for
    // (gathered); the global values' address read where the interpreter's
    // lookup would find it, an empty cache going to `fail`.
    void guard_global(const Cell& word, const Cell& value, int fail) {
        if (round_guarded(word, value)) return;
        load_globals(word::context_of(&word), fail);
        gather(at(r14, word::index_of(&word) * cell_bytes), value);
    }

    // r14 set to the values of `context` when the lookup cache holds it,
    // else to `fail`.
    void load_globals(NodeId context, int fail) {
        if (globals_loaded && context == rd.global_context) return;
        ++globals_loads;
        as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(&global_values));
        as.cmp32_imm(at(rax, globals_context_at), context);
        as.jcc(ne, fail);
        as.load64(r14, at(rax, globals_cells_at));
        globals_loaded = context == rd.global_context;
    }

    // The cell of a word's value: a local's in the frame, a global's in
    // the global values (loaded, else to `fail`).
    Mem value_cell(bool global, int slot, int fail) {
        if (!global && rd.fn) return at(rbx, slot * cell_bytes);
        if (!global) {
            load_locals(fail);
            return at(rbp, slot * cell_bytes);
        }
        load_globals(rd.global_context, fail);
        return at(r14, slot * cell_bytes);
    }

    // A loop's: whether rbp holds the values of the function context whose
    // words it reads (Reader::frame_context), since code last ran.
    bool locals_loaded = false;

    // rbp set to those values as the interpreter's lookup finds them (the
    // context's header says they are on the stack, at its values word);
    // else to `fail`. rbp is the code's own from its prologue on.
    void load_locals(int fail) {
        if (locals_loaded) return;
        ++globals_loads;
        as.mov_imm64(rax, rd.frame_context);
        first_cell_of_node(rax);
        as.test32_imm(at(r13, rax, 0), context::flag::values_on_stack);
        as.jcc(e, fail);
        as.load32(rbp, at(r13, rax, values_at));
        as.test32_rr(rbp, rbp);
        as.jcc(e, fail);
        as.lea(rbp, at(r13, rbp, 0));
        locals_loaded = true;
    }
    Mem value_cell(const Term& t, int fail) { return value_cell(t.kind == TermKind::global, t.slot, fail); }

    // The value of the word after a chain must not be an op (else the
    // interpreter applies it): to `fail`.
    void follow_check(bool global, int slot, int fail) {
        as.cmp8_imm(value_cell(global, slot, fail), type_op);
        as.jcc(e, fail);
    }

    void tracing_check(int fail) {
        as.cmp8_imm(at(r12, tracing_at), 0);
        as.jcc(ne, fail);
    }

    // A loop's global words whose values its round's guards compared, with
    // those values: until code runs (ran), nothing can change them, and
    // their guards are left out.
    struct RoundGuard {
        std::int32_t index;
        Cell value;
    };
    std::vector<RoundGuard> round_guards;

    bool round_guarded(const Cell& word, const Cell& value) const {
        if (word::context_of(&word) != rd.global_context) return false;
        for (const RoundGuard& g : round_guards)
            if (g.index == word::index_of(&word) && std::memcmp(&g.value, &value, sizeof(Cell)) == 0) return true;
        return false;
    }

    // The globals a block's statements set, its branches' and parens' too.
    static void collect_sets(const Block& b, std::vector<std::int32_t>& out) {
        for (const Stmt& s : b.stmts) {
            if (s.kind == StmtKind::set && s.set_global) out.push_back(s.branches);
            collect_chain_sets(s.chain, out);
            for (const auto& branch : s.blocks)
                if (branch) collect_sets(*branch, out);
        }
    }
    static void collect_term_sets(const Term& t, std::vector<std::int32_t>& out) {
        if (t.paren) collect_sets(*t.paren, out);
        for (const Chain& c : t.args) collect_chain_sets(c, out);
    }
    static void collect_chain_sets(const Chain& c, std::vector<std::int32_t>& out) {
        collect_term_sets(c.first, out);
        for (const Op& op : c.ops) collect_term_sets(op.right, out);
    }

    // The operators of the loop's statements (their chains', outside
    // parens and branches) compared once at the round's guards (r14 holds
    // the global values), but those held by words the loop sets: a round
    // that runs no code changes no other global word. A value changed
    // since fails the round's guards, and the interpreter runs the round.
    void guard_round_ops(LoopKind loop) {
        std::vector<std::int32_t> written;
        if (loop == LoopKind::repeat) written.push_back(rd.word_slot);
        for (const Block* b : {&rd.cond, &rd.body}) collect_sets(*b, written);
        for (const Block* b : {&rd.cond, &rd.body}) {
            for (const Stmt& s : b->stmts) {
                for (const Op& op : s.chain.ops) {
                    const Cell& word = b->cells[op.at];
                    const std::int32_t index = word::index_of(&word);
                    if (word::context_of(&word) != rd.global_context || index < 0 ||
                        std::find(written.begin(), written.end(), index) != written.end() ||
                        round_guarded(word, op.value))
                        continue;
                    gather(at(r14, index * cell_bytes), op.value);
                    round_guards.push_back(RoundGuard{index, op.value});
                }
            }
        }
    }

    // `near`, naming the level's block, set to its cell `cell`.
    void near_to(int cell) { as.store32_imm(at(r12, near_at + head_at), static_cast<std::uint32_t>(cell)); }

    // The top stored last, and the code's end just after its store: a
    // store of the same top straight after it, where no jump lands, is
    // left out.
    std::int32_t last_top = 0;
    int last_top_end = -1;
    void top_stored(std::int32_t off) {
        last_top = off;
        last_top_end = static_cast<int>(as.code.size());
    }

    void set_top(std::int32_t off) {
        const int here = static_cast<int>(as.code.size());
        if (last_top_end == here && as.last_bind != here && last_top == off) return;
        as.lea(rax, at(rbx, off));
        as.store64(at(r12, top_at), rax);
        top_stored(off);
    }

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
                      int frames = 0, bool ints_only = false) {
        const bool whole = ops >= ch.ops.size();
        const Cell* cells = lv.block->cells.data();
        Known known = Known::unknown;
        bool in_eax = false;
        int loads = globals_loads;
        if (ch.first.kind == TermKind::integer || ch.first.kind == TermKind::decimal) {
            as.movdqu_load(0, constant(as.add_constant(cells[ch.first.at])));
            as.movdqu_store(at(rbx, t), 0);
            known = ch.first.kind == TermKind::integer ? Known::integer : Known::float_;
        } else if (const Kept* k = kept_of(ch.first)) {
            // The cell as the global values keep it, its payload the
            // register's.
            as.movdqu_load(0, value_cell(ch.first, fail));
            as.movdqu_store(at(rbx, t), 0);
            as.store32(at(rbx, t + integer_at), k->reg);
            as.mov32_rr(rax, k->reg);
            known = Known::integer;
            in_eax = true;
            loads = globals_loads;
        } else {
            as.movdqu_load(0, value_cell(ch.first, fail));
            as.movdqu_store(at(rbx, t), 0);
            if (ch.ops.empty() || ops == 0) {
                // A plain value: integer!, float! and logic! here, the
                // rest by the interpreter.
                const int ok = as.label();
                as.cmp8_imm(at(rbx, t), type_integer);
                as.jcc(e, ok);
                if (ints_only) {
                    as.jmp(fail);
                } else {
                    as.cmp8_imm(at(rbx, t), type_float);
                    as.jcc(e, ok);
                    as.cmp8_imm(at(rbx, t), type_logic);
                    as.jcc(ne, fail);
                }
                as.bind(ok);
            }
        }
        for (std::size_t i = 0; i < ch.ops.size() && i < ops; ++i) {
            const Op& op = ch.ops[i];
            guard_global(cells[op.at], op.value, fail);
            if (op.right.kind == TermKind::action) {
                if (known != Known::integer) {
                    as.cmp8_imm(at(rbx, t), type_integer);
                    as.jcc(ne, fail);
                }
                known = action_operand(lv, op, t, frames, fail);
                in_eax = false;
                continue;
            }
            if (op.right.kind == TermKind::pick) {
                known = ints_only ? (as.jmp(fail), Known::unknown) : pick_operand(lv, op, t, frames, fail, known);
                in_eax = false;
                continue;
            }
            known = emit_op_on(lv, op, t, fail, known, in_eax && loads == globals_loads, ints_only);
            in_eax = known == Known::integer && fast::rule_of(op.kind) == fast::Rule::sum;
            loads = globals_loads;
        }
        if (whole && ch.follow_slot >= 0) follow_check(ch.follow_global, ch.follow_slot, fail);
        chain_known = known;
        return in_eax && loads == globals_loads;
    }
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

    // An op with a number on the right applied to the value at rbx + t
    // (known as `left`), as the interpreter's fast_math (see emit_binary).
    // With `in_eax`, eax holds that integer already.
    Known emit_op_on(const Level& lv, const Op& op, std::int32_t t, int fail, Known left, bool in_eax,
                     bool ints_only) {
        const Cell& c = lv.block->cells[op.right.at];
        Operand right;
        const int loads = globals_loads;
        if (op.right.kind == TermKind::integer) {
            right.imm = static_cast<std::uint32_t>(integer::get(&c));
        } else if (op.right.kind == TermKind::decimal) {
            right.source = Operand::float_literal;
            right.pool = as.add_constant(c);
        } else if (const Kept* k = kept_of(op.right)) {
            right.source = Operand::in_reg;
            right.reg = k->reg;
        } else {
            right.source = Operand::in_cell;
            right.cell = value_cell(op.right, fail);
        }
        return emit_binary(op.kind, t, left, right, fail, in_eax && loads == globals_loads, ints_only);
    }

    // Fast kind `kind`'s rule on the value in the cell at rbx + t (known as
    // `left`) and `right`, the result in place of the left value, as
    // fast::apply computes it: two integers by the integer rule
    // (emit_rule), an integer or float with a float by the double rule
    // (emit_double). What the rules leave to the action's entry goes to
    // `fail`, having written nothing; with `ints_only`, anything but two
    // integers and an integer result too. `in_eax`: eax holds the left
    // integer already.
    Known emit_binary(fast::Kind kind, std::int32_t t, Known left, const Operand& right, int fail, bool in_eax,
                      bool ints_only) {
        const fast::Rule rule = fast::rule_of(kind);
        const bool doubles =
            !ints_only && (rule == fast::Rule::sum || rule == fast::Rule::quotient || rule == fast::Rule::order);
        const bool ints = left != Known::float_ && left != Known::logic && right.source != Operand::float_literal;
        if (left == Known::logic || (!ints && !doubles)) {
            as.jmp(fail);
            return Known::unknown;
        }
        const int to_doubles = doubles ? as.label() : fail;
        const int done = ints && doubles ? as.label() : 0;
        Known result = rule == fast::Rule::order ? Known::logic : ints ? Known::unknown : Known::float_;
        if (ints) {
            if (left == Known::unknown) {
                as.cmp8_imm(at(rbx, t), type_integer);
                as.jcc(ne, to_doubles);
            }
            if (right.source == Operand::in_reg) {
                as.mov32_rr(rcx, right.reg);
            } else if (right.source == Operand::in_cell) {
                as.cmp8_imm(right.cell, type_integer);
                as.jcc(ne, to_doubles);
                as.load32(rcx, at(right.cell.base, right.cell.disp + integer_at));
            }
            if (!in_eax) as.load32(rax, at(rbx, t + integer_at));
            const Known r = emit_rule(kind, Right{right.source == Operand::int_literal, right.imm}, t, fail, ints_only);
            if (!doubles) return r;
            // PERF: doubles out of line, the integers falling through.
            stubs.push_back([this, kind, t, left, right, fail, to_doubles, done] {
                as.bind(to_doubles);
                emit_doubles(kind, t, left, right, fail);
                as.jmp(done);
            });
            as.bind(done);
            return result;
        }
        emit_doubles(kind, t, left, right, fail);
        return result;
    }

    // The double rule on the left value and `right` (see emit_binary).
    void emit_doubles(fast::Kind kind, std::int32_t t, Known left, const Operand& right, int fail) {
        load_double(0, at(rbx, t), left, fail);
        switch (right.source) {
            case Operand::int_literal:
                as.mov_imm64(rcx, right.imm);
                as.cvtsi2sd(1, rcx);
                break;
            case Operand::float_literal: as.movsd_load(1, Mem{-1, -1, 0, right.pool + data2_at}); break;
            case Operand::in_reg: as.cvtsi2sd(1, right.reg); break;
            case Operand::in_cell: load_double(1, right.cell, Known::unknown, fail); break;
        }
        emit_double(kind, t);
    }

    // xmm `x` set to the number in `cell` (known as `k`) as a double: an
    // integer! converted, a float! read; anything else to `fail`.
    void load_double(int x, const Mem& cell, Known k, int fail) {
        const Mem payload = at(cell.base, cell.disp + data2_at);
        if (k == Known::float_) return as.movsd_load(x, payload);
        if (k == Known::integer) return as.cvtsi2sd_load(x, payload);
        const int not_integer = as.label(), done = as.label();
        as.cmp8_imm(cell, type_integer);
        as.jcc(ne, not_integer);
        as.cvtsi2sd_load(x, payload);
        as.jmp(done);
        as.bind(not_integer);
        as.cmp8_imm(cell, type_float);
        as.jcc(ne, fail);
        as.movsd_load(x, payload);
        as.bind(done);
    }

    // The double rule of fast::doubles on xmm0 and xmm1, the result in
    // place of the left value at rbx + t: a float! for sums and quotients,
    // a logic! for the orderings (false when either is NaN).
    void emit_double(fast::Kind kind, std::int32_t t) {
        if (fast::rule_of(kind) == fast::Rule::order) {
            // ucomisd x, y sets the flags of x against y, NaN as below.
            const CompareOp op = fast::compare_op(kind);
            const bool flipped = op == CompareOp::lesser || op == CompareOp::lesser_or_equal;
            as.ucomisd(flipped ? 1 : 0, flipped ? 0 : 1);
            const bool strict = op == CompareOp::lesser || op == CompareOp::greater;
            as.setcc(strict ? a : ae, rcx);
            store_logic(t);
            return;
        }
        std::uint8_t code = 0x5E;
        switch (fast::math_op(kind)) {
            case MathOp::add: code = 0x58; break;
            case MathOp::subtract: code = 0x5C; break;
            case MathOp::multiply: code = 0x59; break;
            default: break;
        }
        as.arith_sd(code, 0, 1);
        store_float(t);
    }

    // The double in xmm0 stored as a float! into the cell at rbx + t, as
    // fast::store_float: the header's new-line marker and the first
    // payload word kept, the cell written whole (see store_integer).
    void store_float(std::int32_t t) {
        as.load32(rax, at(rbx, t));
        as.and32_imm(rax, cell_flag::new_line);
        as.or32_imm(rax, type_float);
        as.load32(rcx, at(rbx, t + data1_at));
        as.movd_from(3, rax);
        as.movd_from(1, rcx);
        as.punpckldq(3, 1);
        as.punpcklqdq(3, 0);
        as.movdqu_store(at(rbx, t), 3);
    }

    // The flag in cl (0 or 1) as the logic! cell at rbx + t.
    void store_logic(std::int32_t t) {
        as.movzx8(rcx, rcx);
        as.store32_imm(at(rbx, t), type_logic);
        as.store32(at(rbx, t + logic_at), rcx);
        as.store64_imm(at(rbx, t + data2_at), 0);
    }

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
    // per fast operator's row.
    Known emit_rule(fast::Kind kind, Right right, std::int32_t t, int fail, bool ints_only) {
        switch (kind) {
#define KIV_FAST_EMIT(kind, source, slot, rule, code, emitted) \
    case fast::Kind::kind: return emit_##rule(code, right, t, fail, ints_only);
            KIV_FAST_OPERATORS(KIV_FAST_EMIT)
#undef KIV_FAST_EMIT
            default: failed = true; return Known::unknown;
        }
    }

    // The integer in `r` stored into the cell at rbx + t, its other bytes
    // kept, as fast::store_integer: the cell written whole, so that a read
    // of the whole cell after it (a copy to a word's value) takes it
    // straight from the store. xmm2 holds the gathered guards.
    void store_integer(std::int32_t t, int r) {
        as.movq_load(0, at(rbx, t));
        as.movd_from(1, r);
        as.movd_load(3, at(rbx, t + data3_at));
        as.punpckldq(1, 3);
        as.punpcklqdq(0, 1);
        as.movdqu_store(at(rbx, t), 0);
    }

    // Mirrors integer::overflows.
    Known emit_sum(MathOp op, Right right, std::int32_t t, int fail, bool) {
        switch (op) {
            case MathOp::add: right.literal ? as.add32_imm(rax, right.imm) : as.add32_rr(rax, rcx); break;
            case MathOp::subtract: right.literal ? as.sub32_imm(rax, right.imm) : as.sub32_rr(rax, rcx); break;
            default: right.literal ? as.imul32_imm(rax, right.imm) : as.imul32_rr(rax, rcx); break;
        }
        as.jcc(o, fail);
        store_integer(t, rax);
        return Known::integer;
    }

    // The divisor in ecx, checked as integer::checked_divisor checks it.
    bool divisor(Right right, int fail) {
        if (right.literal) {
            if (integer::checked_divisor(static_cast<std::int32_t>(right.imm))) {
                as.jmp(fail);
                return false;
            }
            as.mov_imm64(rcx, right.imm);
        } else {
            as.cmp32_rimm(rcx, 0);
            as.jcc(e, fail);
            as.cmp32_rimm(rcx, 0xFFFFFFFFu);
            as.jcc(e, fail);
        }
        return true;
    }

    Known emit_remainder(MathOp, Right right, std::int32_t t, int fail, bool) {
        if (!divisor(right, fail)) return Known::integer;
        as.cdq();
        as.idiv32(rcx);
        store_integer(t, rdx);
        return Known::integer;
    }

    // An even quotient is an integer!, any other the float! of the two
    // integers' quotient.
    Known emit_quotient(MathOp, Right right, std::int32_t t, int fail, bool ints_only) {
        if (!divisor(right, fail)) return Known::unknown;
        as.mov32_rr(rsi, rax);
        as.cdq();
        as.idiv32(rcx);
        as.test32_rr(rdx, rdx);
        if (ints_only) {
            as.jcc(ne, fail);
            store_integer(t, rax);
            return Known::integer;
        }
        const int uneven = as.label(), done = as.label();
        as.jcc(ne, uneven);
        store_integer(t, rax);
        as.jmp(done);
        as.bind(uneven);
        as.cvtsi2sd(0, rsi);
        as.cvtsi2sd(1, rcx);
        as.arith_sd(0x5E, 0, 1);
        store_float(t);
        as.bind(done);
        return Known::unknown;
    }

    Known emit_equality(CompareOp op, Right right, std::int32_t t, int, bool) { return emit_compare(op, right, t); }
    Known emit_order(CompareOp op, Right right, std::int32_t t, int, bool) { return emit_compare(op, right, t); }

    // The comparison as the logic! cell at rbx + t: signed, as
    // integer::holds reads the op.
    Known emit_compare(CompareOp op, Right right, std::int32_t t) {
        if (right.literal) as.cmp32_rimm(rax, right.imm);
        else as.cmp32_rr(rax, rcx);
        Cond c = e;
        switch (op) {
            case CompareOp::lesser: c = l; break;
            case CompareOp::greater: c = g; break;
            case CompareOp::lesser_or_equal: c = le; break;
            case CompareOp::greater_or_equal: c = ge; break;
            case CompareOp::not_equal: c = ne; break;
            default: break;
        }
        as.setcc(c, rcx);
        store_logic(t);
        return Known::logic;
    }

    // The bits of the op's cache header that its frame path reads (see
    // cache_infix_mask) at compile time; 0 when its cache is not built.
    std::uint32_t op_bits(const Cell& op) {
        const Cell* c = kept_cache(op);
        return c ? c->header & interpreter::internal::cache_infix_mask() : 0;
    }

    // `r`, holding a node, set to the cage offset of its buffer's first
    // cell (memory::buffer_of(node)->cells()).
    void first_cell_of_node(int r) {
        as.load32(r, at(r13, r, node_slot_at));
        as.load32(r, at(r13, r, buffer_head_at));
    }

    // Less native stack left than the runtime keeps in reserve for a
    // frame: to `short_of` (takes rcx).
    void native_room_check(int short_of) {
        as.load64(rcx, at(r12, low_at));
        as.add_imm(rcx, static_cast<std::int32_t>(stack::native_reserve));
        as.cmp_rr(rsp, rcx);
        as.jcc(b, short_of);
    }

    // Pushes a call frame at the current top (rbx + t), as push_frame.
    // With `fn_context`, rdx holds the cage offset of that context's first
    // cell after it (see first_cell_of_node).
    void open_frame(std::uint32_t header, const Cell& word, bool native_check, std::uint32_t fn_context,
                    int thrown) {
        const int slow = as.label(), write = as.label();
        as.load64(rax, at(r12, frames_top_at));
        as.cmp64_mem(rax, at(r12, frames_end_at));
        as.jcc(ae, slow);
        if (native_check) native_room_check(slow);
        // rax holds the frames' top here, on both ways in.
        as.bind(write);
        as.load64(rdx, at(r12, args_at));
        as.sub_rr(rdx, r13);
        as.store32_imm(at(rax, frame_header_at), header);
        as.store32(at(rax, frame_saved_base_at), rdx);
        as.store32_imm(at(rax, frame_word_context_at), word::context_of(&word));
        as.store32_imm(at(rax, frame_symbol_at), word::symbol_of(&word));
        if (fn_context) {
            as.store32_imm(at(rax, frame_function_context_at), fn_context);
            // The context's values word before this frame.
            as.mov_imm64(rdx, fn_context);
            first_cell_of_node(rdx);
            as.load32(rcx, at(r13, rdx, values_at));
            as.store32(at(rax, frame_saved_values_at), rcx);
        } else {
            // No function context and no values word: both cleared by one
            // 8-byte store.
            as.store64_imm(at(rax, frame_function_context_at), 0);
        }
        as.add_imm(rax, static_cast<std::int32_t>(frame_bytes_each));
        as.store64(at(r12, frames_top_at), rax);
        as.load64(rax, at(r12, top_at));
        as.store64(at(r12, args_at), rax);
        stubs.push_back([this, slow, write, thrown] {
            as.bind(slow);
            as.call_abs(reinterpret_cast<const void*>(&check_frame_room));
            check_status(thrown);
            as.load64(rax, at(r12, frames_top_at));
            as.jmp(write);
        });
    }
    // Raises stack-overflow, or clears the dead stack after a cycle and
    // lets the frame open.
    static int check_frame_room() {
        return guarded([] {
            stack::check_frame_room();
            return Status::ok;
        });
    }

    // Closes the newest frame, the result at rbx + t: as leave_frame, with
    // the context's values put back for a function frame.
    void close_frame(std::int32_t t, bool function) {
        as.load64(rax, at(r12, frames_top_at));
        as.add_imm(rax, -static_cast<std::int32_t>(frame_bytes_each));
        as.store64(at(r12, frames_top_at), rax);
        if (function) {
            as.load32(rdx, at(rax, frame_function_context_at));
            first_cell_of_node(rdx);
            as.load32(rcx, at(rax, frame_saved_values_at));
            as.store32(at(r13, rdx, values_at), rcx);
        }
        as.load32(rdx, at(rax, frame_saved_base_at));
        as.lea(rdx, at(r13, rdx, 0));
        as.store64(at(r12, args_at), rdx);
        set_top(t + cell_bytes);
    }

    // rcx: the argument cache of the callable whose more block is `more`,
    // through the call table as cached_arguments finds it; not there goes
    // to `fail` (the interpreter would fill the table).
    void table_cache(NodeId more, int fail) {
        const std::uintptr_t set = reinterpret_cast<std::uintptr_t>(tables.call_entries) +
                                   ((std::uintptr_t{more} << 3) & tables.set_mask);
        const int got = as.label(), second = as.label();
        as.mov_imm64(rax, set);
        as.cmp32_imm(at(rax, entry_more_at), more);
        as.jcc(ne, second);
        as.load64(rcx, at(rax, entry_cache_at));
        as.jmp(got);
        as.bind(second);
        as.cmp32_imm(at(rax, entry_bytes + entry_more_at), more);
        as.jcc(ne, fail);
        as.load64(rcx, at(rax, entry_bytes + entry_cache_at));
        as.bind(got);
    }

    // The fast operator's rule on the integers at rbx + t and rbx + r, in
    // place of the one at t (see emit_rule).
    Known emit_math(fast::Kind kind, std::int32_t t, std::int32_t r, int fail) {
        as.load32(rax, at(rbx, t + integer_at));
        as.load32(rcx, at(rbx, r + integer_at));
        return emit_rule(kind, Right{false, 0}, t, fail, false);
    }

    // A call of an integer action computed into rbx + t, the stack's next
    // cell there, as call_native_general's frameless path computes it:
    // both arguments simple and integers, and the arithmetic in range.
    // Anything else goes to `fail`, having done nothing but write cells
    // above the top (the interpreter redoes the call, with its frame, its
    // errors and its float! results). The guards gathered before are
    // tested too. PERF: a body with such calls gets native code (calls of
    // `func [i] [either 0 = remainder i 3 [i * 2] [i]]` take about 17% fewer
    // instructions).
    void action_term(const Level& lv, const Term& a, std::int32_t t, int fail) {
        guard_global(lv.block->cells[a.at], a.fn, fail);
        table_cache(function::more_of(&a.fn), fail);
        gather(at(rcx, 0), a.cache[0]);
        // The frameless path wants room for both arguments.
        as.lea(rax, at(rbx, t + 2 * cell_bytes));
        as.cmp64_mem(rax, at(r12, end_at));
        as.jcc(ae, fail);
        simple_chain(lv, a.args[0], t, fail);
        simple_chain(lv, a.args[1], t + cell_bytes, fail);
        flush(fail);
        as.cmp8_imm(at(rbx, t), type_integer);
        as.jcc(ne, fail);
        as.cmp8_imm(at(rbx, t + cell_bytes), type_integer);
        as.jcc(ne, fail);
        emit_math(a.math, t, t + cell_bytes, fail);
    }

    // The op's cache must send an operand that needs evaluating to its
    // frame, with the arithmetic the op was made for (as call_infix reads
    // it); else `fail`.
    void op_cache_check(const Op& op, int fail) {
        table_cache(function::more_of(&op.value), fail);
        as.load32(rax, at(rcx, 0));
        as.mov_imm64(rdx, interpreter::internal::cache_infix_mask());
        as.and32_rr(rax, rdx);
        const std::uint32_t bits = op_bits(op.value);
        const std::uint32_t kind_bits = interpreter::internal::fast_bits_of(&op.value);
        if (kind_bits == 0 || (bits & ~0x00FFFFFFu) != kind_bits || (bits & 0x00FFFFFF) == 0) failed = true;
        as.cmp32_rimm(rax, bits);
        as.jcc(ne, fail);
    }

    // An op whose right operand is an action call applied to the integer
    // at rbx + t, as call_infix applies it. The action runs nothing, so
    // the op's frame, which would hold the two values only while they are
    // computed, is not opened; but a call stack with no room for it, above
    // the `frames` the interpreter has opened at that point, goes to `fail`
    // (the interpreter raises the error there).
    Known action_operand(const Level& lv, const Op& op, std::int32_t t, int frames, int fail) {
        op_cache_check(op, fail);
        as.load64(rax, at(r12, frames_top_at));
        if (frames) as.add_imm(rax, frames * static_cast<std::int32_t>(frame_bytes_each));
        as.cmp64_mem(rax, at(r12, frames_end_at));
        as.jcc(ae, fail);
        action_term(lv, op.right, t + cell_bytes, fail);
        return emit_math(op.kind, t, t + cell_bytes, fail);
    }

    // An op whose right operand is a pick applied to the value at rbx + t
    // (known as `left`), as infix_call_in_place computes it: the value
    // picked into the next cell, the op's rule on the two, no frame. Where
    // the interpreter would take its general way (no room on the stacks
    // for the frames it may open, above the `frames` it has opened at that
    // point; a value the rules do not take) the code goes to `fail`,
    // having written only above the top.
    Known pick_operand(const Level& lv, const Op& op, std::int32_t t, int frames, int fail, Known left) {
        op_cache_check(op, fail);
        as.load64(rax, at(r12, frames_top_at));
        as.add_imm(rax, (frames + 2) * static_cast<std::int32_t>(frame_bytes_each));
        as.cmp64_mem(rax, at(r12, frames_end_at));
        as.jcc(a, fail);
        native_room_check(fail);
        pick_term(lv, op.right, t + cell_bytes, fail);
        Operand right;
        right.source = Operand::in_cell;
        right.cell = at(rbx, t + cell_bytes);
        return emit_binary(op.kind, t, left, right, fail, false, false);
    }

    // A pick of a block by an integer into rbx + t, as action_in_place
    // and block::pick_cell compute it: the value at the index counted from
    // the block's head (1 its first, 0 none, a negative index before the
    // head), none outside the block. The guards gathered before are
    // tested too.
    void pick_term(const Level& lv, const Term& p, std::int32_t t, int fail) {
        guard_global(lv.block->cells[p.at], p.fn, fail);
        table_cache(function::more_of(&p.fn), fail);
        for (std::int32_t i = 0; i < 3; ++i) gather(at(rcx, i * cell_bytes), p.cache[i]);
        as.lea(rax, at(rbx, t + 3 * cell_bytes));
        as.cmp64_mem(rax, at(r12, end_at));
        as.jcc(ae, fail);
        const Mem series = value_cell(p.args[0].first, fail);
        simple_chain(lv, p.args[1], t + cell_bytes, fail);
        flush(fail);
        as.cmp8_imm(series, type_block);
        as.jcc(ne, fail);
        as.cmp8_imm(at(rbx, t + cell_bytes), type_integer);
        as.jcc(ne, fail);
        const int none = as.label(), done = as.label(), backward = as.label();
        as.movsxd(rcx, at(rbx, t + cell_bytes + integer_at));
        as.movsxd(rax, at(series.base, series.disp + head_at));
        as.test_rr(rcx, rcx);
        as.jcc(e, none);
        as.jcc(l, backward);
        as.add_imm(rax, -1);
        as.bind(backward);
        as.add_rr(rax, rcx);
        as.test_rr(rax, rax);
        as.jcc(l, none);
        as.load32(rdx, at(series.base, series.disp + data2_at));
        as.load32(rdx, at(r13, rdx, node_slot_at));
        as.load32(rsi, at(r13, rdx, buffer_tail_at));
        as.load32(rdx, at(r13, rdx, buffer_head_at));
        as.sub_rr(rsi, rdx);
        as.shl_imm(rax, 4);
        as.cmp_rr(rax, rsi);
        as.jcc(ae, none);
        as.add_rr(rdx, rax);
        as.movdqu_load(0, at(r13, rdx, 0));
        as.movdqu_store(at(rbx, t), 0);
        as.jmp(done);
        as.bind(none);
        as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::none), 0, 0, 0})));
        as.movdqu_store(at(rbx, t), 0);
        as.bind(done);
    }

    // A chain that is a call argument, computed into rbx + t.
    void argument_chain(const Level& lv, const Chain& ch, std::int32_t t, int fail) {
        if (ch.first.kind == TermKind::action) action_term(lv, ch.first, t, fail);
        else simple_chain(lv, ch, t, fail);
    }

    // The guards of a call of the function itself, its argument computed
    // into rbx + t, and those gathered before: all tested before anything
    // happens, so `fail` hands over at a point the interpreter can redo.
    void prepare_call(Level& lv, const Term& call, std::int32_t t, int fail, std::int32_t fn_slot) {
        const Cell& word = lv.block->cells[call.at];
        const Cell& f = call.fn;
        guard_global(word, f, fail);
        // The argument cache through the call table, as cached_arguments.
        table_cache(function::more_of(&f), fail);
        // The body cell, the header and the argument entries.
        for (std::size_t i = 0; i < call.cache.size(); ++i)
            gather(at(rcx, (static_cast<std::int32_t>(i) - 1) * cell_bytes), call.cache[i]);
        as.movdqu_load(0, constant(as.add_constant(f)));
        as.movdqu_store(at(rsp, fn_slot), 0);
        for (std::size_t i = 0; i < call.args.size(); ++i)
            argument_chain(lv, call.args[i], t + static_cast<std::int32_t>(i) * cell_bytes, fail);
        flush(fail);
    }

    // The call itself, after prepare_call: the frame, the body, the frame
    // closed; the result at rbx + t.
    void perform_call(Level& lv, const Term& call, std::int32_t t, std::int32_t fn_slot) {
        const Cell& word = lv.block->cells[call.at];
        set_top(t);
        const Cell& f = call.fn;
        open_frame(stack::header::interpreted_function | stack::flag::body, word, true, function::context_of(&f),
                   lv.thrown);
        // The arguments pushed.
        set_top_checked(t + static_cast<std::int32_t>(call.args.size()) * cell_bytes, lv.thrown);
        // The context's values are the frame's cells (rdx: the context's
        // first cell, as open_frame left it; set_top_checked keeps it).
        // Every function value has a context.
        as.lea(rax, at(rbx, t));
        as.sub_rr(rax, r13);
        as.store32(at(r13, rdx, values_at), rax);
        if (call.self) {
            as.lea(rdi, at(rbx, t));
            as.call_label(entry);
        } else if (const void* code = made_code(f, call.cache)) {
            // Another function whose code was made for the value and the
            // cache just compared: called as run would. PERF: without the
            // way through the interpreter (about 30% of a round of `repeat i
            // 100000 [total: total + clip i]`).
            as.lea(rdi, at(rbx, t));
            as.call_abs(code);
            callees.push_back(code);
        } else {
            // Another function's body: its own native code or the
            // interpreter, as call_function_plain runs it.
            as.lea(rdi, at(rsp, fn_slot));
            as.lea(rsi, at(rbx, t));
            as.call_abs(reinterpret_cast<const void*>(&help_run_body));
        }
        check_status(lv.thrown);
        close_frame(t, true);
    }

    void open_level(Level& lv, int parent_thrown);
    void enter_block(const Level& lv, bool user_code, int fail);
    void emit_statements(Level& lv);
    void emit_block(Level& lv, bool user_code, int parent_thrown);
    void emit_level(Level& lv, bool user_code);
    void emit_stmt(Level& lv, const Stmt& s);
    void emit_chain_stmt(Level& lv, const Stmt& s);
    template <class HandOver>
    bool emit_ops(Level& lv, const Chain& ch, std::size_t first_op, std::int32_t t, HandOver hand_over);
    void emit_set_call(Level& lv, const Stmt& s);
    void emit_conditional(Level& lv, const Stmt& s);
    void emit_return(Level& lv, const Stmt& s);
    void emit_set(Level& lv, const Stmt& s);
    void push_result(const Level& lv);
    void flush_stubs() {
        while (!stubs.empty()) {
            auto list = std::move(stubs);
            stubs.clear();
            for (auto& f : list) f();
        }
    }
    int epilogue = 0;
    // How many times code ran (ran) in the code emitted so far.
    int ran_count = 0;
    void* build(LoopKind loop);
    int leave_with(LoopAt status);
    void emit_loop(LoopKind loop);
    void keep_words(LoopKind loop, int fail);
};

void Emitter::open_level(Level& lv, int parent_thrown) {
    lv.first_slot = slot(sizeof(Cell*));
    lv.near_slot = slot(cell_bytes);
    lv.done = as.label();
    lv.thrown = as.label();
    lv.outer_thrown = parent_thrown;
    lv.code_const = as.add_constant(lv.block->code);
}

// The block's buffer, from the node of a block value compared already: its
// length as the code was made for, its first cell kept; else to `fail`.
void Emitter::enter_block(const Level& lv, bool user_code, int fail) {
    as.mov_imm64(rax, series::node_of(&lv.block->code));
    as.load32(rax, at(r13, rax, node_slot_at));
    as.lea(rcx, at(r13, rax, 0));
    if (!user_code) {
        as.test32_imm(at(rcx, buffer_flags_at), memory::series_flag::library_code);
        as.jcc(ne, fail);
    }
    as.load32(rdx, at(rcx, buffer_head_at));
    as.load32(rsi, at(rcx, buffer_tail_at));
    as.sub32_rr(rsi, rdx);
    as.cmp32_rimm(rsi, static_cast<std::uint32_t>(lv.block->cells.size() * cell_bytes));
    as.jcc(ne, fail);
    as.lea(rdx, at(r13, rdx, 0));
    as.store64(at(rsp, lv.first_slot), rdx);
}

// The block's statements, `near` naming it, and its end as run_block_body's:
// mirrors BlockExit::done (interpreter-blocks.h).
void Emitter::emit_statements(Level& lv) {
    levels.push_back(&lv);
    positions.push_back(0);
    as.movdqu_load(0, constant(lv.code_const));
    as.movdqu_store(at(r12, near_at), 0);
    for (const Stmt& s : lv.block->stmts) emit_stmt(lv, s);
    if (!lv.leaves_near) {
        as.movdqu_load(0, at(rsp, lv.near_slot));
        as.movdqu_store(at(r12, near_at), 0);
    }
    if (lv.chain) {
        as.movdqu_load(0, at(rbx, lv.base));
        as.load64(rax, at(r12, args_at));
        as.movdqu_store(at(rax, 0), 0);
    }
    set_top(lv.base + cell_bytes);
    levels.pop_back();
    positions.pop_back();
}

void Emitter::emit_block(Level& lv, bool user_code, int parent_thrown) {
    open_level(lv, parent_thrown);
    emit_level(lv, user_code);
}

// The block of a level just opened: its entry guards, its statements, and
// its hand-overs when a code is pending or the guards fail.
void Emitter::emit_level(Level& lv, bool user_code) {
    const int entry_fail = as.label();
    // The `near` the block found, kept as BlockExit::save_near keeps it.
    as.movdqu_load(0, at(r12, near_at));
    as.movdqu_store(at(rsp, lv.near_slot), 0);
    enter_block(lv, user_code, entry_fail);
    emit_statements(lv);
    as.jmp(lv.done);
    // A code pending: `near` back (mirrors BlockExit::thrown), then the
    // enclosing level's.
    as.bind(lv.thrown);
    if (!lv.leaves_near) {
        as.movdqu_load(0, at(rsp, lv.near_slot));
        as.movdqu_store(at(r12, near_at), 0);
    }
    as.jmp(lv.outer_thrown);
    // The entry guards failed: the whole block by the interpreter.
    const Level copy = lv;
    stubs.push_back([this, entry_fail, copy] {
        as.bind(entry_fail);
        as.lea(rdi, constant(copy.code_const));
        as.mov_imm64(rsi, copy.chain ? 1 : 0);
        as.call_abs(reinterpret_cast<const void*>(&help_run_block));
        check_status(copy.outer_thrown);
        as.jmp(copy.done);
    });
    as.bind(lv.done);
}

void Emitter::emit_stmt(Level& lv, const Stmt& s) {
    positions.back() = s.at;
    switch (s.kind) {
        case StmtKind::chain: emit_chain_stmt(lv, s); break;
        case StmtKind::conditional: emit_conditional(lv, s); break;
        case StmtKind::return_: emit_return(lv, s); break;
        case StmtKind::set: emit_set(lv, s); break;
    }
}

void Emitter::emit_chain_stmt(Level& lv, const Stmt& s) {
    const Chain& ch = s.chain;
    const int at_start = resume(lv, s.at, false);
    // The cell after a chain is compared too, whatever it held: code that
    // ran before may have made it a word holding an op, which the
    // interpreter applies to the chain's value.
    if (ch.simple()) {
        verify(lv, ch.end + 1);
        simple_chain(lv, ch, lv.base, at_start);
        flush(at_start);
        push_result(lv);
        return;
    }
    const std::int32_t t = lv.base;
    if (ch.first.kind == TermKind::action) {
        // A call of an integer action: its arguments take every operator
        // that follows, so it is the whole statement, and it runs nothing.
        verify(lv, ch.end + 1);
        action_term(lv, ch.first, t, at_start);
        near_to(s.at);
        set_top(t + cell_bytes);
        positions.back() = s.end;
        return;
    }
    // A statement that runs code: `near` names it, the top is its cell.
    verify(lv, ch.first.end);
    std::size_t first_op = 0;
    if (ch.first.plain()) {
        // A value and operators on numbers, up to an operator whose right
        // operand needs evaluating: computed as simple_expression does,
        // then pushed, the operators going on from there.
        while (ch.ops[first_op].right.plain()) ++first_op;
        verify(lv, ch.ops[first_op].right.end);
        simple_chain(lv, ch, t, at_start, first_op);
        flush(at_start);
        near_to(s.at);
        set_top(t + cell_bytes);
    } else if (ch.first.kind == TermKind::call) {
        const std::int32_t fn_slot = slot(cell_bytes);
        prepare_call(lv, ch.first, t, at_start, fn_slot);
        near_to(s.at);
        perform_call(lv, ch.first, t, fn_slot);
    } else {
        flush(at_start);
        near_to(s.at);
        set_top(t);
        Level inner;
        inner.block = ch.first.paren.get();
        inner.base = t;
        inner.chain = false;
        inner.frames = lv.frames;
        positions.back() = ch.first.end;
        emit_block(inner, false, lv.thrown);
    }
    positions.back() = ch.first.end;
    bool ran_code = !ch.first.plain();  // whether the statement ran code
    if (ran_code) ran();
    if (emit_ops(lv, ch, first_op, t, [&](int at_cell) { return resume(lv, at_cell, true); })) ran_code = true;
    // The block's loop looks at tracing after a statement that ran code.
    positions.back() = s.end;
    if (ran_code) tracing_check(resume(lv, s.end, false));
}

// The chain's operators from `first_op` on, applied to the value at rbx +
// t, and the look at the cell after the chain; `hand_over(cell)` gives the
// label handing over to the interpreter at an operator's cell. Answers
// whether an operand ran code.
template <class HandOver>
bool Emitter::emit_ops(Level& lv, const Chain& ch, std::size_t first_op, std::int32_t t, HandOver hand_over) {
    bool ran_code = false;
    for (std::size_t i = first_op; i < ch.ops.size(); ++i) {
        const Op& op = ch.ops[i];
        const int at_op = hand_over(op.at);
        tracing_check(at_op);
        const bool last = i + 1 == ch.ops.size();
        verify(lv, op.right.end + (last && ch.follow_slot >= 0 ? 1 : 0));
        const Cell& word = lv.block->cells[op.at];
        guard_global(word, op.value, at_op);
        if (op.right.plain()) {
            flush(at_op);
            emit_op_on(lv, op, t, at_op, Known::unknown, false, false);
            positions.back() = op.right.end;
            continue;
        }
        if (op.right.kind == TermKind::pick) {
            pick_operand(lv, op, t, 0, at_op, Known::unknown);
            positions.back() = op.right.end;
            continue;
        }
        if (op.right.kind == TermKind::action) {
            as.cmp8_imm(at(rbx, t), type_integer);
            as.jcc(ne, at_op);
            action_operand(lv, op, t, 0, at_op);
            positions.back() = op.right.end;
            continue;
        }
        op_cache_check(op, at_op);
        const std::int32_t op_slot = slot(cell_bytes);
        std::int32_t fn_slot = 0;
        if (op.right.kind == TermKind::call) {
            fn_slot = slot(cell_bytes);
            prepare_call(lv, op.right, t + cell_bytes, at_op, fn_slot);
        } else {
            flush(at_op);
        }
        as.movdqu_load(0, constant(as.add_constant(op.value)));
        as.movdqu_store(at(rsp, op_slot), 0);
        // The op's frame starts at its left operand.
        set_top(t);
        open_frame(stack::header::interpreted_native, word, false, 0, lv.thrown);
        set_top(t + cell_bytes);
        if (op.right.kind == TermKind::call) {
            perform_call(lv, op.right, t + cell_bytes, fn_slot);
        } else {
            // A paren, run as eval_expression runs it: a block whose
            // values start past the left operand, inside the op's frame.
            // PERF: so fib written `(fib n - 1) + (fib n - 2)` gets native
            // code, which halves the instructions of its calls.
            Level inner;
            inner.block = op.right.paren.get();
            inner.base = t + cell_bytes;
            inner.chain = false;
            inner.frames = lv.frames + 1;
            positions.back() = op.right.end;
            emit_block(inner, false, lv.thrown);
        }
        positions.back() = op.right.end;
        ran();
        ran_code = true;
        // The arithmetic, else the rest of call_infix by the interpreter.
        const int slow = as.label(), closed = as.label();
        Operand right;
        right.source = Operand::in_cell;
        right.cell = at(rbx, t + cell_bytes);
        emit_binary(op.kind, t, Known::unknown, right, slow, false, false);
        close_frame(t, false);
        const Level copy = lv;
        const int right_end = op.right.end;
        stubs.push_back([this, slow, closed, copy, op_slot, word, right_end] {
            as.bind(slow);
            as.lea(rdi, at(rsp, scratch));
            as.lea(rax, at(rsp, op_slot));
            as.store64(at(rdi, offsetof(InfixArgs, kept_op)), rax);
            as.lea(rax, constant(as.add_constant(word)));
            as.store64(at(rdi, offsetof(InfixArgs, word)), rax);
            store_place(copy, right_end);
            as.call_abs(reinterpret_cast<const void*>(&help_finish_infix));
            check_status(copy.thrown);
            as.jmp(closed);
        });
        as.bind(closed);
    }
    // Code that ran, here or before the statement, may have changed the
    // cell after the chain into a word holding an op, which the interpreter
    // applies next: that cell is compared, whatever it held.
    if (ch.end < static_cast<int>(lv.block->cells.size())) {
        const int at_end = hand_over(ch.end);
        verify(lv, ch.end + 1);
        flush(at_end);
        if (ch.follow_slot >= 0) follow_check(ch.follow_global, ch.follow_slot, at_end);
    }
    return ran_code;
}


// The statement's value, computed in the level's base cell, pushed as
// simple_expression pushes it.
void Emitter::push_result(const Level& lv) { set_top_checked(lv.base + cell_bytes, lv.thrown); }

// A set-word of an argument: the value computed, stored in the
// argument's cell, and pushed.
void Emitter::emit_set(Level& lv, const Stmt& s) {
    if (!s.chain.simple()) return emit_set_call(lv, s);
    const int at_start = resume(lv, s.at, false);
    verify(lv, s.end + 1);
    const Kept* k = s.set_global ? kept_of(true, s.branches) : nullptr;
    const bool in_eax = simple_chain(lv, s.chain, lv.base, at_start, SIZE_MAX, 0, k != nullptr);
    if (k) {
        // A kept word takes the payload alone (its chain starts from the
        // word: the rest of the cell is the word's), once nothing can fail.
        const bool guards = gathered != 0;
        flush(at_start);
        if (in_eax && !guards) as.mov32_rr(k->reg, rax);
        else as.load32(k->reg, at(rbx, lv.base + integer_at));
        push_result(lv);
        return;
    }
    const Mem target = value_cell(s.set_global, s.branches, at_start);
    flush(at_start);
    as.movdqu_load(0, at(rbx, lv.base));
    as.movdqu_store(target, 0);
    push_result(lv);
}

// A set-word taking a value and operators of which one has a call on its
// right, as set_word_to runs it: the value up to that operator computed,
// then a frame named by the set-word holding the word and the value, the
// operators applied in it, the value stored, the frame closed.
void Emitter::emit_set_call(Level& lv, const Stmt& s) {
    const Chain& ch = s.chain;
    const int at_start = resume(lv, s.at, false);
    const std::int32_t t = lv.base, v = t + cell_bytes;
    std::size_t first_op = 0;
    while (ch.ops[first_op].right.plain()) ++first_op;
    verify(lv, ch.ops[first_op].right.end);
    simple_chain(lv, ch, v, at_start, first_op);
    // The word must be one the interpreter stores into directly.
    value_cell(s.set_global, s.branches, at_start);
    flush(at_start);
    near_to(s.at);
    const Cell& word = lv.block->cells[s.at];
    set_top(t);
    open_frame(stack::header::interpreted_native, word, false, 0, lv.thrown);
    as.movdqu_load(0, constant(as.add_constant(word)));
    as.movdqu_store(at(rbx, t), 0);
    set_top_checked(t + 2 * cell_bytes, lv.thrown);
    positions.back() = ch.ops[first_op].at;
    // The set-word's frame lies under the operators' own: a return in a
    // paren among them drops it too, as the interpreter's return does.
    ++lv.frames;
    emit_ops(lv, ch, first_op, v, [&](int at_cell) { return resume(lv, at_cell, true, s.at); });
    --lv.frames;
    // The store, while untraced, of a value that is set to a word stored
    // directly; else the interpreter ends the set-word.
    const int finish = resume(lv, ch.end, false, s.at);
    tracing_check(finish);
    as.cmp8_imm(at(rbx, v), static_cast<std::uint8_t>(Type::unset));
    as.jcc(e, finish);
    // The word stored into is the set-word met, even when the code that
    // ran changed its cell, as in the interpreter.
    const Mem target = value_cell(s.set_global, s.branches, finish);
    as.movdqu_load(0, at(rbx, v));
    as.movdqu_store(target, 0);
    as.movdqu_store(at(rbx, t), 0);
    close_frame(t, false);
    positions.back() = s.end;
    tracing_check(resume(lv, s.end, false));
}

void Emitter::emit_conditional(Level& lv, const Stmt& s) {
    const int at_start = resume(lv, s.at, false);
    const bool follows = s.end < static_cast<int>(lv.block->cells.size());
    verify(lv, s.end + (follows ? 1 : 0));
    const Cell& word = lv.block->cells[s.at];
    guard_global(word, s.native, at_start);
    if (s.negated) {
        // unless takes the general call of a native (call_native_general):
        // its cache through the call table, its two arguments pushed in its
        // frame, its entry run. PERF: even so, native code for the body saves
        // about 11% of the instructions of `func [i] [unless i > 25000 [i *
        // 2]]`.
        const Cell* c = kept_cache(s.native);
        if (!c || arg_cache::mandatory(c) != 2 || arg_cache::refinements(c) != 0 ||
            !interpreter::internal::entry_takes(c + 1, Type::logic) ||
            !interpreter::internal::entry_takes(c + 2, Type::block)) {
            failed = true;
        } else {
            table_cache(function::more_of(&s.native), at_start);
            for (std::int32_t i = 0; i < 3; ++i) gather(at(rcx, i * cell_bytes), c[i]);
        }
    } else {
        // The native must be the one whose spec the interpreter checked.
        const CallEntry* entry = tables.conditionals + (s.branches - 1);
        as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(entry));
        as.cmp32_imm(at(rax, entry_more_at), function::more_of(&s.native));
        as.jcc(ne, at_start);
        const Cell* c = entry_cache(entry, s.native);
        if (!c || !interpreter::internal::entry_takes(c + 1, Type::logic)) failed = true;
    }
    const std::int32_t t = lv.base;
    // The condition is computed in the conditional's frame.
    simple_chain(lv, s.chain, t, at_start, SIZE_MAX, 1);
    if (chain_known != Known::logic) {
        as.cmp8_imm(at(rbx, t), type_logic);
        as.jcc(ne, at_start);
    }
    const Cell* cells = lv.block->cells.data();
    if (follows && cells[s.end].is(Type::word)) follow_check(s.follow_global, s.follow_slot, at_start);
    flush(at_start);
    near_to(s.at);
    set_top(t);
    // unless's frame is opened as other natives' are, the native stack
    // checked too.
    open_frame(stack::header::interpreted_native, word, s.negated, 0, lv.thrown);
    if (s.negated) {
        // Its block pushed after the condition.
        as.movdqu_load(0, constant(as.add_constant(cells[s.chain.end])));
        as.movdqu_store(at(rbx, t + cell_bytes), 0);
        set_top_checked(t + 2 * cell_bytes, lv.thrown);
    }
    const int no = as.label(), join = as.label();
    as.load32(rax, at(rbx, t + logic_at));
    as.test32_rr(rax, rax);
    as.jcc(s.negated ? ne : e, no);
    positions.back() = s.end;
    // Each branch starts from what the condition left known.
    const bool globals_before = globals_loaded, locals_before = locals_loaded;
    for (int i = 0; i < s.branches; ++i) {
        globals_loaded = globals_before;
        locals_loaded = locals_before;
        if (i == 1) {
            as.jmp(join);
            as.bind(no);
        }
        // Its values start at the conditional's first cell; unless's
        // block (run by eval_block from the native's entry) starts past
        // its arguments and leaves its value in that cell.
        Level inner;
        inner.block = s.blocks[i].get();
        inner.base = s.negated ? t + 2 * cell_bytes : t;
        inner.chain = s.negated;
        inner.frames = lv.frames + 1;
        emit_block(inner, false, lv.thrown);
    }
    if (s.branches == 1) {
        as.jmp(join);
        as.bind(no);
        as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::none), 0, 0, 0})));
        as.movdqu_store(at(rbx, t), 0);
        set_top(t + cell_bytes);
    }
    as.bind(join);
    close_frame(t, false);
    ran();
    if (follows) {
        // infix_unless reads the cell after the branches again, which they
        // may have changed into a word holding an op.
        const int at_end = resume(lv, s.end, true);
        verify(lv, s.end + 1);
        flush(at_end);
        if (cells[s.end].is(Type::word)) follow_check(s.follow_global, s.follow_slot, at_end);
    }
    tracing_check(resume(lv, s.end, false));
}

void Emitter::emit_return(Level& lv, const Stmt& s) {
    const int at_start = resume(lv, s.at, false);
    verify(lv, s.end + 1);
    const Cell& word = lv.block->cells[s.at];
    guard_global(word, s.native, at_start);
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(tables.return_entry));
    as.cmp32_imm(at(rax, entry_more_at), function::more_of(&s.native));
    as.jcc(ne, at_start);
    const Cell* c = entry_cache(tables.return_entry, s.native);
    if (!c || !interpreter::internal::entry_takes(c + 1, Type::logic) ||
        !interpreter::internal::entry_takes(c + 1, Type::integer))
        failed = true;
    const std::int32_t t = lv.base;
    simple_chain(lv, s.chain, t, at_start);
    flush(at_start);
    // As return_to the function's frame: the frames above it dropped, the
    // value in its result slot, each block's `near` put back (the body's
    // last), the return taken there.
    if (lv.frames) {
        as.load64(rax, at(r12, frames_top_at));
        as.add_imm(rax, -static_cast<std::int32_t>(frame_bytes_each) * lv.frames);
        as.store64(at(r12, frames_top_at), rax);
    }
    as.movdqu_load(0, at(rbx, t));
    as.movdqu_store(at(rbx, 0), 0);
    as.store64(at(r12, args_at), rbx);
    set_top(cell_bytes);
    as.movdqu_load(0, at(rsp, body_near_slot));
    as.movdqu_store(at(r12, near_at), 0);
    as.jmp(return_taken);
    // Nothing after a return runs; the emitter goes on as if it did not.
    positions.back() = s.end;
}

void* Emitter::build(LoopKind loop) {
    entry = as.label();
    exception_out = as.label();
    return_taken = as.label();
    epilogue = as.label();
    const int fn_thrown = as.label();
    as.bind(entry);
    as.push(rbp);
    as.mov_rr(rbp, rsp);
    as.push(rbx), as.push(r12), as.push(r13), as.push(r14), as.push(r15);
    // The frame's size is known at the end: its two immediates patched then.
    as.sub_imm(rsp, 0);
    frame_patch[0] = static_cast<int>(as.code.size()) - 4;
    as.mov_rr(rbx, rdi);
    as.mov_rr(r15, rsi);
    as.mov_imm64(r12, reinterpret_cast<std::uint64_t>(&state));
    as.mov_imm64(r13, reinterpret_cast<std::uint64_t>(origin));
    scratch = slot(std::max(sizeof(ResumeArgs), sizeof(InfixArgs)));
    if (loop == LoopKind::none) {
        Level body;
        body.block = &rd.body;
        body.base = rd.slots * cell_bytes;
        body.chain = true;
        body.frames = 0;
        open_level(body, fn_thrown);
        body_near_slot = body.near_slot;
        emit_level(body, true);
    } else {
        emit_loop(loop);
    }
    as.bind(return_taken);
    as.xor32_rr(rax, rax);
    as.bind(epilogue);
    as.add_imm(rsp, 0);
    frame_patch[1] = static_cast<int>(as.code.size()) - 4;
    as.pop(r15), as.pop(r14), as.pop(r13), as.pop(r12), as.pop(rbx), as.pop(rbp);
    as.ret();
    // A code pending at the body: as stack::take_body_exit, return and
    // exit end here.
    as.bind(fn_thrown);
    {
        const int take = as.label();
        for (const std::uint32_t code : stack::body_exit_codes) {
            as.cmp32_imm(at(r12, thrown_at), code);
            as.jcc(e, take);
        }
        as.mov_imm64(rax, 1);
        as.jmp(epilogue);
        as.bind(take);
        as.store32_imm(at(r12, thrown_at), 0);
        as.xor32_rr(rax, rax);
        as.jmp(epilogue);
    }
    as.bind(exception_out);
    as.mov_imm64(rax, 2);
    as.jmp(epilogue);
    flush_stubs();
    if (failed) return nullptr;
    // 5 pushes after rbp: the slots keep rsp 16-byte aligned at calls.
    const std::int32_t size = ((frame_size + 15) & ~15) + 8;
    std::memcpy(&as.code[frame_patch[0]], &size, 4);
    std::memcpy(&as.code[frame_patch[1]], &size, 4);
    return install(as, callees);
}

// A label that returns `status` from the code (out of line).
int Emitter::leave_with(LoopAt status) {
    const int label = as.label();
    stubs.push_back([this, label, status, ks = kept] {
        as.bind(label);
        write_back(ks);
        as.mov_imm64(rax, static_cast<std::uint64_t>(status));
        as.jmp(epilogue);
    });
    return label;
}

// The rounds of a while or repeat loop whose frame the native opened, its
// value cell at rbx (r15: the repeat's counter). A round's guards (the
// blocks' buffers and cells, the global values) are tested at its start
// only after a round that ran code: otherwise nothing could have changed
// them. Each block leaves `near` as the interpreter's rounds do; a
// hand-over finishes the block in the interpreter and returns, the loop's
// native going on in the interpreter from there.
void Emitter::emit_loop(LoopKind loop) {
    const bool is_while = loop == LoopKind::while_;
    const int at_round = leave_with(LoopAt::round);
    Level cond, body;
    if (is_while) {
        cond.block = &rd.cond;
        cond.leaves_near = true;
        cond.handed = static_cast<int>(LoopAt::test);
        open_level(cond, leave_with(LoopAt::cond_thrown));
    }
    body.block = &rd.body;
    body.leaves_near = true;
    body.handed = static_cast<int>(LoopAt::after_body);
    open_level(body, leave_with(LoopAt::body_thrown));
    const int guards = as.label(), head = as.label();
    as.bind(guards);
    if (is_while) {
        enter_block(cond, true, at_round);
        verify(cond, static_cast<int>(cond.block->cells.size()));
    }
    enter_block(body, true, at_round);
    verify(body, static_cast<int>(body.block->cells.size()));
    globals_loaded = locals_loaded = false;
    load_globals(rd.global_context, at_round);
    guard_round_ops(loop);
    keep_words(loop, at_round);
    as.bind(head);
    const int ran_at_head = ran_count;
    if (is_while) {
        set_top(0);
        emit_statements(cond);
        // The test, for a logic! value; any other by the interpreter.
        const int go = as.label();
        as.cmp8_imm(at(rbx, 0), type_logic);
        as.jcc(ne, leave_with(LoopAt::test));
        as.cmp32_imm(at(rbx, logic_at), 0);
        as.jcc(ne, go);
        as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::unset), 0, 0, 0})));
        as.movdqu_store(at(rbx, 0), 0);
        write_back(kept);
        as.mov_imm64(rax, static_cast<std::uint64_t>(LoopAt::ended));
        as.jmp(epilogue);
        as.bind(go);
        if (ran_count != ran_at_head) {
            // The condition ran code: the body's block is read afresh.
            const int at_body = leave_with(LoopAt::body);
            body.verified = 0;
            enter_block(body, true, at_body);
            verify(body, static_cast<int>(body.block->cells.size()));
            flush(at_body);
        }
    } else {
        // The counter past the count ends the loop; else it is the word's
        // value, written in place as the interpreter's rounds write it.
        const int more = as.label();
        const Mem word = value_cell(true, rd.word_slot, at_round);
        as.load64(rax, at(r15, offsetof(LoopCounter, i)));
        as.cmp64_mem(rax, at(r15, offsetof(LoopCounter, count)));
        as.jcc(le, more);
        write_back(kept);
        as.mov_imm64(rax, static_cast<std::uint64_t>(LoopAt::ended));
        as.jmp(epilogue);
        as.bind(more);
        as.store32_imm(word, type_integer);
        as.store32_imm(at(word.base, word.disp + data1_at), 0);
        as.store32(at(word.base, word.disp + integer_at), rax);
        as.store32_imm(at(word.base, word.disp + data3_at), 0);
    }
    set_top(0);
    emit_statements(body);
    if (!is_while) {
        as.load64(rax, at(r15, offsetof(LoopCounter, i)));
        as.add_imm(rax, 1);
        as.store64(at(r15, offsetof(LoopCounter, i)), rax);
    }
    round_guards.clear();
    // Kept words live from the round's start on: a round that runs code
    // goes back to the guards, which would load them again.
    if (!kept.empty() && ran_count != ran_at_head) failed = true;
    as.jmp(ran_count != ran_at_head ? guards : head);
    // A code pending: the blocks leave `near` as it is.
    for (Level* lv : {&cond, &body}) {
        if (!lv->block) continue;
        as.bind(lv->thrown);
        as.jmp(lv->outer_thrown);
    }
}

// Whether a block's statements may run code (a call, a paren, a
// conditional's branch): the places the emitter marks with ran().
bool runs_code(const Block& b) {
    for (const Stmt& s : b.stmts) {
        if (s.kind == StmtKind::conditional || s.kind == StmtKind::return_) return true;
        const Chain& ch = s.chain;
        if (ch.first.kind == TermKind::paren || ch.first.kind == TermKind::call) return true;
        for (const Op& op : ch.ops)
            if (op.right.kind == TermKind::paren || op.right.kind == TermKind::call) return true;
    }
    return false;
}

// In a loop whose rounds run no code, the global words that the rounds
// set, each only as `word: word` and operators whose last one gives an
// integer, are kept in registers (see Kept); their values must be
// integers at the round's start, else `fail`. Loaded once the guards hold.
void Emitter::keep_words(LoopKind loop, int fail) {
    std::vector<std::int32_t> candidates, refused;
    if (loop == LoopKind::repeat) refused.push_back(rd.word_slot);
    // A set-word whose operators call an action opens its frame, whose
    // slow way calls the runtime and comes back: registers are not kept
    // across it.
    bool frames = false;
    for (const Block* b : {&rd.cond, &rd.body})
        for (const Stmt& s : b->stmts) frames = frames || (s.kind == StmtKind::set && !s.chain.simple());
    if (!frames && !runs_code(rd.cond) && !runs_code(rd.body)) {
        for (const Block* b : {&rd.cond, &rd.body}) {
            for (const Stmt& s : b->stmts) {
                if (s.kind != StmtKind::set || !s.set_global) continue;
                const Chain& ch = s.chain;
                // Integers only: a float! anywhere would make every round
                // hand over.
                const auto integer = [&](const Term& term) {
                    return term.kind == TermKind::integer ||
                           (term.kind == TermKind::global && rd.global_cells[term.slot].is(Type::integer));
                };
                bool integers = ch.simple() && integer(ch.first);
                for (const Op& op : ch.ops) integers = integers && integer(op.right);
                const bool from_itself = integers && ch.first.kind == TermKind::global &&
                                         ch.first.slot == s.branches && !ch.ops.empty() &&
                                         rd.global_cells[s.branches].is(Type::integer);
                const fast::Rule last = from_itself ? fast::rule_of(ch.ops.back().kind) : fast::Rule::order;
                if (from_itself && (last == fast::Rule::sum || last == fast::Rule::remainder))
                    candidates.push_back(s.branches);
                else
                    refused.push_back(s.branches);
            }
        }
    }
    for (const std::int32_t index : candidates) {
        if (std::find(refused.begin(), refused.end(), index) != refused.end() || kept_of(true, index) ||
            kept.size() == std::size(kept_regs))
            continue;
        as.cmp8_imm(at(r14, index * cell_bytes), type_integer);
        as.jcc(ne, fail);
        kept.push_back(Kept{index, kept_regs[kept.size()]});
    }
    flush(fail);
    for (const Kept& k : kept) as.load32(k.reg, at(r14, k.index * cell_bytes + integer_at));
}

// ---------------------------------------------------------------------------
// The code made: functions' by their more node, loops' by their body's node.

using Code = int (*)(Cell* base, LoopCounter* counter);

struct Entry {
    NodeId more = 0;  // the key: a function's more node, a loop body's node
    std::uint32_t calls = 0;
    bool failed = false;
    LoopKind loop = LoopKind::none;
    Code code = nullptr;
    Cell fn{};  // the function value, or the loop's body, made for
    // A function's body cell, header and argument entries; a while's
    // condition or a repeat's word.
    Cell cache[2 + max_arguments]{};
    // A loop's: the cells of its blocks it was made for (a block's node
    // may be another block's later).
    std::vector<Cell> cells;
};
constexpr std::uint32_t entry_count = table_size;
Entry entries[entry_count];
Entry loop_entries[entry_count];
std::uint32_t compaction_seen = 0;

std::uint32_t slot_of(NodeId key) { return (key >> 2) % entry_count; }

// How many activations of native code are running (on the C stack).
std::uint32_t active = 0;

// ---------------------------------------------------------------------------
// The code area: one mapping of pages. A code takes a run of whole pages,
// which turn from writable to executable together. An entry that drops its
// code (another key takes its slot, its function dies, everything is
// forgotten) leaves the code in place: native code running may return into
// it, and other codes may call it by its address. Once no native code
// runs, the codes that no entry keeps, directly or through the codes those
// call, give their pages back, and each new code takes the lowest free run
// that fits: the pages in use follow the code kept, not all the code ever
// made. A code that finds no room while native code runs is not made;
// with none running and still no room once the code no entry keeps is
// freed, every function's code is forgotten (see make_code).

constexpr std::size_t page_bytes = 4096;
constexpr std::uint32_t area_pages = 4096;
std::uint8_t* area = nullptr;

// A code in the area, by its first page.
struct Span {
    std::uint32_t pages = 0;  // 0: no code starts at this page
    bool kept = false;        // reached by the reclaim under way
    std::vector<std::uint32_t> callees;  // first pages of the codes it calls
};
Span spans[area_pages];
std::bitset<area_pages> taken;    // the pages of every code in place
std::uint32_t pages_touched = 0;  // one past the highest page ever taken
bool area_full = false;           // a code found no room
bool reclaim_due = false;         // an entry dropped its code, or the area is full

std::uint32_t page_of(const void* code) {
    return static_cast<std::uint32_t>((static_cast<const std::uint8_t*>(code) - area) / page_bytes);
}

// Empties the entry; its code stays in place until a reclaim frees it.
void drop(Entry& e) {
    if (e.code) reclaim_due = true;
    e = Entry{};
}

// Frees the pages of every code that no entry keeps, directly or through
// the codes it calls, nor `also` (codes about to be called). Only while no
// native code runs.
void reclaim(const std::vector<const void*>& also = {}) {
    std::vector<std::uint32_t> work;
    for (const Entry* table : {entries, loop_entries})
        for (std::uint32_t i = 0; i < entry_count; ++i)
            if (table[i].code) work.push_back(page_of(reinterpret_cast<const void*>(table[i].code)));
    for (const void* code : also) work.push_back(page_of(code));
    while (!work.empty()) {
        Span& s = spans[work.back()];
        work.pop_back();
        if (s.kept) continue;
        s.kept = true;
        work.insert(work.end(), s.callees.begin(), s.callees.end());
    }
    for (std::uint32_t p = 0; p < pages_touched; ++p) {
        Span& s = spans[p];
        if (s.kept) {
            s.kept = false;
        } else if (s.pages) {
            for (std::uint32_t i = 0; i < s.pages; ++i) taken.reset(p + i);
            s = Span{};
        }
    }
    area_full = false;
    reclaim_due = false;
}

// The first page of the lowest free run of n pages; area_pages when none.
std::uint32_t free_run(std::uint32_t n) {
    std::uint32_t run = 0;
    for (std::uint32_t p = 0; p < area_pages; ++p) {
        run = taken.test(p) ? 0 : run + 1;
        if (run == n) return p + 1 - n;
    }
    return area_pages;
}

void* install(Asm& as, const std::vector<const void*>& callees) {
    if (!area) {
        void* p = mmap(nullptr, area_pages * page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        area = static_cast<std::uint8_t*>(p);
    }
    // A jump to a label never bound is the emitter's fault: no code.
    for (const auto& f : as.jumps)
        if (as.label_at[f.label] < 0) return nullptr;
    const std::size_t code_size = (as.code.size() + 15) & ~std::size_t{15};
    const std::size_t total = code_size + as.pool.size();
    const std::size_t pages = (total + page_bytes - 1) / page_bytes;
    // The pages given back first, so that the code kept stays low.
    if (active == 0 && reclaim_due) reclaim(callees);
    const std::uint32_t first = pages <= area_pages ? free_run(static_cast<std::uint32_t>(pages)) : area_pages;
    if (first == area_pages) {
        area_full = true;
        reclaim_due = true;
        return nullptr;
    }
    std::uint8_t* dst = area + first * page_bytes;
    const std::size_t span = pages * page_bytes;
    // A system that refuses executable pages (a hardened kernel's policy)
    // gets no native code for the session; the interpreter runs everything.
    if (mprotect(dst, span, PROT_READ | PROT_WRITE) != 0) {
        enabled = false;
        return nullptr;
    }
    std::memcpy(dst, as.code.data(), as.code.size());
    std::memset(dst + as.code.size(), 0xCC, code_size - as.code.size());
    std::memcpy(dst + code_size, as.pool.data(), as.pool.size());
    for (const auto& f : as.jumps) {
        const std::int32_t rel = as.label_at[f.label] - (f.where + 4);
        std::memcpy(dst + f.where, &rel, 4);
    }
    for (const auto& f : as.pool_fixes) {
        const std::int32_t rel = static_cast<std::int32_t>(code_size + f.offset) - (f.where + 4);
        std::memcpy(dst + f.where, &rel, 4);
    }
    if (mprotect(dst, span, PROT_READ | PROT_EXEC) != 0) {
        enabled = false;
        return nullptr;
    }
    Span& s = spans[first];
    s.pages = static_cast<std::uint32_t>(pages);
    s.callees.clear();
    for (const void* code : callees) s.callees.push_back(page_of(code));
    for (std::uint32_t i = 0; i < s.pages; ++i) taken.set(first + i);
    pages_touched = std::max(pages_touched, first + s.pages);
    return dst;
}

Reader reader_for(const Cell* fn, const Cell* cache, NodeId context, std::int32_t arity) {
    Reader rd{fn, context, arity, arity, nullptr, 0, 0, {}, {}, 0};
    rd.global_cells = global_values.cells;
    rd.global_context = global_values.context;
    rd.own_cache = cache;
    return rd;
}

const void* made_code(const Cell& fn, const std::vector<Cell>& cache) {
    const Entry& e = entries[slot_of(function::more_of(&fn))];
    if (e.more != function::more_of(&fn) || !e.code || cache.size() > std::size(e.cache)) return nullptr;
    if (std::memcmp(&e.fn, &fn, sizeof(Cell)) != 0 ||
        std::memcmp(e.cache, cache.data(), cache.size() * sizeof(Cell)) != 0)
        return nullptr;
    return reinterpret_cast<const void*>(e.code);
}

// Calls `f` with a copy of the value of each word of a block (its parens'
// and blocks' too) that has one. `f` may allocate: the block's buffer is
// found again for each cell.
template <class F>
void each_word_value(const Cell code, int depth, F f) {
    if (depth > max_depth || (!code.is(Type::block) && !code.is(Type::paren)) || series::head(&code) != 0) return;
    for (std::size_t i = 0; i < max_block_cells; ++i) {
        memory::SeriesBuffer* b = block::buffer(&code);
        if (i >= static_cast<std::size_t>(b->cells_tail() - b->cells())) return;
        const Cell c = b->cells()[i];
        if (c.is(Type::block) || c.is(Type::paren)) {
            each_word_value(c, depth + 1, f);
            continue;
        }
        if (const Cell* v = c.is(Type::word) ? interpreter::internal::plain_slot(&c) : nullptr) f(Cell{*v});
    }
}

// Builds the argument caches of the operators, fast actions and `pick`
// that a block's words hold, as their first calls through a frame would:
// the reader takes built caches only, and the interpreter's frameless
// paths may never build them. GC: allocates, so it runs before anything is
// read.
void build_caches(const Cell code) {
    each_word_value(code, 0, [](const Cell callable) {
        const bool fast_kind =
            fast::kind_of(callable.is(Type::op) ? op::source_type(&callable) : callable.type(),
                          native::slot_of(&callable)) != fast::Kind::none;
        // An op's cache is its function's, as the interpreter builds it.
        if (callable.is(Type::op) && fast_kind) {
            const Cell fn = interpreter::internal::op_function(&callable);
            interpreter::internal::cached_arguments(&fn);
        } else if (((callable.is(Type::action) || callable.is(Type::native)) && fast_kind) ||
                   (callable.is(Type::action) && native::slot_of(&callable) == static_cast<std::uint32_t>(Action::pick))) {
            interpreter::internal::cached_arguments(&callable);
        }
    });
}

Code compile(const Cell* fn, const Cell* cache) {
    const auto arity = arg_cache::mandatory(cache);
    if (arg_cache::refinements(cache) != 0 || arg_cache::has_defaults(cache) || arity < 1 || arity > max_arguments)
        return nullptr;
    if (fn->header & (function::flag::trace | function::flag::no_trace)) return nullptr;
    for (std::int32_t i = 1; i <= arity; ++i)
        if (!interpreter::internal::entry_takes(cache + i, Type::integer) ||
            !interpreter::internal::entry_takes(cache + i, Type::logic))
            return nullptr;
    build_caches(cache[-1]);
    if (global_values.context == interpreter::internal::no_context) return nullptr;
    Reader rd = reader_for(fn, cache, function::context_of(fn), arity);
    if (!rd.read_block(cache[-1], rd.body, 0)) return nullptr;
    Emitter em(rd, *fn, cache);
    return reinterpret_cast<Code>(em.build(LoopKind::none));
}

void make_callees_code(Cell code);

// A loop of global words: while's (`other` its condition) or repeat's
// (`other` its word).
Code compile_loop(LoopKind loop, const Cell* body, const Cell* other) {
    if (loop == LoopKind::while_) build_caches(*other);
    build_caches(*body);
    if (loop == LoopKind::while_) make_callees_code(*other);
    make_callees_code(*body);
    if (global_values.context == interpreter::internal::no_context) return nullptr;
    Reader rd = reader_for(nullptr, nullptr, interpreter::internal::no_context, 0);
    if (loop == LoopKind::while_) {
        if (!rd.read_block(*other, rd.cond, 0)) return nullptr;
    } else {
        const Cell word{static_cast<std::uint32_t>(Type::word), other->data1, other->data2, other->data3};
        if (!other->is(Type::word) || !rd.global_value(word)) return nullptr;
        rd.word_slot = word::index_of(other);
    }
    if (!rd.read_block(*body, rd.body, 0)) return nullptr;
    Emitter em(rd);
    return reinterpret_cast<Code>(em.build(loop));
}

}  // namespace

void forget() {
    for (Entry& e : entries) drop(e);
    for (Entry& e : loop_entries) drop(e);
    for (NodeId& n : without_code) n = 0;
}

std::uint32_t code_pages_touched() { return pages_touched; }

namespace {
// Node compaction renumbers nodes: the table's keys may then name others.
void after_collection() {
    const std::uint32_t n = collector::node_compaction_count();
    if (n != compaction_seen) {
        compaction_seen = n;
        forget();
    }
}

// Drops the code of the functions and loop bodies that died this cycle
// (their keys' nodes are unmarked): its pages come free once no native
// code runs.
void drop_dead_code() {
    for (Entry* table : {entries, loop_entries})
        for (std::uint32_t i = 0; i < entry_count; ++i)
            if (table[i].code && !collector::is_marked(table[i].more)) drop(table[i]);
}

// The entry's code for `key`, made at its `uses`th use by `make`; null when
// there is none (`without` then holds the key).
template <class Make>
[[gnu::noinline]] Code make_code(Entry& e, NodeId key, NodeId& without, std::uint32_t uses, Make make) {
    if (e.more != key) {
        drop(e);
        e.more = key;
        without = 0;
    }
    if (e.failed || ++e.calls < uses) return nullptr;
    Code code = make();
    if (!code && area_full && active == 0) {
        // The area is full of code that entries keep: every function's
        // code is forgotten, to be made again on its next calls.
        forget();
        reclaim();
        e.more = key;
        code = make();
    }
    if (!code) {
        e.failed = true;
        without = key;
        return nullptr;
    }
    e.code = code;
    return code;
}
template <class Make>
[[gnu::always_inline]] inline Code code_of(Entry& e, NodeId key, NodeId& without, std::uint32_t uses, Make make) {
    if (e.more == key && e.code) [[likely]]
        return e.code;
    return make_code(e, key, without, uses, make);
}

// Whether n cells are the same, bit for bit. PERF: inline, not memcmp's
// call (about a sixth of a call into native code from the interpreter).
[[gnu::always_inline]] inline bool same_cells(const Cell* a, const Cell* b, std::uint32_t n) {
    std::uint64_t diff = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint64_t x[2], y[2];
        std::memcpy(x, a + i, sizeof(Cell));
        std::memcpy(y, b + i, sizeof(Cell));
        diff |= (x[0] ^ y[0]) | (x[1] ^ y[1]);
    }
    return diff == 0;
}

// The code of the function! `fn` (its argument cache `cache`), made at its
// `uses`th use, its entry keeping the value and the cache it was made for;
// null when there is none, or when it was made for another value or cache.
[[gnu::always_inline]] inline Code function_code(const Cell* fn, const Cell* cache, std::uint32_t uses) {
    const std::uint32_t i = slot_of(function::more_of(fn));
    Entry& e = entries[i];
    const bool made = e.more == function::more_of(fn) && e.code;
    const Code code = code_of(e, function::more_of(fn), without_code[i], uses, [&] { return compile(fn, cache); });
    if (!code) return nullptr;
    if (!made) {
        e.fn = *fn;
        std::memcpy(e.cache, cache - 1, sizeof(Cell) * (2 + arg_cache::mandatory(cache)));
    }
    if (!same_cells(&e.fn, fn, 1) || !same_cells(e.cache, cache - 1, 2 + arg_cache::mandatory(cache)))
        return nullptr;
    return code;
}

// Makes the code of the functions that a loop's block calls (its words
// holding them, their caches built, their bodies user code) where they
// have none yet: the loop's code, made once and often before its callees'
// second calls, then calls theirs directly. GC: making code allocates (see
// build_caches), so it runs before the loop is read.
void make_callees_code(const Cell code) {
    each_word_value(code, 0, [](const Cell fn) {
        if (!fn.is(Type::function) || (fn.header & (function::flag::trace | function::flag::no_trace))) return;
        const Cell* cache = kept_cache(fn);
        if (cache && (cache->header & interpreter::internal::cache_user_body())) function_code(&fn, cache, 1);
    });
}

int execute(Code code, Cell* base, LoopCounter* counter) {
    ++active;
    const int r = code(base, counter);
    if (--active == 0 && reclaim_due) [[unlikely]]
        reclaim();
    if (r == 2) std::rethrow_exception(std::exchange(pending, nullptr));
    return r;
}

// The cells of a loop's blocks, in a buffer of the caller's.
void loop_cells(LoopKind loop, const Cell* body, const Cell* other, std::vector<Cell>& out) {
    out.clear();
    for (const Cell* b : {loop == LoopKind::while_ ? other : nullptr, body}) {
        if (!b) continue;
        memory::SeriesBuffer* buffer = block::buffer(b);
        out.insert(out.end(), buffer->cells(), buffer->cells_tail());
    }
}

LoopAt run_loop(LoopKind loop, const Cell* body, const Cell* other, Cell* result, LoopCounter* counter) {
    if (!enabled || state.tracing) return LoopAt::not_run;
    Entry& e = loop_entries[slot_of(series::node_of(body))];
    // Code made for other cells under the same node is made again.
    static std::vector<Cell> now;
    if (e.more == series::node_of(body) && e.code) {
        loop_cells(loop, body, other, now);
        if (now.size() != e.cells.size() || std::memcmp(now.data(), e.cells.data(), now.size() * sizeof(Cell)) != 0)
            drop(e);
    }
    const bool made = e.more == series::node_of(body) && e.code;
    NodeId unused = 0;
    const Code code = code_of(e, series::node_of(body), unused, 1, [&] { return compile_loop(loop, body, other); });
    if (!code) return LoopAt::not_run;
    if (!made) {
        e.loop = loop;
        e.fn = *body;
        e.cache[0] = *other;
        loop_cells(loop, body, other, e.cells);
    }
    if (e.loop != loop || std::memcmp(&e.fn, body, sizeof(Cell)) != 0 ||
        std::memcmp(&e.cache[0], other, sizeof(Cell)) != 0)
        return LoopAt::not_run;
    return static_cast<LoopAt>(execute(code, result, counter));
}
}  // namespace

void init() {
    const char* v = std::getenv("KIV_NATIVE_CODE");
    enabled = !(v && v[0] == '0');
    collector::register_hook(after_collection);
    collector::register_after_mark_hook(drop_dead_code);
}

Ran run(const Cell* fn, const Cell* cache, Cell* base) {
    if (!enabled || state.tracing) return Ran::not_run;
    const Code code = function_code(fn, cache, 2);
    if (!code) return Ran::not_run;
    return execute(code, base, nullptr) == 0 ? Ran::ok : Ran::thrown;
}

std::uint32_t first_native_round(const Cell* body) {
    const Entry& e = loop_entries[slot_of(series::node_of(body))];
    return enabled && e.more == series::node_of(body) && e.code ? 1 : loop_rounds_first;
}

LoopAt run_while(Cell* f, Cell* result) { return run_loop(LoopKind::while_, f + 1, f, result, nullptr); }

LoopAt run_repeat(Cell* f, Cell* result, LoopCounter* counter) {
    return run_loop(LoopKind::repeat, f + 2, f, result, counter);
}

}  // namespace kiv::native_code
