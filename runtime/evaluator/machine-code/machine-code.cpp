// Machine code for function bodies and loops (see machine-code.h): the code
// made, kept by function and by loop body, and the entry points. Three
// parts below it: the reader (reader.h), which turns a body into a tree of
// the constructs the emitter knows, failing on anything else; the emitter
// (emitter.h), which walks the tree; and the code area (code-area.h),
// whose pages hold the code.
#include "runtime/evaluator/machine-code/machine-code.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/datatypes/function.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/machine-code/code-area.h"
#include "runtime/evaluator/machine-code/emitter.h"
#include "runtime/evaluator/machine-code/reader.h"
#include "runtime/memory/collector.h"
#include "runtime/state.h"

namespace kiv::machine_code {

bool enabled = true;
NodeId without_code[table_size] = {};
NodeId without_family_code[table_size] = {};
Checked checked[table_size] = {};

namespace {

using interpreter::internal::global_values;

// ---------------------------------------------------------------------------
// The code made: functions' by their more node, loops' by their body's node.

struct Entry {
    NodeId more = 0;  // the key: a function's more node, a loop body's node
    std::uint32_t calls = 0;
    std::uint8_t tries = 0;  // times it was tried again (see `later`)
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
// The entries put aside when another key took their slot, by key, with
// their code or their verdict: two functions or loops called in turn whose
// keys share a slot swap places here, rather than each dropping the other's
// code to be made again at its next calls.
using Spilled = std::unordered_map<NodeId, Entry>;
Spilled spilled_entries;
Spilled spilled_loop_entries;

// A family of functions (see without_family_code), by its spec's node: the
// calls of its members that entered the table afresh, and whether code was
// tried for one of them. PERF: members called in turn each find the table's
// slot taken by another, so none counts two calls of its own: the family's
// count has one of them tried at its second call.
struct Family {
    NodeId spec = 0;
    std::uint32_t calls = 0;
    bool tried = false;
};
Family families[entry_count];
std::uint32_t compaction_seen = 0;

std::uint32_t slot_of(NodeId key) { return (key >> 2) % entry_count; }


bool is_function_entry(const Entry& e) { return &e >= entries && &e < entries + entry_count; }

// Empties the entry (and a function's checked one); its code stays in
// place until a reclaim frees it.
void drop(Entry& e) {
    if (e.code) area::reclaim_due = true;
    if (is_function_entry(e)) checked[&e - entries] = Checked{};
    e = Entry{};
}

// Gives the entry's slot to `key`: an entry holding code or a verdict is
// put aside, and `key`'s own entry, when one was put aside, comes back.
void give_slot(Entry& e, NodeId key) {
    Spilled& spilled = is_function_entry(e) ? spilled_entries : spilled_loop_entries;
    if (e.more && (e.code || e.failed)) {
        if (is_function_entry(e)) checked[&e - entries] = Checked{};
        Entry& aside = spilled[e.more];
        aside = std::move(e);
    } else {
        drop(e);
    }
    e = Entry{};
    if (const auto it = spilled.find(key); it != spilled.end()) {
        e = std::move(it->second);
        spilled.erase(it);
    } else {
        e.more = key;
    }
}

}  // namespace

const void* made_code(const Cell& fn, const std::vector<Cell>& cache) {
    const Entry& e = entries[slot_of(function::more_of(&fn))];
    if (e.more != function::more_of(&fn) || !e.code || cache.size() > std::size(e.cache)) return nullptr;
    if (std::memcmp(&e.fn, &fn, sizeof(Cell)) != 0 ||
        std::memcmp(e.cache, cache.data(), cache.size() * sizeof(Cell)) != 0)
        return nullptr;
    return reinterpret_cast<const void*>(e.code);
}

void area::kept_codes(std::vector<const void*>& out) {
    for (const Entry* table : {entries, loop_entries})
        for (std::uint32_t i = 0; i < entry_count; ++i)
            if (table[i].code) out.push_back(reinterpret_cast<const void*>(table[i].code));
    for (const Spilled* spilled : {&spilled_entries, &spilled_loop_entries})
        for (const auto& [key, e] : *spilled)
            if (e.code) out.push_back(reinterpret_cast<const void*>(e.code));
}

namespace {

// Set by a compile that failed for a callable whose cache was not built
// yet: the code may be made later, once its first call built it.
bool later = false;
// How many times the code of a function is tried again so, at calls
// growing fourfold.
constexpr std::uint8_t max_tries = 4;

Code compile(const Cell* fn, const Cell* cache) {
    const auto arity = arg_cache::mandatory(cache);
    if (!plain_frame(cache)) return nullptr;
    if (fn->header & (function::flag::trace | function::flag::no_trace)) return nullptr;
    for (std::int32_t i = 1; i <= arity; ++i)
        if (!interpreter::internal::entry_takes(cache + i, Type::integer) ||
            !interpreter::internal::entry_takes(cache + i, Type::logic))
            return nullptr;
    build_caches(cache[-1]);
    if (global_values.context == interpreter::internal::no_context) return nullptr;
    Reader rd = reader_for(fn, cache, function::context_of(fn), arity);
    if (!rd.read_block(cache[-1], rd.body, 0)) {
        later = rd.unbuilt;
        return nullptr;
    }
    if (!worth_code(rd.body) || !few_helped(rd.body, nullptr, false)) return nullptr;
    return reinterpret_cast<Code>(emit(rd, fn, cache, LoopKind::none));
}

void make_callees_code(Cell code);

// A loop of global words: while's (`other` its condition), repeat's or
// foreach's (`other` its word, or foreach's block of words), loop's or
// forever's (`other` the body again).
Code compile_loop(LoopKind loop, const Cell* body, const Cell* other) {
    if (loop == LoopKind::while_) build_caches(*other);
    build_caches(*body);
    if (loop == LoopKind::while_) make_callees_code(*other);
    make_callees_code(*body);
    if (global_values.context == interpreter::internal::no_context) return nullptr;
    Reader rd = reader_for(nullptr, nullptr, interpreter::internal::no_context, 0);
    if (loop == LoopKind::while_) {
        if (!rd.read_block(*other, rd.cond, 0)) return nullptr;
    } else if (other->is(Type::block) && loop == LoopKind::foreach) {
        // foreach's words, as many as the interpreter sets in place.
        if (series::head(other) != 0) return nullptr;
        memory::SeriesBuffer* b = block::buffer(other);
        rd.cond.code = *other;
        rd.cond.cells.assign(b->cells(), b->cells_tail());
        if (rd.cond.cells.empty() || rd.cond.cells.size() > interpreter::internal::words_in_place_most) return nullptr;
        for (const Cell& w : rd.cond.cells)
            if (!w.is(Type::word) || !rd.loop_word(w)) return nullptr;
    } else if (loop == LoopKind::repeat || loop == LoopKind::foreach) {
        if (!other->is(Type::word) || !rd.loop_word(*other)) return nullptr;
    }
    if (!rd.read_block(*body, rd.body, 0)) return nullptr;
    if (!worth_code(rd.body) && (loop != LoopKind::while_ || !worth_code(rd.cond))) return nullptr;
    if (!few_helped(rd.body, loop == LoopKind::while_ ? &rd.cond : nullptr, true)) return nullptr;
    return reinterpret_cast<Code>(emit(rd, nullptr, nullptr, loop));
}

}  // namespace

void forget() {
    for (Entry& e : entries) drop(e);
    for (Entry& e : loop_entries) drop(e);
    for (Spilled* spilled : {&spilled_entries, &spilled_loop_entries}) {
        for (const auto& [key, e] : *spilled)
            if (e.code) area::reclaim_due = true;
        spilled->clear();
    }
    for (NodeId& n : without_code) n = 0;
    for (NodeId& n : without_family_code) n = 0;
    for (Family& f : families) f = Family{};
}

std::uint32_t code_pages_touched() { return area::pages_touched(); }

namespace {
std::uint64_t made_count = 0;
}

std::uint64_t codes_made() { return made_count; }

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
// (their keys' nodes are unmarked): its pages come free once no machine
// code runs.
void drop_dead_code() {
    for (Entry* table : {entries, loop_entries})
        for (std::uint32_t i = 0; i < entry_count; ++i)
            if (table[i].code && !collector::is_marked(table[i].more)) drop(table[i]);
    for (Spilled* spilled : {&spilled_entries, &spilled_loop_entries})
        std::erase_if(*spilled, [](const auto& kept) {
            if (collector::is_marked(kept.first)) return false;
            if (kept.second.code) area::reclaim_due = true;
            return true;
        });
    // A dead node's id may name a new one after the cycle.
    for (std::uint32_t i = 0; i < table_size; ++i) {
        if (without_code[i] && !collector::is_marked(without_code[i])) without_code[i] = 0;
        if (without_family_code[i] && !collector::is_marked(without_family_code[i])) without_family_code[i] = 0;
        if (families[i].spec && !collector::is_marked(families[i].spec)) families[i] = Family{};
    }
}

// The entry's code for `key`, made at its `uses`th use by `make`, or at its
// family's (`spec`'s: 0 for a loop) when none of the family was tried yet;
// null when there is none (`without` then holds the key, and
// without_family_code the spec when the family has none).
template <class Make>
[[gnu::noinline]] Code make_code(Entry& e, NodeId key, NodeId& without, std::uint32_t uses, NodeId spec, Make make) {
    if (e.more != key) {
        give_slot(e, key);
        without = 0;
        if (e.code) return e.code;
    }
    if (e.failed) {
        without = key;
        return nullptr;
    }
    Family* family = nullptr;
    if (spec) {
        family = &families[slot_of(spec)];
        if (family->spec != spec) *family = Family{spec, 0, false};
    }
    const bool family_turn = family && !family->tried && ++family->calls >= uses;
    if (++e.calls < uses << (2 * e.tries) && !family_turn) return nullptr;
    if (family) family->tried = true;
    later = false;
    Code code = make();
    if (!code && area::full && area::active == 0) {
        // The area is full of code that entries keep: every function's
        // code is forgotten, to be made again on its next calls.
        forget();
        area::reclaim();
        e.more = key;
        code = make();
    }
    if (!code && later && e.tries < max_tries) {
        ++e.tries;
        e.calls = 0;
        return nullptr;
    }
    if (!code) {
        e.failed = true;
        without = key;
        if (spec) without_family_code[slot_of(spec)] = spec;
        return nullptr;
    }
    e.code = code;
    ++made_count;
    return code;
}
template <class Make>
[[gnu::always_inline]] inline Code code_of(Entry& e, NodeId key, NodeId& without, std::uint32_t uses, NodeId spec,
                                           Make make) {
    if (e.more == key && e.code) [[likely]]
        return e.code;
    return make_code(e, key, without, uses, spec, make);
}

// Whether n cells are the same, bit for bit. PERF: inline, not memcmp's
// call (about a sixth of a call into machine code from the interpreter).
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
    const Code code = code_of(e, function::more_of(fn), without_code[i], uses, function::spec_of(fn), [&] {
        const Code made = compile(fn, cache);
        if (made) {
            e.fn = *fn;
            std::memcpy(e.cache, cache - 1, sizeof(Cell) * (2 + arg_cache::mandatory(cache)));
        }
        return made;
    });
    if (!code) return nullptr;
    if (!same_cells(&e.fn, fn, 1) || !same_cells(e.cache, cache - 1, 2 + arg_cache::mandatory(cache)))
        return nullptr;
    checked[i] = Checked{function::more_of(fn), cache, code, *fn};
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

}  // namespace

Ran finish_run(int r) {
    if (area::active == 0 && area::reclaim_due) area::reclaim();
    if (r == 2) std::rethrow_exception(std::exchange(kept_exception, nullptr));
    return r == 0 ? Ran::ok : Ran::thrown;
}

namespace {

[[gnu::always_inline]] inline int execute(Code code, Cell* base, void* counter) {
    ++area::active;
    const int r = code(base, counter);
    if ((--area::active == 0 && area::reclaim_due) || r == 2) [[unlikely]]
        (void)finish_run(r);
    return r;
}

// The cells of a loop's blocks, in a buffer of the caller's.
// The block besides the body whose cells a loop's code was made for:
// while's condition, foreach's block of words; or null.
const Cell* other_block(LoopKind loop, const Cell* other) {
    return loop == LoopKind::while_ || (loop == LoopKind::foreach && other->is(Type::block)) ? other : nullptr;
}

void loop_cells(LoopKind loop, const Cell* body, const Cell* other, std::vector<Cell>& out) {
    out.clear();
    for (const Cell* b : {other_block(loop, other), body}) {
        if (!b) continue;
        memory::SeriesBuffer* buffer = block::buffer(b);
        out.insert(out.end(), buffer->cells(), buffer->cells_tail());
    }
}

// Whether the loop's blocks hold the cells the entry's code was made for.
bool same_loop_cells(const Entry& e, const Cell* body, const Cell* other) {
    std::size_t at = 0;
    for (const Cell* b : {other_block(e.loop, other), body}) {
        if (!b) continue;
        memory::SeriesBuffer* buffer = block::buffer(b);
        const auto n = static_cast<std::size_t>(buffer->cells_tail() - buffer->cells());
        if (at + n > e.cells.size() || std::memcmp(buffer->cells(), e.cells.data() + at, n * sizeof(Cell)) != 0)
            return false;
        at += n;
    }
    return at == e.cells.size();
}

// The entry whose code was made for a while's or forever's cells at `f`
// (see started_loop_code); null when it holds none.
Entry* started_entry(const Cell* f, bool while_) {
    const Cell* body = while_ ? f + 1 : f;
    const NodeId key = series::node_of(body);
    Entry& e = loop_entries[slot_of(key)];
    if (e.more != key || !e.code || e.loop != (while_ ? LoopKind::while_ : LoopKind::forever) ||
        !same_cells(&e.fn, body, 1) || !same_cells(&e.cache[0], f, 1))
        return nullptr;
    return &e;
}

LoopAt run_loop(LoopKind loop, const Cell* body, const Cell* other, Cell* result, void* counter) {
    if (!enabled || state.tracing) return LoopAt::not_run;
    Entry& e = loop_entries[slot_of(series::node_of(body))];
    NodeId unused = 0;
    const Code code = code_of(e, series::node_of(body), unused, 1, 0, [&] {
        const Code made = compile_loop(loop, body, other);
        if (made) {
            e.loop = loop;
            e.fn = *body;
            e.cache[0] = *other;
            loop_cells(loop, body, other, e.cells);
        }
        return made;
    });
    if (!code) return LoopAt::not_run;
    if (e.loop != loop || std::memcmp(&e.fn, body, sizeof(Cell)) != 0 ||
        std::memcmp(&e.cache[0], other, sizeof(Cell)) != 0)
        return LoopAt::not_run;
    const auto at = static_cast<LoopAt>(execute(code, result, counter));
    // Code made for other cells under the same node fails its guards at
    // the round's start: it is made again at the next try. PERF: the cells
    // are compared only then, not at each start (a loop of a few rounds
    // started often).
    if (at == LoopAt::round && !same_loop_cells(e, body, other)) drop(e);
    return at;
}
}  // namespace

void init() {
    const char* v = std::getenv("KIV_MACHINE_CODE");
    enabled = !(v && v[0] == '0');
    collector::register_hook(after_collection);
    collector::register_after_mark_hook(drop_dead_code);
}

Ran run_checking(const Cell* fn, const Cell* cache, Cell* base) {
    const Code code = function_code(fn, cache, 2);
    if (!code) return Ran::not_run;
    return execute(code, base, nullptr) == 0 ? Ran::ok : Ran::thrown;
}



std::uint32_t first_machine_round(const Cell* body) {
    if (!enabled) return no_machine_round;
    const NodeId key = series::node_of(body);
    Entry& e = loop_entries[slot_of(key)];
    if (e.more == key) {
        if (e.code) return 1;
        if (e.failed) return no_machine_round;
        // A loop started often, for a few rounds each time (the inner loop
        // of a function called in a loop), tries code from its first round.
        if (!e.failed && ++e.calls >= loop_starts_first) return 1;
        return loop_rounds_first;
    }
    if (const auto it = spilled_loop_entries.find(key); it != spilled_loop_entries.end())
        return it->second.code ? 1 : it->second.failed ? no_machine_round : loop_rounds_first;
    if (!e.code && !e.failed) {
        drop(e);
        e.more = key;
        e.calls = 1;
    }
    return loop_rounds_first;
}

Code started_loop_code(const Cell* f, std::uint32_t while_) {
    if (!enabled || state.tracing) return nullptr;
    const Entry* e = started_entry(f, while_ != 0);
    return e ? e->code : nullptr;
}

void started_loop_returned(const Cell* f, std::uint32_t while_, LoopAt at) {
    if (at != LoopAt::round) return;
    Entry* e = started_entry(f, while_ != 0);
    if (e && !same_loop_cells(*e, while_ ? f + 1 : f, f)) drop(*e);
}

LoopAt run_while(Cell* f, Cell* result) { return run_loop(LoopKind::while_, f + 1, f, result, nullptr); }

LoopAt run_repeat(Cell* f, Cell* result, LoopCounter* counter) {
    return run_loop(LoopKind::repeat, f + 2, f, result, counter);
}

LoopAt run_count(const Cell* body, Cell* result, LoopCounter* counter) {
    return run_loop(LoopKind::count, body, body, result, counter);
}

LoopAt run_forever(const Cell* body, Cell* result) { return run_loop(LoopKind::forever, body, body, result, nullptr); }

LoopAt run_foreach(Cell* cursor, const Cell* words, const Cell* body, Cell* result) {
    return run_loop(LoopKind::foreach, body, words, result, cursor);
}

}  // namespace kiv::machine_code
