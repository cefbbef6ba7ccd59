// The reader of machine code (see machine-code.h): a function's body or a
// loop's blocks as a tree of the constructs the emitter knows, failing on
// anything else. It reads cells and built argument caches only and
// allocates nothing in the cage: build_caches, which does, runs before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/cell.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/evaluator/fast-operators.h"
#include "runtime/evaluator/interpreter-machine-code.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/natives/natives.h"

namespace kiv::machine_code {

// The reader's limits: a body or loop past one of them is left to the
// interpreter. They bound the reader's and the emitter's recursion (one
// level per nested block), the C++ stack frame (two slots a block), and the
// guards (every cell of every block is compared before the code relies
// on it), so that made code stays small next to what it saves.
constexpr int max_blocks = 64;                // blocks and parens in one body or loop
constexpr int max_depth = 8;                  // blocks nested in the body
constexpr std::size_t max_block_cells = 200;  // cells of one block
// Mandatory arguments of a function compiled or called from made code;
// the code's entry keeps the body cell, header and argument entries of its
// argument cache (2 + max_arguments cells).
constexpr std::int32_t max_arguments = 8;
// Frame cells (arguments, /local's flag and locals) of such a function.
constexpr std::int32_t max_frame_cells = 32;

// Whether a function's argument cache (`cache`, its header) is one that
// machine code takes for a compiled function or a callee: no refinements,
// and locals (/local and the words after it) at most, its frame small.
bool plain_frame(const Cell* cache);

struct Block;

// action: a call of an integer action whose arithmetic needs no frame
// (add, subtract, multiply, remainder), or of `shift` with no refinements
// (`math` none), whose frame the code does not open either.
// decimal: a float! literal. pick: a call of the pick action on a block
// by an integer (an operator's right operand), which runs nothing.
// picked: a call of a function whose body is `pick` of its argument by an
// integer (`first`, `second`) on a word's block, picked where it stands
// as the interpreter picks it (see picked_argument). leaf: a call of a
// leaf routine of one argument (a type predicate) on a word's value, a
// path read (see path) or a picked call, called in its argument's cell
// with no frame. path: a path
// of a word and one selector read as path_value reads it: a block's value
// by an integer, a get-word's integer or a simple paren's, or an object's
// field by a word (of the words table the object held when the code was
// made). root: a call of a native computing a float from one number
// (`square-root`) or of `absolute`, as an operator's right operand or a
// condition's term (see read_quiet). combined: a call of
// `all` or `any` on a block written in the code (`paren`), each of its
// expressions a condition's chain or such a call, none of them calling out
// of the code. walk: a path read as the general walk reads it (an
// operator's right operand, the last cell of its block) whose selectors
// are integers, get-words, simple parens and at least one paren that
// calls out of the code, run as a block in the op's frame; each step on a
// block by an integer is taken in place, anything else goes on in the
// walk from where the code stopped. character: a char! literal as the
// right operand of an equality or ordering whose op takes chars (compared
// with a char only).
enum class TermKind : std::uint8_t {
    integer, decimal, local, global, paren, call, action, pick, picked, leaf, path, root, combined, walk, character,
    length
};

// How a path's selector is read: an integer written, a get-word's value,
// a simple paren's value, a field's word, or a paren run as a block (one
// that may call anything: see TermKind::walk).
enum class Selector : std::uint8_t { integer, get, paren, field, run };
struct Chain;

// A step of a path: its selector's kind, the selector (`sel`'s first term,
// for a get-word or a paren), and for a field, the words table of the
// object it was read in when the code was made and the field's index.
struct PathStep {
    Selector selector = Selector::integer;
    std::shared_ptr<Chain> sel;
    NodeId table = 0;
    std::int32_t field = 0;
};

struct Term {
    TermKind kind = TermKind::integer;
    int at = 0;    // its first cell
    int end = 0;   // past its last cell
    int slot = 0;  // local: the value's index in the frame; global: in the global context
    std::unique_ptr<Block> paren;
    // call: the arguments (chains of numbers, arguments and action calls);
    // action: its two arguments (simple chains); pick: the series' word (a
    // chain of that word alone) and the index (a simple chain); length: the
    // series' word (a chain of that word alone, what follows it read).
    std::vector<Chain> args;
    // call: the function value, its argument cache's body cell, header and
    // entries as the call table held them, and whether it is the function
    // compiled. action: the action value and its cache's header cell;
    // pick: the action value, its cache's header and two entries; length:
    // the action value, its cache's header and entry. picked:
    // the function value, its body cell, header and entry. leaf: the
    // routine value, its cache's header and entry.
    Cell fn{};
    std::vector<Cell> cache;
    // picked: the cells of the body (`pick`, the argument, the integer)
    // and the value `pick` held.
    std::vector<Cell> body;
    Cell pick{};
    // call: the callee's body when its cache says it is one plain
    // expression of its arguments (see plain_body_call), read as a block of
    // that one chain, or when that chain is one pick of a block by an
    // integer (see whole_pick), or when the body is one call of all or any
    // (see whole_combined): the call is computed in place, as the
    // interpreter computes it, with no frame.
    std::unique_ptr<Block> plain_body;
    // local: a word of such a body, its argument's cell past the call's
    // own.
    bool inlined = false;
    // path: its cells (`body`, the word and the selectors), the container
    // word (args[0]) and a step for each selector (a set-path: one).
    std::vector<PathStep> steps;
    bool self = false;
    // combined: `any` (else `all`), and how deep such calls nest in it (1:
    // none inside).
    bool any = false;
    int nesting = 0;
    fast::Kind math{};  // action: its arithmetic (none: shift)
    // paren: how deep the parens nest in it (1: none inside) when it holds
    // one chain of numbers, words, fast operators and such parens, which
    // an operator computes without a frame; else 0.
    int simple_depth = 0;
    bool plain() const {
        return kind == TermKind::integer || kind == TermKind::decimal || kind == TermKind::local ||
               kind == TermKind::global;
    }
    // A value that reading can neither fail nor run anything for: a plain
    // one or a path.
    bool pure() const { return plain() || kind == TermKind::path; }
};

// What a chain's terms may be: numbers and argument words only; those and
// a first term calling an integer action; those, words holding any value
// that evaluating pushes as it is, picked calls and leaf calls (a call's
// argument, a value reduced); those and operators' right operands calling
// an action (a condition); or anything the reader knows.
enum class Terms : std::uint8_t { plain, actions, values, operands, all };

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
    // The word there is a local of a body computed in place (see
    // Term::inlined).
    bool follow_inlined = false;
    // A word alone whose value is copied as it is (an argument, a value
    // reduced): any value evaluating pushes as it is, not numbers only.
    bool copied = false;
    // A word alone (the code's own or a global), no operator after it.
    bool word_alone() const {
        return ops.empty() && (first.kind == TermKind::local || first.kind == TermKind::global);
    }
    bool simple() const {
        if (!first.pure()) return false;
        for (const Op& op : ops)
            if (!op.right.pure()) return false;
        return true;
    }
    // simple, or with parens that simple_paren computes among the terms.
    bool simple_with_parens() const {
        const auto ok = [](const Term& t) {
            return t.pure() || (t.kind == TermKind::paren && t.simple_depth > 0 &&
                                t.simple_depth <= interpreter::internal::simple_paren_max_depth);
        };
        if (!ok(first)) return false;
        for (const Op& op : ops)
            if (!ok(op.right)) return false;
        return true;
    }
};

// reduce_: `reduce` of a block written in the code (`blocks[0]`, each of
// its expressions a chain of values or a call), as call_reduce runs it.
// set_path: a set-path of a word and one selector (`path`) taking a value
// of pure terms, parens of them and fast operators, stored as
// plain_set_path stores it. handed: a statement of break, continue, exit
// or return (a word or a path starting with one) that the code does not
// compute: the interpreter runs the block from there, its last statement
// read (such a call throws, so nothing after it runs). set_chosen: a
// set-word (as set's) taking the value of a conditional (`chosen`) whose
// branches are each one chain of pure terms, simple parens and fast
// operators, `x: either c [1] [0]` (the emitter takes a condition that
// calls nothing). interpreted: a loop (`while`, `loop`, `repeat`,
// `foreach`, `forever`), `switch` or `case` in a block of statements, or
// any other statement of such a block that the code does not compute but
// whose end the reader tells from the values its words hold now (see
// read_helped), which the interpreter runs for the code as its block loop
// runs a statement; the code goes on after it when it ended where it was
// read to end (else the interpreter finishes the block).
enum class StmtKind : std::uint8_t {
    chain, conditional, return_, set, reduce_, set_path, handed, set_chosen, interpreted
};

struct Stmt {
    StmtKind kind = StmtKind::chain;
    int at = 0, end = 0;
    Chain chain;  // the chain, the condition or the returned value
    std::int32_t branches = 0;
    bool negated = false;  // conditional: unless
    // interpreted: read by read_helped (no loop, switch or case).
    bool helped = false;
    // either, if, unless or return; handed: break or continue written as
    // a word alone in a loop's block; interpreted: a loop's native, which
    // the interpreter starts with no statement dispatch (else none!'s zero
    // cell)
    Cell native{};
    // interpreted: a while or forever on blocks written in the code, whose
    // loop code the code may start itself (see start_loop_code), any word
    // after it read as a conditional's.
    bool loop_code = false;
    std::unique_ptr<Block> blocks[2];
    int follow_slot = -1;  // conditional, loop_code: as a chain's follow_slot
    bool follow_global = false;
    bool set_global = false;  // set: the word is global, `branches` its index
    Term path;  // set_path: the place stored into
    std::unique_ptr<Stmt> chosen;  // set_chosen: the conditional
};

struct Block {
    Cell code{};  // the block value the interpreter runs
    std::vector<Cell> cells;
    std::vector<Stmt> stmts;
};


// Whether the code of a body would compute anything itself: it has no
// statement the interpreter runs for it (StmtKind::interpreted), or some
// statement that is neither such a one nor a value alone. A body of such
// statements only would run slower as code than in the interpreter (its
// guards, then the interpreter all the same).
bool worth_code(const Block& b);

// Whether the statements that read_helped took are few enough next to
// those the code computes (the branches' counted too) for the code to be
// worth it: as many at most in a function's body. In a loop's blocks
// (`cond`: while's condition), where each round after a helper call
// compares the blocks again, the statements run at every round by the
// interpreter (those taken so, loops, switches and cases; not those of a
// conditional's branches) half as many at most. Measured on bodies of one
// to four statements beside one helped, and on a loop whose helped
// statements are in a branch taken now and then.
bool few_helped(const Block& b, const Block* cond, bool loop);

// The argument cache of a callable (a function, action or op), read from
// its more block, where the call table's entry points too; null when it is
// not built yet (the reader builds nothing: building allocates). The code
// finds it through the call table, as the interpreter's calls do.
const Cell* kept_cache(const Cell& callable);

// The argument cache a call of the native will find in its entry (an
// entry of MachineCodeTables): the entry's, or, while the entry is empty
// (a collection cleared it; the next call fills it again), the native's
// kept cache, which the entry will then hold.
const Cell* entry_cache(const interpreter::internal::CallEntry* entry, const Cell& native);

struct Reader {
    const Cell* fn;        // the function compiled; null for a loop's block
    NodeId context;        // its context
    std::int32_t slots;    // its frame's value cells
    std::int32_t arity;    // its mandatory arguments
    const Cell* global_cells = nullptr;
    NodeId global_context = 0;
    int blocks = 0;
    Block body;  // a function's body, a loop's body
    // while's condition; foreach's block of words (its cells only, which
    // the code compares as a block's).
    Block cond;
    // The words a loop sets at each round's start (repeat's counter,
    // foreach's values): each its global index, or with `local` its index
    // in the frame of the function running the loop (see is_frame_word).
    struct LoopWord {
        int slot = 0;
        bool local = false;
    };
    std::vector<LoopWord> words;
    // A loop's word (a word cell of any kind) into `words`.
    bool loop_word(const Cell& c);

    const Cell* global_value(const Cell& word);

    // A callable's kept cache; null, with `unbuilt` set, while its first
    // call has not built it yet (a read that failed may then work later).
    const Cell* cache_of(const Cell& callable);
    bool unbuilt = false;

    bool read_block(const Cell& code, Block& out, int depth);

    // A loop's: the function context whose words it reads, their values on
    // the stack (the first such context met; a loop reads one).
    NodeId frame_context = 0;

    bool is_local(const Cell& c, int& slot);

    // A loop's word of the context of a function running now (its values
    // on the stack), whatever it holds: read as a value, its type tested
    // where it is used.
    bool is_frame_word(const Cell& c, int& slot);

    // A word of the global context holding a number now (integer!,
    // float! or logic!): read as a value, its type tested where it is used.
    bool is_global(const Cell& c, int& slot);

    const Cell* own_cache = nullptr;

    // A reader of a callee's plain body: its locals are `inlined`.
    bool inlining = false;

    // The plain body of the callee in `t` (see Term::plain_body), when its
    // cache says so and its one chain is of numbers, its arguments, global
    // words and simple parens.
    bool read_plain_body(Term& t, int depth);
    // A callee's body that is one call of all or any (see whole_combined),
    // of a function with no locals, called on arguments that run nothing
    // (simple chains): the call is computed in place as the interpreter
    // computes it in the function's frame, with no frame.
    bool read_combined_body(Term& t, int depth);

    // A word of the global context holding any value that evaluating
    // pushes as it is (none!, a block): read as a value, copied.
    bool is_global_value(const Cell& c, int& slot);

    // A word holding a function! called by the plain path (no trace
    // flags) whose argument cache is built, with evaluated
    // arguments, no refinements and no locals: its value and cache into
    // `t`. The code tests each argument's datatype against its entry.
    bool is_callee(const Cell& c, Term& t);

    // A word holding a function! whose argument cache says it picks
    // (see picked_argument), its body `pick` of its argument by an integer
    // with `pick` a global word holding the pick action, then a word
    // alone (its argument): the call into `t`, up to `t.end`.
    bool read_picked(Block& b, int pos, Term& t, int depth);

    // A word holding a leaf routine of one evaluated argument, then a word
    // alone, a path alone (see read_path) or a picked call: the call into
    // `t`, up to `t.end`.
    bool read_leaf(Block& b, int pos, Term& t, int depth);

    // A word holding `reduce` whose cache takes a block, then a block
    // whose expressions are chains of values or calls: the statement.
    bool read_reduce(Block& b, int pos, Stmt& s, int depth);

    // A path (or set-path) of a word and one selector that path_value (or
    // plain_set_path) takes, for the container the word holds now: a block
    // by an integer, a get-word or a simple paren, an object by a field's
    // word. Its word must be read where the code is made: a global word,
    // or in a loop a word of the function running it. A path read may have
    // more selectors of these kinds, each step's container the value of
    // the step before, as the path's general walk reads them (a field's
    // object being the one that value holds now).
    // With `walks`, a path read may have parens that call out of the
    // code among its selectors (then read as TermKind::walk).
    bool read_path(const Cell& c, Term& t, int depth, bool walks = false);
    // A path at `pos`, the last cell of its block, read as a walk (see
    // TermKind::walk): an operator's right operand.
    bool read_walk(Block& b, int pos, Term& t, int depth);
    // A path's selector `sel` for a container that holds `now` (when
    // known): into `step`; `now` becomes the value selected, when known.
    bool read_step(const Cell& sel, const Cell*& now, PathStep& step, int depth, bool walks = false);
    // The longest path read so.
    static constexpr std::ptrdiff_t max_path = 8;

    // A word holding a native that computes a float from one number with
    // no refinements (`square-root`), or the absolute action, then a
    // number's chain.
    bool read_root(Block& b, int pos, Term& t, int depth);

    // A condition's term that computes a number and runs nothing: a root
    // call, or a paren of one chain of numbers, words, such terms and fast
    // operators (a quiet paren: TermKind::paren, simple_depth 0). The code
    // computes it where the condition's chain needs it, and anything else
    // goes to the interpreter, which redoes the whole condition.
    bool read_quiet(Block& b, int pos, Term& t, int depth);

    // A word holding a fast operator's action or native that machine code
    // computes as a call (see fast-operators.h) whose built argument cache
    // has two arguments and no refinements: its value and the cache's
    // header into `t`.
    bool is_action(const Cell& c, Term& t);
    // A word holding the shift native whose built argument cache takes
    // two evaluated integers (its refinements unused when called by a
    // word): its value and the cache's header and entries into `t`.
    bool is_shift(const Cell& c, Term& t);

    // A word holding the pick action whose built argument cache takes a
    // block and an integer, evaluated, with no refinements, then a word
    // (the series, whatever it holds now) and a simple chain (the index):
    // the call into `t`, up to `t.end`.
    bool read_pick(Block& b, int pos, Term& t, int depth);
    // A word holding the length? action whose built argument cache takes a
    // block and a string, evaluated, with no refinements, then a word (the
    // series, whatever it holds now) with no operator after it: the call
    // into `t`.
    bool read_length(Block& b, int pos, Term& t, int depth);

    // An op of a fast operator that machine code computes as an operator.
    bool op_kind(const Cell* v, fast::Kind& k);
    // Whether the op `v` (of kind `k`) compares two chars as the
    // interpreter does in place: an equality or an ordering whose built
    // argument cache takes char! on both sides.
    bool compares_chars(const Cell& v, fast::Kind k);

    // A call's `n` arguments from `pos`, chains whose terms are as `terms`
    // allows, into `t`, up to `t.end`.
    bool read_arguments(Block& b, int pos, int n, Terms terms, Term& t, int depth);

    bool read_term(Block& b, int pos, Term& t, Terms terms, int depth);

    // A chain from `pos`, its terms as `terms` allows.
    bool read_chain(Block& b, int pos, Chain& ch, Terms terms, int depth);
    // A chain of any terms, or else a word alone holding any value that
    // evaluating it pushes as it is (a block, a string, none: Terms::values,
    // copied), or with `picked` a picked call alone (`first heap`).
    bool read_chain_or_value(Block& b, int pos, Chain& ch, bool picked, int depth);

    // A statement: one the code computes (read_own_stmt), else one the
    // interpreter runs for it (read_helped).
    bool read_stmt(Block& b, int pos, Stmt& s, int depth);
    bool read_own_stmt(Block& b, int pos, Stmt& s, int depth);
    // A statement the code does not compute, in a block of statements
    // (not a paren, not a body computed in place), whose end
    // expression_end tells: into `s` as StmtKind::interpreted.
    bool read_helped(Block& b, int pos, Stmt& s);
    // Where the expression at `pos` ends as the interpreter would read it
    // with the values its words hold now, running nothing: a call takes
    // its arguments (an expression each, or a cell as it stands for a get
    // or literal argument) and those of the refinements its path names; an
    // operator after a term takes the next term; a word of the code's own
    // frame, a literal, a block or a paren is one cell. -1 when it cannot
    // be told so: a word whose value is not at hand, a callable whose
    // cache is not built, a path the reader cannot follow, a block ending
    // first. Nothing rests on it but the code's speed: a statement that
    // ends elsewhere has the interpreter finish its block.
    int expression_end(const Block& b, int pos, int depth);
    int term_end(const Block& b, int pos, int depth);
    // The end of `count` arguments from `p` taken as the cache's entries
    // from `entry` say.
    int arguments_end(const Block& b, int p, const Cell* entry, std::int32_t count, int depth);
    // The value a word holds now when the reader can see it: a global's,
    // or a field's of an object (a context whose values are in the heap);
    // null for a word of a frame or of no context.
    const Cell* value_now(const Cell& w);
    // How deep expression_end follows arguments and operands.
    static constexpr int max_expression_depth = 32;
    // A set-word at `pos` (`s` read as a set's target) taking a conditional
    // that the code computes with no call (see StmtKind::set_chosen).
    bool read_chosen(Block& b, int pos, Stmt& s, int depth);
    // A conditional's condition that is a call alone of a function (see
    // is_callee) on arguments as a call's: made in the conditional's frame
    // (see Emitter::emit_conditional), its value then taken as the
    // interpreter takes it.
    bool read_condition_call(Block& b, int pos, Chain& ch, int depth);
    // A conditional's condition that is a call of all or any (see
    // read_combined) whose last expression is a call alone of a function
    // (see read_condition_call), the expressions before it calling
    // nothing: the call is made in all's or any's frame, inside the
    // conditional's (see Emitter::emit_conditional).
    bool read_combined_call(Block& b, int pos, Chain& ch, int depth);
    // An expression of all's or any's block that is a call alone whose
    // body is computed in place (see Term::plain_body), the cell after it
    // as read_follow takes it.
    bool read_inlined_condition(Block& b, int pos, Chain& ch, int depth);
    static bool ends_in_call(const Term& t);
    // Set while read_combined may take a call as its block's last
    // expression (its own block only, not those nested in it).
    bool last_call = false;
    // A statement that throws (see StmtKind::handed): into `s`.
    bool read_handed(Block& b, int pos, Stmt& s);
    // A statement the interpreter runs (see StmtKind::interpreted) of the
    // native `slot`: into `s`.
    bool read_interpreted(Block& b, int pos, Stmt& s, natives::Native slot, int depth);

    // A word holding `all` or `any` whose built cache takes a block,
    // evaluated, with no refinements, then a block written in the code whose
    // expressions are chains as a condition's (one may be such a call
    // alone): the call into `t` (TermKind::combined), up to `t.end`.
    bool read_combined(Block& b, int pos, Term& t, int depth);

    // The cell after a call that ran code (a conditional, a call, a
    // reduce), at which the interpreter looks for an operator to apply to
    // its value: any value but a word, a word of the code's own (`slot`),
    // or a global word (`global` set, `slot` its index) holding anything
    // but an op now. The code tests the word's value again where the
    // interpreter looks.
    bool read_follow(const Cell& c, int& slot, bool& global);

    // The simple_depth of a paren whose block was read (see Term).
    static int simple_depth(const Block& b);
    // The pick term a block is, when it is one call of `pick` and nothing
    // more (a callee's plain body `pick tokens pos`); else null.
    static const Term* whole_pick(const Block& b);
    // The combined term a block is, when it is one call of all or any and
    // nothing more (a callee's body `any [a < b ...]`); else null.
    static const Term* whole_combined(const Block& b);
};

// A reader of the function! `fn` (its argument cache `cache`, its context
// and mandatory arguments), or with `fn` null of a loop's blocks.
Reader reader_for(const Cell* fn, const Cell* cache, NodeId context, std::int32_t arity);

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
void build_caches(const Cell code);

}  // namespace kiv::machine_code
