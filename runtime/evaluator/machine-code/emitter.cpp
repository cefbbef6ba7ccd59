// The emitter of machine code (see emitter.h): the record's bookkeeping,
// the helpers the code calls, blocks and their statements, and the build
// of a function's or a loop's code.
#include "runtime/evaluator/machine-code/emitter-internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/unset.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/machine-code/code-area.h"

namespace kiv::machine_code {

std::exception_ptr kept_exception;

}  // namespace kiv::machine_code

namespace kiv::machine_code::emitting {

using interpreter::internal::global_values;

std::uint64_t helped = 0;

namespace {

// The codes built quiet, by their address (an address taken by a new code
// is set again when it is built).
std::unordered_set<const void*> quiet_codes;

// Whether a block's statements set a global word, store into a series or
// build one (their branches', parens' and arguments' too).
bool writes_outside(const Block& b);

bool writes_outside(const Chain& ch);

bool writes_outside(const Term& t) {
    if (t.paren && writes_outside(*t.paren)) return true;
    if (t.plain_body && writes_outside(*t.plain_body)) return true;
    for (const Chain& c : t.args)
        if (writes_outside(c)) return true;
    for (const PathStep& step : t.steps)
        if (step.sel && writes_outside(*step.sel)) return true;
    return false;
}

bool writes_outside(const Chain& ch) {
    if (writes_outside(ch.first)) return true;
    for (const Op& op : ch.ops)
        if (writes_outside(op.right)) return true;
    return false;
}

bool writes_outside(const Stmt& s) {
    if (s.kind == StmtKind::set_path || s.kind == StmtKind::reduce_ || s.kind == StmtKind::handed ||
        s.kind == StmtKind::interpreted)
        return true;
    if ((s.kind == StmtKind::set || s.kind == StmtKind::set_chosen) && s.set_global) return true;
    if (writes_outside(s.chain) || writes_outside(s.path)) return true;
    for (const auto& branch : s.blocks)
        if (branch && writes_outside(*branch)) return true;
    return s.chosen && writes_outside(*s.chosen);
}

bool writes_outside(const Block& b) {
    for (const Stmt& s : b.stmts)
        if (writes_outside(s)) return true;
    return false;
}

}  // namespace

bool quiet_code(const void* code) { return quiet_codes.count(code) != 0; }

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

namespace {

// The statement the interpreter runs for the code (StmtKind::interpreted),
// by `run` (resume_statement, or start_loop for a loop's): 0 when it ended
// at the cell it was read to end at, where the code goes on; else the
// interpreter finished the block from where it ended, and 3 when nothing
// is pending then.
template <auto run>
int help_with(const ResumeArgs* r) {
    bool finished = false;
    const int status = guarded([&] {
        const BlockPlace& p = r->place;
        Cell* pos = p.first + p.at;
        Cell* const end = p.first + p.length;
        KIV_PROPAGATE(run(p.code, p.first, pos, end, r->base));
        if (pos == p.first + r->statement_end) return Status::ok;
        finished = true;
        const Cell* saved_near = r->leaves_near ? nullptr : r->saved_near;
        return interpreter::internal::resume_block(p.code, p.first, pos, end, r->base, saved_near, r->chain != 0,
                                                   false);
    });
    return status == 0 && finished ? 3 : status;
}

}  // namespace

int help_statement(const ResumeArgs* r) { return help_with<interpreter::internal::resume_statement>(r); }

int help_loop(const ResumeArgs* r) { return help_with<interpreter::internal::start_loop>(r); }

int help_native_path(const ResumeArgs* r) { return help_with<interpreter::internal::start_native_path>(r); }

int help_started_loop(Cell* f, std::uint32_t while_, std::uint32_t at) {
    const auto where = static_cast<LoopAt>(at);
    started_loop_returned(f, while_, where);
    return guarded([&] { return interpreter::internal::finish_started_loop(f, while_ != 0, where); });
}

int help_finish_conditional(const ResumeArgs* r) {
    return guarded([&] {
        const BlockPlace& p = r->place;
        const Cell* saved_near = r->leaves_near ? nullptr : r->saved_near;
        Cell* pos = p.first + p.at;
        const Cell code = *p.code;
        if (interpreter::internal::finish_conditional(r->conditional, r->conditional_word, pos, p.first + p.length,
                                                      &code) == Status::thrown) {
            if (saved_near) state.near = *saved_near;
            return Status::thrown;
        }
        return interpreter::internal::resume_block(p.code, p.first, pos, p.first + p.length, r->base, saved_near,
                                                   r->chain != 0, true);
    });
}

int help_run_block(const Cell* code, std::int32_t chain) {
    return guarded([&] { return interpreter::eval_block(code, chain != 0); });
}

int help_run_body(const Cell* fn, Cell* base) {
    return guarded([&] { return interpreter::internal::run_function_body(fn, base); });
}

int help_break_in_loop(std::uint32_t code) {
    using stack::CallFrame, stack::Kind;
    for (CallFrame* e = state.frames_top - 1; e >= state.frames_bottom; --e) {
        if (e->kind() == Kind::loop) {
            Cell* base = stack::own_base(e);
            state.frames_top = e + 1;
            *base = unset::value;
            state.stack_arguments = base;
            state.stack_top = base + 1;
            state.thrown_code = code;
            return 1;
        }
        // A function's frame (its context's values to put back), a
        // try-all's or a barrier: the native's general way.
        if (e->kind() == Kind::function || e->kind() == Kind::try_all || (e->header & stack::flag::barrier))
            return 0;
    }
    return 0;
}

// break or continue (the word alone, s.native its native) in a loop's
// block, as the native's throw_break: to the nearest loop frame, the
// frames the code opened above it dropped, its value unset, the code
// pending, on to the level's thrown way. Where its own frame would not
// fit, tracing is on or help_break_in_loop finds no such frame, the
// statement goes on to the hand-over after it.
void Emitter::emit_break(Level& lv, const Stmt& s) {
    const int handed = as.label();
    verify(lv, s.at + 1);
    guard_global(lv.block->cells[s.at], s.native, handed);
    tracing_check(handed);
    cells_room(lv.base + cell_bytes, handed);
    frames_room(0, handed);
    cpp_room(handed);
    flush(handed);
    write_back(kept);
    const bool continue_ = native::slot_of(&s.native) == static_cast<std::uint32_t>(natives::Native::continue_);
    as.mov_imm64(rdi, continue_ ? throw_code::continue_ : throw_code::break_);
    as.call_abs(reinterpret_cast<const void*>(&help_break_in_loop));
    as.test32_rr(rax, rax);
    as.jcc(ne, lv.thrown);
    for (const Kept& k : kept) as.load32(k.reg, at(r14, k.index * cell_bytes + integer_at));
    as.bind(handed);
}

// A loop, switch or case run by the interpreter (see help_statement), in
// the state the interpreter's block loop would have there: the code goes on
// after it knowing nothing of what it knew before; a statement that ended
// elsewhere had the interpreter finish the block, as a hand-over does.
void Emitter::emit_interpreted(Level& lv, const Stmt& s) {
    const int at_start = resume(lv, s.at, false);
    tracing_check(at_start);
    flush(at_start);
    write_back(kept);
    // Where a loop the code started itself joins the general way's end.
    const int joined = s.loop_code ? as.label() : -1;
    if (s.loop_code) {
        const int general = as.label();
        // What the start leaves known holds on its own way only: the
        // general way is emitted from what was known before it.
        const int verified = lv.verified, position = positions.back();
        const bool globals = globals_loaded, locals = locals_loaded;
        const auto guarded_words = round_guards;
        start_loop_code(lv, s, general, joined);
        lv.verified = verified;
        positions.back() = position;
        globals_loaded = globals;
        locals_loaded = locals;
        round_guards = guarded_words;
        as.bind(general);
    }
    resume_record(lv, s.at);
    as.store32_imm(at(rdi, offsetof(ResumeArgs, statement_end)), static_cast<std::uint32_t>(s.end));
    as.call_abs(s.native.is(Type::native) ? reinterpret_cast<const void*>(&help_loop)
                : calls_native_path(lv, s)    ? reinterpret_cast<const void*>(&help_native_path)
                                              : reinterpret_cast<const void*>(&help_statement));
    const int finished = as.label();
    as.cmp32_rimm(rax, 3);
    as.jcc(e, finished);
    check_status(lv.thrown);
    stubs.push_back([this, finished, copy = lv, quiet = quiet_depth > 0] {
        as.bind(finished);
        after_handed(copy, quiet);
    });
    if (joined >= 0) as.bind(joined);
    // Any code may have run: a loop's rounds go back to their guards.
    ++loud_calls;
    positions.back() = s.end;
    ran();
    set_top(lv.base + cell_bytes);
    tracing_check(resume(lv, s.end, false));
}

bool Emitter::calls_native_path(const Level& lv, const Stmt& s) {
    if (!s.helped) return false;
    int at = s.at;
    if (lv.block->cells[static_cast<std::size_t>(at)].is(Type::set_word)) ++at;
    if (at >= s.end || !lv.block->cells[static_cast<std::size_t>(at)].is(Type::path)) return false;
    const Cell& path = lv.block->cells[static_cast<std::size_t>(at)];
    if (series::head(&path) != 0) return false;
    memory::SeriesBuffer* b = block::buffer(&path);
    if (b->cells_tail() - b->cells() < 2 || !b->cells()[0].is(Type::word)) return false;
    const Cell* v = rd.value_now(b->cells()[0]);
    return v && (v->is(Type::native) || v->is(Type::action));
}

// A while or forever on blocks written in the code (Stmt::loop_code)
// whose loop code is made: started as start_loop and the native start it
// (the native's frame with the blocks, then the loop's frame), the loop's
// code called straight from here, and when its rounds ended or a break
// ended them, the two frames closed as the native and start_loop close
// them; any other way out of that code, the interpreter goes on with the
// rounds from there (finish_started_loop). The word holding another
// value, or no code made for these blocks: to `general`, nothing done.
// PERF: a start through start_loop and the native's entry cost about 500
// instructions (events' sifting loops start 1.6 million times).
void Emitter::start_loop_code(Level& lv, const Stmt& s, int general, int joined) {
    const bool while_ = native::slot_of(&s.native) == static_cast<std::uint32_t>(natives::Native::while_);
    const std::int32_t blocks = while_ ? 2 : 1;
    const std::int32_t t = lv.base, result = t + blocks * cell_bytes;
    const Cell& word = lv.block->cells[s.at];
    // The cell after the loop too: an operator there takes the last block
    // as its left operand before the loop starts (the general way).
    verify(lv, s.end + 1);
    guard_global(word, s.native, general);
    flush(general);
    if (s.follow_slot >= 0) follow_check(s.follow_global, s.follow_slot, general);
    // The native's own argument cache, as start_loop finds it (the
    // interpreter's first start of the loop records it).
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(tables.own_entries + native::slot_of(&s.native)));
    as.cmp32_imm(at(rax, entry_more_at), function::more_of(&s.native));
    as.jcc(ne, general);
    const std::int32_t code_slot = slot(sizeof(void*));
    first_cell(lv, rdi);
    as.lea(rdi, at(rdi, (s.at + 1) * cell_bytes));
    as.mov_imm64(rsi, while_);
    as.call_abs(reinterpret_cast<const void*>(&started_loop_code));
    as.test64_rr(rax, rax);
    as.jcc(e, general);
    as.store64(at(rsp, code_slot), rax);
    near_to(s.at);
    set_top(t);
    open_frame(stack::header::interpreted_native, word, true, 0, lv.thrown);
    for (std::int32_t i = 0; i < blocks; ++i) {
        as.movdqu_load(0, constant(as.add_constant(lv.block->cells[s.at + 1 + i])));
        as.movdqu_store(at(rbx, t + i * cell_bytes), 0);
    }
    set_top_checked(result, lv.thrown);
    Cell loop_word{};
    loop_word.data1 = context::global();
    loop_word.data2 = interpreter::internal::body_symbol;
    open_frame(stack::header::loop, loop_word, true, 0, lv.thrown);
    as.lea(rdi, at(rbx, result));
    as.mov_imm64(rsi, 0);
    as.load64(rax, at(rsp, code_slot));
    as.call_rax();
    // `near` back at the loop, as the rounds' end leaves it.
    as.movdqu_load(0, constant(lv.code_const));
    as.movdqu_store(at(r12, near_at), 0);
    near_to(s.at);
    const int ended = as.label(), other = as.label(), closed = as.label();
    as.test32_rr(rax, rax);
    as.jcc(e, ended);
    as.cmp32_rimm(rax, static_cast<std::uint32_t>(LoopAt::body_thrown));
    as.jcc(ne, other);
    as.cmp32_imm(at(r12, thrown_at), throw_code::break_);
    as.jcc(ne, other);
    as.store32_imm(at(r12, thrown_at), 0);
    as.bind(ended);
    // The loop's value (its frame's first cell) to the native's first
    // cell, the loop's frame closed, then the native's.
    as.movdqu_load(0, at(rbx, result));
    as.movdqu_store(at(rbx, t), 0);
    close_frame(t, false);
    close_frame(t, false);
    as.bind(closed);
    stubs.push_back([this, other, closed, t, while_, thrown = lv.thrown] {
        as.bind(other);
        as.cmp32_rimm(rax, 2);
        as.jcc(e, exception_out);
        as.mov_rr(rdx, rax);
        as.lea(rdi, at(rbx, t));
        as.mov_imm64(rsi, while_);
        as.call_abs(reinterpret_cast<const void*>(&help_started_loop));
        check_status(thrown);
        as.jmp(closed);
    });
    positions.back() = s.end;
    ran();
    // An operator after the loop takes its value: the interpreter goes on
    // from there (the rounds may have made the word one).
    if (s.follow_slot >= 0) {
        const int infix = resume(lv, s.end, true);
        verify(lv, s.end + 1);
        flush(infix);
        follow_check(s.follow_global, s.follow_slot, infix);
    }
    as.jmp(joined);
}

int help_return_from_loop(const Cell* value) {
    stack::CallFrame* target = stack::near_body_frame(state.frames_top - 1);
    if (!target) return 0;
    (void)stack::return_to(target, value);
    return 1;
}

int help_overflow() {
    return guarded([&] {
        stack::overflow_arguments();
        return Status::ok;
    });
}

int help_finish_infix(const InfixArgs* a) {
    return guarded([&] {
        const BlockPlace& p = a->place;
        return interpreter::internal::finish_infix(a->kept_op, a->word, p.first + p.at, p.first + p.length, p.code);
    });
}

std::int32_t Emitter::slot(std::size_t bytes) {
    const std::int32_t s = frame_size;
    frame_size += static_cast<std::int32_t>((bytes + 15) & ~std::size_t{15});
    frame_most = std::max(frame_most, frame_size);
    return s;
}

void Emitter::check_status(int thrown) {
    const int ok = as.label();
    as.test32_rr(rax, rax);
    as.jcc(e, ok);
    as.cmp32_rimm(rax, 1);
    as.jcc(e, thrown);
    as.jmp(exception_out);
    as.bind(ok);
}

void Emitter::set_top_checked(std::int32_t top, int thrown, const Cell* near) {
    const int overflow = as.label();
    cells_below(top, overflow);
    as.store64(at(r12, top_at), rax);
    top_stored(top);
    const int near_const = near ? as.add_constant(*near) : -1;
    stubs.push_back([this, overflow, thrown, near_const, ks = kept] {
        as.bind(overflow);
        if (near_const >= 0) {
            as.movdqu_load(0, constant(near_const));
            as.movdqu_store(at(r12, near_at), 0);
        }
        write_back(ks);
        as.call_abs(reinterpret_cast<const void*>(&help_overflow));
        check_status(thrown);
    });
}

void Emitter::code_ran(const std::vector<int>& positions) {
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i]->verified > positions[i]) levels[i]->verified = positions[i];
}

void Emitter::ran() {
    code_ran(positions);
    globals_loaded = locals_loaded = false;
    round_guards.clear();
    ++ran_count;
    ++room_ran;
}

void Emitter::store_place(const Level& lv, int at_cell) {
    as.lea(rax, constant(lv.code_const));
    as.store64(at(rdi, offsetof(BlockPlace, code)), rax);
    first_cell(lv, rax);
    as.store64(at(rdi, offsetof(BlockPlace, first)), rax);
    as.store32_imm(at(rdi, offsetof(BlockPlace, at)), static_cast<std::uint32_t>(at_cell));
    as.store32_imm(at(rdi, offsetof(BlockPlace, length)), static_cast<std::uint32_t>(lv.block->cells.size()));
}

int Emitter::resume(const Level& lv, int at_cell, bool infix, int set_word, const Stmt* conditional) {
    const int label = as.label();
    const Level copy = lv;
    const bool quiet = quiet_depth > 0;
    const int native = conditional ? as.add_constant(conditional->native) : -1;
    const int word = conditional ? as.add_constant(lv.block->cells[conditional->at]) : -1;
    stubs.push_back([this, label, copy, at_cell, infix, set_word, quiet, native, word, ks = kept] {
        as.bind(label);
        write_back(ks);
        resume_record(copy, at_cell);
        as.store32_imm(at(rdi, offsetof(ResumeArgs, infix)), infix ? 1 : 0);
        as.store32_imm(at(rdi, offsetof(ResumeArgs, set_word)), static_cast<std::uint32_t>(set_word));
        if (native >= 0) {
            as.lea(rax, constant(native));
            as.store64(at(rdi, offsetof(ResumeArgs, conditional)), rax);
            as.lea(rax, constant(word));
            as.store64(at(rdi, offsetof(ResumeArgs, conditional_word)), rax);
            as.call_abs(reinterpret_cast<const void*>(&help_finish_conditional));
        } else {
            as.call_abs(reinterpret_cast<const void*>(&help_resume));
        }
        check_status(copy.outer_thrown);
        after_handed(copy, quiet);
    });
    return label;
}

void Emitter::resume_record(const Level& lv, int at_cell) {
    as.lea(rdi, at(rsp, scratch));
    store_place(lv, at_cell);
    as.lea(rax, at(rbx, lv.base));
    as.store64(at(rdi, offsetof(ResumeArgs, base)), rax);
    as.lea(rax, at(rsp, lv.near_slot));
    as.store64(at(rdi, offsetof(ResumeArgs, saved_near)), rax);
    as.store32_imm(at(rdi, offsetof(ResumeArgs, chain)), lv.chain ? 1 : 0);
    as.store32_imm(at(rdi, offsetof(ResumeArgs, leaves_near)), lv.leaves_near ? 1 : 0);
}

void Emitter::after_handed(const Level& lv, bool quiet) {
    if (lv.handed >= 0) {
        as.mov_imm64(rax, static_cast<std::uint64_t>(lv.handed));
        as.jmp(epilogue);
    } else {
        mark_handed(quiet);
        as.jmp(lv.done);
    }
}

const Emitter::Kept* Emitter::kept_of(bool global, int slot) const {
    if (!global) return nullptr;
    for (const Kept& k : kept)
        if (k.index == slot) return &k;
    return nullptr;
}

void Emitter::write_back(const std::vector<Kept>& ks) {
    for (const Kept& k : ks) as.store32(at(r14, k.index * cell_bytes + integer_at), k.reg);
}

void Emitter::gather(const Mem& m, const Cell& expected) {
    if (gathers_trusted) return;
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

void Emitter::flush(int fail) {
    if (!gathered) return;
    gathered = 0;
    test_gathered(fail);
}

void Emitter::test_gathered(int fail) {
    as.pmovmskb(rax, 2);
    as.cmp32_rimm(rax, 0xFFFF);
    as.jcc(ne, fail);
}

void Emitter::verify(Level& lv, int to) {
    if (to > static_cast<int>(lv.block->cells.size())) to = static_cast<int>(lv.block->cells.size());
    // Under trusted guards nothing is compared, and the cells stay
    // unverified for any way past the trust.
    if (to <= lv.verified || gathers_trusted) return;
    const int from = lv.verified;
    lv.verified = to;
    first_cell(lv, rdx);
    gather_cells(at(rdx, from * cell_bytes), lv.block->cells.data() + from, static_cast<std::size_t>(to - from));
}

namespace {
// Whether the processor and the system take AVX2's 256-bit forms. Asked
// at static initialization, which may run before the compiler's run-time
// library has probed the processor: hence the explicit probe first.
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool wide_compares = has_avx2();
// The fewest cells compared two at a time: below, folding the halves
// costs more than the pairs save.
constexpr std::size_t least_wide_run = 4;
}  // namespace

void Emitter::gather_cells(const Mem& first, const Cell* cells, std::size_t n) {
    if (gathers_trusted) return;
    if (!wide_compares || n < least_wide_run) {
        for (std::size_t i = 0; i < n; ++i) gather(past(first, static_cast<std::int32_t>(i) * cell_bytes), cells[i]);
        return;
    }
    // PERF: two cells a comparison (a function's body compared at each
    // call, a loop's blocks at each start: about 7% of the instructions
    // of a program that calls small functions often). The pairs are folded
    // into ymm4 (into ymm2 itself when nothing is gathered yet), its
    // halves into xmm2; vzeroupper then leaves no upper half set for the
    // SSE code around it to pay for.
    const int acc = gathered == 0 ? 2 : 4;
    const std::size_t pairs = n / 2;
    for (std::size_t k = 0; k < pairs; ++k) {
        const int c = as.add_constant(cells[2 * k]);
        as.add_constant(cells[2 * k + 1]);
        const int y = k == 0 ? acc : 3;
        as.vmovdqu_load256(y, past(first, static_cast<std::int32_t>(2 * k) * cell_bytes));
        as.vpcmpeqb256(y, y, constant(c));
        if (k > 0) as.vpand(acc, acc, 3, true);
    }
    as.vextracti128_high(3, acc);
    as.vpand(acc, acc, 3, false);
    if (acc != 2) as.vpand(2, 2, acc, false);
    as.vzeroupper();
    gathered += static_cast<int>(2 * pairs);
    if (n % 2) gather(past(first, static_cast<std::int32_t>(n - 1) * cell_bytes), cells[n - 1]);
}

void Emitter::guard_global(const Cell& word, const Cell& value, int fail) {
    if (round_guarded(word, value)) return;
    load_globals(word::context_of(&word), fail);
    gather(at(r14, word::index_of(&word) * cell_bytes), value);
}

void Emitter::load_globals(NodeId context, int fail) {
    if (globals_loaded && context == rd.global_context) return;
    ++globals_loads;
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(&global_values));
    as.cmp32_imm(at(rax, globals_context_at), context);
    as.jcc(ne, fail);
    as.load64(r14, at(rax, globals_cells_at));
    globals_loaded = context == rd.global_context;
}

Mem Emitter::value_cell(bool global, int slot, int fail) {
    if (!global && rd.fn) return at(rbx, slot * cell_bytes);
    if (!global) {
        load_locals(fail);
        return at(rbp, slot * cell_bytes);
    }
    load_globals(rd.global_context, fail);
    return at(r14, slot * cell_bytes);
}

void Emitter::load_locals(int fail) {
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

void Emitter::follow_check(bool global, int slot, int fail) {
    as.cmp8_imm(value_cell(global, slot, fail), type_op);
    as.jcc(e, fail);
}

void Emitter::follow_check(const Chain& ch, int fail) {
    if (!ch.follow_inlined) return follow_check(ch.follow_global, ch.follow_slot, fail);
    as.cmp8_imm(at(rbx, inline_base + ch.follow_slot * cell_bytes), type_op);
    as.jcc(e, fail);
}

void Emitter::tracing_check(int fail) {
    as.cmp8_imm(at(r12, tracing_at), 0);
    as.jcc(ne, fail);
}

void Emitter::top_stored(std::int32_t off) {
    last_top = off;
    last_top_end = static_cast<int>(as.code.size());
}

void Emitter::set_top(std::int32_t off) {
    const int here = static_cast<int>(as.code.size());
    if (last_top_end == here && as.last_bind != here && last_top == off) return;
    as.lea(rax, at(rbx, off));
    as.store64(at(r12, top_at), rax);
    top_stored(off);
}

void Emitter::flush_stubs() {
    in_stubs = true;
    while (!stubs.empty()) {
        auto list = std::move(stubs);
        stubs.clear();
        for (auto& f : list) f();
    }
}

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
void Emitter::enter_block(Level& lv, bool user_code, int fail) {
    // PERF: under trusted guards the block is as the comparison found it
    // (only code that ran since could change its flags or length), and
    // nothing the trusted code runs allocates: the address is found
    // only where a hand-over needs it (about 4% of a heap's sift rounds,
    // whose comparator's blocks and paths are entered at every round).
    if (gathers_trusted) {
        lv.first_found = true;
        return;
    }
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

void Emitter::first_cell(const Level& lv, int r) {
    if (!lv.first_found) {
        as.load64(r, at(rsp, lv.first_slot));
        return;
    }
    as.mov_imm64(r, series::node_of(&lv.block->code));
    as.load32(r, at(r13, r, node_slot_at));
    as.load32(r, at(r13, r, buffer_head_at));
    as.lea(r, at(r13, r, 0));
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
    if (room_at_entry) {
        room_at_entry = false;
        entry_room_checks(entry_fail);
    }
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
    const bool quiet = quiet_depth > 0;
    stubs.push_back([this, entry_fail, copy, quiet] {
        as.bind(entry_fail);
        as.lea(rdi, constant(copy.code_const));
        as.mov_imm64(rsi, copy.chain ? 1 : 0);
        as.call_abs(reinterpret_cast<const void*>(&help_run_block));
        check_status(copy.outer_thrown);
        mark_handed(quiet);
        as.jmp(copy.done);
    });
    as.bind(lv.done);
}

void Emitter::emit_stmt(Level& lv, const Stmt& s) {
    positions.back() = s.at;
    // The slots of the statement's blocks and calls are in use only while
    // it runs: the next statement's take their place.
    const std::int32_t slots_before = frame_size;
    switch (s.kind) {
        case StmtKind::chain: emit_chain_stmt(lv, s); break;
        case StmtKind::conditional: emit_conditional(lv, s); break;
        case StmtKind::return_: emit_return(lv, s); break;
        case StmtKind::set: emit_set(lv, s); break;
        case StmtKind::reduce_: emit_reduce(lv, s); break;
        case StmtKind::set_path: emit_set_path(lv, s); break;
        case StmtKind::set_chosen: emit_set_chosen(lv, s); break;
        case StmtKind::interpreted: emit_interpreted(lv, s); break;
        case StmtKind::handed:
            // The interpreter runs it, and the rest of the block if it does
            // not throw after all (the cells changed since); break and
            // continue in a loop's block first as their natives run them.
            if (s.native.is(Type::native)) emit_break(lv, s);
            as.jmp(resume(lv, s.at, false));
            // Inside a quiet conditional the hand-over is marked, and its
            // end hands the rest over: nothing after it relies on what
            // the code knew. Counted as code that ran all the same.
            if (quiet_depth > 0) ++ran_count;
            else ran();
            positions.back() = s.end;
            break;
    }
    frame_size = slots_before;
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
        if (reads_path(ch)) near_to(s.at);
        push_result(lv);
        return;
    }
    const std::int32_t t = lv.base;
    if (ch.first.kind == TermKind::combined) {
        // A call of all or any, whose conditions call nothing: computed
        // where the interpreter's frames would hold it, `near` at the
        // statement as the call sets it.
        verify(lv, ch.end + 1);
        combined_room(ch.first, t, 0, at_start);
        combined_value(lv, ch.first, t, at_start, 0, false);
        if (ch.follow_slot >= 0) follow_check(ch.follow_global, ch.follow_slot, at_start);
        flush(at_start);
        near_to(s.at);
        push_result(lv);
        positions.back() = s.end;
        return;
    }
    if (ch.first.kind == TermKind::action) {
        // A call of an integer action: its arguments take every operator
        // that follows, so it is the whole statement, and it runs nothing.
        verify(lv, ch.end + 1);
        action_term(lv, ch.first, t, at_start, 0);
        near_to(s.at);
        set_top(t + cell_bytes);
        positions.back() = s.end;
        return;
    }
    // A statement that runs code: `near` names it, the top is its cell. A
    // call's last argument looks at the cell after the call before the
    // call is made: an operator put there since takes that argument.
    verify(lv, ch.first.end + (ch.first.kind == TermKind::call ? 1 : 0));
    std::size_t first_op = 0;
    if (ch.first.pure()) {
        // A value and operators on numbers, up to an operator whose right
        // operand needs evaluating: computed as simple_expression does,
        // then pushed, the operators going on from there.
        while (ch.ops[first_op].right.pure()) ++first_op;
        verify(lv, ch.ops[first_op].right.end);
        simple_chain(lv, ch, t, at_start, first_op);
        flush(at_start);
        near_to(s.at);
        // Pushed as the interpreter pushes a value that stops at an
        // operator it cannot apply, before the operator's frame opens: a
        // full stack raises the overflow here, in the caller's frame.
        set_top_checked(t + cell_bytes, lv.thrown);
    } else if (ch.first.kind == TermKind::call && ch.first.plain_body) {
        inline_call(lv, ch.first, t, 0, at_start);
        near_to(s.at);
        set_top_checked(t + cell_bytes, lv.thrown);
    } else if (ch.first.kind == TermKind::call) {
        const std::int32_t fn_slot = slot(cell_bytes);
        prepare_call(lv, ch.first, t, at_start, fn_slot, 1);
        near_to(s.at);
        perform_call(lv, ch.first, t, fn_slot);
    } else if (ch.first.kind == TermKind::pick) {
        // A pick of a block by an integer, none past its ends, computed
        // where the action's frame would hold it: that frame's room (and
        // one more, as an operator's right operand takes) is checked, the
        // rest handed over.
        frames_room(2, at_start);
        cpp_room(at_start);
        pick_term(lv, ch.first, t, at_start);
        flush(at_start);
        near_to(s.at);
        set_top(t + cell_bytes);
    } else {
        flush(at_start);
        near_to(s.at);
        set_top(t);
        paren_block(lv, ch.first, t, lv.frames);
        quiet_paren_end(ch.first, resume(lv, ch.ops.empty() ? ch.end : ch.ops[0].at, true));
    }
    positions.back() = ch.first.end;
    bool ran_code = code_in(ch.first) && !ch.first.pure();  // whether the statement ran code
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
        // A right operand that takes arguments (a call's) reads its last
        // one up to the first cell that holds no op: the cell after it is
        // compared before the operand runs, whatever it held, since a call
        // it makes cannot be taken back when that cell has changed.
        const bool follows = (last && ch.follow_slot >= 0) || (!op.right.pure() && op.right.kind != TermKind::paren);
        verify(lv, op.right.end + (follows ? 1 : 0));
        const Cell& word = lv.block->cells[op.at];
        guard_global(word, op.value, at_op);
        if (op_in_place(lv, op, t, at_op)) {
            positions.back() = op.right.end;
            continue;
        }
        if (op_in_frame(lv, op, word, t, at_op)) ran_code = true;
        quiet_paren_end(op.right, hand_over(i + 1 < ch.ops.size() ? ch.ops[i + 1].at : ch.end));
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

bool Emitter::op_in_place(const Level& lv, const Op& op, std::int32_t t, int fail) {
    if (op.right.pure()) {
        flush(fail);
        emit_op_on(lv, op, t, fail, Known::unknown, false, false);
    } else if (op.right.kind == TermKind::root) {
        root_operand(lv, op, t, fail);
    } else if (op.right.kind == TermKind::pick || op.right.kind == TermKind::length) {
        series_operand(lv, op, t, 0, fail, Known::unknown);
    } else if (op.right.kind == TermKind::character) {
        flush(fail);
        char_operand(lv, op, t, 0, fail, Known::unknown);
    } else if (simple_paren(op.right)) {
        paren_operand(op, t, fail);
    } else if (op.right.kind == TermKind::action) {
        as.cmp8_imm(at(rbx, t), type_integer);
        as.jcc(ne, fail);
        action_operand(lv, op, t, 0, fail);
    } else if (op.right.kind == TermKind::call && op.right.plain_body) {
        inline_call_operand(lv, op, t, fail);
    } else if (op.right.kind == TermKind::combined) {
        // A call of all or any, whose conditions call nothing: its value
        // computed where the op's frame would hold it (neither frame
        // opened, their room checked), then the op's rule.
        op_cache_check(op, fail);
        combined_room(op.right, t + cell_bytes, 1, fail);
        combined_value(lv, op.right, t + cell_bytes, fail, 1, false);
        binary_on_next(op.kind, t, Known::unknown, fail);
    } else {
        return false;
    }
    return true;
}

void Emitter::root_operand(const Level& lv, const Op& op, std::int32_t t, int fail) {
    // A call computed in place in the op's frame, which opens and closes
    // with nothing run between, as does the native's own: neither opened,
    // but their room checked.
    op_cache_check(op, fail);
    frames_room(1, fail);
    cpp_room(fail);
    root_term(lv, op.right, t + cell_bytes, fail);
    binary_on_next(op.kind, t, Known::unknown, fail);
}

void Emitter::inline_call_operand(const Level& lv, const Op& op, std::int32_t t, int fail) {
    // The call in place, in the op's frame, which opens and closes with
    // nothing run between: not opened, but its room checked.
    op_cache_check(op, fail);
    inline_call(lv, op.right, t + cell_bytes, 1, fail);
    binary_on_next(op.kind, t, Known::unknown, fail);
}

bool Emitter::op_in_frame(Level& lv, const Op& op, const Cell& word, std::int32_t t, int fail) {
    op_cache_check(op, fail);
    const std::int32_t op_slot = slot(cell_bytes);
    std::int32_t fn_slot = 0;
    if (op.right.kind == TermKind::call) {
        fn_slot = slot(cell_bytes);
        prepare_call(lv, op.right, t + cell_bytes, fail, fn_slot, 2);
    } else if (op.right.kind == TermKind::walk) {
        fn_slot = walk_start(lv, op.right, t + cell_bytes, fail);
    } else {
        flush(fail);
    }
    as.movdqu_load(0, constant(as.add_constant(op.value)));
    as.movdqu_store(at(rsp, op_slot), 0);
    // The op's frame starts at its left operand.
    set_top(t);
    open_frame(stack::header::interpreted_native, word, false, 0, lv.thrown);
    set_top(t + cell_bytes);
    if (op.right.kind == TermKind::call) {
        perform_call(lv, op.right, t + cell_bytes, fn_slot);
    } else if (op.right.kind == TermKind::walk) {
        walk_steps(lv, op.right, t + cell_bytes, fn_slot, lv.frames + 1);
    } else {
        // A paren, run as eval_expression runs it: a block whose values
        // start past the left operand, inside the op's frame.
        // PERF: so fib written `(fib n - 1) + (fib n - 2)` gets machine
        // code, which halves the instructions of its calls.
        paren_block(lv, op.right, t + cell_bytes, lv.frames + 1);
    }
    positions.back() = op.right.end;
    bool ran_code = false;
    if (code_in(op.right)) {
        ran();
        ran_code = true;
    }
    finish_op_in_frame(lv, op, word, t, op_slot);
    return ran_code;
}

void Emitter::finish_op_in_frame(const Level& lv, const Op& op, const Cell& word, std::int32_t t,
                                 std::int32_t op_slot) {
    // The arithmetic, else the rest of call_infix by the interpreter.
    const int slow = as.label(), closed = as.label();
    binary_on_next(op.kind, t, Known::unknown, slow);
    close_frame(t, false);
    const Level copy = lv;
    const int right_end = op.right.end;
    const bool quiet = quiet_depth > 0;
    stubs.push_back([this, slow, closed, copy, op_slot, word, right_end, quiet] {
        as.bind(slow);
        as.lea(rdi, at(rsp, scratch));
        as.lea(rax, at(rsp, op_slot));
        as.store64(at(rdi, offsetof(InfixArgs, kept_op)), rax);
        as.lea(rax, constant(as.add_constant(word)));
        as.store64(at(rdi, offsetof(InfixArgs, word)), rax);
        store_place(copy, right_end);
        as.call_abs(reinterpret_cast<const void*>(&help_finish_infix));
        check_status(copy.thrown);
        mark_handed(quiet);
        as.jmp(closed);
    });
    as.bind(closed);
}

void Emitter::paren_block(const Level& lv, const Term& paren, std::int32_t base, int frames) {
    Level inner;
    inner.block = paren.paren.get();
    inner.base = base;
    inner.chain = false;
    inner.frames = frames;
    positions.back() = paren.end;
    quiet_paren(paren);
    emit_block(inner, false, lv.thrown);
}

bool Emitter::code_in(const Term& t) {
    if (t.kind == TermKind::call) return !t.plain_body;
    if (t.kind == TermKind::walk) return true;
    // A paren run as a block counts as code unless it is quiet: a
    // hand-over in it (its cells changed since, a guard failing) finishes
    // the paren in the interpreter, which may then run anything, and what
    // that ran is seen by nothing after the paren but ran(), or by the
    // quiet paren's own look at the hand-over byte.
    return t.kind == TermKind::paren && !is_quiet_paren(t);
}

bool Emitter::is_quiet_paren(const Term& t) { return t.kind == TermKind::paren && !calls_out(*t.paren); }

void Emitter::quiet_paren(const Term& t) {
    if (is_quiet_paren(t) && quiet_depth++ == 0) as.store8_imm(at(rsp, handed_flag), 0);
}

void Emitter::quiet_paren_end(const Term& t, int rest) {
    if (!is_quiet_paren(t)) return;
    --quiet_depth;
    as.cmp8_imm(at(rsp, handed_flag), 0);
    as.jcc(ne, rest);
}

bool calls_out(const Term& t) {
    if (t.kind == TermKind::call) return !t.plain_body;
    if (t.kind == TermKind::leaf || t.kind == TermKind::walk) return true;
    if (t.kind == TermKind::paren || t.kind == TermKind::combined) return calls_out(*t.paren);
    return false;
}

bool calls_out(const Chain& ch) {
    if (calls_out(ch.first)) return true;
    for (const Op& op : ch.ops)
        if (calls_out(op.right)) return true;
    return false;
}

bool calls_out(const Stmt& s) {
    if (s.kind == StmtKind::reduce_ || s.kind == StmtKind::handed || s.kind == StmtKind::interpreted ||
        calls_out(s.chain))
        return true;
    for (const auto& branch : s.blocks)
        if (branch && calls_out(*branch)) return true;
    return false;
}

bool calls_out(const Block& b) {
    for (const Stmt& s : b.stmts)
        if (calls_out(s)) return true;
    return false;
}

// The statement's value, computed in the level's base cell, pushed as
// simple_expression pushes it.
void Emitter::push_result(const Level& lv) { set_top_checked(lv.base + cell_bytes, lv.thrown); }

// A set-word of an argument: the value computed, stored in the
// argument's cell, and pushed.
void Emitter::emit_set(Level& lv, const Stmt& s) {
    if (s.chain.first.kind == TermKind::combined) return emit_set_combined(lv, s);
    if (s.chain.first.kind == TermKind::action) return emit_set_action(lv, s);
    if (s.chain.first.kind == TermKind::pick || s.chain.first.kind == TermKind::length ||
        s.chain.first.kind == TermKind::picked)
        return emit_set_series(lv, s);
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
    store_set_value(lv, s, lv.base, lv.base, reads_path(s.chain), at_start);
}

// A set-word taking a call of all or any whose conditions call nothing,
// as set_word_to runs it: computed where the set-word's frame would hold
// it, stored (it is never unset!) and pushed, `near` at the statement.
void Emitter::emit_set_combined(Level& lv, const Stmt& s) {
    const Chain& ch = s.chain;
    const int at_start = resume(lv, s.at, false);
    verify(lv, s.end + 1);
    const std::int32_t t = lv.base;
    combined_room(ch.first, t + cell_bytes, 1, at_start);
    combined_value(lv, ch.first, t, at_start, 1, false);
    if (ch.follow_slot >= 0) follow_check(ch.follow_global, ch.follow_slot, at_start);
    store_set_value(lv, s, t, t, true, at_start);
}

int help_walk(const WalkArgs* a) {
    return guarded([&] {
        using namespace interpreter::internal;
        const BlockPlace& place = a->place;
        Cell* pos = place.first + place.at;
        const Cell path = *pos++;
        memory::SeriesBuffer* b = block::buffer(&path);
        Cell* const first = b->cells();
        Cell* item = first + a->item;
        Cell current = *a->current;
        Cell parent = a->parent ? *a->parent : none::value;
        bool stepped = a->parent != nullptr;
        if (a->selector) {
            // The step of the item whose paren the code ran, on a block, as
            // the walk takes it: the block's own step, which answers what
            // the step in place would by an integer, and reads neither the
            // value before nor the item.
            Cell selector = *a->selector;
            if (interpreter::tracing())
                KIV_PROPAGATE(interpreter::trace_event(interpreter::Event::push, &path, item, nullptr, &selector));
            if (selector.is(Type::unset)) {
                Cell p = path;
                Cell it = *item;
                return raise(ErrorId::script_invalid_path, &p, &it);
            }
            Cell container = current;
            Cell p = path;
            Cell none_cell = none::value;
            Cell previous = item[-1];
            Cell* answer;
            KIV_PROPAGATE(registry::run_with<Action::eval_path>(
                registry::lookup_unchecked<Action::eval_path>(current.type()), &answer, &container, &selector,
                nullptr, &p, &none_cell, &previous, static_cast<int>(item - first), false, false,
                item + 1 == b->cells_tail(), false));
            const Cell next = *answer;
            parent = current;
            current = next;
            stepped = true;
            ++item;
        }
        const PathStop stop{first, item, b->cells_tail(), &current, stepped ? &parent : nullptr, false};
        return read_stopped(&path, stop, pos, place.first + place.length, place.code, false);
    });
}

std::int32_t Emitter::walk_start(const Level& lv, const Term& p, std::int32_t t, int fail) {
    const Mem c = path_container(lv, p, t, fail);
    // Room for the steps in place inside the op's frame, as the walk asks
    // for it there (plain_path_room): a frame more than path_container's.
    as.load64(rcx, at(r12, frames_top_at));
    as.add_imm(rcx, static_cast<std::int32_t>(frame_bytes_each));
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(&interpreter::internal::path_frames_end));
    as.load64(rax, at(rax, 0));
    as.cmp_rr(rax, rcx);
    as.jcc(be, fail);
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(&interpreter::internal::plain_native_low));
    as.load64(rax, at(rax, 0));
    as.cmp_rr(rsp, rax);
    as.jcc(b, fail);
    // The first word's value, a block, kept where the collector sees it
    // while the parens run (the word may change meanwhile).
    as.cmp8_imm(c, type_block);
    as.jcc(ne, fail);
    const std::int32_t kept_cells = slot(2 * cell_bytes);
    as.movdqu_load(0, c);
    as.movdqu_store(at(rsp, kept_cells), 0);
    flush(fail);
    return kept_cells;
}

void Emitter::walk_steps(Level& lv, const Term& p, std::int32_t t, std::int32_t current, int frames) {
    const int done = as.label();
    for (std::size_t i = 0; i < p.steps.size(); ++i) {
        const PathStep& step = p.steps[i];
        const int item = static_cast<int>(i) + 1;
        const int before = walk_rest(lv, p, t, item, i > 0, false, current, done);
        if (i > 0) {
            as.cmp8_imm(at(rsp, current), type_block);
            as.jcc(ne, before);
        }
        if (step.selector == Selector::run) {
            // The paren's value, computed by the code or (a hand-over in a
            // quiet paren) by the interpreter, at rbx + t.
            const int selected = walk_rest(lv, p, t, item, i > 0, true, current, done);
            paren_block(lv, step.sel->first, t, frames);
            quiet_paren_end(step.sel->first, selected);
            ran();
            tracing_check(selected);
            as.cmp8_imm(at(rbx, t), type_integer);
            as.jcc(ne, selected);
            as.movsxd(rcx, at(rbx, t + integer_at));
        } else {
            path_index(step, p.body[item], t, before);
            flush(before);
        }
        pick_cell(at(rsp, current), t);
        // The value before it, and the value picked, kept.
        as.movdqu_load(0, at(rsp, current));
        as.movdqu_store(at(rsp, current + cell_bytes), 0);
        as.movdqu_load(0, at(rbx, t));
        as.movdqu_store(at(rsp, current), 0);
        // A function reached is called by the walk.
        type_test(at(rbx, t), not_callable_bits(), walk_rest(lv, p, t, item + 1, true, false, current, done));
    }
    set_top(t + cell_bytes);
    as.bind(done);
}

Emitter::TypeBits Emitter::not_callable_bits() {
    TypeBits bits{};
    for (int i = 0; i < 256; ++i) {
        const Type type = static_cast<Type>(i);
        if (type != Type::native && type != Type::action && type != Type::function && type != Type::routine)
            bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
    }
    return bits;
}

int Emitter::walk_rest(const Level& lv, const Term& p, std::int32_t t, int item, bool stepped, bool selected,
                       std::int32_t current, int done) {
    const int label = as.label();
    const Level copy = lv;
    const bool quiet = quiet_depth > 0;
    const int path_at = p.at;
    stubs.push_back([this, label, copy, quiet, path_at, t, item, stepped, selected, current, done, ks = kept] {
        as.bind(label);
        write_back(ks);
        as.lea(rdi, at(rsp, scratch));
        store_place(copy, path_at);
        as.lea(rax, at(rsp, current));
        as.store64(at(rdi, offsetof(WalkArgs, current)), rax);
        if (stepped) as.lea(rax, at(rsp, current + cell_bytes));
        else as.mov_imm64(rax, 0);
        as.store64(at(rdi, offsetof(WalkArgs, parent)), rax);
        if (selected) as.lea(rax, at(rbx, t));
        else as.mov_imm64(rax, 0);
        as.store64(at(rdi, offsetof(WalkArgs, selector)), rax);
        as.store32_imm(at(rdi, offsetof(WalkArgs, item)), static_cast<std::uint32_t>(item));
        // The walk's value is pushed at the operand's cell.
        as.lea(rax, at(rbx, t));
        as.store64(at(r12, top_at), rax);
        as.call_abs(reinterpret_cast<const void*>(&help_walk));
        check_status(copy.thrown);
        mark_handed(quiet);
        as.jmp(done);
    });
    return label;
}

// The end of a set-word whose value is at rbx + from: stored into the
// word (its cell checked, `fail` handing over), also into rbx + into when
// that is another cell, and pushed; `near` names the statement if asked.
void Emitter::store_set_value(Level& lv, const Stmt& s, std::int32_t from, std::int32_t into, bool near,
                              int fail) {
    const Mem target = value_cell(s.set_global, s.branches, fail);
    flush(fail);
    if (near) near_to(s.at);
    as.movdqu_load(0, at(rbx, from));
    as.movdqu_store(target, 0);
    if (into != from) as.movdqu_store(at(rbx, into), 0);
    push_result(lv);
}

// A set-word taking a call of an integer action, as set_word_to runs it:
// computed where the set-word's frame would hold it, past the word (that
// frame not opened, its room checked), stored (it is never unset!) and
// pushed, `near` at the statement.
void Emitter::emit_set_action(Level& lv, const Stmt& s) {
    const int at_start = resume(lv, s.at, false);
    verify(lv, s.end + 1);
    const std::int32_t t = lv.base, v = t + cell_bytes;
    frames_room(0, at_start);
    action_term(lv, s.chain.first, v, at_start, 1);
    store_set_value(lv, s, v, t, true, at_start);
}

// A set-word taking a pick of a block by an integer, a call of a function
// that picks (`first`, as picked_argument computes it) or the length of a
// block or string: computed past the word where the set-word's frame
// would hold it (that frame and the calls' not opened, their room
// checked), stored and pushed. An unset cell picked hands the statement
// over: the interpreter raises the set-word's error, the pick having
// changed nothing.
void Emitter::emit_set_series(Level& lv, const Stmt& s) {
    const int at_start = resume(lv, s.at, false);
    verify(lv, s.end + 1);
    const std::int32_t t = lv.base, v = t + cell_bytes;
    if (s.chain.first.kind == TermKind::picked) {
        // The set-word's frame, then picked_argument's room for the
        // function's and pick's.
        picked_term(lv, s.chain.first, v, 3, at_start);
    } else {
        frames_room(2, at_start);
        cpp_room(at_start);
        series_term(lv, s.chain.first, v, at_start);
    }
    flush(at_start);
    if (s.chain.first.kind != TermKind::length) {
        as.cmp8_imm(at(rbx, v), type_unset);
        as.jcc(e, at_start);
    }
    store_set_value(lv, s, v, t, true, at_start);
}

// A set-path taking a value of pure terms and simple parens, as
// eval_expression's plain_set_path way takes it: the value computed in the
// level's base cell, stored, and pushed; `near` names the statement.
void Emitter::emit_set_path(Level& lv, const Stmt& s) {
    const int at_start = resume(lv, s.at, false);
    verify(lv, s.end + 1);
    chain_value(lv, s.chain, lv.base, at_start);
    if (s.chain.follow_slot >= 0) follow_check(s.chain.follow_global, s.chain.follow_slot, at_start);
    path_store(lv, s.path, lv.base, at_start);
    near_to(s.at);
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
    // A call first (not computed in place): its arguments, which run
    // nothing, gathered where its frame will hold them before the
    // set-word's frame opens; the call made in that frame, as set_word_to
    // makes it, the operators after it going on from its value.
    const bool call_first = ch.first.kind == TermKind::call && !ch.first.plain_body;
    // One computed in place (plain_body_call's way, inside the set-word's
    // frame, which it leaves as it found it): computed before the frame
    // opens, as a pure value is.
    const bool inline_first = ch.first.kind == TermKind::call && ch.first.plain_body;
    // The value up to the first operator whose right operand runs in its
    // frame: pure terms and simple parens, which open none and can neither
    // fail nor run anything, computed before the set-word's frame opens (a
    // paren first, which the interpreter runs in that frame, so too).
    std::size_t first_op = 0;
    while (!call_first && !inline_first && first_op < ch.ops.size() &&
           (ch.ops[first_op].right.pure() || simple_paren(ch.ops[first_op].right)))
        ++first_op;
    const int first_at = call_first || inline_first ? ch.first.end
                         : first_op < ch.ops.size() ? ch.ops[first_op].at
                                                    : ch.end;
    std::int32_t fn_slot = 0;
    if (call_first) {
        verify(lv, ch.first.end + 1);
        fn_slot = slot(cell_bytes);
        prepare_call(lv, ch.first, v, at_start, fn_slot, 2);
    } else if (inline_first) {
        verify(lv, ch.first.end + 1);
        inline_call(lv, ch.first, v, 1, at_start);
    } else {
        verify(lv, first_op < ch.ops.size() ? ch.ops[first_op].right.end : ch.end);
        chain_value(lv, ch, v, at_start, first_op);
    }
    // The word must be one the interpreter stores into directly.
    value_cell(s.set_global, s.branches, at_start);
    flush(at_start);
    near_to(s.at);
    const Cell& word = lv.block->cells[s.at];
    set_top(t);
    open_frame(stack::header::interpreted_native, word, false, 0, lv.thrown);
    as.movdqu_load(0, constant(as.add_constant(word)));
    as.movdqu_store(at(rbx, t), 0);
    // The set-word's frame lies under the operators' own: a return in a
    // paren among them drops it too, as the interpreter's return does.
    ++lv.frames;
    if (call_first) {
        set_top_checked(v, lv.thrown);
        perform_call(lv, ch.first, v, fn_slot);
        positions.back() = first_at;
        if (code_in(ch.first)) ran();
    } else if (ch.first.kind == TermKind::paren) {
        // The interpreter runs a paren first in the set-word's frame: its
        // first value, pushed past the set-word's cell, names the paren
        // that computes it (the innermost that starts the value).
        set_top_checked(t + cell_bytes, lv.thrown);
        const Block* leading = ch.first.paren.get();
        while (leading->stmts[0].chain.first.kind == TermKind::paren)
            leading = leading->stmts[0].chain.first.paren.get();
        set_top_checked(t + 2 * cell_bytes, lv.thrown, &leading->code);
        positions.back() = first_at;
    } else {
        set_top_checked(t + 2 * cell_bytes, lv.thrown);
        positions.back() = first_at;
    }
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

void Emitter::conditional_guard(const Level& lv, const Stmt& s, int at_start) {
    const Cell& word = lv.block->cells[s.at];
    if (s.negated) {
        // unless takes the general call of a native (call_native_general):
        // its cache through the call table, its two arguments pushed in its
        // frame, its entry run. PERF: even so, machine code for the body saves
        // about 11% of the instructions of `func [i] [unless i > 25000 [i *
        // 2]]`.
        const Cell* c = kept_cache(s.native);
        if (!c || arg_cache::mandatory(c) != 2 || arg_cache::refinements(c) != 0 ||
            !interpreter::internal::entry_takes(c + 1, Type::logic) ||
            !interpreter::internal::entry_takes(c + 2, Type::block)) {
            failed = true;
        } else {
            guard_callable(word, s.native, c, 3, 0, true, at_start);
        }
    } else {
        guard_global(word, s.native, at_start);
        // The native must be the one whose spec the interpreter checked
        // (trusted as its cache is, see guard_callable).
        const CallEntry* entry = tables.conditionals + (s.branches - 1);
        if (!gathers_trusted) {
            as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(entry));
            as.cmp32_imm(at(rax, entry_more_at), function::more_of(&s.native));
            as.jcc(ne, at_start);
        }
        const Cell* c = entry_cache(entry, s.native);
        if (!c || !interpreter::internal::entry_takes(c + 1, Type::logic)) failed = true;
    }
}

void Emitter::conditional_takes_answers(const Stmt& s) {
    const Cell* cc = s.negated ? kept_cache(s.native) : entry_cache(tables.conditionals + (s.branches - 1), s.native);
    if (!cc) failed = true;
    const TypeBits answers = answers_any_type(s.chain.first) ? pushed_bits() : TypeBits{};
    for (int type = 0; cc && type < 256; ++type) {
        const bool answered = (answers[type / 8] >> (type % 8)) & 1 || type == static_cast<int>(Type::none) ||
                              type == type_logic || type == type_integer || type == type_float;
        if (answered && !interpreter::internal::entry_takes(cc + 1, static_cast<Type>(type))) failed = true;
    }
}

void Emitter::truth_of(std::int32_t t) {
    const int falsy = as.label(), done = as.label();
    falsy_jump(t, Known::unknown, falsy);
    as.mov_imm64(rcx, 1);
    store_logic(t);
    as.jmp(done);
    as.bind(falsy);
    as.xor32_rr(rcx, rcx);
    store_logic(t);
    as.bind(done);
    chain_known = Known::logic;
}

void Emitter::falsy_jump(std::int32_t v, Known known, int falsy) {
    const int truthy = as.label();
    if (known != Known::logic) {
        const int logic = as.label();
        as.cmp8_imm(at(rbx, v), type_logic);
        as.jcc(e, logic);
        as.cmp8_imm(at(rbx, v), static_cast<std::uint8_t>(Type::none));
        as.jcc(e, falsy);
        as.jmp(truthy);
        as.bind(logic);
    }
    as.cmp32_imm(at(rbx, v + logic_at), 0);
    as.jcc(e, falsy);
    as.bind(truthy);
}

void Emitter::conditional_test(const Level& lv, const Stmt& s, std::int32_t t, int frames, int at_start) {
    conditional_guard(lv, s, at_start);
    if (const Term& c = s.chain.first; c.kind == TermKind::combined) {
        conditional_takes_answers(s);
        combined_room(c, t, frames, at_start);
        combined_value(lv, c, t, at_start, frames, true);
    } else if (c.kind == TermKind::call) {
        // A call computed in place (Term::plain_body), in the
        // conditional's frame: its truth, or where it may answer any value,
        // its value, which the conditional's entry must take (else the
        // interpreter runs the statement and raises the error).
        if (!answers_any_type(c)) {
            conditional_takes_answers(s);
            inline_call(lv, c, t, frames, at_start, true);
        } else {
            const Cell* cc =
                s.negated ? kept_cache(s.native) : entry_cache(tables.conditionals + (s.branches - 1), s.native);
            if (!cc) {
                failed = true;
                return;
            }
            inline_call(lv, c, t, frames, at_start);
            type_test(at(rbx, t), entry_bits(cc[1]), at_start);
            truth_of(t);
        }
    } else {
        // The interpreter pushes the condition's value in the conditional's
        // frame: where that push would fail, it runs the statement and
        // raises the overflow in its place.
        cells_room(t + cell_bytes, at_start);
        simple_chain(lv, s.chain, t, at_start, SIZE_MAX, frames);
    }
    if (chain_known != Known::logic) {
        as.cmp8_imm(at(rbx, t), type_logic);
        as.jcc(ne, at_start);
    }
}

// A set-word taking a conditional that calls nothing (StmtKind::set_chosen),
// as set_word_to runs it with the conditional's call in its frame: the
// condition computed where the conditional's frame would hold it, past
// the set-word's, the branch chosen computed there (none for a branch not
// taken), then stored and pushed as emit_set_combined's value. Nothing
// runs before the store, so anything else goes to the interpreter, which
// runs the statement from its start.
void Emitter::emit_set_chosen(Level& lv, const Stmt& s) {
    const Stmt& c = *s.chosen;
    const int at_start = resume(lv, s.at, false);
    const bool follows = s.end < static_cast<int>(lv.block->cells.size());
    verify(lv, s.end + (follows ? 1 : 0));
    if (calls_out(c.chain)) failed = true;
    const std::int32_t t = lv.base, v = t + cell_bytes;
    // The set-word's frame and the conditional's; a branch's block is run
    // in the latter, its values past the conditional's arguments.
    std::int32_t cells = 0;
    for (int i = 0; i < c.branches; ++i)
        cells = std::max(cells, paren_cells(c.blocks[i]->stmts[0].chain.first));
    for (int i = 0; i < c.branches; ++i)
        for (const Op& op : c.blocks[i]->stmts[0].chain.ops) cells = std::max(cells, 1 + paren_cells(op.right));
    cells_room(v + (c.branches + 2 + cells) * cell_bytes, at_start);
    frames_room(2, at_start);
    cpp_room(at_start);
    conditional_test(lv, c, v, 2, at_start);
    if (follows && lv.block->cells[s.end].is(Type::word)) follow_check(c.follow_global, c.follow_slot, at_start);
    // The branches' blocks are found from their cells, compared here.
    flush(at_start);
    const int no = as.label(), join = as.label();
    as.load32(rax, at(rbx, v + logic_at));
    as.test32_rr(rax, rax);
    as.jcc(c.negated ? ne : e, no);
    // Each branch, and the code after them, knows only what the condition
    // left loaded.
    const bool globals_before = globals_loaded, locals_before = locals_loaded;
    block_value(*c.blocks[0], false, v, at_start);
    as.jmp(join);
    as.bind(no);
    globals_loaded = globals_before;
    locals_loaded = locals_before;
    if (c.branches == 2) {
        block_value(*c.blocks[1], false, v, at_start);
    } else {
        as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::none), 0, 0, 0})));
        as.movdqu_store(at(rbx, v), 0);
    }
    as.bind(join);
    globals_loaded = globals_before;
    locals_loaded = locals_before;
    store_set_value(lv, s, v, t, true, at_start);
}

namespace {

// Whether a branch calls out of the code by other means than statements
// it hands over (which a quiet conditional's end finds marked).
bool calls_out_but_handed(const Block& b) {
    for (const Stmt& s : b.stmts)
        if (s.kind != StmtKind::handed && calls_out(s)) return true;
    return false;
}

}  // namespace

void Emitter::emit_conditional(Level& lv, const Stmt& s) {
    const int at_start = resume(lv, s.at, false);
    const bool follows = s.end < static_cast<int>(lv.block->cells.size());
    // A call as the condition is made in the conditional's frame, as the
    // interpreter's fetch makes it; its arguments, which run nothing, are
    // gathered before (the cell after them too, which an op there would
    // take into the last).
    const bool call = s.chain.first.kind == TermKind::call && !s.chain.first.plain_body;
    // all or any ending in a call: the same, in its frame (see
    // combined_call_head).
    const bool last_call = Reader::ends_in_call(s.chain.first);
    // Its branches' statements that the interpreter runs (break and the
    // like) mark a hand-over, which the end of a quiet conditional finds.
    bool branches_quiet = true;
    for (const auto& branch : s.blocks)
        if (branch && calls_out_but_handed(*branch)) branches_quiet = false;
    const bool quiet_call = branches_quiet && quiet_condition_call(s);
    const std::int32_t helped_at = quiet_call ? slot(sizeof(helped)) : -1;
    verify(lv, call || last_call ? s.chain.end + 1 : s.end + (follows ? 1 : 0));
    const Cell& word = lv.block->cells[s.at];
    const std::int32_t t = lv.base;
    const Cell* cells = lv.block->cells.data();
    std::int32_t fn_slot = 0, reached = 0;
    Level conds;
    if (call) {
        conditional_guard(lv, s, at_start);
        fn_slot = slot(cell_bytes);
        prepare_call(lv, s.chain.first, t, at_start, fn_slot, 2);
    } else if (last_call) {
        fn_slot = slot(cell_bytes);
        reached = slot(sizeof(std::uint64_t));
        combined_call_head(lv, s, t, at_start, fn_slot, reached, conds);
    } else {
        // The condition is computed in the conditional's frame.
        condition_in_rounds(lv, s, t, at_start);
        if (follows && cells[s.end].is(Type::word)) follow_check(s.follow_global, s.follow_slot, at_start);
    }
    // An if or unless whose condition called nothing opens its frame only
    // where its block runs: a condition that runs no block leaves none and
    // nothing could see the frame. Where the frame would not fit (unless's
    // with its block pushed, and the C++ stack its native checks), the
    // interpreter runs the statement and raises the overflow the call would.
    // PERF: a loop's `unless test [break]` opened and closed a frame at
    // every round (about 30 instructions).
    const bool lazy_frame = !call && !last_call && s.branches == 1;
    if (lazy_frame) {
        frames_room(1, at_start);
        if (s.negated) {
            cpp_room(at_start);
            cells_room(t + 2 * cell_bytes, at_start);
        }
    }
    if (quiet_call) save_helped(helped_at);
    flush(at_start);
    near_to(s.at);
    set_top(t);
    // unless's frame is opened as other natives' are, the C++ stack
    // checked too.
    if (!lazy_frame) open_frame(stack::header::interpreted_native, word, s.negated, 0, lv.thrown);
    quiet_call_helped = helped_at;
    if (call) condition_call(lv, s, t, fn_slot, follows);
    if (last_call) combined_call(lv, conds, s, t, fn_slot, reached, follows);
    quiet_call_helped = -1;
    // unless's block, pushed after the condition (its room checked above
    // when the frame is lazy).
    const auto push_block = [&] {
        as.movdqu_load(0, constant(as.add_constant(cells[s.chain.end])));
        as.movdqu_store(at(rbx, t + cell_bytes), 0);
        if (lazy_frame) set_top(t + 2 * cell_bytes);
        else set_top_checked(t + 2 * cell_bytes, lv.thrown);
    };
    if (s.negated && !lazy_frame) push_block();
    const bool quiet = quiet_call || (!calls_out(s.chain) && branches_quiet);
    if (quiet && quiet_depth++ == 0) as.store8_imm(at(rsp, handed_flag), 0);
    const int no = as.label(), join = as.label();
    if (call || last_call) call_truth(t);
    else as.load32(rax, at(rbx, t + logic_at));
    as.test32_rr(rax, rax);
    as.jcc(s.negated ? ne : e, no);
    if (lazy_frame) {
        open_frame(stack::header::interpreted_native, word, false, 0, lv.thrown);
        if (s.negated) push_block();
    }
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
    if (lazy_frame) close_frame(t, false);
    if (s.branches == 1) {
        as.jmp(join);
        as.bind(no);
        as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::none), 0, 0, 0})));
        as.movdqu_store(at(rbx, t), 0);
        set_top(t + cell_bytes);
    }
    as.bind(join);
    if (!lazy_frame) close_frame(t, false);
    if (!quiet) {
        ran();
        statement_end(lv, s, follows);
        return;
    }
    // Nothing ran but the code's own: what it knew before holds, unless a
    // hand-over inside let the interpreter run a part (see quiet_depth).
    globals_loaded = globals_before;
    locals_loaded = locals_before;
    --quiet_depth;
    as.cmp8_imm(at(rsp, handed_flag), 0);
    as.jcc(ne, resume(lv, s.end, true));
    positions.back() = s.end;
}

// The call that is a conditional's condition, made in its frame (open at
// rbx + t), its value left at rbx + t: then, as fetch_conditional goes on,
// the branches' cells compared again (the call may have changed them), the
// cell after them, and the value's datatype: one the conditional takes
// (either's not unset!). Anything else (another datatype, tracing turned
// on) goes to the interpreter, which ends the conditional as the general
// call does and goes on with the block.
void Emitter::condition_call(Level& lv, const Stmt& s, std::int32_t t, std::int32_t fn_slot, bool follows) {
    perform_call(lv, s.chain.first, t, fn_slot);
    condition_value(lv, s, t, follows);
}

void Emitter::condition_value(Level& lv, const Stmt& s, std::int32_t t, bool follows) {
    positions.back() = s.chain.end;
    const int rest = resume(lv, s.chain.end, false, -1, &s);
    if (quiet_call_helped >= 0) {
        // The interpreter ends the conditional when the call made a
        // helper call; else nothing the code compared changed. A loop's
        // round still counts it as code that ran (see emit_loop).
        compare_helped(quiet_call_helped);
        as.jcc(ne, rest);
        ++ran_count;
    } else {
        ran();
    }
    tracing_check(rest);
    verify(lv, s.end + (follows ? 1 : 0));
    flush(rest);
    if (follows && lv.block->cells[s.end].is(Type::word)) follow_check(s.follow_global, s.follow_slot, rest);
    const Cell* cache =
        s.negated ? kept_cache(s.native) : entry_cache(tables.conditionals + (s.branches - 1), s.native);
    // Any other value the native takes is tested as it tests it (see
    // call_truth): a function's answer of another datatype (an object, a
    // series, none!) goes on in the code. PERF: handing it over ran the
    // rest of the block, and of a loop's round, in the interpreter (a
    // loop's code then tried again only rounds later). Either's unset!
    // raises, in the interpreter.
    const int logic = as.label();
    as.cmp8_imm(at(rbx, t), type_logic);
    as.jcc(e, logic);
    if (cache) {
        type_test(at(rbx, t), entry_bits(cache[1]), rest);
        if (s.branches == 2) {
            as.cmp8_imm(at(rbx, t), static_cast<std::uint8_t>(Type::unset));
            as.jcc(e, rest);
        }
    } else {
        as.jmp(rest);
    }
    as.bind(logic);
}

bool Emitter::quiet_condition_call(const Stmt& s) const {
    const Term& c = s.chain.first;
    const Term* call = nullptr;
    if (c.kind == TermKind::call) {
        call = &c;
    } else if (Reader::ends_in_call(c)) {
        const Block& conds = *c.paren;
        for (std::size_t i = 0; i + 1 < conds.stmts.size(); ++i)
            if (calls_out(conds.stmts[i])) return false;
        const Stmt& last = conds.stmts.back();
        if (last.kind != StmtKind::chain || !last.chain.ops.empty()) return false;
        call = &last.chain.first;
    } else {
        return false;
    }
    if (!s.chain.ops.empty() || call->self || call->plain_body) return false;
    for (const Chain& a : call->args)
        if (calls_out(a)) return false;
    const void* code = made_code(call->fn, call->cache);
    return code && quiet_code(code);
}

void Emitter::save_helped(std::int32_t at_slot) {
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(&helped));
    as.load64(rax, at(rax, 0));
    as.store64(at(rsp, at_slot), rax);
}

void Emitter::compare_helped(std::int32_t at_slot) {
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(&helped));
    as.load64(rax, at(rax, 0));
    as.cmp64_mem(rax, at(rsp, at_slot));
}

// The first part of a conditional whose condition is all or any ending in
// a call (Reader::read_combined_call), before the conditional's frame
// opens: the expressions before the call computed as combined_value
// computes them (nothing they do is seen: anything they cannot compute
// goes to `at_start`). When they decide the native's answer, its truth
// goes to rbx + t as a logic! cell and `reached` is 0; else the call's
// arguments are gathered as for a call (see prepare_call, the call's
// value at rbx + t) and `reached` is 1. `conds` becomes the level of the
// native's block.
void Emitter::combined_call_head(const Level& lv, const Stmt& s, std::int32_t t, int at_start, std::int32_t fn_slot,
                                 std::int32_t reached, Level& conds) {
    conditional_guard(lv, s, at_start);
    const Term& c = s.chain.first;
    // What the expressions before the call answer (the call's value is
    // checked as it comes).
    conditional_takes_answers(s);
    combined_room(c, t, 1, at_start);
    guard_callable(lv.block->cells[c.at], c.fn, c.cache.data(), 2, 0, true, at_start);
    const std::int32_t v = t + 2 * cell_bytes;
    conds = argument_level(lv, *c.paren, 2);
    enter_block(conds, false, at_start);
    verify(conds, static_cast<int>(conds.block->cells.size()));
    levels.push_back(&conds);
    positions.push_back(0);
    const int yes = as.label(), no = as.label(), decided = as.label(), join = as.label();
    const std::vector<Stmt>& stmts = conds.block->stmts;
    for (std::size_t i = 0; i + 1 < stmts.size(); ++i) {
        const Stmt& cond = stmts[i];
        positions.back() = cond.at;
        const Known known = condition_of(conds, cond.chain, v, at_start, 2, true);
        // Every guard checked before the answer may be decided here.
        flush(at_start);
        const int falsy = as.label();
        falsy_jump(v, known, falsy);
        if (c.any) {
            as.jmp(yes);
            as.bind(falsy);
        } else {
            const int next = as.label();
            as.jmp(next);
            as.bind(falsy);
            as.jmp(no);
            as.bind(next);
        }
    }
    positions.back() = stmts.back().at;
    prepare_call(conds, stmts.back().chain.first, t, at_start, fn_slot, 3);
    as.store8_imm(at(rsp, reached), 1);
    as.jmp(join);
    as.bind(no);
    as.xor32_rr(rcx, rcx);
    store_logic(t);
    as.jmp(decided);
    as.bind(yes);
    as.mov_imm64(rcx, 1);
    store_logic(t);
    as.bind(decided);
    as.store8_imm(at(rsp, reached), 0);
    as.bind(join);
    levels.pop_back();
    positions.pop_back();
}

// The rest of it, in the conditional's frame (open at rbx + t): where the
// call is reached, the native's frame opened as call_any_all opens it
// before an expression that runs code, the call made there, its value
// kept when truthy (the native's answer, its last expression's), else
// none, the frame closed; then the value taken as condition_call takes
// a call's. Nothing of the native's block is read after its last call.
void Emitter::combined_call(Level& lv, Level& conds, const Stmt& s, std::int32_t t, std::int32_t fn_slot,
                            std::int32_t reached, bool follows) {
    const Term& c = s.chain.first;
    const int skip = as.label();
    as.cmp8_imm(at(rsp, reached), 0);
    as.jcc(e, skip);
    open_frame(stack::header::interpreted_native, lv.block->cells[c.at], true, 0, lv.thrown);
    levels.push_back(&conds);
    positions.push_back(conds.block->stmts.back().at);
    perform_call(conds, conds.block->stmts.back().chain.first, t, fn_slot);
    levels.pop_back();
    positions.pop_back();
    const int falsy = as.label(), kept_value = as.label(), done = as.label();
    falsy_jump(t, Known::unknown, falsy);
    as.jmp(kept_value);
    as.bind(falsy);
    as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::none), 0, 0, 0})));
    as.movdqu_store(at(rbx, t), 0);
    as.bind(kept_value);
    close_frame(t, false);
    as.jmp(done);
    // Decided before the call: its truth pushed, as the call's value is.
    as.bind(skip);
    set_top(t + cell_bytes);
    as.bind(done);
    condition_value(lv, s, t, follows);
}

// The truth of a call's value that condition_call let through into eax:
// a logic!'s own, else false for none! and true for the rest (as
// natives::truthy).
void Emitter::call_truth(std::int32_t t) {
    const int other = as.label(), known = as.label();
    as.cmp8_imm(at(rbx, t), type_logic);
    as.jcc(ne, other);
    as.load32(rax, at(rbx, t + logic_at));
    as.jmp(known);
    as.bind(other);
    as.cmp8_imm(at(rbx, t), static_cast<std::uint8_t>(Type::none));
    as.setcc(ne, rax);
    as.movzx8(rax, rax);
    as.bind(known);
}

Level Emitter::argument_level(const Level& lv, const Block& b, int frames) {
    Level out;
    out.block = &b;
    out.first_slot = slot(sizeof(Cell*));
    out.near_slot = lv.near_slot;
    out.code_const = as.add_constant(b.code);
    out.thrown = out.outer_thrown = lv.thrown;
    out.frames = lv.frames + frames;
    return out;
}

// `all` or `any` of a block of conditions, as its native runs them in its
// frame: each condition's value computed past the block's copy, at rbx + t
// + 2 cells, tested as the native tests it (falsy: none! and false), a
// call of them among the conditions computed there alike, in a frame past
// this one's. With `truth`, only the truth goes to rbx + t, as a logic!
// cell (a conditional's test, or the truth of a condition of an outer one,
// reads nothing else); else the native's value: any's first truthy value,
// all's last, or none. `frames`: the frames the interpreter has opened
// before this one's, beyond the code's. Nothing it does is seen outside
// its cells (none of its conditions calls out of the code, see
// Reader::read_combined), so anything it cannot compute goes to `fail`,
// which redoes the whole expression; the caller checked the room on the
// stacks (combined_room).
void Emitter::combined_value(const Level& lv, const Term& c, std::int32_t t, int fail, int frames, bool truth) {
    guard_callable(lv.block->cells[c.at], c.fn, c.cache.data(), 2, 0, true, fail);
    const std::int32_t v = t + 2 * cell_bytes;
    Level conds = argument_level(lv, *c.paren, frames + 1);
    enter_block(conds, false, fail);
    verify(conds, static_cast<int>(conds.block->cells.size()));
    levels.push_back(&conds);
    positions.push_back(0);
    const int yes = as.label(), no = as.label(), done = as.label();
    // A condition that decides the answer jumps past the later ones, which
    // may test the guards gathered so far and load the global or local
    // values: at the answer the code knows only what every way there knows.
    // A jump taken with guards untested goes through yes_untested or
    // no_untested, which test them where the ways that went on tested
    // theirs.
    const int yes_untested = as.label(), no_untested = as.label();
    bool untested = false, globals_everywhere = true, locals_everywhere = true;
    const auto decide = [&](int answer, int answer_untested) {
        globals_everywhere = globals_everywhere && globals_loaded;
        locals_everywhere = locals_everywhere && locals_loaded;
        untested = untested || gathered > 0;
        as.jmp(gathered > 0 ? answer_untested : answer);
    };
    for (const Stmt& cond : conds.block->stmts) {
        positions.back() = cond.at;
        // Only its truth counts here, unless its value becomes this one's.
        const Known known = condition_of(conds, cond.chain, v, fail, frames + 1, truth);
        // Truthy goes on (all) or decides (any); falsy the other way.
        const int falsy = as.label();
        falsy_jump(v, known, falsy);
        if (c.any) {
            // The first truthy value is any's.
            if (!truth) move_cell(v, t);
            decide(yes, yes_untested);
            as.bind(falsy);
        } else {
            const bool last = &cond == &conds.block->stmts.back();
            if (last && !truth) move_cell(v, t);
            const int next = as.label();
            as.jmp(next);
            as.bind(falsy);
            decide(no, no_untested);
            as.bind(next);
        }
    }
    levels.pop_back();
    positions.pop_back();
    // Past the last: all's values were all truthy, any's none.
    as.jmp(c.any ? no : yes);
    globals_loaded = globals_loaded && globals_everywhere;
    locals_loaded = locals_loaded && locals_everywhere;
    // Guards still gathered on every way are tested where they all meet.
    const bool test_untested = untested && gathered == 0;
    if (test_untested) {
        as.bind(yes_untested);
        test_gathered(fail);
        as.jmp(yes);
        as.bind(no_untested);
        test_gathered(fail);
    }
    as.bind(no);
    if (!test_untested) as.bind(no_untested);
    if (truth) {
        as.xor32_rr(rcx, rcx);
        store_logic(t);
    } else {
        as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::none), 0, 0, 0})));
        as.movdqu_store(at(rbx, t), 0);
    }
    as.jmp(done);
    as.bind(yes);
    if (!test_untested) as.bind(yes_untested);
    if (truth) {
        as.mov_imm64(rcx, 1);
        store_logic(t);
    }
    as.bind(done);
    chain_known = truth ? Known::logic : Known::unknown;
}

Emitter::Known Emitter::condition_of(const Level& conds, const Chain& ch, std::int32_t v, int fail, int frames,
                                      bool truth) {
    const Term& first = ch.first;
    if (first.kind != TermKind::combined && first.kind != TermKind::call) {
        simple_chain(conds, ch, v, fail, SIZE_MAX, frames);
        return chain_known;
    }
    if (first.kind == TermKind::combined) combined_value(conds, first, v, fail, frames, truth);
    // A call computed in place (Term::plain_body) in the native's frame.
    else inline_call(conds, first, v, frames, fail, truth);
    if (ch.follow_slot >= 0) follow_check(ch, fail);
    return truth ? Known::logic : Known::unknown;
}

void Emitter::combined_room(const Term& c, std::int32_t t, int frames, int fail) {
    // Its frames and those nested in it past the interpreter's `frames`,
    // the C++ stack's room for a native; each level's block copy and
    // value, and an operator's right operand past the deepest value.
    frames_room(frames + c.nesting - 1, fail);
    cpp_room(fail);
    cells_room(t + (2 * c.nesting + 2) * cell_bytes, fail);
}

void Emitter::move_cell(std::int32_t from, std::int32_t to) {
    as.movdqu_load(0, at(rbx, from));
    as.movdqu_store(at(rbx, to), 0);
}

bool Emitter::answers_any_type(const Term& c) {
    // A call computed in place answers its body's value: a pick's, any
    // value; a plain expression's, a number. A call made (all's or any's
    // last) has its value checked as it comes.
    if (c.kind == TermKind::call) {
        if (!c.plain_body) return false;
        const Term* body = Reader::whole_combined(*c.plain_body);
        return body ? answers_any_type(*body) : Reader::whole_pick(*c.plain_body) != nullptr;
    }
    for (const Stmt& cond : c.paren->stmts) {
        const Term& first = cond.chain.first;
        if (first.kind == TermKind::combined || first.kind == TermKind::call
                ? answers_any_type(first)
                : first.kind == TermKind::path && cond.chain.ops.empty())
            return true;
    }
    return false;
}

// infix_unless reads the cell after a statement that ran code again, which
// the code may have changed into a word holding an op; then tracing.
void Emitter::statement_end(Level& lv, const Stmt& s, bool follows) {
    if (follows) {
        const int at_end = resume(lv, s.end, true);
        verify(lv, s.end + 1);
        flush(at_end);
        if (lv.block->cells[s.end].is(Type::word)) follow_check(s.follow_global, s.follow_slot, at_end);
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
    // A word's value of a datatype return's argument does not take: the
    // interpreter raises the error.
    if (c && s.chain.copied) type_test(at(rbx, t), entry_bits(c[1]), at_start);
    if (!rd.fn) {
        // In a loop's rounds: as return's native, in its frame (its room
        // and its argument's checked, the interpreter runs the statement
        // where they would not fit), to the nearest frame with the body
        // flag (help_return_from_loop); without one the interpreter runs
        // the statement. The stacks as the return leaves them, the blocks
        // put `near` back as on any code pending.
        tracing_check(at_start);
        cells_room(t + 2 * cell_bytes, at_start);
        frames_room(0, at_start);
        cpp_room(at_start);
        flush(at_start);
        write_back(kept);
        as.lea(rdi, at(rbx, t));
        as.call_abs(reinterpret_cast<const void*>(&help_return_from_loop));
        as.test32_rr(rax, rax);
        as.jcc(ne, lv.thrown);
        for (const Kept& k : kept) as.load32(k.reg, at(r14, k.index * cell_bytes + integer_at));
        as.jmp(at_start);
        positions.back() = s.end;
        return;
    }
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

int help_reduce_end(Cell* base, Cell* top) {
    return guarded([&] { return interpreter::internal::resume_reduce(nullptr, nullptr, nullptr, base, top, false); });
}

int help_reduce(const ReduceArgs* r) {
    return guarded([&] {
        const BlockPlace& p = r->place;
        return interpreter::internal::resume_reduce(p.code, p.first + p.at, p.first + p.length, r->base, r->top,
                                                    r->infix != 0);
    });
}

// `reduce` of a block written in the code, as call_reduce runs it: the
// frame named by the word, the block and the result's cell in it, each
// value gathered after them (new-line markers cleared), then the block of
// them made (out of line) and the frame closed. Everything the interpreter
// would look at before the frame opens is tested first; from then on a
// value that the code cannot compute (a guard failing after a call ran, a
// word that became an op, tracing switched on) hands the rest of the
// reduce over to the interpreter (resume_reduce), which gathers the rest
// and makes the block.
void Emitter::emit_reduce(Level& lv, const Stmt& s) {
    const int at_start = resume(lv, s.at, false);
    const bool follows = s.end < static_cast<int>(lv.block->cells.size());
    reduce_guards(lv, s, follows, at_start);
    // The values' block, as the reduce reads it.
    Level vals = argument_level(lv, *s.blocks[0], 1);
    enter_block(vals, false, at_start);
    flush(at_start);
    near_to(s.at);
    const std::int32_t t = lv.base;
    open_reduce_frame(lv, s, t);
    const ReduceFrame r{vals, t, as.label()};
    positions.back() = s.end;
    levels.push_back(&vals);
    positions.push_back(0);
    std::int32_t v = t + 2 * cell_bytes;
    for (const Stmt& e : vals.block->stmts) {
        reduce_value(r, e, v);
        v += cell_bytes;
        set_top_checked(v, lv.thrown);
    }
    levels.pop_back();
    positions.pop_back();
    // The block made of the values: the interpreter's end of the reduce.
    write_back(kept);
    as.lea(rdi, at(rbx, t));
    as.lea(rsi, at(rbx, v));
    as.call_abs(reinterpret_cast<const void*>(&help_reduce_end));
    check_status(lv.thrown);
    as.bind(r.done);
    ran();
    close_frame(t, false);
    positions.back() = s.end;
    statement_end(lv, s, follows);
}

void Emitter::reduce_guards(Level& lv, const Stmt& s, bool follows, int fail) {
    verify(lv, s.end + (follows ? 1 : 0));
    guard_global(lv.block->cells[s.at], s.native, fail);
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(tables.reduce_entry));
    as.cmp32_imm(at(rax, entry_more_at), function::more_of(&s.native));
    as.jcc(ne, fail);
    const Cell* cells = lv.block->cells.data();
    if (follows && cells[s.end].is(Type::word)) follow_check(s.follow_global, s.follow_slot, fail);
}

void Emitter::open_reduce_frame(const Level& lv, const Stmt& s, std::int32_t t) {
    const Cell* cells = lv.block->cells.data();
    set_top(t);
    open_frame(stack::header::interpreted_native, cells[s.at], true, 0, lv.thrown);
    as.movdqu_load(0, constant(as.add_constant(cells[s.at + 1])));
    as.movdqu_store(at(rbx, t), 0);
    as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::unset), 0, 0, 0})));
    as.movdqu_store(at(rbx, t + cell_bytes), 0);
    set_top_checked(t + 2 * cell_bytes, lv.thrown);
}

int Emitter::reduce_hand_over(const ReduceFrame& r, int at_cell, std::int32_t v, bool infix) {
    const int label = as.label();
    const Level copy = r.vals;
    const std::int32_t t = r.base;
    const int done = r.done;
    stubs.push_back([this, label, copy, at_cell, v, infix, t, done] {
        as.bind(label);
        write_back(kept);
        as.lea(rdi, at(rsp, scratch));
        store_place(copy, at_cell);
        as.lea(rax, at(rbx, t));
        as.store64(at(rdi, offsetof(ReduceArgs, base)), rax);
        as.lea(rax, at(rbx, v + (infix ? cell_bytes : 0)));
        as.store64(at(rdi, offsetof(ReduceArgs, top)), rax);
        as.store32_imm(at(rdi, offsetof(ReduceArgs, infix)), infix ? 1 : 0);
        as.call_abs(reinterpret_cast<const void*>(&help_reduce));
        check_status(copy.thrown);
        as.jmp(done);
    });
    return label;
}

void Emitter::reduce_value(const ReduceFrame& r, const Stmt& e, std::int32_t v) {
    positions.back() = e.at;
    const int at_value = reduce_hand_over(r, e.at, v, false);
    const Chain& ch = e.chain;
    tracing_check(at_value);
    verify(r.vals, ch.end + 1);
    if (ch.first.kind == TermKind::call && ch.first.plain_body) {
        inline_call(r.vals, ch.first, v, 0, at_value);
        if (ch.follow_slot >= 0) follow_check(ch.follow_global, ch.follow_slot, at_value);
        flush(at_value);
    } else if (ch.first.kind == TermKind::call) {
        reduce_call_value(r, ch, v, at_value);
    } else {
        simple_chain(r.vals, ch, v, at_value, SIZE_MAX, 1);
        flush(at_value);
    }
    as.load32(rax, at(rbx, v));
    as.and32_imm(rax, ~cell_flag::new_line);
    as.store32(at(rbx, v), rax);
}

void Emitter::reduce_call_value(const ReduceFrame& r, const Chain& ch, std::int32_t v, int fail) {
    const std::int32_t fn_slot = slot(cell_bytes);
    prepare_call(r.vals, ch.first, v, fail, fn_slot, 1);
    perform_call(r.vals, ch.first, v, fn_slot);
    positions.back() = ch.end;
    ran();
    if (ch.follow_slot >= 0) {
        const int at_ops = reduce_hand_over(r, ch.end, v, true);
        verify(r.vals, ch.end + 1);
        flush(at_ops);
        follow_check(ch.follow_global, ch.follow_slot, at_ops);
    }
}

void* Emitter::build(LoopKind loop) {
    entry = as.label();
    exception_out = as.label();
    return_taken = as.label();
    epilogue = as.label();
    const int fn_thrown = as.label();
    // r15 holds a loop's counter or series (see emit_loop); a function's
    // code leaves it alone and neither saves nor restores it.
    const bool counted = loop != LoopKind::none;
    as.bind(entry);
    as.push(rbp);
    as.mov_rr(rbp, rsp);
    as.push(rbx), as.push(r12), as.push(r13), as.push(r14);
    if (counted) as.push(r15);
    // The frame's size is known at the end: its two immediates patched then.
    as.sub_imm_wide(rsp, 0);
    frame_patch[0] = static_cast<int>(as.code.size()) - 4;
    as.mov_rr(rbx, rdi);
    if (counted) as.mov_rr(r15, rsi);
    as.mov_imm64(r12, reinterpret_cast<std::uint64_t>(&state));
    as.mov_imm64(r13, reinterpret_cast<std::uint64_t>(origin));
    scratch = slot(std::max({sizeof(ResumeArgs), sizeof(InfixArgs), sizeof(WalkArgs)}));
    handed_flag = slot(1);
    if (loop == LoopKind::none) {
        Level body;
        body.block = &rd.body;
        body.base = rd.slots * cell_bytes;
        body.chain = true;
        body.frames = 0;
        open_level(body, fn_thrown);
        body_near_slot = body.near_slot;
        room_at_entry = true;
        emit_level(body, true);
    } else {
        emit_loop(loop);
    }
    as.bind(return_taken);
    as.xor32_rr(rax, rax);
    as.bind(epilogue);
    as.add_imm_wide(rsp, 0);
    frame_patch[1] = static_cast<int>(as.code.size()) - 4;
    if (counted) as.pop(r15);
    as.pop(r14), as.pop(r13), as.pop(r12), as.pop(rbx), as.pop(rbp);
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
    patch_entry_room();
    // The slots keep rsp 16-byte aligned at calls: with the return
    // address and rbp, an odd count of pushes after rbp leaves it 8 off.
    const std::int32_t size = ((frame_most + 15) & ~15) + (counted ? 8 : 0);
    std::memcpy(&as.code[frame_patch[0]], &size, 4);
    std::memcpy(&as.code[frame_patch[1]], &size, 4);
    void* placed = area::install(as, callees);
    if (placed) {
        if (loop == LoopKind::none && !calls_out(rd.body) && !writes_outside(rd.body))
            quiet_codes.insert(placed);
        else
            quiet_codes.erase(placed);
    }
    return placed;
}

}  // namespace kiv::machine_code::emitting

namespace kiv::machine_code {

void* emit(Reader& rd, const Cell* fn, const Cell* cache, LoopKind loop) {
    if (!fn) {
        emitting::Emitter em(rd);
        return em.build(loop);
    }
    emitting::Emitter em(rd, *fn, cache);
    return em.build(loop);
}

}  // namespace kiv::machine_code

