// The emitter's fast operators: simple chains, and each operator's integer
// and double rule, one case per row of the operator table.
#include "runtime/evaluator/machine-code/emitter-internal.h"

namespace kiv::machine_code::emitting {

bool Emitter::simple_chain(const Level& lv, const Chain& ch, std::int32_t t, int fail, std::size_t ops, int frames,
                           bool ints_only) {
    // Only when every operator of the chain is emitted here (`ops` at least the operator count)
    // does the follow check at the chain's end run; a partial chain leaves it to whoever emits the
    // rest.
    const bool whole = ops >= ch.ops.size();
    const Cell* cells = lv.block->cells.data();
    // `known` is what the emitter knows at emit time about the type of the cell at rbx+t, and
    // `in_eax` whether eax already holds that cell's integer payload, so an operator can skip
    // reloading it.
    Known known = Known::unknown;
    bool in_eax = false;
    // A load of the global values or the locals takes rax, and each one changes globals_loads, so
    // eax is trusted only while this snapshot still equals it.
    int loads = globals_loads;
    if (ch.first.kind == TermKind::integer || ch.first.kind == TermKind::decimal) {
        // A literal first term is copied whole from the constant pool, so its type is known at
        // emit time and needs no runtime test.
        as.movdqu_load(0, constant(as.add_constant(cells[ch.first.at])));
        as.movdqu_store(at(rbx, t), 0);
        known = ch.first.kind == TermKind::integer ? Known::integer : Known::float_;
    } else if (ch.first.kind == TermKind::picked) {
        picked_term(lv, ch.first, t, frames, fail);
        // The helper term may have loaded the global values itself; the snapshot is retaken so
        // later checks compare against loads made after it.
        loads = globals_loads;
    } else if (ch.first.kind == TermKind::leaf) {
        leaf_term(lv, ch.first, t, frames, fail);
        loads = globals_loads;
    } else if (ch.first.kind == TermKind::path) {
        // An operator after it tests the value's datatype.
        path_term(lv, ch.first, t, fail, ops > 0 && !ch.ops.empty());
        loads = globals_loads;
    } else if (ch.first.kind == TermKind::root || ch.first.kind == TermKind::paren) {
        quiet_term(lv, ch.first, t, frames, fail);
        loads = globals_loads;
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
        if (ch.copied) {
            // A value copied as it is: any that evaluating the word pushes.
            type_test(at(rbx, t), pushed_bits(), fail);
        } else if (ch.ops.empty() || ops == 0) {
            // A plain value: integer!, float! and logic! here, the
            // rest by the interpreter.
            const int ok = as.label();
            as.cmp8_imm(at(rbx, t), type_integer);
            as.jcc(e, ok);
            // With ints_only anything but integer! fails, so float! and logic! never reach this
            // path.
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
    // The chain's state: the known type, whether eax holds the result, whether an integer result
    // still waits in eax to be stored (pending), and a join label where a doubles path comes back
    // (other).
    ChainState st{known, in_eax, false, 0};
    // The ops before `run_end` have had their guards gathered and their
    // operands' cells reached (a load of the global values or the locals
    // takes rax): a run of plain operands is then computed with nothing
    // else between its operators, on either path.
    std::size_t run_end = 0;
    // Whether the other operators' way below left its state in `known`
    // and `in_eax` (eax valid while `loads` stands).
    bool in_locals = false;
    // After a non-plain operator the state lives in `known` and `in_eax`; it is moved back into
    // `st`, with eax trusted only if no load of the global values happened since.
    const auto take_locals = [&] {
        if (in_locals) st = ChainState{known, in_eax && loads == globals_loads, false, 0};
        in_locals = false;
    };
    for (std::size_t i = 0; i < ch.ops.size() && i < ops; ++i) {
        const Op& op = ch.ops[i];
        take_locals();
        if (op.right.plain()) {
            // At the first plain operator of a run, every guard and operand cell for the whole run
            // is reached up front. For `a + b + 1` with b global, b's cell is found before the
            // first add, so no load between the adds can take eax.
            if (i >= run_end) {
                settle(t, st);
                for (run_end = i; run_end < ch.ops.size() && run_end < ops && ch.ops[run_end].right.plain();
                     ++run_end) {
                    const Op& o = ch.ops[run_end];
                    guard_global(cells[o.at], o.value, fail);
                    if (o.right.kind == TermKind::local || o.right.kind == TermKind::global) plain_operand(lv, o.right, fail);
                }
                // Reaching the run's operands loaded the global values, which took rax, so the
                // result is no longer in eax.
                if (loads != globals_loads) st.in_eax = false;
                loads = globals_loads;
            }
            chain_op(lv, op, t, fail, ints_only, st);
            loads = globals_loads;
            continue;
        }
        // A non-plain operator needs the result written in its cell and any doubles path joined
        // first, so the deferred store and the join label are settled before it.
        settle(t, st);
        known = st.known;
        in_eax = st.in_eax;
        loads = globals_loads;
        in_locals = true;
        guard_global(cells[op.at], op.value, fail);
        if (op.right.kind == TermKind::action) {
            // An action operand takes only an integer left value; the type test is emitted only
            // when the type is not already known at emit time.
            if (known != Known::integer) {
                as.cmp8_imm(at(rbx, t), type_integer);
                as.jcc(ne, fail);
            }
            known = action_operand(lv, op, t, frames, fail);
            in_eax = false;
            continue;
        }
        if (op.right.kind == TermKind::root || op.right.kind == TermKind::paren) {
            // The parenthesised or root term is evaluated into the next cell, t + cell_bytes, and
            // the operator then reads its right value from there.
            quiet_term(lv, op.right, t + cell_bytes, frames, fail);
            known = binary_on_next(op.kind, t, known, fail, ints_only);
            in_eax = false;
            loads = globals_loads;
            continue;
        }
        if (op.right.kind == TermKind::character) {
            known = char_operand(lv, op, t, frames, fail, known);
            in_eax = false;
            continue;
        }
        if (op.right.kind == TermKind::pick || op.right.kind == TermKind::length) {
            // With ints_only a pick or length operand always goes to `fail`; the comma expression
            // still yields a Known for the assignment.
            known = ints_only ? (as.jmp(fail), Known::unknown) : series_operand(lv, op, t, frames, fail, known);
            in_eax = false;
            continue;
        }
        known = emit_op_on(lv, op, t, fail, known, in_eax && loads == globals_loads, ints_only);
        // Only a sum rule leaves an integer result in eax; compares write a logic! through rcx, so
        // eax is not kept for them.
        in_eax = known == Known::integer && fast::rule_of(op.kind) == fast::Rule::sum;
        loads = globals_loads;
    }
    take_locals();
    settle(t, st);
    if (whole && ch.follow_slot >= 0) follow_check(ch, fail);
    chain_known = st.known;
    // Returns whether the final integer is still in eax and no load of the global values has taken
    // rax since.
    return st.in_eax && loads == globals_loads;
}

// Writes an integer left pending in eax into its cell, then binds the label where a doubles path
// rejoins; past that label either path may have arrived, so the type becomes unknown and eax
// untrusted.
void Emitter::settle(std::int32_t t, ChainState& st) {
    if (st.pending) store_integer(t, rax);
    st.pending = false;
    if (!st.other) return;
    as.bind(st.other);
    st.other = 0;
    st.known = Known::unknown;
    st.in_eax = false;
}

// Classifies a plain operand: an integer literal as a 32-bit immediate, a decimal as a pool
// constant, a kept word as its register, anything else as the cell value_cell reaches.
Emitter::Operand Emitter::plain_operand(const Level& lv, const Term& right, int fail) {
    const Cell& c = lv.block->cells[right.at];
    Operand r;
    if (right.kind == TermKind::integer) {
        r.imm = static_cast<std::uint32_t>(integer::get(&c));
    } else if (right.kind == TermKind::decimal) {
        r.source = Operand::float_literal;
        r.pool = as.add_constant(c);
    } else if (const Kept* k = kept_of(right)) {
        r.source = Operand::in_reg;
        r.reg = k->reg;
    } else {
        r.source = Operand::in_cell;
        r.cell = value_cell(right, fail);
    }
    return r;
}

// Computes one plain operator, on the integer fast path when it can: the result stays in eax with
// its store deferred (pending), and non-integer operands go to an out-of-line doubles stub that
// rejoins at `joined`.
void Emitter::chain_op(const Level& lv, const Op& op, std::int32_t t, int fail, bool ints_only, ChainState& st) {
    const int loads = globals_loads;
    const Operand right = plain_operand(lv, op.right, fail);
    // simple_chain reached the operand's cell before the run: no load
    // here may take the chain's eax.
    if (globals_loads != loads && st.in_eax) failed = true;
    const fast::Rule rule = fast::rule_of(op.kind);
    // Quotient, a known float! or logic! left value, or a decimal literal take the general
    // emit_binary route, which needs the left value written in its cell, hence the settle first.
    if (rule == fast::Rule::quotient || st.known == Known::float_ || st.known == Known::logic ||
        right.source == Operand::float_literal) {
        // The rules as emit_binary applies them on a written cell.
        settle(t, st);
        st.known = emit_binary(op.kind, t, st.known, right, fail, st.in_eax, ints_only);
        st.in_eax = st.known == Known::integer && rule == fast::Rule::sum;
        return;
    }
    // Only sum and order rules have a doubles path here; for other rules a non-integer operand
    // goes straight to `fail`.
    const bool doubles = !ints_only && (rule == fast::Rule::sum || rule == fast::Rule::order);
    const Known left = st.known;
    const bool was_pending = st.pending;
    const int other = st.other;
    const int to_doubles = doubles ? as.label() : fail;
    load_integers(t, left, right, to_doubles, st.in_eax);
    defer_store = true;
    const Known result =
        emit_rule(op.kind, Right{right.source == Operand::int_literal, right.imm}, t, fail, ints_only);
    defer_store = false;
    const int joined = doubles ? as.label() : 0;
    if (result == Known::integer) {
        // An integer result stays in eax with its store pending, and `joined` becomes the label
        // the next settle or operator binds.
        st = ChainState{Known::integer, true, true, joined};
    } else {
        // A logic! written whole: both paths join here.
        st = ChainState{result, false, false, 0};
    }
    const fast::Kind kind = op.kind;
    if (doubles) {
        // The stub first stores a pending integer, since the doubles path reads the left value
        // from its cell. If the previous operator's doubles path ended at `other`, its cell holds
        // a float!, so a second entry computes this operator with a float left value and skips the
        // integer path.
        stubs.push_back([this, kind, t, left, right, fail, to_doubles, joined, was_pending, other] {
            as.bind(to_doubles);
            if (was_pending) store_integer(t, rax);
            emit_doubles(kind, t, left, right, fail);
            as.jmp(joined);
            if (other) {
                as.bind(other);
                emit_doubles(kind, t, Known::float_, right, fail);
                as.jmp(joined);
            }
        });
        // A logic! result is written whole on both paths, so the join is bound at once instead of
        // being left pending.
        if (result != Known::integer) as.bind(joined);
    } else if (other) {
        // The previous operator's doubles result is a float!, and this rule has no doubles path,
        // so that path fails.
        stubs.push_back([this, other, fail] {
            as.bind(other);
            as.jmp(fail);
        });
    }
}

// Applies the operator with its right value in the next cell, t + cell_bytes, where a
// parenthesised or root term was evaluated.
Emitter::Known Emitter::binary_on_next(fast::Kind kind, std::int32_t t, Known left, int fail, bool ints_only) {
    Operand right;
    right.source = Operand::in_cell;
    right.cell = at(rbx, t + cell_bytes);
    return emit_binary(kind, t, left, right, fail, false, ints_only);
}

Emitter::Known Emitter::emit_op_on(const Level& lv, const Op& op, std::int32_t t, int fail, Known left, bool in_eax,
                                   bool ints_only) {
    const Cell& c = lv.block->cells[op.right.at];
    Operand right;
    const int loads = globals_loads;
    if (op.right.kind == TermKind::character) {
        // Its frames' room is not known here: char_operand's callers.
        failed = true;
        return Known::unknown;
    }
    if (op.right.kind == TermKind::path) {
        right.source = Operand::in_cell;
        right.cell = path_operand(lv, op.right, t + cell_bytes, fail);
        return emit_binary(op.kind, t, left, right, fail, false, ints_only);
    }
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

void Emitter::load_integers(std::int32_t t, Known left, const Operand& right, int not_ints, bool in_eax) {
    // The left cell's type is tested only when unknown at emit time. The right operand goes into
    // ecx unless it is an immediate, and eax is loaded unless it already holds the left payload.
    if (left == Known::unknown) {
        as.cmp8_imm(at(rbx, t), type_integer);
        as.jcc(ne, not_ints);
    }
    if (right.source == Operand::in_reg) {
        as.mov32_rr(rcx, right.reg);
    } else if (right.source == Operand::in_cell) {
        as.cmp8_imm(right.cell, type_integer);
        as.jcc(ne, not_ints);
        as.load32(rcx, past(right.cell, integer_at));
    }
    if (!in_eax) as.load32(rax, at(rbx, t + integer_at));
}

// Integer operands take the integer rule inline. Sum, quotient and order rules also get a doubles
// path for float! operands: out of line when integers are possible, inline when the left value or
// the literal is already a float!.
Emitter::Known Emitter::emit_binary(fast::Kind kind, std::int32_t t, Known left, const Operand& right, int fail,
                                    bool in_eax, bool ints_only) {
    const fast::Rule rule = fast::rule_of(kind);
    const bool doubles =
        !ints_only && (rule == fast::Rule::sum || rule == fast::Rule::quotient || rule == fast::Rule::order);
    const bool ints = left != Known::float_ && left != Known::logic && right.source != Operand::float_literal;
    // A logic! left value, or a float! operand with a rule that has no doubles path (remainder,
    // equality), can only fail.
    if (left == Known::logic || (!ints && !doubles)) {
        as.jmp(fail);
        return Known::unknown;
    }
    const int to_doubles = doubles ? as.label() : fail;
    const int done = ints && doubles ? as.label() : 0;
    // Order always gives logic!. When ints and doubles are both possible the type is unknown,
    // since either path may run; with only doubles it is float!.
    Known result = rule == fast::Rule::order ? Known::logic : ints ? Known::unknown : Known::float_;
    if (ints) {
        load_integers(t, left, right, to_doubles, in_eax);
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

void Emitter::emit_doubles(fast::Kind kind, std::int32_t t, Known left, const Operand& right, int fail) {
    // The left value goes into xmm0 and the right into xmm1; emit_double then combines them into
    // xmm0 or compares them.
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

// Integer and float! payloads are both read at data2_at. A known type skips the runtime test;
// otherwise an integer! is converted, a float! is loaded as it is, and any other type goes to
// `fail`.
void Emitter::load_double(int x, const Mem& cell, Known k, int fail) {
    const Mem payload = past(cell, data2_at);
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

void Emitter::emit_double(fast::Kind kind, std::int32_t t) {
    switch (kind) {
// Table rows whose emitted column is op, call or op_call map to double_<rule><code>; a kind that
// reaches the break marks the emission failed.
#define KIV_EMIT_DOUBLE(kind, source, slot, rule, code, emitted) KIV_EMIT_DOUBLE_##emitted(kind, rule, code)
#define KIV_EMIT_DOUBLE_op(kind, rule, code) \
case fast::Kind::kind: return double_##rule<code>(t);
#define KIV_EMIT_DOUBLE_call KIV_EMIT_DOUBLE_op
#define KIV_EMIT_DOUBLE_op_call KIV_EMIT_DOUBLE_op
#define KIV_EMIT_DOUBLE_none(kind, rule, code) case fast::Kind::kind:
        KIV_FAST_OPERATORS(KIV_EMIT_DOUBLE)
#undef KIV_EMIT_DOUBLE
#undef KIV_EMIT_DOUBLE_op
#undef KIV_EMIT_DOUBLE_call
#undef KIV_EMIT_DOUBLE_op_call
#undef KIV_EMIT_DOUBLE_none
        case fast::Kind::none: break;
    }
    failed = true;
}

template <MathOp op>
void Emitter::double_sum(std::int32_t t) {
    std::uint8_t code;
    // Each op chooses its own arith_sd code at compile time, so an op without a machine-code form
    // stops the build at the static_assert.
    if constexpr (op == MathOp::add) {
        code = 0x58;
    } else if constexpr (op == MathOp::subtract) {
        code = 0x5C;
    } else {
        static_assert(op == MathOp::multiply, "a sum's op that machine code does not compute");
        code = 0x59;
    }
    as.arith_sd(code, 0, 1);
    store_float(t);
}

template <MathOp op>
void Emitter::double_quotient(std::int32_t t) {
    static_assert(op == MathOp::divide, "a quotient's op that machine code does not compute");
    as.arith_sd(0x5E, 0, 1);
    store_float(t);
}

template <CompareOp op>
void Emitter::double_order(std::int32_t t) {
    static_assert(op == CompareOp::lesser || op == CompareOp::greater || op == CompareOp::lesser_or_equal ||
                      op == CompareOp::greater_or_equal,
                  "an ordering that machine code does not compute");
    // Lesser comparisons swap the operands so that the unsigned "above" conditions that ucomisd
    // sets can be used; a < b is tested as b > a. If either operand is NaN, ucomisd sets both CF
    // and ZF, so a and ae are both false and the result is false.
    constexpr bool flipped = op == CompareOp::lesser || op == CompareOp::lesser_or_equal;
    constexpr bool strict = op == CompareOp::lesser || op == CompareOp::greater;
    as.ucomisd(flipped ? 1 : 0, flipped ? 0 : 1);
    as.setcc(strict ? a : ae, rcx);
    store_logic(t);
}

// A remainder or an equality of floats goes back to the interpreter.
template <MathOp op>
void Emitter::double_remainder(std::int32_t) {
    static_assert(op == MathOp::remainder, "a remainder's op that machine code does not compute");
    failed = true;
}

template <CompareOp op>
void Emitter::double_equality(std::int32_t) {
    static_assert(op == CompareOp::equal || op == CompareOp::not_equal,
                  "an equality that machine code does not compute");
    failed = true;
}

void Emitter::store_float(std::int32_t t) {
    // Keeps only the new_line flag of the old header and adds the float type, keeps the data1
    // word, and puts xmm0's double in the high 8 bytes. xmm3 ends as [header, data1, double]. This
    // overwrites xmm1.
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

void Emitter::store_logic(std::int32_t t) {
    // setcc wrote only cl, so it is zero-extended first. The header is replaced by the bare logic
    // type, and the high 8 bytes are cleared.
    as.movzx8(rcx, rcx);
    as.store32_imm(at(rbx, t), type_logic);
    as.store32(at(rbx, t + logic_at), rcx);
    as.store64_imm(at(rbx, t + data2_at), 0);
}

Emitter::Known Emitter::emit_rule(fast::Kind kind, Right right, std::int32_t t, int fail, bool ints_only) {
    switch (kind) {
#define KIV_EMIT_RULE(kind, source, slot, rule, code, emitted) KIV_EMIT_RULE_##emitted(kind, rule, code)
#define KIV_EMIT_RULE_op(kind, rule, code) \
case fast::Kind::kind: return emit_##rule<code>(right, t, fail, ints_only);
#define KIV_EMIT_RULE_call KIV_EMIT_RULE_op
#define KIV_EMIT_RULE_op_call KIV_EMIT_RULE_op
#define KIV_EMIT_RULE_none(kind, rule, code) case fast::Kind::kind:
        KIV_FAST_OPERATORS(KIV_EMIT_RULE)
#undef KIV_EMIT_RULE
#undef KIV_EMIT_RULE_op
#undef KIV_EMIT_RULE_call
#undef KIV_EMIT_RULE_op_call
#undef KIV_EMIT_RULE_none
        case fast::Kind::none: break;
    }
    failed = true;
    return Known::unknown;
}

void Emitter::store_integer(std::int32_t t, int r) {
    // Builds [header, data1, r, data3] in xmm0: the first 8 bytes and the last word are kept as
    // they were and r becomes the third word. The type stays what the cell had, so the cell must
    // already hold an integer!, as load_integers tests.
    as.movq_load(0, at(rbx, t));
    as.movd_from(1, r);
    as.movd_load(3, at(rbx, t + data3_at));
    as.punpckldq(1, 3);
    as.punpcklqdq(0, 1);
    as.movdqu_store(at(rbx, t), 0);
}

template <MathOp op>
Emitter::Known Emitter::emit_sum(Right right, std::int32_t t, int fail, bool) {
    if constexpr (op == MathOp::add) {
        // A 32-bit operation whose overflow goes to `fail`. For example, 2147483647 + 1 sets OF,
        // so the interpreter computes it.
        right.literal ? as.add32_imm(rax, right.imm) : as.add32_rr(rax, rcx);
    } else if constexpr (op == MathOp::subtract) {
        right.literal ? as.sub32_imm(rax, right.imm) : as.sub32_rr(rax, rcx);
    } else {
        static_assert(op == MathOp::multiply, "a sum's op that machine code does not compute");
        right.literal ? as.imul32_imm(rax, right.imm) : as.imul32_rr(rax, rcx);
    }
    as.jcc(o, fail);
    if (!defer_store) store_integer(t, rax);
    return Known::integer;
}

// Returns false when a literal divisor is refused; the emitter then emits only a jump to `fail`
// and no division. A register divisor of 0 or -1 fails at run time: idiv traps on a zero divisor
// and on INT_MIN / -1.
bool Emitter::divisor(Right right, int fail) {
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

template <MathOp op>
Emitter::Known Emitter::emit_remainder(Right right, std::int32_t t, int fail, bool) {
    static_assert(op == MathOp::remainder, "a remainder's op that machine code does not compute");
    if (!divisor(right, fail)) return Known::integer;
    // cdq sign-extends eax into edx for idiv, which leaves the quotient in eax and the remainder
    // in edx. Under a deferred store the remainder is moved into eax, where the pending store
    // expects it.
    as.cdq();
    as.idiv32(rcx);
    if (defer_store) as.mov32_rr(rax, rdx);
    else store_integer(t, rdx);
    return Known::integer;
}

template <MathOp op>
Emitter::Known Emitter::emit_quotient(Right right, std::int32_t t, int fail, bool ints_only) {
    static_assert(op == MathOp::divide, "a quotient's op that machine code does not compute");
    if (!divisor(right, fail)) return Known::unknown;
    // The dividend is saved in esi because idiv overwrites eax. An uneven division is redone in
    // doubles from the saved operands: 7 / 2 leaves edx = 1 and gives 3.5, while 6 / 2 stays
    // integer 3. chain_op sends quotients through emit_binary, so the store here is never
    // deferred.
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

template <CompareOp op>
Emitter::Known Emitter::emit_equality(Right right, std::int32_t t, int, bool) {
    static_assert(op == CompareOp::equal || op == CompareOp::not_equal,
                  "an equality that machine code does not compute");
    return emit_compare(op == CompareOp::equal ? e : ne, right, t);
}

template <CompareOp op>
Emitter::Known Emitter::emit_order(Right right, std::int32_t t, int, bool) {
    // The integer orders use the signed conditions, matching signed 32-bit payloads.
    Cond c;
    if constexpr (op == CompareOp::lesser) {
        c = l;
    } else if constexpr (op == CompareOp::greater) {
        c = g;
    } else if constexpr (op == CompareOp::lesser_or_equal) {
        c = le;
    } else {
        static_assert(op == CompareOp::greater_or_equal, "an ordering that machine code does not compute");
        c = ge;
    }
    return emit_compare(c, right, t);
}

// Compares eax with the immediate or with ecx, sets cl from the condition, and writes a logic!
// into the cell at t.
Emitter::Known Emitter::emit_compare(Cond c, Right right, std::int32_t t) {
    if (right.literal) as.cmp32_rimm(rax, right.imm);
    else as.cmp32_rr(rax, rcx);
    as.setcc(c, rcx);
    store_logic(t);
    return Known::logic;
}

// Both operands are loaded from their cells' integer payloads, and the rule is applied with a
// register right operand; the cells are not type-tested here.
Emitter::Known Emitter::emit_math(fast::Kind kind, std::int32_t t, std::int32_t r, int fail) {
    as.load32(rax, at(rbx, t + integer_at));
    as.load32(rcx, at(rbx, r + integer_at));
    return emit_rule(kind, Right{false, 0}, t, fail, false);
}

}  // namespace kiv::machine_code::emitting
