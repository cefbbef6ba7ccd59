// The emitter's loop rounds: the rounds of a while, repeat, loop, forever or
// foreach loop, their
// guards, and the global words kept in registers across them.
#include "runtime/evaluator/machine-code/emitter-internal.h"

#include <algorithm>

namespace kiv::machine_code::emitting {

bool Emitter::round_guarded(const Cell& word, const Cell& value) const {
    if (word::context_of(&word) != rd.global_context) return false;
    for (const RoundGuard& g : round_guards)
        if (g.index == word::index_of(&word) && std::memcmp(&g.value, &value, sizeof(Cell)) == 0) return true;
    return false;
}

void Emitter::collect_sets(const Block& b, std::vector<std::int32_t>& out) {
    for (const Stmt& s : b.stmts) {
        if ((s.kind == StmtKind::set || s.kind == StmtKind::set_chosen) && s.set_global) out.push_back(s.branches);
        collect_chain_sets(s.chain, out);
        for (const auto& branch : s.blocks)
            if (branch) collect_sets(*branch, out);
    }
}

void Emitter::collect_term_sets(const Term& t, std::vector<std::int32_t>& out) {
    if (t.paren) collect_sets(*t.paren, out);
    for (const Chain& c : t.args) collect_chain_sets(c, out);
}

void Emitter::collect_chain_sets(const Chain& c, std::vector<std::int32_t>& out) {
    collect_term_sets(c.first, out);
    for (const Op& op : c.ops) collect_term_sets(op.right, out);
}

void Emitter::guard_round_ops() {
    const std::vector<std::int32_t>& written = round_written;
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

// The rounds of a while, repeat, loop, forever or foreach loop whose frame
// the native opened, its value cell at rbx (r15: repeat's or loop's
// counter, foreach's cursor; forever ends only by a code pending, break
// among them). A round's guards (the
// blocks' buffers and cells, the global values) are tested at its start
// only after a round that ran code: otherwise nothing could have changed
// them. Each block leaves `near` as the interpreter's rounds do; a
// hand-over finishes the block in the interpreter and returns, the loop's
// native going on in the interpreter from there.
void Emitter::emit_loop(LoopKind loop) {
    const bool is_while = loop == LoopKind::while_;
    const bool counted = loop == LoopKind::repeat || loop == LoopKind::count;
    const int at_round = leave_with(LoopAt::round);
    Level cond, body;
    if (is_while) {
        cond.block = &rd.cond;
        cond.leaves_near = true;
        cond.handed = static_cast<int>(LoopAt::test);
        open_level(cond, leave_with(LoopAt::cond_thrown));
    }
    // foreach's block of words: its cells compared as the body's are.
    Level words;
    if (loop == LoopKind::foreach && !rd.cond.cells.empty()) {
        words.block = &rd.cond;
        open_level(words, at_round);
    }
    body.block = &rd.body;
    body.leaves_near = true;
    body.handed = static_cast<int>(LoopAt::after_body);
    // A code pending at the body: continue ends the round here, as the
    // loop's native takes it (round_exit); break and any other code leave.
    const int body_thrown = as.label(), round_end = as.label();
    open_level(body, body_thrown);
    // The global words the rounds set, and the calls computed in place
    // whose guards a site may trust between its runs (see inline_call).
    for (const Reader::LoopWord& w : rd.words)
        if (!w.local) round_written.push_back(w.slot);
    for (const Block* b : {&rd.cond, &rd.body}) collect_sets(*b, round_written);
    for (const Block* b : {&rd.cond, &rd.body}) collect_inlined(*b);
    inline_flags_slot = slot(sizeof(std::uint64_t));
    trusts_paths = !calls_each_time(rd.cond) && !calls_each_time(rd.body);
    as.clear_after_call = inline_flags_slot;
    // No site's guards compared yet. Past this only a call clears them:
    // nothing else changes what they compare.
    as.store64_imm(at(rsp, inline_flags_slot), 0);
    const int guards = as.label(), head = as.label();
    as.bind(guards);
    entry_room_checks(at_round);
    if (is_while) {
        enter_block(cond, true, at_round);
        verify(cond, static_cast<int>(cond.block->cells.size()));
    }
    if (words.block) {
        enter_block(words, true, at_round);
        verify(words, static_cast<int>(words.block->cells.size()));
    }
    enter_block(body, true, at_round);
    verify(body, static_cast<int>(body.block->cells.size()));
    globals_loaded = locals_loaded = false;
    load_globals(rd.global_context, at_round);
    guard_round_ops();
    keep_words(at_round);
    // A round whose code ran only in quiet codes' calls and made no helper
    // call (`helped` as the guards left it) changed nothing they compared:
    // the next round goes on without them.
    const bool calls = calls_out(rd.body) || calls_out(rd.cond);
    const std::int32_t helped_slot = calls ? slot(sizeof(helped)) : 0;
    if (calls) save_helped(helped_slot);
    as.bind(head);
    const int ran_at_head = ran_count;
    const int loud_at_head = loud_calls;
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
    } else if (counted) {
        // The counter past the count ends the loop; else it is repeat's
        // word's value, written in place as the interpreter's rounds write it.
        const int more = as.label();
        // repeat's word's cell first: finding it may take rax.
        const Mem word =
            loop == LoopKind::repeat ? value_cell(!rd.words[0].local, rd.words[0].slot, at_round) : Mem{};
        as.load64(rax, at(r15, offsetof(LoopCounter, i)));
        as.cmp64_mem(rax, at(r15, offsetof(LoopCounter, count)));
        as.jcc(le, more);
        write_back(kept);
        as.mov_imm64(rax, static_cast<std::uint64_t>(LoopAt::ended));
        as.jmp(epilogue);
        as.bind(more);
        if (loop == LoopKind::repeat) {
            as.store32_imm(word, type_integer);
            as.store32_imm(at(word.base, word.disp + data1_at), 0);
            as.store32(at(word.base, word.disp + integer_at), rax);
            as.store32_imm(at(word.base, word.disp + data3_at), 0);
        }
    } else if (loop == LoopKind::foreach) {
        // The cursor's (r15's) values from its head into the words, the
        // cursor moved past them, as the interpreter's rounds do. At the
        // series' end, with fewer values left than words, a head before
        // its start or (for a block of words) an unset value, the
        // interpreter takes the round, which ends the loop or sets the
        // words its general way (the words kept in registers written back
        // first).
        const int at_step = leave_with(LoopAt::round);
        const auto n = static_cast<std::int32_t>(rd.words.size());
        std::vector<Mem> cells;
        for (const Reader::LoopWord& w : rd.words) cells.push_back(value_cell(!w.local, w.slot, at_step));
        as.mov_imm64(rcx, static_cast<std::uint64_t>(n));
        block_cell(at(r15, 0), at_step, false);
        // rdx: the last value's offset.
        const auto value = [&](std::int32_t i) { return at(r13, rdx, (i - n + 1) * cell_bytes); };
        if (!rd.cond.cells.empty()) {
            for (std::int32_t i = 0; i < n; ++i) {
                as.cmp8_imm(value(i), static_cast<std::uint8_t>(Type::unset));
                as.jcc(e, at_step);
            }
        }
        for (std::int32_t i = 0; i < n; ++i) {
            as.movdqu_load(0, value(i));
            as.movdqu_store(cells[static_cast<std::size_t>(i)], 0);
        }
        as.load32(rax, at(r15, head_at));
        as.add_imm(rax, n);
        as.store32(at(r15, head_at), rax);
    }
    set_top(0);
    emit_statements(body);
    as.bind(round_end);
    if (counted) {
        as.load64(rax, at(r15, offsetof(LoopCounter, i)));
        as.add_imm(rax, 1);
        as.store64(at(r15, offsetof(LoopCounter, i)), rax);
    }
    round_guards.clear();
    // Kept words live from the round's start on: a round that runs code
    // goes back to the guards, which would load them again.
    if (!kept.empty() && ran_count != ran_at_head) failed = true;
    if (ran_count != ran_at_head && calls && loud_calls == loud_at_head) {
        compare_helped(helped_slot);
        as.jcc(e, head);
    }
    as.jmp(ran_count != ran_at_head ? guards : head);
    // A continue ends the round (it comes from code that ran, a call or a
    // statement the interpreter ran, so the round's end goes on to the next
    // round's guards); anything else leaves.
    stubs.push_back([this, body_thrown, round_end, left = leave_with(LoopAt::body_thrown)] {
        as.bind(body_thrown);
        as.cmp32_imm(at(r12, thrown_at), throw_code::continue_);
        as.jcc(ne, left);
        as.store32_imm(at(r12, thrown_at), 0);
        as.jmp(round_end);
    });
    // A code pending: the blocks leave `near` as it is.
    for (Level* lv : {&cond, &words, &body}) {
        if (!lv->block) continue;
        as.bind(lv->thrown);
        as.jmp(lv->outer_thrown);
    }
}

// Whether a block's statements may run code (a call, a paren, a
// conditional's branch): the places the emitter marks with ran().
bool runs_code(const Block& b) {
    for (const Stmt& s : b.stmts) {
        // set_chosen: its store is not a kept word's either.
        if (s.kind == StmtKind::conditional || s.kind == StmtKind::return_ || s.kind == StmtKind::reduce_ ||
            s.kind == StmtKind::handed || s.kind == StmtKind::set_chosen || s.kind == StmtKind::interpreted)
            return true;
        const Chain& ch = s.chain;
        // A leaf routine is no code, but a call out of the code all the same.
        const auto runs = [](const Term& t) {
            return t.kind == TermKind::paren || t.kind == TermKind::call || t.kind == TermKind::leaf ||
                   t.kind == TermKind::walk ||
                   (t.kind == TermKind::combined && calls_out(t));
        };
        if (runs(ch.first)) return true;
        for (const Op& op : ch.ops)
            if (runs(op.right)) return true;
    }
    return false;
}

// In a loop whose rounds run no code, the global words that the rounds
// set, each only as `word: word` and operators whose last one gives an
// integer, are kept in registers (see Kept); their values must be
// integers at the round's start, else `fail`. Loaded once the guards hold.
void Emitter::keep_words(int fail) {
    std::vector<std::int32_t> candidates, refused;
    for (const Reader::LoopWord& w : rd.words)
        if (!w.local) refused.push_back(w.slot);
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

}  // namespace kiv::machine_code::emitting
