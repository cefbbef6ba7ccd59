// The emitter's calls: call frames, action calls computed without a
// frame, picks, simple parens, and calls of the function itself.
#include "runtime/evaluator/machine-code/emitter-internal.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "runtime/datatypes/char.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/routine.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/interpreter-simple.h"

namespace kiv::machine_code::emitting {

std::uint32_t Emitter::op_bits(const Cell& op) {
    const Cell* c = kept_cache(op);
    return c ? c->header & interpreter::internal::cache_infix_mask() : 0;
}

void Emitter::first_cell_of_node(int r) {
    as.load32(r, at(r13, r, node_slot_at));
    as.load32(r, at(r13, r, buffer_head_at));
}

void Emitter::cpp_stack_check(int short_of) {
    as.load64(rcx, at(r12, low_at));
    as.add_imm(rcx, static_cast<std::int32_t>(stack::cpp_stack_reserve));
    as.cmp_rr(rsp, rcx);
    as.jcc(b, short_of);
}

void Emitter::open_frame(std::uint32_t header, const Cell& word, bool native_check, std::uint32_t fn_context,
                         int thrown) {
    ++frames_open;
    const int slow = as.label(), write = as.label();
    as.load64(rax, at(r12, frames_top_at));
    as.cmp64_mem(rax, at(r12, frames_end_at));
    as.jcc(ae, slow);
    if (native_check) cpp_stack_check(slow);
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

int Emitter::check_frame_room() {
    return guarded([] {
        stack::check_frame_room();
        return Status::ok;
    });
}

void Emitter::close_frame(std::int32_t t, bool function) {
    --frames_open;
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

void Emitter::table_cache(NodeId more, int fail) {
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

void Emitter::guard_callable(const Cell& word, const Cell& fn, const Cell* cells, std::size_t n, std::int32_t first,
                             bool native, int fail) {
    guard_global(word, fn, fail);
    if (gathers_trusted || n == 0) return;
    if (native) native_cache(fn, fail);
    else table_cache(function::more_of(&fn), fail);
    gather_cells(at(rcx, first), cells, n);
}

void Emitter::native_cache(const Cell& fn, int fail) {
    const NodeId more = function::more_of(&fn);
    const CallEntry* own = tables.own_entries + native::slot_of(&fn);
    const int table = as.label(), got = as.label();
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(own));
    as.cmp32_imm(at(rax, entry_more_at), more);
    as.jcc(ne, table);
    as.load64(rcx, at(rax, entry_cache_at));
    as.jmp(got);
    as.bind(table);
    table_cache(more, fail);
    as.bind(got);
}

void Emitter::action_term(const Level& lv, const Term& a, std::int32_t t, int fail, int frames) {
    const bool shift = a.math == fast::Kind::none;
    guard_callable(lv.block->cells[a.at], a.fn, a.cache.data(), a.cache.size(), 0, false, fail);
    if (shift) {
        // The native's frame, its room on both stacks; its arguments'
        // cells and two more, where an argument's operators take their
        // right operand.
        frames_room(frames, fail);
        cpp_room(fail);
        cells_room(t + 4 * cell_bytes, fail);
    } else {
        // The frameless path wants room for both arguments.
        cells_room(t + 2 * cell_bytes, fail);
    }
    simple_chain(lv, a.args[0], t, fail);
    simple_chain(lv, a.args[1], t + cell_bytes, fail);
    flush(fail);
    as.cmp8_imm(at(rbx, t), type_integer);
    as.jcc(ne, fail);
    as.cmp8_imm(at(rbx, t + cell_bytes), type_integer);
    as.jcc(ne, fail);
    if (shift) emit_shift(t);
    else emit_math(a.math, t, t + cell_bytes, fail);
}

void Emitter::emit_shift(std::int32_t t) {
    const int counted = as.label(), clamped = as.label();
    as.load32(rax, at(rbx, t + integer_at));
    as.load32(rcx, at(rbx, t + cell_bytes + integer_at));
    as.test32_rr(rcx, rcx);
    as.jcc(ge, counted);
    as.xor32_rr(rcx, rcx);
    as.bind(counted);
    as.cmp32_rimm(rcx, 31);
    as.jcc(le, clamped);
    as.mov_imm64(rcx, 31);
    as.bind(clamped);
    as.sar32_cl(rax);
    as.movdqu_load(0, constant(as.add_constant(integer::make_cell(0))));
    as.movdqu_store(at(rbx, t), 0);
    as.store32(at(rbx, t + integer_at), rax);
}

void Emitter::op_cache_check(const Op& op, int fail) {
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

Emitter::Known Emitter::action_operand(const Level& lv, const Op& op, std::int32_t t, int frames, int fail) {
    op_cache_check(op, fail);
    as.load64(rax, at(r12, frames_top_at));
    if (frames) as.add_imm(rax, frames * static_cast<std::int32_t>(frame_bytes_each));
    as.cmp64_mem(rax, at(r12, frames_end_at));
    as.jcc(ae, fail);
    action_term(lv, op.right, t + cell_bytes, fail, frames + 1);
    return emit_math(op.kind, t, t + cell_bytes, fail);
}

Emitter::Known Emitter::series_operand(const Level& lv, const Op& op, std::int32_t t, int frames, int fail,
                                     Known left) {
    op_cache_check(op, fail);
    as.load64(rax, at(r12, frames_top_at));
    as.add_imm(rax, (frames + 2) * static_cast<std::int32_t>(frame_bytes_each));
    as.cmp64_mem(rax, at(r12, frames_end_at));
    as.jcc(a, fail);
    cpp_room(fail);
    series_term(lv, op.right, t + cell_bytes, fail);
    return binary_on_next(op.kind, t, left, fail);
}

Emitter::Known Emitter::char_operand(const Level& lv, const Op& op, std::int32_t t, int frames, int fail,
                                     Known left) {
    if (left != Known::unknown) {
        as.jmp(fail);
        return Known::unknown;
    }
    op_cache_check(op, fail);
    frames_room(frames + 1, fail);
    cpp_room(fail);
    as.cmp8_imm(at(rbx, t), type_char);
    as.jcc(ne, fail);
    as.load32(rax, at(rbx, t + integer_at));
    return emit_rule(op.kind, Right{true, char_::get(&lv.block->cells[op.right.at])}, t, fail, false);
}

void Emitter::pick_term(const Level& lv, const Term& p, std::int32_t t, int fail) {
    guard_callable(lv.block->cells[p.at], p.fn, p.cache.data(), 3, 0, false, fail);
    cells_room(t + 3 * cell_bytes, fail);
    const Mem series = value_cell(p.args[0].first, fail);
    simple_chain(lv, p.args[1], t + cell_bytes, fail);
    flush(fail);
    as.cmp8_imm(series, type_block);
    as.jcc(ne, fail);
    as.cmp8_imm(at(rbx, t + cell_bytes), type_integer);
    as.jcc(ne, fail);
    as.movsxd(rcx, at(rbx, t + cell_bytes + integer_at));
    pick_cell(series, t);
}

void Emitter::length_term(const Level& lv, const Term& p, std::int32_t t, int fail) {
    guard_callable(lv.block->cells[p.at], p.fn, p.cache.data(), 2, 0, false, fail);
    cells_room(t + 3 * cell_bytes, fail);
    const Chain& arg = p.args[0];
    const Mem series = value_cell(arg.first, fail);
    if (arg.follow_slot >= 0) follow_check(arg, fail);
    flush(fail);
    const int block = as.label(), string = as.label(), sized = as.label(), past = as.label(), counted = as.label();
    as.cmp8_imm(series, type_block);
    as.jcc(e, block);
    as.cmp8_imm(series, type_string);
    as.jcc(ne, fail);
    as.bind(block);
    // The units from the buffer's head to its tail (a block's cells, a
    // string's code points, each of its buffer's unit), less the index (an
    // index past them gives 0), as ks_length counts them.
    as.load32(rsi, at(series.base, series.disp + data2_at));
    as.load32(rsi, at(r13, rsi, node_slot_at));
    as.load32(rax, at(r13, rsi, buffer_tail_at));
    as.load32(rdx, at(r13, rsi, buffer_head_at));
    as.sub32_rr(rax, rdx);
    as.cmp8_imm(series, type_block);
    as.jcc(ne, string);
    as.mov_imm64(rcx, 4);
    as.sar32_cl(rax);
    as.jmp(sized);
    as.bind(string);
    as.load32(rcx, at(r13, rsi, buffer_flags_at));
    as.and32_imm(rcx, memory::series_flag::unit_mask);
    as.cdq();
    as.idiv32(rcx);
    as.bind(sized);
    as.load32(rdx, at(series.base, series.disp + head_at));
    as.cmp32_rr(rdx, rax);
    as.jcc(g, past);
    as.sub32_rr(rax, rdx);
    as.jmp(counted);
    as.bind(past);
    as.xor32_rr(rax, rax);
    as.bind(counted);
    as.movdqu_load(0, constant(as.add_constant(integer::make_cell(0))));
    as.movdqu_store(at(rbx, t), 0);
    as.store32(at(rbx, t + integer_at), rax);
}

void Emitter::series_term(const Level& lv, const Term& p, std::int32_t t, int fail) {
    if (p.kind == TermKind::length) length_term(lv, p, t, fail);
    else pick_term(lv, p, t, fail);
}

void Emitter::block_cell(const Mem& series, int outside, bool unowned, std::int32_t written) {
    as.movsxd(rax, at(series.base, series.disp + head_at));
    if (written > 0) {
        // PERF: the index's sign known, its count from the head is too.
        if (written > 1) as.add_imm(rax, written - 1);
    } else {
        const int backward = as.label();
        as.test_rr(rcx, rcx);
        as.jcc(e, outside);
        as.jcc(l, backward);
        as.add_imm(rax, -1);
        as.bind(backward);
        as.add_rr(rax, rcx);
    }
    as.test_rr(rax, rax);
    as.jcc(l, outside);
    as.load32(rdx, at(series.base, series.disp + data2_at));
    as.load32(rdx, at(r13, rdx, node_slot_at));
    if (unowned) {
        as.test32_imm(at(r13, rdx, buffer_flags_at), memory::series_flag::owned | memory::series_flag::read_as_code);
        as.jcc(ne, outside);
    }
    as.load32(rsi, at(r13, rdx, buffer_tail_at));
    as.load32(rdx, at(r13, rdx, buffer_head_at));
    as.sub_rr(rsi, rdx);
    as.shl_imm(rax, 4);
    as.cmp_rr(rax, rsi);
    as.jcc(ae, outside);
    as.add_rr(rdx, rax);
}

void Emitter::pick_cell(const Mem& series, std::int32_t t, std::int32_t written) {
    const int none = as.label(), done = as.label();
    block_cell(series, none, false, written);
    as.movdqu_load(0, at(r13, rdx, 0));
    as.movdqu_store(at(rbx, t), 0);
    as.jmp(done);
    as.bind(none);
    as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::none), 0, 0, 0})));
    as.movdqu_store(at(rbx, t), 0);
    as.bind(done);
}

bool Emitter::simple_paren(const Term& term) {
    return term.kind == TermKind::paren && term.simple_depth > 0 &&
           term.simple_depth <= interpreter::internal::simple_paren_max_depth;
}

std::int32_t Emitter::paren_cells(const Term& term) {
    if (term.kind != TermKind::paren) return 1;
    const Chain& ch = term.paren->stmts[0].chain;
    std::int32_t n = paren_cells(ch.first);
    for (const Op& op : ch.ops) n = std::max(n, 1 + paren_cells(op.right));
    return n;
}

void Emitter::paren_operand(const Op& op, std::int32_t t, int fail) {
    cells_room(t + (1 + paren_cells(op.right)) * cell_bytes, fail);
    paren_value(op.right, t + cell_bytes, fail);
    flush(fail);
    binary_on_next(op.kind, t, Known::unknown, fail);
}

void Emitter::paren_value(const Term& paren, std::int32_t t, int fail) {
    flush(fail);
    block_value(*paren.paren, false, t, fail);
}

void Emitter::block_value(const Block& block, bool user_code, std::int32_t t, int fail) {
    Level inner;
    inner.block = &block;
    inner.first_slot = slot(sizeof(Cell*));
    inner.code_const = as.add_constant(inner.block->code);
    enter_block(inner, user_code, fail);
    verify(inner, static_cast<int>(inner.block->cells.size()));
    chain_value(inner, inner.block->stmts[0].chain, t, fail);
}

void Emitter::chain_value(const Level& lv, const Chain& ch, std::int32_t t, int fail, std::size_t ops) {
    const Cell* cells = lv.block->cells.data();
    Known known = Known::unknown;
    if (ch.first.kind == TermKind::paren) {
        paren_value(ch.first, t, fail);
    } else {
        simple_chain(lv, ch, t, fail, 0);
        known = chain_known;
    }
    for (std::size_t i = 0; i < ch.ops.size() && i < ops; ++i) {
        const Op& op = ch.ops[i];
        guard_global(cells[op.at], op.value, fail);
        if (op.right.kind == TermKind::paren) {
            paren_value(op.right, t + cell_bytes, fail);
            known = binary_on_next(op.kind, t, known, fail);
        } else {
            known = emit_op_on(lv, op, t, fail, known, false, false);
        }
    }
}

bool Emitter::reads_path(const Chain& ch) {
    if (ch.first.kind == TermKind::path) return true;
    for (const Op& op : ch.ops)
        if (op.right.kind == TermKind::path) return true;
    return false;
}

Mem Emitter::path_container(const Level& lv, const Term& p, std::int32_t t, int fail) {
    // The cells a selector's paren takes past the value's, a walk's
    // selector pushed past them, and the room path_value asks for near the
    // stacks' limits (plain_path_room).
    std::int32_t cells = 1;
    for (const PathStep& step : p.steps)
        if (step.selector == Selector::paren) cells = std::max(cells, 2 + paren_cells(step.sel->first));
    if (p.steps.size() > 1) cells = std::max(cells, 3);
    cells += interpreter::internal::plain_path_cells;
    cells_room(t + cells * cell_bytes, fail);
    path_frames_room(fail);
    // The path's word and selectors, as path_value reads them: its node's
    // slot read at its address in the cage, the buffer's tail where its
    // head and the path's length put it.
    const NodeId node = series::node_of(&lv.block->cells[p.at]);
    if (gathers_trusted) {
        // The trusted copy of a body computed in place: its site's bit
        // says the cells were compared since the last call.
        keep_unwritten(node);
    } else if (!trusts_paths || inline_sites >= 32) {
        compare_path(p, node, fail);
    } else {
        // In a loop's rounds: compared at the site's first run, trusted
        // while its bit is set (see inline_call); the code's stores never
        // write it.
        keep_unwritten(node);
        flush(fail);
        const std::uint32_t bit = 1u << inline_sites++;
        const Mem flags = at(rsp, inline_flags_slot);
        const int trusted = as.label();
        as.test32_imm(flags, bit);
        as.jcc(ne, trusted);
        compare_path(p, node, fail);
        flush(fail);
        as.or32_mem_imm(flags, bit);
        as.bind(trusted);
    }
    return value_cell(p.args[0].first, fail);
}

void Emitter::compare_path(const Term& p, NodeId node, int fail) {
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(origin + node + node_slot_at));
    as.load32(rax, at(rax, 0));
    as.load32(rdx, at(r13, rax, buffer_head_at));
    as.lea(rsi, at(rdx, static_cast<std::int32_t>(p.body.size()) * cell_bytes));
    as.cmp32_mem(rsi, at(r13, rax, buffer_tail_at));
    as.jcc(ne, fail);
    gather_cells(at(r13, rdx, 0), p.body.data(), p.body.size());
}

std::int32_t Emitter::written_index(const PathStep& step, const Cell& item) {
    return step.selector == Selector::integer && integer::get(&item) > 0 ? integer::get(&item) : 0;
}

void Emitter::path_index(const PathStep& step, const Cell& item, std::int32_t t, int fail) {
    if (step.selector == Selector::integer) {
        as.mov_imm64(rcx, static_cast<std::uint64_t>(static_cast<std::int64_t>(integer::get(&item))));
        return;
    }
    const Term& g = step.sel->first;
    if (step.selector == Selector::paren) {
        paren_value(g, t, fail);
        as.cmp8_imm(at(rbx, t), type_integer);
        as.jcc(ne, fail);
        as.movsxd(rcx, at(rbx, t + integer_at));
        return;
    }
    if (const Kept* k = kept_of(g)) {
        as.movsxd_rr(rcx, k->reg);
        return;
    }
    const Mem m = value_cell(g, fail);
    as.cmp8_imm(m, type_integer);
    as.jcc(ne, fail);
    as.movsxd(rcx, at(m.base, m.disp + integer_at));
}

void Emitter::path_object(const Mem& c, const PathStep& step, int fail) {
    as.cmp8_imm(c, static_cast<std::uint8_t>(Type::object));
    as.jcc(ne, fail);
    as.load32(rax, at(c.base, c.disp + data1_at));
    first_cell_of_node(rax);
    as.lea(rcx, at(r13, rax, 0));
    as.cmp32_imm(at(rcx, data1_at), step.table);
    as.jcc(ne, fail);
}

void Emitter::path_term(const Level& lv, const Term& p, std::int32_t t, int fail, bool operand) {
    const Mem c = path_container(lv, p, t, fail);
    path_steps(p, c, p.steps.size(), t, fail);
    if (!operand) type_test(at(rbx, t), pushed_bits(), fail);
}

Mem Emitter::path_operand(const Level& lv, const Term& p, std::int32_t t, int fail) {
    Mem c = path_container(lv, p, t, fail);
    const std::size_t last = p.steps.size() - 1;
    const PathStep& step = p.steps[last];
    if (step.selector == Selector::field) {
        path_steps(p, c, p.steps.size(), t, fail);
        return at(rbx, t);
    }
    if (last > 0) {
        path_steps(p, c, last, t, fail);
        c = at(rbx, t);
    }
    as.cmp8_imm(c, type_block);
    as.jcc(ne, fail);
    const std::int32_t written = written_index(step, p.body[last + 1]);
    if (written == 0) path_index(step, p.body[last + 1], t + cell_bytes, fail);
    // None past the block's ends: no number, which the rule hands over.
    block_cell(c, fail, false, written);
    return at(r13, rdx, 0);
}

void Emitter::path_steps(const Term& p, Mem c, std::size_t steps, std::int32_t t, int fail) {
    for (std::size_t i = 0; i < steps; ++i) {
        const PathStep& step = p.steps[i];
        if (step.selector == Selector::field) {
            // object::field_value: the field's cell when the values reach it.
            path_object(c, step, fail);
            as.load32(rdx, at(rcx, values_at));
            field_in_values(step, fail);
            as.movdqu_load(0, at(r13, rdx, step.field * cell_bytes));
            as.movdqu_store(at(rbx, t), 0);
        } else if (step.selector == Selector::get && !kept_of(step.sel->first)) {
            // A block's item by the word's integer, or a map's value by
            // the word's value as its key (help_map_step).
            const Mem key = value_cell(step.sel->first, fail);
            const int map = as.label(), done = as.label();
            as.cmp8_imm(c, type_block);
            as.jcc(ne, map);
            as.cmp8_imm(key, type_integer);
            as.jcc(ne, fail);
            as.movsxd(rcx, at(key.base, key.disp + integer_at));
            pick_cell(c, t);
            as.bind(done);
            // Out of line: the guards gathered so far tested before the
            // call, which takes xmm2; after it xmm2 says equal again, for
            // those the block's way goes on gathering.
            stubs.push_back([this, map, done, c, key, t, fail, ks = kept, pending = gathered > 0] {
                as.bind(map);
                as.cmp8_imm(c, static_cast<std::uint8_t>(Type::map));
                as.jcc(ne, fail);
                if (pending) test_gathered(fail);
                as.lea(rdi, c);
                as.lea(rsi, key);
                as.lea(rdx, at(rbx, t));
                write_back(ks);
                as.call_abs(reinterpret_cast<const void*>(&help_map_step));
                for (const Kept& k : ks) as.load32(k.reg, at(r14, k.index * cell_bytes + integer_at));
                as.test32_rr(rax, rax);
                as.jcc(e, fail);
                if (pending) {
                    const int any = as.add_constant(Cell{});
                    as.movdqu_load(2, constant(any));
                    as.pcmpeqb(2, constant(any));
                }
                as.jmp(done);
            });
        } else {
            as.cmp8_imm(c, type_block);
            as.jcc(ne, fail);
            const std::int32_t written = written_index(step, p.body[i + 1]);
            if (written == 0) path_index(step, p.body[i + 1], t + cell_bytes, fail);
            pick_cell(c, t, written);
        }
        // The next step's container: the value just selected.
        c = at(rbx, t);
    }
}

// rdx holds the node of an object's values; leaves rdx at their buffer's
// head, failing unless the field lies within the buffer.
void Emitter::field_in_values(const PathStep& step, int fail) {
    as.load32(rdx, at(r13, rdx, node_slot_at));
    as.load32(rsi, at(r13, rdx, buffer_tail_at));
    as.load32(rdx, at(r13, rdx, buffer_head_at));
    as.sub32_rr(rsi, rdx);
    as.cmp32_rimm(rsi, static_cast<std::uint32_t>(step.field * cell_bytes));
    as.jcc(be, fail);
}

int help_mark_written(NodeId context, std::int32_t index) {
    return guarded([&] {
        context::mark_written(context, index);
        return Status::ok;
    });
}

void Emitter::path_store(const Level& lv, const Term& p, std::int32_t v, int fail) {
    Mem c = path_container(lv, p, v + cell_bytes, fail);
    // The steps before the last, as plain_set_path takes them (as a
    // path's read), the container reached past the value; the last
    // selector's paren past that.
    const std::size_t last = p.steps.size() - 1;
    std::int32_t scratch = v + cell_bytes;
    if (last > 0) {
        path_steps(p, c, last, v + cell_bytes, fail);
        c = at(rbx, v + cell_bytes);
        scratch = v + 2 * cell_bytes;
    }
    const PathStep& step = p.steps[last];
    if (step.selector == Selector::field) {
        // context::direct_field_at: an object context whose values are in
        // the heap, watched by no change handler, reaching the field.
        path_object(c, step, fail);
        as.load32(rax, at(rcx, 0));
        as.and32_imm(rax, context::flag::kind_mask | context::flag::values_on_stack);
        as.cmp32_rimm(rax, static_cast<std::uint32_t>(context::Kind::object) << context::flag::kind_shift);
        as.jcc(ne, fail);
        as.cmp32_imm(at(rcx, cell_bytes + data3_at), 0);
        as.jcc(ne, fail);
        as.load32(rdx, at(rcx, values_at));
        as.test32_rr(rdx, rdx);
        as.jcc(e, fail);
        field_in_values(step, fail);
        flush(fail);
        as.movdqu_load(0, at(rbx, v));
        as.movdqu_store(at(r13, rdx, step.field * cell_bytes), 0);
        // The written mark: a bit of the header when the words table is
        // shared, else on the word (out of line).
        const int other = as.label(), done = as.label();
        as.test32_imm(at(rcx, 0), context::flag::shared_words);
        as.jcc(e, other);
        as.or32_mem_imm(at(rcx, data3_at), 1u << step.field);
        as.bind(done);
        const std::uint32_t field = static_cast<std::uint32_t>(step.field);
        const Mem container = c;
        stubs.push_back([this, other, done, container, field] {
            as.bind(other);
            as.load32(rdi, at(container.base, container.disp + data1_at));
            as.mov_imm64(rsi, field);
            write_back(kept);
            as.call_abs(reinterpret_cast<const void*>(&help_mark_written));
            for (const Kept& k : kept) as.load32(k.reg, at(r14, k.index * cell_bytes + integer_at));
            as.jmp(done);
        });
    } else {
        // block::poke_cell: a block no owner watches and no code reads as
        // code, the index inside it.
        as.cmp8_imm(c, type_block);
        as.jcc(ne, fail);
        code_unwritten();
        path_index(step, p.body[last + 1], scratch, fail);
        block_cell(c, fail, true);
        flush(fail);
        as.movdqu_load(0, at(rbx, v));
        as.movdqu_store(at(r13, rdx, 0), 0);
    }
}

void Emitter::code_unwritten() {
    for (const Level* lv : levels) keep_unwritten(*lv->block);
    if (!rd.fn) {
        keep_unwritten(rd.cond);
        keep_unwritten(rd.body);
    }
    for (const NodeId n : inlined_nodes) keep_unwritten(n);
}

void Emitter::keep_unwritten(const Block& b) {
    if (b.code.is(Type::block) || b.code.is(Type::paren)) keep_unwritten(series::node_of(&b.code));
}

void Emitter::keep_unwritten(NodeId node) {
    memory::set_series_flags(node, memory::series_flag::read_as_code);
}

void Emitter::root_term(const Level& lv, const Term& r, std::int32_t t, int fail) {
    guard_callable(lv.block->cells[r.at], r.fn, r.cache.data(), 2, 0, false, fail);
    cells_room(t + cell_bytes, fail);
    simple_chain(lv, r.args[0], t, fail);
    flush(fail);
    if (r.fn.is(Type::action)) {
        // absolute: an integer's magnitude (the least integer's has none:
        // to `fail`), a float's sign bit cleared; each action keeps the
        // rest of its argument's cell.
        const int is_float = as.label(), done = as.label();
        as.cmp8_imm(at(rbx, t), type_integer);
        as.jcc(ne, is_float);
        as.load32(rax, at(rbx, t + integer_at));
        as.test32_rr(rax, rax);
        as.jcc(ge, done);
        as.xor32_rr(rcx, rcx);
        as.sub32_rr(rcx, rax);
        as.jcc(o, fail);
        as.store32(at(rbx, t + integer_at), rcx);
        as.jmp(done);
        as.bind(is_float);
        as.cmp8_imm(at(rbx, t), type_float);
        as.jcc(ne, fail);
        as.load32(rax, at(rbx, t + data3_at));
        as.and32_imm(rax, 0x7FFFFFFFu);
        as.store32(at(rbx, t + data3_at), rax);
        as.bind(done);
        return;
    }
    load_double(0, at(rbx, t), Known::unknown, fail);
    as.arith_sd(0x51, 0, 0);  // sqrtsd
    // float_::make_at's retyping keeps every flag and the first payload
    // word; set stores the double.
    as.load32(rax, at(rbx, t));
    as.and32_imm(rax, ~0xFFu);
    as.or32_imm(rax, type_float);
    as.store32(at(rbx, t), rax);
    as.movsd_store(at(rbx, t + data2_at), 0);
}

std::int32_t Emitter::quiet_depth_of(const Term& term) {
    if (term.kind == TermKind::root) return 1 + quiet_depth_of(term.args[0]);
    if (term.kind == TermKind::paren) return 1 + quiet_depth_of(term.paren->stmts[0].chain);
    return 0;
}

std::int32_t Emitter::quiet_depth_of(const Chain& ch) {
    std::int32_t n = quiet_depth_of(ch.first);
    for (const Op& op : ch.ops) n = std::max(n, quiet_depth_of(op.right));
    return n;
}

void Emitter::quiet_term(const Level& lv, const Term& term, std::int32_t t, int frames, int fail) {
    // Room as the interpreter's ways may take it, at most: at each level a
    // call's or an operator's frame and cells for its arguments. Where it
    // lacks, the interpreter redoes the condition and meets the limit
    // itself.
    const std::int32_t depth = quiet_depth_of(term);
    cells_room(t + (2 * depth + 2) * cell_bytes, fail);
    frames_room(frames + 2 * depth, fail);
    cpp_room(fail);
    if (term.kind == TermKind::root) {
        root_term(lv, term, t, fail);
        return;
    }
    const Block& block = *term.paren;
    Level inner;
    inner.block = &block;
    inner.first_slot = slot(sizeof(Cell*));
    inner.code_const = as.add_constant(block.code);
    flush(fail);
    enter_block(inner, false, fail);
    verify(inner, static_cast<int>(block.cells.size()));
    const Chain& ch = block.stmts[0].chain;
    simple_chain(inner, ch, t, fail, SIZE_MAX, frames);
}

void Emitter::argument_chain(const Level& lv, const Chain& ch, std::int32_t t, int fail, int frames) {
    if (ch.first.kind == TermKind::action) action_term(lv, ch.first, t, fail, frames);
    else simple_chain(lv, ch, t, fail, SIZE_MAX, frames);
}

void Emitter::type_test(const Mem& cell, const TypeBits& bits, int fail) {
    // Straight after a test of the same cell that these bits take in
    // whole, where no jump lands between: that test passed, so would
    // this one (a path's value tested, then as a call's argument).
    const int here = static_cast<int>(as.code.size());
    if (here == last_test.end && as.last_bind != here && same_mem(last_test.cell, cell)) {
        bool implied = true;
        for (std::size_t i = 0; i < bits.size(); ++i)
            if ((last_test.bits[i] & ~bits[i]) != 0) implied = false;
        if (implied) return;
    }
    Cell low, high;
    std::memcpy(&low, bits.data(), sizeof(Cell));
    std::memcpy(&high, bits.data() + sizeof(Cell), sizeof(Cell));
    const int first = as.add_constant(low);
    as.add_constant(high);
    as.movzx8_load(rax, cell);
    as.bt_mem(constant(first), rax);
    as.jcc(ae, fail);
    last_test = TypeTest{cell, bits, static_cast<int>(as.code.size())};
}

Emitter::TypeBits Emitter::entry_bits(const Cell& entry) {
    TypeBits bits{};
    for (int t = 0; t < 256; ++t)
        if (interpreter::internal::entry_takes(&entry, static_cast<Type>(t))) bits[t / 8] |= 1u << (t % 8);
    return bits;
}

Emitter::TypeBits Emitter::pushed_bits() {
    TypeBits bits{};
    for (int t = 0; t < 256; ++t)
        if (interpreter::internal::pushed_as_is(static_cast<Type>(t))) bits[t / 8] |= 1u << (t % 8);
    return bits;
}

namespace {

// Whether an argument chain's value is surely one the entry takes: a
// number or logic! computed, for an entry taking those; a word's value
// pushed as it is, for an entry taking all but unset!.
bool surely_taken(const Chain& ch, const Cell& entry) {
    using interpreter::internal::entry_takes;
    if (ch.copied) {
        for (int t = 0; t < 256; ++t)
            if (interpreter::internal::pushed_as_is(static_cast<Type>(t)) && !entry_takes(&entry, static_cast<Type>(t)))
                return false;
        return true;
    }
    const bool numbers = ch.first.plain() || ch.first.kind == TermKind::action;
    return numbers && entry_takes(&entry, Type::integer) && entry_takes(&entry, Type::float_) &&
           entry_takes(&entry, Type::logic);
}

}  // namespace

int help_map_step(const Cell* map, const Cell* key, Cell* out) {
    // As the interpreter's in-place walk takes a map's step by a get-word:
    // an unset or paren key, a value to call (or an index waiting for a
    // rebuild) take the statement's hand-over.
    if (key->is(Type::unset) || key->is(Type::paren)) return 0;
    const Cell* v = interpreter::internal::map_value_in_place(map, key);
    if (!v || !interpreter::internal::word_values.plain[v->type_id()]) return 0;
    *out = *v;
    return 1;
}

int help_leaf(const Cell* routine, Cell* arg) {
    return guarded([&] {
        routine::call_leaf_one(routine, arg);
        return Status::ok;
    });
}

void Emitter::cells_below(std::int32_t top, int fail) {
    as.lea(rax, at(rbx, top));
    as.cmp64_mem(rax, at(r12, end_at));
    as.jcc(ae, fail);
}

void Emitter::cells_room(std::int32_t top, int fail) {
    if (!room_covered()) return cells_below(top, fail);
    entry_room.used[EntryRoom::cells_part] = true;
    entry_room.top = std::max(entry_room.top, top);
}

void Emitter::cpp_room(int fail) {
    if (!room_covered()) return cpp_stack_check(fail);
    entry_room.used[EntryRoom::cpp_part] = true;
}

bool Emitter::frames_covered() const { return room_covered() && frames_open == 0 && !in_stubs; }

void Emitter::frames_room(int frames, int fail) {
    if (frames_covered()) {
        entry_room.used[EntryRoom::frames_part] = true;
        entry_room.frames = std::max(entry_room.frames, frames);
        return;
    }
    as.load64(rax, at(r12, frames_top_at));
    if (frames) as.add_imm(rax, frames * static_cast<std::int32_t>(frame_bytes_each));
    as.cmp64_mem(rax, at(r12, frames_end_at));
    as.jcc(ae, fail);
}

void Emitter::path_frames_room(int fail) {
    if (frames_covered()) {
        entry_room.used[EntryRoom::path_part] = true;
        return;
    }
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(&interpreter::internal::path_frames_end));
    as.load64(rax, at(rax, 0));
    as.cmp64_mem(rax, at(r12, frames_top_at));
    as.jcc(be, fail);
}

void Emitter::entry_room_checks(int fail) {
    EntryRoom& e = entry_room;
    e.ran = room_ran;
    e.part[EntryRoom::cells_part] = static_cast<int>(as.code.size());
    as.lea(rax, wide_at(rbx, 0));
    e.top_patch = static_cast<int>(as.code.size()) - 4;
    as.cmp64_mem(rax, at(r12, end_at));
    as.jcc(ae, fail);
    e.part[EntryRoom::cpp_part] = static_cast<int>(as.code.size());
    cpp_stack_check(fail);
    e.part[EntryRoom::frames_part] = static_cast<int>(as.code.size());
    as.load64(rax, at(r12, frames_top_at));
    as.add_imm_wide(rax, 0);
    e.frames_patch = static_cast<int>(as.code.size()) - 4;
    as.cmp64_mem(rax, at(r12, frames_end_at));
    as.jcc(ae, fail);
    e.part[EntryRoom::path_part] = static_cast<int>(as.code.size());
    // The room at entry is checked here: nothing covered before this.
    path_frames_room(fail);
    e.part[EntryRoom::parts] = static_cast<int>(as.code.size());
    e.at = e.part[0];
}

void Emitter::patch_entry_room() {
    const EntryRoom& e = entry_room;
    if (e.at < 0) return;
    std::memcpy(&as.code[static_cast<std::size_t>(e.top_patch)], &e.top, 4);
    const std::int32_t frames_bytes = e.frames * static_cast<std::int32_t>(frame_bytes_each);
    std::memcpy(&as.code[static_cast<std::size_t>(e.frames_patch)], &frames_bytes, 4);
    // A run of parts that cover nothing: a short jump over it.
    for (int i = 0; i < EntryRoom::parts; ++i) {
        if (e.used[i] || (i > 0 && !e.used[i - 1])) continue;
        int to = i + 1;
        while (to < EntryRoom::parts && !e.used[to]) ++to;
        const int from = e.part[i];
        as.code[static_cast<std::size_t>(from)] = 0xEB;
        as.code[static_cast<std::size_t>(from) + 1] = static_cast<std::uint8_t>(e.part[to] - from - 2);
        as.near_jumps.push_back(Asm::NearFix{from + 1, e.part[to]});
    }
}

void Emitter::picked_term(const Level& lv, const Term& p, std::int32_t t, int frames, int fail) {
    guard_callable(lv.block->cells[p.at], p.fn, p.cache.data(), 3, -cell_bytes, false, fail);
    // picked_argument's room: the argument's cell inside the stack, a
    // frame's room on both stacks.
    cells_room(t + cell_bytes, fail);
    frames_room(frames, fail);
    cpp_room(fail);
    simple_chain(lv, p.args[0], t, fail, SIZE_MAX, frames);
    as.cmp8_imm(at(rbx, t), type_block);
    as.jcc(ne, fail);
    // The body as the cache's body cell names it: its three cells from
    // its head, as picks_argument reads them.
    const Cell& body = p.cache[0];
    const std::int32_t head = series::head(&body);
    as.mov_imm64(rax, series::node_of(&body));
    as.load32(rax, at(r13, rax, node_slot_at));
    as.lea(rcx, at(r13, rax, 0));
    as.load32(rdx, at(rcx, buffer_head_at));
    as.load32(rsi, at(rcx, buffer_tail_at));
    as.sub32_rr(rsi, rdx);
    as.cmp32_rimm(rsi, static_cast<std::uint32_t>((head + 3) * cell_bytes));
    as.jcc(ne, fail);
    as.lea(rdx, at(r13, rdx, 0));
    for (std::int32_t i = 0; i < 3; ++i) gather(at(rdx, (head + i) * cell_bytes), p.body[static_cast<std::size_t>(i)]);
    // `pick` as the body's word finds it, with the spec the interpreter's
    // pick entry holds.
    guard_global(p.body[0], p.pick, fail);
    as.mov_imm64(rax, reinterpret_cast<std::uint64_t>(tables.pick_entry));
    as.cmp32_imm(at(rax, entry_more_at), function::more_of(&p.pick));
    as.jcc(ne, fail);
    flush(fail);
    as.mov_imm64(rcx, static_cast<std::uint64_t>(static_cast<std::int64_t>(integer::get(&p.body[2]))));
    pick_cell(at(rbx, t), t);
}

void Emitter::leaf_term(const Level& lv, const Term& p, std::int32_t t, int frames, int fail) {
    guard_callable(lv.block->cells[p.at], p.fn, p.cache.data(), 2, 0, false, fail);
    cells_room(t + cell_bytes, fail);
    const Chain& arg = p.args[0];
    if (arg.first.kind == TermKind::picked) {
        // picked_call: room for both frames (the routine's and the
        // picking function's).
        frames_room(frames + 1, fail);
        picked_term(lv, arg.first, t, frames, fail);
    } else {
        frames_room(frames, fail);
        cpp_room(fail);
        simple_chain(lv, arg, t, fail, SIZE_MAX, frames);
    }
    type_test(at(rbx, t), entry_bits(p.cache[1]), fail);
    flush(fail);
    const std::int32_t tested = routine::tested_type(&p.fn);
    if (tested >= 0) {
        // A single-type predicate: its answer, as the routine gives it.
        as.cmp8_imm(at(rbx, t), static_cast<std::uint8_t>(tested));
        as.setcc(e, rcx);
        store_logic(t);
        return;
    }
    as.lea(rdi, constant(as.add_constant(p.fn)));
    as.lea(rsi, at(rbx, t));
    write_back(kept);
    as.call_abs(reinterpret_cast<const void*>(&help_leaf));
    const int ok = as.label();
    as.test32_rr(rax, rax);
    as.jcc(e, ok);
    as.jmp(exception_out);
    as.bind(ok);
    for (const Kept& k : kept) as.load32(k.reg, at(r14, k.index * cell_bytes + integer_at));
}

namespace {

// Whether the loop's rounds set the global word at `index`.
bool set_in_rounds(const std::vector<std::int32_t>& written, std::int32_t index) {
    return std::find(written.begin(), written.end(), index) != written.end();
}

// Whether the series `s` of a body computed in place, or one nested in it
// (blocks, parens, paths), holds a word of the global context that the
// loop sets (`written`); each such series' node added to `nodes`.
bool words_written(const Cell& s, NodeId global, const std::vector<std::int32_t>& written,
                   std::vector<NodeId>& nodes, int depth) {
    const NodeId node = series::node_of(&s);
    if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) return false;
    nodes.push_back(node);
    if (depth > 16) return true;
    memory::SeriesBuffer* b = series::buffer(&s);
    for (const Cell* c = b->cells() + series::head(&s); c < b->cells_tail(); ++c) {
        if (word::is_any_word(c)) {
            if (word::context_of(c) == global && set_in_rounds(written, word::index_of(c))) return true;
        } else if (series::is_block_like(c->type()) && words_written(*c, global, written, nodes, depth + 1)) {
            return true;
        }
    }
    return false;
}

// Whether a body read for computing in place calls a function or reads
// another function's body (a call computed in place or made, a picking
// function's call, a paren run as a block).
bool inlines_calls(const Block& b);

bool inlines_calls(const Chain& c);

bool inlines_calls(const Term& t) {
    if (t.plain_body || t.kind == TermKind::call || t.kind == TermKind::picked || t.kind == TermKind::walk ||
        (t.paren && inlines_calls(*t.paren)))
        return true;
    for (const Chain& c : t.args)
        if (inlines_calls(c)) return true;
    for (const PathStep& step : t.steps)
        if (step.sel && inlines_calls(*step.sel)) return true;
    return false;
}

bool inlines_calls(const Chain& c) {
    if (inlines_calls(c.first)) return true;
    for (const Op& op : c.ops)
        if (inlines_calls(op.right)) return true;
    return false;
}

bool inlines_calls(const Block& b) {
    for (const Stmt& s : b.stmts) {
        if (inlines_calls(s.chain)) return true;
        for (const auto& branch : s.blocks)
            if (branch && inlines_calls(*branch)) return true;
        if (s.chosen) return true;
    }
    return false;
}

}  // namespace

namespace {

// calls_out, but a leaf routine that tests for one datatype is computed
// in place, with no call (see leaf_term).
bool calls_in_chain(const Chain& ch) {
    const auto term = [](const Term& t) {
        if (t.kind == TermKind::leaf && routine::tested_type(&t.fn) >= 0) return calls_out(t.args[0]);
        return calls_out(t);
    };
    if (term(ch.first)) return true;
    for (const Op& op : ch.ops)
        if (term(op.right)) return true;
    return false;
}

}  // namespace

bool Emitter::calls_each_time(const Block& b) {
    for (const Stmt& s : b.stmts)
        if (s.kind == StmtKind::reduce_ || s.kind == StmtKind::interpreted || calls_in_chain(s.chain) ||
            (s.chosen && calls_in_chain(s.chosen->chain)))
            return true;
    return false;
}

void Emitter::collect_inlined(const Block& b) {
    for (const Stmt& s : b.stmts) {
        collect_inlined(s.chain);
        collect_inlined(s.path);
        for (const auto& branch : s.blocks)
            if (branch) collect_inlined(*branch);
        if (s.chosen) {
            collect_inlined(s.chosen->chain);
            for (const auto& branch : s.chosen->blocks)
                if (branch) collect_inlined(*branch);
        }
    }
}

void Emitter::collect_inlined(const Chain& c) {
    collect_inlined(c.first);
    for (const Op& op : c.ops) collect_inlined(op.right);
}

void Emitter::collect_inlined(const Term& t) {
    if (t.paren) collect_inlined(*t.paren);
    for (const Chain& c : t.args) collect_inlined(c);
    if (!t.plain_body) return;
    std::vector<std::int32_t> none;
    words_written(t.plain_body->code, rd.global_context, none, inlined_nodes, 0);
    collect_inlined(*t.plain_body);
}

bool Emitter::inlined_trustable(const Level& lv, const Term& call) const {
    if (inline_flags_slot < 0 || gathers_trusted || inline_sites >= 32 || inlines_calls(*call.plain_body))
        return false;
    const Cell& word = lv.block->cells[call.at];
    if (word::context_of(&word) == rd.global_context &&
        set_in_rounds(round_written, word::index_of(&word)))
        return false;
    std::vector<NodeId> nodes;
    return !words_written(call.plain_body->code, rd.global_context, round_written, nodes, 0);
}

namespace {

// Whether computing the term runs no code but the code's own: no call
// made, no helper, no function picking; the calls computed in place
// compute no other call.
bool runs_nothing(const Chain& ch);

bool runs_nothing(const Term& t) {
    switch (t.kind) {
        case TermKind::integer:
        case TermKind::decimal:
        case TermKind::character:
        case TermKind::local:
        case TermKind::global:
            return true;
        case TermKind::paren:
        case TermKind::combined:
            for (const Stmt& s : t.paren->stmts)
                if (s.kind != StmtKind::chain || !runs_nothing(s.chain)) return false;
            return true;
        case TermKind::call:
            if (!t.plain_body || inlines_calls(*t.plain_body)) return false;
            break;
        case TermKind::path:
            for (const PathStep& step : t.steps)
                if (step.selector == Selector::run || (step.sel && !runs_nothing(*step.sel))) return false;
            break;
        case TermKind::pick:
        case TermKind::length:
        // A leaf routine (a type predicate) runs nothing, and a call of it
        // made for the code clears the bits that trust guards.
        case TermKind::leaf:
            break;
        default:
            return false;
    }
    for (const Chain& c : t.args)
        if (!runs_nothing(c)) return false;
    return true;
}

bool runs_nothing(const Chain& ch) {
    if (!runs_nothing(ch.first)) return false;
    for (const Op& op : ch.ops)
        if (!runs_nothing(op.right)) return false;
    return true;
}

// Whether the chain reads a block of its own (all's or any's, a paren, a
// body computed in place), whose comparison is the most a condition
// compares, or a path, or calls a leaf routine (its cache compared too).
bool reads_blocks(const Chain& ch) {
    const auto term = [](const Term& t) {
        return t.kind == TermKind::paren || t.kind == TermKind::combined || t.plain_body != nullptr ||
               t.kind == TermKind::path || t.kind == TermKind::leaf;
    };
    if (term(ch.first)) return true;
    for (const Op& op : ch.ops)
        if (term(op.right)) return true;
    return false;
}

// Whether a global word the loop sets is among the bodies computed in
// place in the chain.
bool inlined_written(const Chain& ch, NodeId global, const std::vector<std::int32_t>& written);

bool inlined_written(const Term& t, NodeId global, const std::vector<std::int32_t>& written) {
    std::vector<NodeId> nodes;
    if (t.plain_body && words_written(t.plain_body->code, global, written, nodes, 0)) return true;
    if (t.paren)
        for (const Stmt& s : t.paren->stmts)
            if (inlined_written(s.chain, global, written)) return true;
    for (const Chain& c : t.args)
        if (inlined_written(c, global, written)) return true;
    for (const PathStep& step : t.steps)
        if (step.sel && inlined_written(*step.sel, global, written)) return true;
    return false;
}

bool inlined_written(const Chain& ch, NodeId global, const std::vector<std::int32_t>& written) {
    if (inlined_written(ch.first, global, written)) return true;
    for (const Op& op : ch.ops)
        if (inlined_written(op.right, global, written)) return true;
    return false;
}

// The cells of the chain (in its own block) that read a global word the
// loop sets as a value alone: such a word as a term, or a path whose
// container it is (its other words none the loop sets), also as a leaf
// routine's argument.
// The code reads those afresh at every run, trusted or not, and tests what
// they hold where it uses it: only the words whose values it compares (a
// call's, an operator's) must not be ones the rounds set.
void value_reads(const Term& t, NodeId global, const std::vector<std::int32_t>& written,
                 std::vector<int>& out) {
    if (t.kind == TermKind::global && set_in_rounds(written, t.slot)) {
        out.push_back(t.at);
    } else if (t.kind == TermKind::path && t.args[0].first.kind == TermKind::global &&
               set_in_rounds(written, t.args[0].first.slot)) {
        std::vector<NodeId> nodes;
        for (std::size_t i = 1; i < t.body.size(); ++i) {
            const Cell& c = t.body[i];
            if (word::is_any_word(&c) ? word::context_of(&c) == global && set_in_rounds(written, word::index_of(&c))
                                      : series::is_block_like(c.type()) && words_written(c, global, written, nodes, 0))
                return;
        }
        out.push_back(t.at);
    } else if (t.kind == TermKind::leaf) {
        value_reads(t.args[0].first, global, written, out);
    }
}

void value_reads(const Chain& ch, NodeId global, const std::vector<std::int32_t>& written,
                 std::vector<int>& out) {
    value_reads(ch.first, global, written, out);
    for (const Op& op : ch.ops) value_reads(op.right, global, written, out);
}

}  // namespace

bool Emitter::condition_trustable(const Level& lv, const Stmt& s) {
    if (inline_flags_slot < 0 || !trusts_paths || gathers_trusted || inline_sites >= 32) return false;
    // A condition of words and operators alone compares too little to
    // gain (its conditional's word): a loop of few rounds would pay the
    // bit's test and set at each start.
    if (!reads_blocks(s.chain) || !runs_nothing(s.chain) ||
        inlined_written(s.chain, rd.global_context, round_written))
        return false;
    // The conditional's word and the condition's cells, the blocks,
    // parens and paths among them to any depth.
    std::vector<NodeId> nodes;
    std::vector<int> values;
    value_reads(s.chain, rd.global_context, round_written, values);
    for (int i = s.at; i < s.chain.end; ++i) {
        const Cell& c = lv.block->cells[static_cast<std::size_t>(i)];
        if (std::find(values.begin(), values.end(), i) != values.end()) {
            if (series::is_block_like(c.type())) nodes.push_back(series::node_of(&c));
            continue;
        }
        if (word::is_any_word(&c)) {
            if (word::context_of(&c) == rd.global_context && set_in_rounds(round_written, word::index_of(&c)))
                return false;
        } else if (series::is_block_like(c.type()) &&
                   words_written(c, rd.global_context, round_written, nodes, 0)) {
            return false;
        }
    }
    // The code's own path stores must not change what the trusted copy
    // no longer compares: they go to the interpreter instead.
    for (const NodeId n : nodes) keep_unwritten(n);
    return true;
}

void Emitter::condition_in_rounds(const Level& lv, const Stmt& s, std::int32_t t, int at_start) {
    if (!condition_trustable(lv, s)) return conditional_test(lv, s, t, 1, at_start);
    compared_or_trusted(1u << inline_sites++, at_start, [&](bool trusted) {
        gathers_trusted = trusted;
        conditional_test(lv, s, t, 1, at_start);
        gathers_trusted = false;
    });
}

void Emitter::compared_or_trusted(std::uint32_t bit, int fail, const std::function<void(bool)>& emit) {
    // Emitted twice: comparing its guards, the site's bit set after them;
    // and trusting them while that bit is set. Each way leaves what the
    // code knows of r14, rbp and the value; past both, what both know.
    flush(fail);
    const Mem flags = at(rsp, inline_flags_slot);
    const int trusted = as.label(), done = as.label();
    as.test32_imm(flags, bit);
    as.jcc(ne, trusted);
    const bool globals = globals_loaded, locals = locals_loaded;
    emit(false);
    flush(fail);
    as.or32_mem_imm(flags, bit);
    as.jmp(done);
    const bool globals_compared = globals_loaded, locals_compared = locals_loaded;
    const Known known = chain_known;
    globals_loaded = globals;
    locals_loaded = locals;
    as.bind(trusted);
    emit(true);
    as.bind(done);
    globals_loaded = globals_loaded && globals_compared;
    locals_loaded = locals_loaded && locals_compared;
    if (chain_known != known) chain_known = Known::unknown;
}

std::uint32_t Emitter::inline_bit(const Cell& word, const Cell& fn) {
    const NodeId context = word::context_of(&word);
    const std::int32_t index = word::index_of(&word);
    for (const InlineBit& b : inline_bits)
        if (b.context == context && b.index == index && std::memcmp(&b.fn, &fn, sizeof(Cell)) == 0) return b.bit;
    const std::uint32_t bit = 1u << inline_sites++;
    inline_bits.push_back(InlineBit{context, index, fn, bit});
    return bit;
}

void Emitter::inline_call(const Level& lv, const Term& call, std::int32_t t, int frames, int fail, bool truth) {
    // Inside a condition trusted as a whole (condition_in_rounds), which
    // takes only calls whose sites could trust their guards.
    if (gathers_trusted) return inline_call_body(lv, call, t, frames, fail, truth, true);
    if (!inlined_trustable(lv, call)) return inline_call_body(lv, call, t, frames, fail, truth, false);
    compared_or_trusted(inline_bit(lv.block->cells[call.at], call.fn), fail,
                        [&](bool trusted) { inline_call_body(lv, call, t, frames, fail, truth, trusted); });
}

void Emitter::inline_call_body(const Level& lv, const Term& call, std::int32_t t, int frames, int fail, bool truth,
                               bool trusted) {
    const Cell& f = call.fn;
    const bool outer = gathers_trusted;
    gathers_trusted = trusted;
    guard_callable(lv.block->cells[call.at], f, call.cache.data(), call.cache.size(), -cell_bytes, false, fail);
    const auto n = static_cast<std::int32_t>(call.args.size());
    // plain_body_call's room: its arguments' cells inside the stack, a
    // frame's room on both stacks. The body's parens take cells past them.
    const Block& body = *call.plain_body;
    const Term* pick = Reader::whole_pick(body);
    const Term* combined = Reader::whole_combined(body);
    cells_room(t + (n + 1 + Reader::simple_depth(body)) * cell_bytes, fail);
    // A pick body: the room for pick's frame too, which the general way
    // opens inside the call's. A body of all or any: the call's frame,
    // which the interpreter opens before it fetches the arguments, and
    // the native's (combined_room).
    frames_room(frames + (pick || combined ? 1 : 0), fail);
    cpp_room(fail);
    gathers_trusted = outer;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t at_arg = t + i * cell_bytes;
        simple_chain(lv, call.args[static_cast<std::size_t>(i)], at_arg, fail);
        const Cell& entry = call.cache[static_cast<std::size_t>(2 + i)];
        if (!surely_taken(call.args[static_cast<std::size_t>(i)], entry))
            type_test(at(rbx, at_arg), entry_bits(entry), fail);
    }
    // The body's one chain, computed past the arguments as a simple
    // paren's, its words the arguments' cells; its value moved to the
    // call's cell.
    flush(fail);
    gathers_trusted = trusted;
    const std::int32_t v = t + n * cell_bytes;
    const std::int32_t saved_base = inline_base;
    inline_base = t;
    if (pick || combined) {
        // The body's block entered and its cells compared, then `pick
        // tokens pos` as a statement computes it (none past the ends,
        // anything else handed over), or `any [a/1 < b/1 ...]`'s value (or
        // only its truth) as combined_value computes it in the call's frame.
        Level inner;
        inner.block = &body;
        inner.first_slot = slot(sizeof(Cell*));
        inner.code_const = as.add_constant(body.code);
        if (combined) {
            inner.near_slot = lv.near_slot;
            inner.thrown = inner.outer_thrown = lv.thrown;
            inner.frames = lv.frames;
        }
        enter_block(inner, true, fail);
        verify(inner, static_cast<int>(body.cells.size()));
        if (pick) {
            pick_term(inner, *pick, v, fail);
        } else {
            combined_room(*combined, v, frames + 1, fail);
            combined_value(inner, *combined, v, fail, frames + 1, truth);
        }
    } else {
        block_value(body, true, v, fail);
    }
    inline_base = saved_base;
    flush(fail);
    gathers_trusted = outer;
    as.movdqu_load(0, at(rbx, v));
    as.movdqu_store(at(rbx, t), 0);
    chain_known = Known::unknown;
    // Only the value's truth, as a logic! cell.
    if (truth) truth_of(t);
}

void Emitter::prepare_call(Level& lv, const Term& call, std::int32_t t, int fail, std::int32_t fn_slot,
                           int frames) {
    const Cell& word = lv.block->cells[call.at];
    const Cell& f = call.fn;
    // The argument cache through the call table, as cached_arguments: the
    // body cell, the header and the argument entries. The function itself,
    // running, lives, and so does the cache its value names.
    guard_callable(word, f, call.cache.data(), call.self ? 0 : call.cache.size(), -cell_bytes, false, fail);
    as.movdqu_load(0, constant(as.add_constant(f)));
    as.movdqu_store(at(rsp, fn_slot), 0);
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        const std::int32_t at_arg = t + static_cast<std::int32_t>(i) * cell_bytes;
        argument_chain(lv, call.args[i], at_arg, fail, frames);
        // The datatype the entry takes, as the fetch checks it.
        const Cell& entry = call.cache[2 + i];
        if (!surely_taken(call.args[i], entry)) type_test(at(rbx, at_arg), entry_bits(entry), fail);
    }
    flush(fail);
}

void Emitter::perform_call(Level& lv, const Term& call, std::int32_t t, std::int32_t fn_slot) {
    const Cell& word = lv.block->cells[call.at];
    set_top(t);
    const Cell& f = call.fn;
    open_frame(stack::header::interpreted_function | stack::flag::body, word, true, function::context_of(&f),
               lv.thrown);
    // The arguments pushed, then the locals as push_defaults pushes them:
    // /local's flag false, its words none.
    const std::int32_t n = static_cast<std::int32_t>(call.args.size());
    set_top_checked(t + n * cell_bytes, lv.thrown);
    const std::int32_t cells = arg_cache::frame_cells(&call.cache[1]);
    if (cells > n) {
        as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::logic), 0, 0, 0})));
        as.movdqu_store(at(rbx, t + n * cell_bytes), 0);
        if (cells > n + 1)
            as.movdqu_load(0, constant(as.add_constant(Cell{static_cast<std::uint32_t>(Type::none), 0, 0, 0})));
        for (std::int32_t i = n + 1; i < cells; ++i) as.movdqu_store(at(rbx, t + i * cell_bytes), 0);
        set_top_checked(t + cells * cell_bytes, lv.thrown);
    }
    // The context's values are the frame's cells (rdx: the context's
    // first cell, as open_frame left it; set_top_checked keeps it).
    // Every function value has a context.
    as.lea(rax, at(rbx, t));
    as.sub_rr(rax, r13);
    as.store32(at(r13, rdx, values_at), rax);
    if (call.self) {
        ++loud_calls;
        as.lea(rdi, at(rbx, t));
        as.call_label(entry);
    } else if (const void* code = made_code(f, call.cache)) {
        if (!quiet_code(code)) ++loud_calls;
        // Another function whose code was made for the value and the
        // cache just compared: called as run would. PERF: without the
        // way through the interpreter (about 30% of a round of `repeat i
        // 100000 [total: total + clip i]`).
        as.lea(rdi, at(rbx, t));
        as.call_abs(code);
        callees.push_back(code);
    } else {
        // Another function's body: its own machine code or the
        // interpreter, as call_function_plain runs it.
        as.lea(rdi, at(rsp, fn_slot));
        as.lea(rsi, at(rbx, t));
        as.call_abs(reinterpret_cast<const void*>(&help_run_body));
    }
    check_status(lv.thrown);
    close_frame(t, true);
}

}  // namespace kiv::machine_code::emitting
