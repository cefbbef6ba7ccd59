// The x86-64 assembler of the machine code (see machine-code.h): the few
// instructions it emits, into a byte vector with a pool of 16-byte
// constants, and labels whose displacements are fixed when the code is
// copied to its place (code-area.cpp's install): the jumps that reach
// theirs in 8 bits shortened first (relax).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/cell.h"

namespace kiv::machine_code {

enum Reg : int { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
enum Cond : std::uint8_t { o = 0, b = 2, ae = 3, e = 4, ne = 5, be = 6, a = 7, l = 0xC, ge = 0xD, le = 0xE, g = 0xF };

// A memory operand: [base + index + disp], or a constant of the pool
// (RIP-relative) when pool >= 0. The displacement takes the fewest bytes
// that hold it (none, 8 bits or 32) unless `wide`: an operand whose 32
// bits are patched once the code is made.
struct Mem {
    int base = -1;
    int index = -1;
    std::int32_t disp = 0;
    int pool = -1;
    bool wide = false;
};
inline Mem at(int base, std::int32_t disp) { return Mem{base, -1, disp, -1}; }
inline Mem at(int base, int index, std::int32_t disp) { return Mem{base, index, disp, -1}; }
inline Mem wide_at(int base, std::int32_t disp) { return Mem{base, -1, disp, -1, true}; }
inline Mem constant(int pool_offset) { return Mem{-1, -1, 0, pool_offset}; }
// The operand `d` bytes past `m` (a field of the cell at `m`).
inline Mem past(const Mem& m, std::int32_t d) { return Mem{m.base, m.index, m.disp + d, m.pool, m.wide}; }
// Whether a 32-bit immediate is an 8-bit one sign-extended.
inline bool short_imm(std::uint32_t v) {
    const auto s = static_cast<std::int32_t>(v);
    return s >= -128 && s <= 127;
}

struct Asm {
    std::vector<std::uint8_t> code;
    std::vector<std::uint8_t> pool;
    std::vector<int> label_at;
    struct Fix { int where; int label; };
    std::vector<Fix> jumps;
    struct PoolFix { int where; int offset; };
    std::vector<PoolFix> pool_fixes;
    // Short jumps written in place (their 8-bit field at `where`) to a
    // position of the code.
    struct NearFix { int where; int target; };
    std::vector<NearFix> near_jumps;

    void byte(std::uint8_t v) { code.push_back(v); }
    void u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i))); }
    void u64(std::uint64_t v) { for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i))); }

    int add_constant(const Cell& c) {
        while (pool.size() % 16) pool.push_back(0);
        const int off = static_cast<int>(pool.size());
        const auto* p = reinterpret_cast<const std::uint8_t*>(&c);
        pool.insert(pool.end(), p, p + 16);
        return off;
    }

    void rex(bool w, int reg, const Mem& m) {
        std::uint8_t r = 0x40 | (w ? 8 : 0) | ((reg & 8) ? 4 : 0);
        if (m.pool < 0) {
            if (m.index >= 0 && (m.index & 8)) r |= 2;
            if (m.base & 8) r |= 1;
        }
        if (r != 0x40) byte(r);
    }
    void modrm(int reg, const Mem& m) {
        if (m.pool >= 0) {
            byte(static_cast<std::uint8_t>(((reg & 7) << 3) | 5));
            pool_fixes.push_back(PoolFix{static_cast<int>(code.size()), m.pool});
            u32(0);
            return;
        }
        // PERF: most operands are a cell's field near a register (the
        // frame's cells, the state's fields): a short displacement keeps
        // the code about a third smaller, more of it in the instruction
        // cache. rbp's and r13's encoding without one means another form.
        std::uint8_t mod = 0x80;
        if (!m.wide && m.disp == 0 && (m.base & 7) != 5)
            mod = 0x00;
        else if (!m.wide && m.disp >= -128 && m.disp <= 127)
            mod = 0x40;
        if (m.index >= 0) {
            byte(static_cast<std::uint8_t>(mod | ((reg & 7) << 3) | 4));
            byte(static_cast<std::uint8_t>(((m.index & 7) << 3) | (m.base & 7)));
        } else if ((m.base & 7) == 4) {
            byte(static_cast<std::uint8_t>(mod | ((reg & 7) << 3) | 4));
            byte(0x24);
        } else {
            byte(static_cast<std::uint8_t>(mod | ((reg & 7) << 3) | (m.base & 7)));
        }
        if (mod == 0x40)
            byte(static_cast<std::uint8_t>(m.disp));
        else if (mod == 0x80)
            u32(static_cast<std::uint32_t>(m.disp));
    }
    // prefix, REX, opcode bytes, ModRM for reg and the memory operand.
    void op(std::initializer_list<std::uint8_t> prefix, bool w, std::initializer_list<std::uint8_t> opcode, int reg,
            const Mem& m) {
        for (auto p : prefix) byte(p);
        rex(w, reg, m);
        for (auto c : opcode) byte(c);
        modrm(reg, m);
    }
    void op_rr(std::initializer_list<std::uint8_t> prefix, bool w, std::initializer_list<std::uint8_t> opcode, int reg,
               int rm) {
        for (auto p : prefix) byte(p);
        std::uint8_t r = 0x40 | (w ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0);
        if (r != 0x40) byte(r);
        for (auto c : opcode) byte(c);
        byte(static_cast<std::uint8_t>(0xC0 | ((reg & 7) << 3) | (rm & 7)));
    }

    void load64(int r, const Mem& m) { op({}, true, {0x8B}, r, m); }
    void load32(int r, const Mem& m) { op({}, false, {0x8B}, r, m); }
    void store64(const Mem& m, int r) { op({}, true, {0x89}, r, m); }
    void store32(const Mem& m, int r) { op({}, false, {0x89}, r, m); }
    void lea(int r, const Mem& m) { op({}, true, {0x8D}, r, m); }
    void store32_imm(const Mem& m, std::uint32_t v) {
        op({}, false, {0xC7}, 0, m);
        u32(v);
    }
    void store64_imm(const Mem& m, std::int32_t v) {
        op({}, true, {0xC7}, 0, m);
        u32(static_cast<std::uint32_t>(v));
    }
    void or32_mem_imm(const Mem& m, std::uint32_t v) { group1_mem(1, m, v); }
    void cmp32_imm(const Mem& m, std::uint32_t v) { group1_mem(7, m, v); }
    void store8_imm(const Mem& m, std::uint8_t v) {
        op({}, false, {0xC6}, 0, m);
        byte(v);
    }
    void cmp8_imm(const Mem& m, std::uint8_t v) {
        op({}, false, {0x80}, 7, m);
        byte(v);
    }
    void test32_imm(const Mem& m, std::uint32_t v) {
        op({}, false, {0xF7}, 0, m);
        u32(v);
    }
    // A value below 2^32 (a small number, an address in the program's
    // image) takes the 32-bit move, which clears the upper half.
    void mov_imm64(int r, std::uint64_t v) {
        if (v <= 0xFFFFFFFFu) {
            if (r & 8) byte(0x41);
            byte(static_cast<std::uint8_t>(0xB8 + (r & 7)));
            u32(static_cast<std::uint32_t>(v));
            return;
        }
        byte(static_cast<std::uint8_t>(0x48 | ((r & 8) ? 1 : 0)));
        byte(static_cast<std::uint8_t>(0xB8 + (r & 7)));
        u64(v);
    }
    // The arithmetic group (`ext`: 0 add, 1 or, 4 and, 5 sub, 7 cmp) on a
    // register or a 32-bit operand in memory with an immediate: its 8-bit
    // form when the value is one sign-extended (the same result and flags).
    void group1(bool w, int ext, int r, std::uint32_t v) {
        if (short_imm(v)) return op_rr({}, w, {0x83}, ext, r), byte(static_cast<std::uint8_t>(v));
        op_rr({}, w, {0x81}, ext, r), u32(v);
    }
    void group1_mem(int ext, const Mem& m, std::uint32_t v) {
        if (short_imm(v)) return op({}, false, {0x83}, ext, m), byte(static_cast<std::uint8_t>(v));
        op({}, false, {0x81}, ext, m), u32(v);
    }
    void mov_rr(int dst, int src) { op_rr({}, true, {0x89}, src, dst); }
    void mov32_rr(int dst, int src) { op_rr({}, false, {0x89}, src, dst); }
    void add_imm(int r, std::int32_t v) { group1(true, 0, r, static_cast<std::uint32_t>(v)); }
    void sub_imm(int r, std::int32_t v) { group1(true, 5, r, static_cast<std::uint32_t>(v)); }
    // The same with the 32 bits of the immediate always there, to be
    // patched once the code is made.
    void add_imm_wide(int r, std::int32_t v) { op_rr({}, true, {0x81}, 0, r), u32(static_cast<std::uint32_t>(v)); }
    void sub_imm_wide(int r, std::int32_t v) { op_rr({}, true, {0x81}, 5, r), u32(static_cast<std::uint32_t>(v)); }
    void sub_rr(int dst, int src) { op_rr({}, true, {0x29}, src, dst); }
    void add_rr(int dst, int src) { op_rr({}, true, {0x01}, src, dst); }
    // A 32-bit value sign-extended into a 64-bit register.
    void movsxd(int r, const Mem& m) { op({}, true, {0x63}, r, m); }
    void movsxd_rr(int dst, int src) { op_rr({}, true, {0x63}, dst, src); }
    void shl_imm(int r, std::uint8_t n) { op_rr({}, true, {0xC1}, 4, r), byte(n); }
    // `r`'s low 32 bits shifted right by cl, the sign bit filling.
    void sar32_cl(int r) { op_rr({}, false, {0xD3}, 7, r); }
    void test_rr(int a, int b2) { op_rr({}, true, {0x85}, b2, a); }
    void sub32_rr(int dst, int src) { op_rr({}, false, {0x29}, src, dst); }
    void cmp_rr(int a, int b2) { op_rr({}, true, {0x39}, b2, a); }
    void cmp64_mem(int r, const Mem& m) { op({}, true, {0x3B}, r, m); }
    void cmp32_mem(int r, const Mem& m) { op({}, false, {0x3B}, r, m); }
    void cmp32_rimm(int r, std::uint32_t v) { group1(false, 7, r, v); }
    void test32_rr(int a, int b2) { op_rr({}, false, {0x85}, b2, a); }
    void test64_rr(int a, int b2) { op_rr({}, true, {0x85}, b2, a); }
    void and32_rr(int dst, int src) { op_rr({}, false, {0x21}, src, dst); }
    void xor32_rr(int dst, int src) { op_rr({}, false, {0x31}, src, dst); }
    // 32-bit arithmetic with the result in `r`; the overflow flag set.
    void add32_imm(int r, std::uint32_t v) { group1(false, 0, r, v); }
    void sub32_imm(int r, std::uint32_t v) { group1(false, 5, r, v); }
    void imul32_imm(int r, std::uint32_t v) {
        if (short_imm(v)) return op_rr({}, false, {0x6B}, r, r), byte(static_cast<std::uint8_t>(v));
        op_rr({}, false, {0x69}, r, r), u32(v);
    }
    void add32_rr(int dst, int src) { op_rr({}, false, {0x01}, src, dst); }
    void imul32_rr(int dst, int src) { op_rr({}, false, {0x0F, 0xAF}, dst, src); }
    void cmp32_rr(int a, int b2) { op_rr({}, false, {0x39}, b2, a); }
    // edx:eax divided by `r` (signed): the quotient in eax, the remainder
    // in edx; cdq first sign-extends eax into edx.
    void cdq() { byte(0x99); }
    void idiv32(int r) { op_rr({}, false, {0xF7}, 7, r); }
    void setcc(Cond c, int r) { op_rr({}, false, {0x0F, static_cast<std::uint8_t>(0x90 + c)}, 0, r); }
    void movzx8(int dst, int src) { op_rr({}, false, {0x0F, 0xB6}, dst, src); }
    void movzx8_load(int dst, const Mem& m) { op({}, false, {0x0F, 0xB6}, dst, m); }
    // The carry flag set to bit `r` of the bits from the memory operand on
    // (the bit string reaches past the operand's own 4 bytes).
    void bt_mem(const Mem& m, int r) { op({}, false, {0x0F, 0xA3}, r, m); }
    void movdqu_load(int x, const Mem& m) { op({0xF3}, false, {0x0F, 0x6F}, x, m); }
    void movdqu_store(const Mem& m, int x) { op({0xF3}, false, {0x0F, 0x7F}, x, m); }
    void pcmpeqb(int x, const Mem& m) { op({0x66}, false, {0x0F, 0x74}, x, m); }
    void pand(int x, int y) { op_rr({0x66}, false, {0x0F, 0xDB}, x, y); }
    void pmovmskb(int r, int x) { op_rr({0x66}, false, {0x0F, 0xD7}, r, x); }
    // AVX2 forms (three-byte VEX prefix): `map` 1 is 0F, 3 is 0F3A; `pp`
    // 1 is 66, 2 is F3; `v` the second source (0 when there is none);
    // `wide` the 256-bit form.
    void vex(int map, int pp, bool wide, int reg, int v, int index, int base) {
        byte(0xC4);
        byte(static_cast<std::uint8_t>(((reg & 8) ? 0 : 0x80) | (index >= 0 && (index & 8) ? 0 : 0x40) |
                                       (base >= 0 && (base & 8) ? 0 : 0x20) | map));
        byte(static_cast<std::uint8_t>(((~v & 15) << 3) | (wide ? 4 : 0) | pp));
    }
    void vex_op(int map, int pp, bool wide, std::uint8_t opcode, int reg, int v, const Mem& m) {
        vex(map, pp, wide, reg, v, m.pool < 0 ? m.index : -1, m.pool < 0 ? m.base : -1);
        byte(opcode);
        modrm(reg, m);
    }
    void vex_rr(int map, int pp, bool wide, std::uint8_t opcode, int reg, int v, int rm) {
        vex(map, pp, wide, reg, v, -1, rm);
        byte(opcode);
        byte(static_cast<std::uint8_t>(0xC0 | ((reg & 7) << 3) | (rm & 7)));
    }
    void vmovdqu_load256(int y, const Mem& m) { vex_op(1, 2, true, 0x6F, y, 0, m); }
    void vpcmpeqb256(int y, int v, const Mem& m) { vex_op(1, 1, true, 0x74, y, v, m); }
    void vpand(int x, int v, int rm, bool wide) { vex_rr(1, 1, wide, 0xDB, x, v, rm); }
    // The upper 128 bits of ymm `y` into xmm `x`.
    void vextracti128_high(int x, int y) {
        vex_rr(3, 1, true, 0x39, y, 0, x);
        byte(1);
    }
    void vzeroupper() { byte(0xC5), byte(0xF8), byte(0x77); }
    void movd_from(int x, int r) { op_rr({0x66}, false, {0x0F, 0x6E}, x, r); }
    void movd_load(int x, const Mem& m) { op({0x66}, false, {0x0F, 0x6E}, x, m); }
    void movq_load(int x, const Mem& m) { op({0xF3}, false, {0x0F, 0x7E}, x, m); }
    // Scalar doubles: loads and stores of 8 bytes, a 32-bit integer (a
    // register's or at an address) converted, arithmetic (0x58 add, 0x5C
    // subtract, 0x59 multiply, 0x5E divide) and the unordered comparison.
    void movsd_load(int x, const Mem& m) { op({0xF2}, false, {0x0F, 0x10}, x, m); }
    void movsd_store(const Mem& m, int x) { op({0xF2}, false, {0x0F, 0x11}, x, m); }
    void cvtsi2sd(int x, int r) { op_rr({0xF2}, false, {0x0F, 0x2A}, x, r); }
    void cvtsi2sd_load(int x, const Mem& m) { op({0xF2}, false, {0x0F, 0x2A}, x, m); }
    void arith_sd(std::uint8_t opcode, int x, int y) { op_rr({0xF2}, false, {0x0F, opcode}, x, y); }
    void ucomisd(int x, int y) { op_rr({0x66}, false, {0x0F, 0x2E}, x, y); }
    void and32_imm(int r, std::uint32_t v) { group1(false, 4, r, v); }
    void or32_imm(int r, std::uint32_t v) { group1(false, 1, r, v); }
    void punpckldq(int x, int y) { op_rr({0x66}, false, {0x0F, 0x62}, x, y); }
    void punpcklqdq(int x, int y) { op_rr({0x66}, false, {0x0F, 0x6C}, x, y); }
    void push(int r) {
        if (r & 8) byte(0x41);
        byte(static_cast<std::uint8_t>(0x50 + (r & 7)));
    }
    void pop(int r) {
        if (r & 8) byte(0x41);
        byte(static_cast<std::uint8_t>(0x58 + (r & 7)));
    }
    void ret() { byte(0xC3); }
    void call_abs(const void* fn) {
        mov_imm64(rax, reinterpret_cast<std::uint64_t>(fn));
        call_rax();
    }
    void call_rax() {
        byte(0xFF), byte(0xD0);
        after_call();
    }

    int label() {
        label_at.push_back(-1);
        return static_cast<int>(label_at.size()) - 1;
    }
    // Where a label was bound last: code may jump there from elsewhere.
    int last_bind = -1;
    void bind(int l) { label_at[l] = last_bind = static_cast<int>(code.size()); }
    void jcc(Cond c, int l) {
        byte(0x0F), byte(static_cast<std::uint8_t>(0x80 + c));
        jumps.push_back(Fix{static_cast<int>(code.size()), l});
        u32(0);
    }
    void jmp(int l) {
        byte(0xE9);
        jumps.push_back(Fix{static_cast<int>(code.size()), l});
        u32(0);
    }
    void call_label(int l) {
        byte(0xE8);
        jumps.push_back(Fix{static_cast<int>(code.size()), l});
        u32(0);
        after_call();
    }
    // Every jump and jmp to a label within 8 bits of its end takes the
    // short form, the code after it moving back: the positions that the
    // labels, the fixes and the short jumps written in place record are
    // moved with it. Shortening a jump only brings other jumps' ends
    // nearer their labels, so the jumps found short stay short. Calls
    // keep their 32 bits. Once the code is complete (its fields patched).
    void relax();

    // A word of the frame (rsp + clear_after_call) that every call clears
    // when it returns; -1: none.
    std::int32_t clear_after_call = -1;
    void after_call() {
        if (clear_after_call >= 0) store64_imm(at(rsp, clear_after_call), 0);
    }
};

inline void Asm::relax() {
    // Each jump: where its instruction starts, its length (6 a jcc's, 5 a
    // jmp's), whether short.
    struct Site {
        int start, length, fix;
        bool near = false;
    };
    std::vector<Site> sites;
    std::vector<bool> site(jumps.size(), false);
    for (std::size_t i = 0; i < jumps.size(); ++i) {
        const int where = jumps[i].where;
        const std::uint8_t op = code[static_cast<std::size_t>(where - 1)];
        if (op == 0xE9) sites.push_back(Site{where - 1, 5, static_cast<int>(i)});
        else if ((op & 0xF0) == 0x80 && code[static_cast<std::size_t>(where - 2)] == 0x0F)
            sites.push_back(Site{where - 2, 6, static_cast<int>(i)});
        else
            continue;
        site[i] = true;
    }
    if (sites.empty()) return;
    std::sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.start < b.start; });
    // saved[i]: the bytes the short jumps among the first i sites save.
    std::vector<int> saved(sites.size() + 1, 0);
    const auto sum = [&] {
        for (std::size_t i = 0; i < sites.size(); ++i)
            saved[i + 1] = saved[i] + (sites[i].near ? sites[i].length - 2 : 0);
    };
    // A position's place once the short jumps before it shrank: a label
    // at a jump's start stays before that jump.
    const auto moved = [&](int at) {
        const auto past = std::upper_bound(sites.begin(), sites.end(), at,
                                           [](int p, const Site& s) { return p < s.start + s.length; });
        return at - saved[static_cast<std::size_t>(past - sites.begin())];
    };
    for (bool changed = true; changed;) {
        changed = false;
        sum();
        for (std::size_t i = 0; i < sites.size(); ++i) {
            Site& s = sites[i];
            if (s.near) continue;
            // A label past the jump moves back by the jump's own saving too.
            const int label = label_at[static_cast<std::size_t>(jumps[static_cast<std::size_t>(s.fix)].label)];
            const int target = moved(label) - (label > s.start ? s.length - 2 : 0);
            const int distance = target - (s.start - saved[i] + 2);
            if (distance >= -128 && distance <= 127) s.near = changed = true;
        }
    }
    sum();
    if (saved.back() == 0) return;
    std::vector<std::uint8_t> out;
    out.reserve(code.size() - static_cast<std::size_t>(saved.back()));
    std::vector<Fix> far;
    int from = 0;
    for (const Site& s : sites) {
        out.insert(out.end(), code.begin() + from, code.begin() + s.start);
        const Fix& f = jumps[static_cast<std::size_t>(s.fix)];
        if (s.near) {
            out.push_back(s.length == 6 ? static_cast<std::uint8_t>(0x70 + (code[static_cast<std::size_t>(s.start + 1)] & 0x0F))
                                : std::uint8_t{0xEB});
            const int end = static_cast<int>(out.size()) + 1;
            out.push_back(static_cast<std::uint8_t>(moved(label_at[static_cast<std::size_t>(f.label)]) - end));
        } else {
            far.push_back(Fix{static_cast<int>(out.size()) + (f.where - s.start), f.label});
            out.insert(out.end(), code.begin() + s.start, code.begin() + s.start + s.length);
        }
        from = s.start + s.length;
    }
    out.insert(out.end(), code.begin() + from, code.end());
    // Calls keep their fields, moved.
    for (std::size_t i = 0; i < jumps.size(); ++i)
        if (!site[i]) far.push_back(Fix{moved(jumps[i].where), jumps[i].label});
    for (NearFix& n : near_jumps) {
        n.where = moved(n.where);
        n.target = moved(n.target);
        out[static_cast<std::size_t>(n.where)] = static_cast<std::uint8_t>(n.target - (n.where + 1));
    }
    for (int& l : label_at)
        if (l >= 0) l = moved(l);
    for (PoolFix& p : pool_fixes) p.where = moved(p.where);
    jumps = std::move(far);
    code = std::move(out);
}

}  // namespace kiv::machine_code
