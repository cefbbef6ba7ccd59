// The code area of machine code (see code-area.h).
#include "runtime/evaluator/machine-code/code-area.h"

#include <sys/mman.h>

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstring>

#include "runtime/evaluator/machine-code/machine-code.h"
#include "runtime/platform/platform.h"

namespace kiv::machine_code::area {

std::uint32_t active = 0;
bool reclaim_due = false;
bool full = false;

namespace {

constexpr std::size_t page_bytes = 4096;
constexpr std::uint32_t area_pages = 4096;
std::uint8_t* area = nullptr;
// The pages mapped: `area_pages`, fewer under a limit on the address space.
std::uint32_t area_size = 0;

// A code in the area, by its first page.
struct Span {
    std::uint32_t pages = 0;  // 0: no code starts at this page
    bool kept = false;        // reached by the reclaim under way
    std::vector<std::uint32_t> callees;  // first pages of the codes it calls
};
Span spans[area_pages];
std::bitset<area_pages> taken;    // the pages of every code in place
std::uint32_t touched = 0;        // one past the highest page ever taken

std::uint32_t page_of(const void* code) {
    return static_cast<std::uint32_t>((static_cast<const std::uint8_t*>(code) - area) / page_bytes);
}

// The first page of the lowest free run of n pages; area_size when none.
std::uint32_t free_run(std::uint32_t n) {
    std::uint32_t run = 0;
    for (std::uint32_t p = 0; p < area_size; ++p) {
        run = taken.test(p) ? 0 : run + 1;
        if (run == n) return p + 1 - n;
    }
    return area_size;
}

// Maps the area: under a limit on the address space, a quarter of what
// the limit leaves at most (the rest stays for the data that natives
// copy); none when that is too small to be worth it.
bool map_area() {
    constexpr std::uint32_t least_pages = 16;
    const std::uint64_t quarter = platform::address_space_left() / 4 / page_bytes;
    const auto pages = static_cast<std::uint32_t>(std::min<std::uint64_t>(area_pages, quarter));
    if (pages < least_pages) return false;
    void* p = mmap(nullptr, pages * page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    area = static_cast<std::uint8_t*>(p);
    area_size = pages;
    return true;
}

}  // namespace

void reclaim(const std::vector<const void*>& also) {
    std::vector<const void*> kept;
    kept_codes(kept);
    std::vector<std::uint32_t> work;
    for (const void* code : kept) work.push_back(page_of(code));
    for (const void* code : also) work.push_back(page_of(code));
    while (!work.empty()) {
        Span& s = spans[work.back()];
        work.pop_back();
        if (s.kept) continue;
        s.kept = true;
        work.insert(work.end(), s.callees.begin(), s.callees.end());
    }
    for (std::uint32_t p = 0; p < touched; ++p) {
        Span& s = spans[p];
        if (s.kept) {
            s.kept = false;
        } else if (s.pages) {
            for (std::uint32_t i = 0; i < s.pages; ++i) taken.reset(p + i);
            s = Span{};
        }
    }
    full = false;
    reclaim_due = false;
}

void* install(Asm& as, const std::vector<const void*>& callees) {
    if (!area && !map_area()) {
        // No machine code for the session: the interpreter runs everything.
        enabled = false;
        return nullptr;
    }
    // A jump to a label never bound is the emitter's fault: no code.
    for (const auto& f : as.jumps)
        if (as.label_at[f.label] < 0) return nullptr;
    as.relax();
    const std::size_t code_size = (as.code.size() + 15) & ~std::size_t{15};
    const std::size_t total = code_size + as.pool.size();
    const std::size_t pages = (total + page_bytes - 1) / page_bytes;
    // The pages given back first, so that the code kept stays low.
    if (active == 0 && reclaim_due) reclaim(callees);
    const std::uint32_t first = pages <= area_size ? free_run(static_cast<std::uint32_t>(pages)) : area_size;
    if (first == area_size) {
        full = true;
        reclaim_due = true;
        return nullptr;
    }
    std::uint8_t* dst = area + first * page_bytes;
    const std::size_t span = pages * page_bytes;
    // A system that refuses executable pages (a hardened kernel's policy)
    // gets no machine code for the session; the interpreter runs everything.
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
    touched = std::max(touched, first + s.pages);
    return dst;
}

std::uint32_t pages_touched() { return touched; }

}  // namespace kiv::machine_code::area
