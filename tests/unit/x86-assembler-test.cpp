// The machine code's assembler against the encodings of the Intel manual
// (each row as an assembler lists it), for every instruction form it emits
// and the operands that take extra bytes: REX for r8-r15, a SIB byte for
// an rsp or r12 base, RIP-relative pool constants, prefixes before REX,
// and the shortest displacement and immediate that hold each value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "runtime/evaluator/machine-code/x86-assembler.h"

namespace kiv::machine_code {

namespace {

// One row per instruction: text serves only as the failure message, emit drives a fresh assembler,
// and bytes is the exact code expected.
struct Encoding {
    const char* text;
    std::function<void(Asm&)> emit;
    std::vector<std::uint8_t> bytes;
};

TEST(X86AssemblerTest, EncodesEachInstructionForm) {
    // The rows show the length rules by count. A full 64-bit immediate takes 10 bytes, while mov
    // r10d, 1 takes 6 and mov eax, 0xffffffff takes 5, since only r8-r15 need the REX byte.
    // [rbx-128] fits an 8-bit displacement in 4 bytes, while [rbx+128] and [rbx-129] take 7. add
    // rsp, 64 takes 4 bytes and add rsp, 128 takes 7. 0xFFFFFFFF as a 32-bit compare operand is -1
    // and takes the 3-byte form. call_abs to 0x1000 is a 5-byte move to eax followed by the 2-byte
    // call rax.
    const std::vector<Encoding> table = {
        {"mov rax, [rbx+8]", [](Asm& a) { a.load64(rax, at(rbx, 8)); }, {0x48, 0x8B, 0x43, 8}},
        {"mov rcx, [r12+16]", [](Asm& a) { a.load64(rcx, at(r12, 16)); }, {0x49, 0x8B, 0x4C, 0x24, 0x10}},
        {"mov rax, [r13+rdx]", [](Asm& a) { a.load64(rax, at(r13, rdx, 0)); }, {0x49, 0x8B, 0x44, 0x15, 0}},
        {"mov r9, [rsi+r10-4]", [](Asm& a) { a.load64(r9, at(rsi, r10, -4)); },
         {0x4E, 0x8B, 0x4C, 0x16, 0xFC}},
        {"mov edx, [r13+12]", [](Asm& a) { a.load32(rdx, at(r13, 12)); }, {0x41, 0x8B, 0x55, 0x0C}},
        {"mov [rax], ecx", [](Asm& a) { a.store32(at(rax, 0), rcx); }, {0x89, 8}},
        {"mov [r12+8], rax", [](Asm& a) { a.store64(at(r12, 8), rax); }, {0x49, 0x89, 0x44, 0x24, 8}},
        {"lea rdi, [rsp+32]", [](Asm& a) { a.lea(rdi, at(rsp, 32)); }, {0x48, 0x8D, 0x7C, 0x24, 0x20}},
        {"mov dword [rbx], 0x12345678", [](Asm& a) { a.store32_imm(at(rbx, 0), 0x12345678); },
         {0xC7, 3, 0x78, 0x56, 0x34, 0x12}},
        {"mov qword [rsp+8], -1", [](Asm& a) { a.store64_imm(at(rsp, 8), -1); },
         {0x48, 0xC7, 0x44, 0x24, 8, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"cmp dword [rbx+8], 5", [](Asm& a) { a.cmp32_imm(at(rbx, 8), 5); },
         {0x83, 0x7B, 8, 5}},
        {"cmp byte [rbx+16], 3", [](Asm& a) { a.cmp8_imm(at(rbx, 16), 3); }, {0x80, 0x7B, 0x10, 3}},
        {"test dword [rax], 0x100", [](Asm& a) { a.test32_imm(at(rax, 0), 0x100); },
         {0xF7, 0, 0, 1, 0, 0}},
        {"mov rax, imm64", [](Asm& a) { a.mov_imm64(rax, 0x1122334455667788); },
         {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"mov r10d, 1", [](Asm& a) { a.mov_imm64(r10, 1); }, {0x41, 0xBA, 1, 0, 0, 0}},
        {"mov rbx, rdi", [](Asm& a) { a.mov_rr(rbx, rdi); }, {0x48, 0x89, 0xFB}},
        {"mov r14, rax", [](Asm& a) { a.mov_rr(r14, rax); }, {0x49, 0x89, 0xC6}},
        {"mov eax, ecx", [](Asm& a) { a.mov32_rr(rax, rcx); }, {0x89, 0xC8}},
        {"add rsp, 64", [](Asm& a) { a.add_imm(rsp, 64); }, {0x48, 0x83, 0xC4, 0x40}},
        {"sub rsp, 64", [](Asm& a) { a.sub_imm(rsp, 64); }, {0x48, 0x83, 0xEC, 0x40}},
        {"sub rax, r13", [](Asm& a) { a.sub_rr(rax, r13); }, {0x4C, 0x29, 0xE8}},
        {"sub eax, ecx", [](Asm& a) { a.sub32_rr(rax, rcx); }, {0x29, 0xC8}},
        {"cmp rsp, rcx", [](Asm& a) { a.cmp_rr(rsp, rcx); }, {0x48, 0x39, 0xCC}},
        {"cmp rax, [r12+8]", [](Asm& a) { a.cmp64_mem(rax, at(r12, 8)); }, {0x49, 0x3B, 0x44, 0x24, 8}},
        {"cmp eax, 1", [](Asm& a) { a.cmp32_rimm(rax, 1); }, {0x83, 0xF8, 1}},
        {"test eax, eax", [](Asm& a) { a.test32_rr(rax, rax); }, {0x85, 0xC0}},
        {"test rax, rax", [](Asm& a) { a.test64_rr(rax, rax); }, {0x48, 0x85, 0xC0}},
        {"test r9, rdx", [](Asm& a) { a.test64_rr(r9, rdx); }, {0x49, 0x85, 0xD1}},
        {"call rax", [](Asm& a) { a.call_rax(); }, {0xFF, 0xD0}},
        {"and eax, ecx", [](Asm& a) { a.and32_rr(rax, rcx); }, {0x21, 0xC8}},
        {"xor eax, eax", [](Asm& a) { a.xor32_rr(rax, rax); }, {0x31, 0xC0}},
        {"add eax, 5", [](Asm& a) { a.add32_imm(rax, 5); }, {0x83, 0xC0, 5}},
        {"sub eax, 5", [](Asm& a) { a.sub32_imm(rax, 5); }, {0x83, 0xE8, 5}},
        {"imul ecx, ecx, 3", [](Asm& a) { a.imul32_imm(rcx, 3); }, {0x6B, 0xC9, 3}},
        {"add eax, ecx", [](Asm& a) { a.add32_rr(rax, rcx); }, {0x01, 0xC8}},
        {"imul eax, ecx", [](Asm& a) { a.imul32_rr(rax, rcx); }, {0x0F, 0xAF, 0xC1}},
        {"cmp eax, ecx", [](Asm& a) { a.cmp32_rr(rax, rcx); }, {0x39, 0xC8}},
        {"cdq", [](Asm& a) { a.cdq(); }, {0x99}},
        {"idiv ecx", [](Asm& a) { a.idiv32(rcx); }, {0xF7, 0xF9}},
        {"idiv r9d", [](Asm& a) { a.idiv32(r9); }, {0x41, 0xF7, 0xF9}},
        {"sar eax, cl", [](Asm& a) { a.sar32_cl(rax); }, {0xD3, 0xF8}},
        {"sar r9d, cl", [](Asm& a) { a.sar32_cl(r9); }, {0x41, 0xD3, 0xF9}},
        {"setl cl", [](Asm& a) { a.setcc(l, rcx); }, {0x0F, 0x9C, 0xC1}},
        {"movzx ecx, cl", [](Asm& a) { a.movzx8(rcx, rcx); }, {0x0F, 0xB6, 0xC9}},
        {"movdqu xmm0, [rbx]", [](Asm& a) { a.movdqu_load(0, at(rbx, 0)); }, {0xF3, 0x0F, 0x6F, 3}},
        {"movdqu [r13+16], xmm1", [](Asm& a) { a.movdqu_store(at(r13, 16), 1); },
         {0xF3, 0x41, 0x0F, 0x7F, 0x4D, 0x10}},
        {"pand xmm2, xmm1", [](Asm& a) { a.pand(2, 1); }, {0x66, 0x0F, 0xDB, 0xD1}},
        {"pmovmskb eax, xmm2", [](Asm& a) { a.pmovmskb(rax, 2); }, {0x66, 0x0F, 0xD7, 0xC2}},
        {"push rbx", [](Asm& a) { a.push(rbx); }, {0x53}},
        {"push r12", [](Asm& a) { a.push(r12); }, {0x41, 0x54}},
        {"pop r15", [](Asm& a) { a.pop(r15); }, {0x41, 0x5F}},
        {"ret", [](Asm& a) { a.ret(); }, {0xC3}},
        // No displacement, except for rbp's and r13's encodings, which
        // take one byte of 0; 8 bits from -128 to 127, else 32.
        {"mov rax, [rbp]", [](Asm& a) { a.load64(rax, at(rbp, 0)); }, {0x48, 0x8B, 0x45, 0}},
        {"mov rax, [r13]", [](Asm& a) { a.load64(rax, at(r13, 0)); }, {0x49, 0x8B, 0x45, 0}},
        {"mov rax, [rsp]", [](Asm& a) { a.load64(rax, at(rsp, 0)); }, {0x48, 0x8B, 0x04, 0x24}},
        {"mov eax, [r12+rax]", [](Asm& a) { a.load32(rax, at(r12, rax, 0)); }, {0x41, 0x8B, 0x04, 0x04}},
        {"mov eax, [rbx+rcx]", [](Asm& a) { a.load32(rax, at(rbx, rcx, 0)); }, {0x8B, 0x04, 0x0B}},
        {"mov eax, [r13+rdx+12]", [](Asm& a) { a.load32(rax, past(at(r13, rdx, 0), 12)); },
         {0x41, 0x8B, 0x44, 0x15, 0x0C}},
        {"mov rax, [rbx-128]", [](Asm& a) { a.load64(rax, at(rbx, -128)); }, {0x48, 0x8B, 0x43, 0x80}},
        {"mov rax, [rbx+128]", [](Asm& a) { a.load64(rax, at(rbx, 128)); },
         {0x48, 0x8B, 0x83, 0x80, 0, 0, 0}},
        {"mov rax, [rbx-129]", [](Asm& a) { a.load64(rax, at(rbx, -129)); },
         {0x48, 0x8B, 0x83, 0x7F, 0xFF, 0xFF, 0xFF}},
        // The fields patched once the code is made keep their 32 bits.
        {"lea rax, [rbx+0] (wide)", [](Asm& a) { a.lea(rax, wide_at(rbx, 0)); }, {0x48, 0x8D, 0x83, 0, 0, 0, 0}},
        {"add rax, 0 (wide)", [](Asm& a) { a.add_imm_wide(rax, 0); }, {0x48, 0x81, 0xC0, 0, 0, 0, 0}},
        {"sub rsp, 0 (wide)", [](Asm& a) { a.sub_imm_wide(rsp, 0); }, {0x48, 0x81, 0xEC, 0, 0, 0, 0}},
        // Immediates: 8 bits sign-extended where they hold the value.
        {"add rsp, 128", [](Asm& a) { a.add_imm(rsp, 128); }, {0x48, 0x81, 0xC4, 0x80, 0, 0, 0}},
        {"add rax, -1", [](Asm& a) { a.add_imm(rax, -1); }, {0x48, 0x83, 0xC0, 0xFF}},
        {"cmp eax, -1", [](Asm& a) { a.cmp32_rimm(rax, 0xFFFFFFFFu); }, {0x83, 0xF8, 0xFF}},
        {"cmp eax, 0x80", [](Asm& a) { a.cmp32_rimm(rax, 0x80); }, {0x81, 0xF8, 0x80, 0, 0, 0}},
        {"cmp eax, 0x70000034", [](Asm& a) { a.cmp32_rimm(rax, 0x70000034); }, {0x81, 0xF8, 0x34, 0, 0, 0x70}},
        {"and r9d, 0xff", [](Asm& a) { a.and32_imm(r9, 0xFF); }, {0x41, 0x81, 0xE1, 0xFF, 0, 0, 0}},
        {"or eax, 8", [](Asm& a) { a.or32_imm(rax, 8); }, {0x83, 0xC8, 8}},
        {"or dword [rsp+8], 4", [](Asm& a) { a.or32_mem_imm(at(rsp, 8), 4); }, {0x83, 0x4C, 0x24, 8, 4}},
        {"or dword [rsp+128], 0x200000", [](Asm& a) { a.or32_mem_imm(at(rsp, 128), 0x200000); },
         {0x81, 0x8C, 0x24, 0x80, 0, 0, 0, 0, 0, 0x20, 0}},
        {"cmp dword [rax], 0x70000034", [](Asm& a) { a.cmp32_imm(at(rax, 0), 0x70000034); },
         {0x81, 0x38, 0x34, 0, 0, 0x70}},
        {"imul eax, eax, 1000", [](Asm& a) { a.imul32_imm(rax, 1000); }, {0x69, 0xC0, 0xE8, 3, 0, 0}},
        {"imul r9d, r9d, -3", [](Asm& a) { a.imul32_imm(r9, static_cast<std::uint32_t>(-3)); },
         {0x45, 0x6B, 0xC9, 0xFD}},
        // A value below 2^32 by the 32-bit move, which clears the rest.
        {"mov r12d, 0x835b80", [](Asm& a) { a.mov_imm64(r12, 0x835B80); }, {0x41, 0xBC, 0x80, 0x5B, 0x83, 0}},
        {"mov eax, 0xffffffff", [](Asm& a) { a.mov_imm64(rax, 0xFFFFFFFFu); }, {0xB8, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"mov rax, 0x100000000", [](Asm& a) { a.mov_imm64(rax, 0x100000000u); },
         {0x48, 0xB8, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"call rax (an address below 2^32)", [](Asm& a) { a.call_abs(reinterpret_cast<const void*>(0x1000)); },
         {0xB8, 0, 0x10, 0, 0, 0xFF, 0xD0}},
    };
    for (const Encoding& row : table) {
        // A new Asm for each row, so no bytes or fixes from an earlier row reach the comparison.
        Asm a;
        row.emit(a);
        // Comparing whole vectors fails on any extra or missing byte, not only on a wrong one.
        EXPECT_EQ(a.code, row.bytes) << row.text;
    }
}

// Jumps, calls and pool constants leave a 32-bit field and a record of
// what fills it.
TEST(X86AssemblerTest, RecordsDisplacementsToFix) {
    Asm a;
    // label hands back an index into label_at; the jumps below use it before bind gives it a
    // position.
    const int target = a.label();
    // Each of the three is emitted in its long form with a zero 32-bit field: jcc takes 6 bytes,
    // jmp and call 5 each, so bind places the label at 6 + 5 + 5 = 16.
    a.jcc(ne, target);
    a.jmp(target);
    a.call_label(target);
    a.bind(target);
    Cell c{};
    c.data1 = 7;
    // The result of add_constant is what constant() takes to address the pool entry.
    const int pool_at = a.add_constant(c);
    a.pcmpeqb(1, constant(pool_at));
    const std::vector<std::uint8_t> bytes = {0x0F, 0x85, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0,
                                             0x66, 0x0F, 0x74, 0x0D, 0, 0, 0, 0};
    // pcmpeqb's four bytes before its field put the pool fix at 16 + 4 = 20.
    EXPECT_EQ(a.code, bytes);
    ASSERT_EQ(a.jumps.size(), 3u);
    // where is the offset of each field: 2 after jcc's two opcode bytes, then 7 and 12 after the
    // one-byte jmp and call at 6 and 11.
    EXPECT_EQ(a.jumps[0].where, 2);
    EXPECT_EQ(a.jumps[1].where, 7);
    EXPECT_EQ(a.jumps[2].where, 12);
    EXPECT_EQ(a.label_at[target], 16);
    ASSERT_EQ(a.pool_fixes.size(), 1u);
    EXPECT_EQ(a.pool_fixes[0].where, 20);
    // One constant takes 16 bytes of pool, and the code vector does not grow with it.
    EXPECT_EQ(a.pool.size(), 16u);
}

// Relaxing: a jump whose label is within 8 bits of its end takes the
// short form (a forward jcc, a backward jmp, one that fits only once a
// jump between shrank), the others and calls keep 32 bits, and every
// position recorded moves with the code: labels, the remaining fixes, the
// pool's, and the short jumps written in place.
TEST(X86AssemblerTest, RelaxesJumpsThatReachTheirLabelsInEightBits) {
    Asm a;
    // nops appends n single 0x90 bytes, shifting positions by exact counts.
    const auto nops = [&](int n) {
        for (int i = 0; i < n; ++i) a.byte(0x90);
    };
    // Labels are made in this order, so label_at below lists top, near, inner, mid, far, after.
    const int top = a.label(), near = a.label(), inner = a.label(), mid = a.label(), far = a.label(),
              after = a.label();
    a.bind(top);
    a.jcc(e, near);  // 0
    a.call_label(top);  // 6
    a.jcc(ne, mid);  // 11: 130 bytes from its end to mid, 127 once it and the jmp below shrink
    a.bind(near);  // 17
    nops(20);
    a.jmp(inner);  // 37
    nops(10);
    a.bind(inner);  // 52
    a.movdqu_load(0, constant(0));  // the pool's field at 56
    nops(87);
    a.bind(mid);  // 147
    a.jmp(far);  // 217 bytes away: long
    // The hand-written short jump is recorded by the NearFix below, with its displacement byte at
    // 153 and its target at 164.
    a.byte(0xEB), a.byte(10);  // 152: written in place, to 164
    a.near_jumps.push_back(Asm::NearFix{153, 164});
    nops(200);
    a.bind(after);  // 354
    a.jmp(top);  // long
    nops(10);
    a.bind(far);  // 369
    a.jmp(after);  // 17 bytes back: short
    // The constant goes to the pool, not the code, so the size stays at 369 + 5 = 374.
    a.add_constant(Cell{});
    ASSERT_EQ(a.code.size(), 374u);
    // Four jumps shrink: jcc e and jcc ne from 6 bytes to 2, jmp inner and jmp after from 5 to 2,
    // so 374 - 4 - 4 - 3 - 3 = 360.
    a.relax();
    ASSERT_EQ(a.code.size(), 360u);
    const std::vector<std::pair<int, std::vector<std::uint8_t>>> bytes = {
        {0, {0x74, 7, 0xE8}}, {7, {0x75, 127}}, {29, {0xEB, 10}}, {136, {0xE9}}, {141, {0xEB, 10}},
        {343, {0xE9}}, {358, {0xEB, static_cast<std::uint8_t>(-17)}}};
    // The short displacements check out: jcc e at 0 ends at 2, and + 7 reaches 9. jcc ne at 7 ends
    // at 9, and + 127 reaches 136. jmp after at 358 ends at 360, and - 17 reaches 343.
    for (const auto& [at, expected] : bytes)
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(a.code[static_cast<std::size_t>(at) + i], expected[i]) << "byte " << at + static_cast<int>(i);
    // Each label moves back by the bytes removed before it: near 17 - 8 = 9, inner 52 - 11 = 41,
    // and mid, after and far by all 11, to 136, 343 and 358.
    const std::vector<int> labels = {0, 9, 41, 136, 358, 343};
    EXPECT_EQ(a.label_at, labels);
    ASSERT_EQ(a.pool_fixes.size(), 1u);
    // The pool's field moves from 56 by the 11 bytes removed before it, to 45. The hand-written
    // jump's byte likewise moves from 153 to 142, and its displacement 10 still reaches its
    // target, now 153.
    EXPECT_EQ(a.pool_fixes[0].where, 45);
    ASSERT_EQ(a.near_jumps.size(), 1u);
    EXPECT_EQ(a.near_jumps[0].where, 142);
    std::vector<std::pair<int, int>> fixes;
    for (const Asm::Fix& f : a.jumps) fixes.emplace_back(f.where, f.label);
    std::sort(fixes.begin(), fixes.end());
    // Only the long jumps stay in jumps, sorted by where: the call's field moves from 7 to 3, jmp
    // far's from 148 to 137, and jmp top's from 355 to 344.
    const std::vector<std::pair<int, int>> expected = {{3, top}, {137, far}, {344, top}};
    EXPECT_EQ(fixes, expected);
}

}  // namespace

}  // namespace kiv::machine_code
