// Sorting fixed-size records in place: a stable natural merge sort with the
// powersort merge policy, and an unstable quicksort that adapts to presorted
// input. The order is entirely the compare callback's; the sorters only
// compare and move whole records, so two orders that answer alike for every
// pair of records give the same permutation.
//
// The callback may raise (a language error travels as a C++ exception):
// every record is then still present exactly once, in some order, and the
// merge sort's work buffer is released. The callback may run user code and
// so a collection; the merge sort's work buffer keeps cell records visible
// to the collector while they are out of the range.
//
// Besides the callback entry points, the sorters take an order known at
// compile time (`merge_sort_by`, `quicksort_by`), which the callers use for
// records of one simple datatype; `sort_keys` sorts plain numbers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "runtime/tracked-alloc.h"

namespace kiv::sort {

// Above 0 when a must come after b, 0 when they are equal in order, below 0
// when a comes before b.
using Compare = int (*)(const void* a, const void* b, void* context, std::uint32_t flags);

// Stable. Fires script too-long when the work buffer (n / 2 records) is
// larger than 32 bits can count. `cells`: the records are value cells.
void merge_sort(void* base, std::size_t n, std::size_t size, void* context,
                std::uint32_t flags, Compare compare, bool cells = false);

// Unstable, in place, no extra memory; near one pass on presorted input.
void quicksort(void* base, std::size_t n, std::size_t size, void* context,
               std::uint32_t flags, Compare compare);

// Exchanges two records of size bytes, 4 bytes at a time unless bytewise.
void swap_records(void* a, void* b, std::size_t size, bool bytewise);

// Sorts n numbers ascending. Equal numbers are alike, so any algorithm
// gives the same result: long presorted runs anywhere are merged, other
// input is radix sorted. Answers false, changing nothing, when the memory
// for it cannot be had.
bool sort_keys(std::uint32_t* keys, std::size_t n);
bool sort_keys(std::uint64_t* keys, std::size_t n);

namespace detail {

// Runs shorter than this are extended by insertion before merging.
constexpr std::size_t min_run = 24;
// Ranges of at most this many records are finished by insertion.
constexpr std::size_t small_range = 7;
// Without a presorted hint, ranges this long take the pivot from their
// first records only.
constexpr std::size_t long_range = 512;
constexpr std::size_t pivot_span = 63;
// The presortedness scan samples every this many adjacent pairs.
constexpr std::size_t sample_step = 97;
// Run repair moves an out-of-order record back at most this far.
constexpr std::size_t repair_window = 16;
// Input whose natural runs are this long on average is merged run by run
// when the order allows it (see `quicksort_by`).
constexpr std::size_t merged_run = 32;

// Records of `Fixed` bytes (0: of the size given at run time), compared by
// an `Order`: a callable answering like `Compare` for two record addresses.
template <class Order, std::size_t Fixed>
struct Range {
    std::uint8_t* base;
    std::size_t dynamic_size;
    const Order* order;

    std::size_t size() const {
        if constexpr (Fixed != 0) return Fixed;
        return dynamic_size;
    }
    std::uint8_t* at(std::size_t i) const { return base + i * size(); }
    int cmp(std::size_t i, std::size_t j) const { return (*order)(at(i), at(j)); }
    int cmp(const void* a, const void* b) const { return (*order)(a, b); }
    void swap(std::size_t i, std::size_t j) const {
        if constexpr (Fixed != 0) {
            alignas(16) std::uint8_t t[Fixed];
            std::memcpy(t, at(i), Fixed);
            std::memcpy(at(i), at(j), Fixed);
            std::memcpy(at(j), t, Fixed);
        } else {
            swap_records(at(i), at(j), dynamic_size, dynamic_size % 4 != 0);
        }
    }
    void copy(void* dst, const void* src, std::size_t count) const {
        std::memcpy(dst, src, count * size());
    }
    void reverse(std::size_t first, std::size_t end) const {
        while (first + 1 < end) swap(first++, --end);
    }
    // Moves record k left by adjacent swaps while its left neighbour
    // compares greater, stopping at `first`.
    void insert_left(std::size_t first, std::size_t k) const {
        for (; k > first && cmp(k - 1, k) > 0; --k) swap(k - 1, k);
    }
    void insertion_sort(std::size_t first, std::size_t end) const {
        for (std::size_t k = first + 1; k < end; ++k) insert_left(first, k);
    }
};

// ---------------------------------------------------------------- merge sort

// Copies the records still waiting in the buffer into the range's gap when
// the merge ends, however it ends.
template <class R>
struct GapGuard {
    const R& r;
    const std::uint8_t*& waiting;  // first waiting record in the buffer
    std::size_t& count;            // how many wait
    std::uint8_t*& gap;            // first record of the gap
    ~GapGuard() { r.copy(gap, waiting, count); }
};

// Left run shorter (or equal): merge from the front; a buffered left record
// goes first unless it is strictly greater.
template <class R>
void merge_front(const R& r, std::size_t l, std::size_t m, std::size_t e, std::uint8_t* buf) {
    std::size_t count = m - l;
    r.copy(buf, r.at(l), count);
    const std::uint8_t* waiting = buf;
    std::uint8_t* gap = r.at(l);
    std::size_t j = m;
    GapGuard<R> guard{r, waiting, count, gap};
    while (count > 0 && j < e) {
        if (r.cmp(waiting, r.at(j)) > 0) {
            r.copy(gap, r.at(j++), 1);
        } else {
            r.copy(gap, waiting, 1);
            waiting += r.size();
            --count;
        }
        gap += r.size();
    }
}

// Right run shorter: merge from the back; a left record goes last only when
// it is strictly greater than the buffered right record.
template <class R>
void merge_back(const R& r, std::size_t l, std::size_t m, std::size_t e, std::uint8_t* buf) {
    std::size_t count = e - m;
    r.copy(buf, r.at(m), count);
    const std::uint8_t* waiting = buf;
    std::uint8_t* gap = r.at(m);  // the gap is [gap, gap + count): left records shift right into it
    std::size_t i = m;            // left records are [l, i)
    std::size_t out = e;          // next record written goes to out - 1
    GapGuard<R> guard{r, waiting, count, gap};
    while (count > 0 && i > l) {
        const std::uint8_t* last_waiting = waiting + (count - 1) * r.size();
        if (r.cmp(r.at(i - 1), last_waiting) > 0) {
            r.copy(r.at(--out), r.at(--i), 1);
        } else {
            r.copy(r.at(--out), last_waiting, 1);
            --count;
        }
        gap = r.at(out - count);
    }
}

template <class R>
void merge(const R& r, std::size_t l, std::size_t m, std::size_t e, std::uint8_t* buf) {
    if (e - m < m - l) {
        merge_back(r, l, m, e, buf);
    } else {
        merge_front(r, l, m, e, buf);
    }
}

// The natural run at start, made ascending, then extended by insertion to
// min_run records (or the end). Only strictly descending runs are reversed,
// so equal records keep their order.
template <class R>
std::size_t find_run(const R& r, std::size_t start, std::size_t end) {
    std::size_t i = start + 1;
    if (i < end) {
        if (r.cmp(start, i) <= 0) {
            while (i + 1 < end && r.cmp(i, i + 1) <= 0) ++i;
        } else {
            while (i + 1 < end && r.cmp(i, i + 1) > 0) ++i;
            r.reverse(start, i + 1);
        }
        ++i;
    }
    std::size_t target = end - start < min_run ? end : start + min_run;
    for (; i < target; ++i) r.insert_left(start, i);
    return i;
}

// The first bit at which the midpoints of [s1, e1) and [e1, e2), as
// fractions of n, differ.
int boundary_power(std::size_t s1, std::size_t e1, std::size_t e2, std::size_t n);

// The merge sort proper, with a work buffer of n / 2 records; n >= 2.
template <class R>
void merge_runs(const R& r, std::size_t n, std::uint8_t* buffer) {
    struct Entry {
        std::size_t start;
        int power;
    };
    Entry stack[66];
    int top = 0;
    std::size_t s1 = 0;
    std::size_t e1 = find_run(r, 0, n);
    while (e1 < n) {
        std::size_t e2 = find_run(r, e1, n);
        int power = boundary_power(s1, e1, e2, n);
        while (top > 0 && stack[top - 1].power > power) {
            merge(r, stack[top - 1].start, s1, e1, buffer);
            s1 = stack[--top].start;
        }
        stack[top++] = Entry{s1, power};
        s1 = e1;
        e1 = e2;
    }
    while (top > 0) {
        merge(r, stack[top - 1].start, s1, n, buffer);
        s1 = stack[--top].start;
    }
}

// ---------------------------------------------------------------- quicksort

template <class R>
std::size_t median_of_three(const R& r, std::size_t a, std::size_t b, std::size_t c) {
    if (r.cmp(a, b) > 0) std::swap(a, b);  // now a <= b
    if (r.cmp(b, c) <= 0) return b;
    return r.cmp(a, c) > 0 ? a : c;
}

template <class R>
void sift_down(const R& r, std::size_t root, std::size_t n) {
    for (std::size_t child; (child = 2 * root + 1) < n; root = child) {
        if (child + 1 < n && r.cmp(child, child + 1) < 0) ++child;
        if (r.cmp(root, child) >= 0) return;
        r.swap(root, child);
    }
}

// The fallback when partitioning keeps going badly: O(n log n) whatever
// the callback's order.
template <class R>
void heapsort(const R& r, std::size_t n) {
    for (std::size_t i = n / 2; i-- > 0;) sift_down(r, i, n);
    for (std::size_t end = n; end-- > 1;) {
        r.swap(0, end);
        sift_down(r, 0, end);
    }
}

// Three-way partition of the range of r around the record at p. Equal
// records gather next to the pivot and drop out; answers the sizes of the
// smaller-than and greater-than parts (at the range's start and end).
template <class R>
void partition(const R& r, std::size_t n, std::size_t p, std::size_t* less, std::size_t* greater) {
    r.swap(0, p);
    std::size_t a = 1, b = 1, c = n - 1, d = n - 1;
    for (;;) {
        int o;
        while (b <= c && (o = r.cmp(b, 0)) <= 0) {
            if (o == 0) r.swap(a++, b);
            ++b;
        }
        while (b <= c && (o = r.cmp(c, 0)) >= 0) {
            if (o == 0) r.swap(c, d--);
            --c;
        }
        if (b > c) break;
        r.swap(b++, c--);
    }
    std::size_t s = std::min(a, b - a);
    for (std::size_t i = 0; i < s; ++i) r.swap(i, b - s + i);
    s = std::min(d - c, n - 1 - d);
    for (std::size_t i = 0; i < s; ++i) r.swap(b + i, n - s + i);
    *less = b - a;
    *greater = d - c;
}

inline int bit_length(std::size_t n) {
    int bits = 0;
    for (; n; n >>= 1) ++bits;
    return bits;
}

// Sorts n records at r.base; the first `sorted` of them are known to be in
// order, which makes the middle one a good first pivot.
template <class R>
void quicksort_range(R r, std::size_t sorted, std::size_t n, int depth) {
    while (n > small_range) {
        if (depth-- == 0) {
            heapsort(r, n);
            return;
        }
        std::size_t p;
        if (sorted > 2) {
            p = sorted / 2;
        } else {
            std::size_t span = n >= long_range ? pivot_span : n;
            p = median_of_three(r, 0, span / 2, span - 1);
        }
        sorted = 0;
        std::size_t less, greater;
        partition(r, n, p, &less, &greater);
        R high = r;
        high.base = r.at(n - greater);
        if (less < greater) {
            quicksort_range(r, 0, less, depth);
            r = high;
            n = greater;
        } else {
            quicksort_range(high, 0, greater, depth);
            n = less;
        }
    }
    r.insertion_sort(0, n);
}

// Length of the run at the start in its direction (+1 ascending, -1
// descending, equal pairs skipped); *dir receives the direction.
template <class R>
std::size_t initial_run(const R& r, std::size_t n, int* dir) {
    *dir = 0;
    std::size_t i = 1;
    for (; i < n; ++i) {
        int c = r.cmp(i - 1, i);
        if (c == 0) continue;
        int d = c < 0 ? 1 : -1;
        if (*dir == 0) {
            *dir = d;
        } else if (d != *dir) {
            break;
        }
    }
    return i;
}

// Grows the ascending run at the base over mostly ordered data, moving each
// record that is only slightly out of place back into it; stops at the
// first record that belongs further back.
template <class R>
std::size_t repair_run(const R& r, std::size_t n) {
    std::size_t run = 1;
    while (run < n) {
        if (r.cmp(run - 1, run) > 0) {
            if (run > repair_window && r.cmp(run - repair_window, run) > 0) break;
            r.insert_left(0, run);
        }
        ++run;
    }
    return run;
}

// The quicksort proper; n >= 2.
template <class R>
void quicksort_records(const R& r, std::size_t n) {
    int dir;
    std::size_t run = initial_run(r, n, &dir);
    if (run < n) {
        long score = dir * static_cast<long>(run);
        for (std::size_t j = run + sample_step; j < n; j += sample_step) {
            int c = r.cmp(j - 1, j);
            score += c < 0 ? 1 : c > 0 ? -1 : 0;
        }
        if (static_cast<std::size_t>(score < 0 ? -score : score) > n / 512) {
            // mostly ordered: make it mostly ascending, then mend the run
            if (score < 0) r.reverse(0, n);
            run = repair_run(r, n);
            dir = 1;
        }
    }
    if (dir < 0) r.reverse(0, run);
    if (run == n) return;
    quicksort_range(r, run, n, 2 * bit_length(n));
}

// Where the first natural runs start and which way they go, as count_runs
// met them; `count` is 0 when there were more than `most`.
struct Runs {
    static constexpr std::size_t most = 16;
    std::size_t count = 0;
    std::size_t start[most + 1];  // start[count]: the end of the last run
    bool descending[most];
};

// The number of natural runs (ascending, or strictly descending, as
// `find_run` takes them), or 0 once there are more than `most`, or with
// `distinct` at the first pair that compares equal. Looks no further than
// it must. `seen`, when given, receives the runs when they are few.
template <class R>
std::size_t count_runs(const R& r, std::size_t n, std::size_t most, bool distinct, Runs* seen = nullptr) {
    std::size_t runs = 1;
    int dir = 0;  // of the current run: 1 ascending, -1 descending, 0 not known yet
    Runs local;
    Runs& out = seen ? *seen : local;
    out.start[0] = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const int c = r.cmp(i - 1, i);
        if (c == 0 && distinct) return 0;
        const int d = c <= 0 ? 1 : -1;
        if (dir == 0) {
            dir = d;
        } else if (d != dir) {
            if (runs <= Runs::most) out.descending[runs - 1] = dir < 0;
            if (runs < Runs::most) out.start[runs] = i;
            if (++runs > most) return 0;
            dir = 0;
        }
    }
    if (runs <= Runs::most) {
        out.descending[runs - 1] = dir < 0;
        out.start[runs] = n;
        out.count = runs;
    }
    return runs;
}

// Whether records sampled across the range have an equal in another run
// (found by bisection: the runs are sorted). Two sorted copies of the same
// records one after the other show it at once.
template <class R>
bool sampled_tie(const R& r, std::size_t n, const Runs& runs) {
    constexpr std::size_t samples = 64;
    for (std::size_t s = 0; s < samples; ++s) {
        const std::size_t p = (2 * s + 1) * n / (2 * samples);
        for (std::size_t m = 0; m < runs.count; ++m) {
            std::size_t lo = runs.start[m], hi = runs.start[m + 1];
            if (p >= lo && p < hi) continue;
            const int sign = runs.descending[m] ? -1 : 1;
            while (lo < hi) {  // the first record of the run not before p's
                const std::size_t mid = lo + (hi - lo) / 2;
                if (sign * r.cmp(mid, p) < 0) lo = mid + 1;
                else hi = mid;
            }
            if (lo < runs.start[m + 1] && r.cmp(lo, p) == 0) return true;
        }
    }
    return false;
}

// An order that notes whether it ever answered "equal".
template <class Order>
struct TieWatch {
    const Order* order;
    mutable bool tied = false;
    int operator()(const void* a, const void* b) const {
        const int c = (*order)(a, b);
        tied |= c == 0;
        return c;
    }
};

// Work memory released on every way out; null when there is none to be
// had, and the caller sorts without it.
struct WorkMemory {
    void* memory;
    explicit WorkMemory(std::size_t bytes) : memory(memory::try_allocate(bytes ? bytes : 1)) {}
    ~WorkMemory() { memory::free(memory); }
    WorkMemory(const WorkMemory&) = delete;
    WorkMemory& operator=(const WorkMemory&) = delete;
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(memory); }
};

// Merges the natural runs of records that fall into long runs, when no two
// records compare equal; answers whether it sorted them. A comparison sort
// that sees no two records equal has met no equal pair at all (it must
// compare every two that end up side by side, or reach their order through
// others, which an equal pair would show), so the order is then the only
// one there is, the quicksort's included. On the first equal pair met the
// records go back as they were; a sample of the runs that shows an equal
// pair spares the attempt.
template <class Order, std::size_t Fixed>
bool merge_distinct_runs(const Range<Order, Fixed>& r, std::size_t n) {
    Runs runs;
    if (n < 2 * merged_run || count_runs(r, n, n / merged_run, true, &runs) < 2) return false;
    if (runs.count && sampled_tie(r, n, runs)) return false;
    const std::size_t bytes = n * r.size();
    WorkMemory saved(bytes);
    WorkMemory buffer((n / 2) * r.size());
    if (!saved.memory || !buffer.memory) return false;
    std::memcpy(saved.data(), r.base, bytes);
    TieWatch<Order> watch{r.order};
    merge_runs(Range<TieWatch<Order>, Fixed>{r.base, r.dynamic_size, &watch}, n, buffer.data());
    if (!watch.tied) return true;
    std::memcpy(r.base, saved.data(), bytes);
    return false;
}

}  // namespace detail

// The merge sort with an order known at compile time, over records of
// `Fixed` bytes (0: `size`). The records must not be value cells that a
// collection could need to see while the order runs. Answers false,
// changing nothing, when its work buffer cannot be had.
template <std::size_t Fixed, class Order>
bool merge_sort_by(void* base, std::size_t n, std::size_t size, const Order& order) {
    if (n < 2) return true;
    detail::WorkMemory buffer((n / 2) * size);
    if (!buffer.memory) return false;
    detail::merge_runs(detail::Range<Order, Fixed>{static_cast<std::uint8_t*>(base), size, &order},
                       n, buffer.data());
    return true;
}

// The quicksort with an order known at compile time. `consistent`: the
// order is a total preorder with no side effects (it answers the same
// for the same pair, and a <= b <= c gives a <= c); long runs of distinct
// records are then merged instead, which gives the same result.
template <std::size_t Fixed, class Order>
void quicksort_by(void* base, std::size_t n, std::size_t size, const Order& order, bool consistent) {
    if (n < 2) return;
    const detail::Range<Order, Fixed> r{static_cast<std::uint8_t*>(base), size, &order};
    if (consistent && detail::merge_distinct_runs(r, n)) return;
    detail::quicksort_records(r, n);
}

}  // namespace kiv::sort
