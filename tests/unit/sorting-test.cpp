/*
 * Tests two callback sorts over raw records of any size, merge_sort (stable) and quicksort, plus
 * their inlined-order forms quicksort_by and merge_sort_by and the number sort sort_keys. Most
 * tests generate Rec records whose serial numbers tell them apart and sort them through by_key,
 * which can count calls and raise at a chosen one. Checks cover order, that the output is a
 * permutation of the input, stability, comparison counts for presorted and adversarial input,
 * records kept when a callback raises or answers inconsistently, and cell records that survive
 * collections run inside the callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "heap-support.h"
#include "runtime/fire.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/datatypes/sorting.h"

namespace kiv {

namespace {

// A record: a key that decides the order and a serial number that tells
// equal keys apart; `pad` makes records of other sizes.
struct Rec {
    // by_key reads the first four bytes of a record as the key, so key must stay the first field.
    std::uint32_t key;
    // The record's index in the generated input; same_records and the stability checks identify
    // records by it.
    std::uint32_t serial;
};

// Passed to by_key as the context; a null context counts nothing and never raises.
struct Counter {
    long calls = 0;
    long throw_at = -1;  // the call that raises, -1 for none
};

// Keys are copied out with memcpy, so records need no particular alignment.
int by_key(const void* a, const void* b, void* context, std::uint32_t flags) {
    auto* counter = static_cast<Counter*>(context);
    // calls starts at 0 and is bumped on every call, the raising one included, so throw_at k
    // raises on the (k+1)th comparison; -1 is never matched.
    if (counter && counter->calls++ == counter->throw_at) fire(ErrorId::script_invalid_arg);
    std::uint32_t ka, kb;
    std::memcpy(&ka, a, 4);
    std::memcpy(&kb, b, 4);
    int c = ka < kb ? -1 : ka > kb ? 1 : 0;
    // Any nonzero flags negates the result, so the sort must produce descending order.
    return flags ? -c : c;  // flags 1: reverse order
}

using Sorter = void (*)(void*, std::size_t, std::size_t, void*, std::uint32_t, sort::Compare);

// merge_sort also takes a trailing argument (passed at the end of the collection test), so it is
// wrapped to match the six-parameter Sorter type.
void merge_sorter(void* base, std::size_t n, std::size_t size, void* ctx, std::uint32_t flags,
                  sort::Compare cmp) {
    sort::merge_sort(base, n, size, ctx, flags, cmp);
}

// Index 0 is merge sort and index 1 quicksort; tests choose by s and label failures the same way.
const Sorter sorters[] = {merge_sorter, sort::quicksort};

// "few" leaves only four distinct keys, so ties abound; "nearly" gives key i plus 0 to 19, each
// within 20 of sorted order. Any other name gives the saw, repeated ramps 0 to 49.
std::vector<Rec> make(std::size_t n, const char* shape, std::mt19937& rng) {
    std::vector<Rec> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t k;
        if (!std::strcmp(shape, "random")) k = rng();
        else if (!std::strcmp(shape, "few")) k = rng() % 4;
        else if (!std::strcmp(shape, "sorted")) k = static_cast<std::uint32_t>(i);
        else if (!std::strcmp(shape, "reversed")) k = static_cast<std::uint32_t>(n - i);
        else if (!std::strcmp(shape, "nearly")) k = static_cast<std::uint32_t>(i + rng() % 20);
        else if (!std::strcmp(shape, "nearly-down")) k = static_cast<std::uint32_t>(n - i + rng() % 20);
        else k = static_cast<std::uint32_t>(i % 50);  // saw
        v[i] = Rec{k, static_cast<std::uint32_t>(i)};
    }
    return v;
}

// Both vectors are copies sorted by serial; with serials unique, pairwise equality of serial and
// key shows the sort output is a permutation of the input, no record lost, repeated or altered.
bool same_records(std::vector<Rec> a, std::vector<Rec> b) {
    auto key = [](const Rec& x, const Rec& y) { return x.serial < y.serial; };
    std::sort(a.begin(), a.end(), key);
    std::sort(b.begin(), b.end(), key);
    return std::equal(a.begin(), a.end(), b.begin(),
                      [](const Rec& x, const Rec& y) { return x.serial == y.serial && x.key == y.key; });
}

}  // namespace

// Eight sizes times seven shapes times two sorters; rng is shared, so every input is drawn fresh.
TEST(Sorting, SortsEveryShape) {
    std::mt19937 rng(7);
    const char* shapes[] = {"random", "few", "sorted", "reversed", "nearly", "nearly-down", "saw"};
    for (std::size_t n : {2u, 3u, 7u, 8u, 25u, 100u, 1000u, 5000u}) {
        for (const char* shape : shapes) {
            for (int s = 0; s < 2; ++s) {
                std::vector<Rec> v = make(n, shape, rng);
                std::vector<Rec> in = v;
                sorters[s](v.data(), n, sizeof(Rec), nullptr, 0, by_key);
                bool ordered = std::is_sorted(v.begin(), v.end(),
                                              [](const Rec& a, const Rec& b) { return a.key < b.key; });
                EXPECT_TRUE(ordered) << (s ? "quicksort " : "merge sort ") << shape << " " << n;
                EXPECT_TRUE(same_records(in, v));
                // stable_sort by key gives the one stable order, so merge sort must match it
                // serial for serial.
                if (s == 0) {  // stable: equal keys keep their serial order
                    std::stable_sort(in.begin(), in.end(),
                                     [](const Rec& a, const Rec& b) { return a.key < b.key; });
                    EXPECT_TRUE(std::equal(in.begin(), in.end(), v.begin(), [](const Rec& a, const Rec& b) {
                        return a.serial == b.serial;
                    })) << shape << " " << n;
                }
            }
        }
    }
}

// Random bytes make the records, and only the first two bytes are compared; a size of 2 makes the
// key the whole record.
TEST(Sorting, RecordSizesAndReverseFlag) {
    // records of 2, 6 and 16 bytes whose first 4 bytes (or 2) hold the key
    for (std::size_t size : {2u, 6u, 16u}) {
        std::mt19937 rng(static_cast<unsigned>(size));
        const std::size_t n = 300;
        std::vector<std::uint8_t> data(n * size);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        for (int s = 0; s < 2; ++s) {
            std::vector<std::uint8_t> v = data;
            auto cmp = [](const void* a, const void* b, void*, std::uint32_t flags) {
                int c = std::memcmp(a, b, 2);
                return flags ? -c : c;
            };
            // Flags 1 makes the comparator negate, so the result must be descending, which the
            // greater-or-equal check confirms.
            sorters[s](v.data(), n, size, nullptr, 1, cmp);
            for (std::size_t i = 1; i < n; ++i)
                ASSERT_GE(std::memcmp(&v[(i - 1) * size], &v[i * size], 2), 0) << size;
            std::vector<std::vector<std::uint8_t>> a, b;
            for (std::size_t i = 0; i < n; ++i) {
                a.emplace_back(&data[i * size], &data[i * size] + size);
                b.emplace_back(&v[i * size], &v[i * size] + size);
            }
            // Sorting both lists of records as byte vectors shows the sort only moved whole
            // records.
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b) << "records intact, size " << size;
        }
    }
}

TEST(Sorting, MergeSortEdgeCases) {
    Counter counter;
    Rec one{5, 0};
    sort::merge_sort(&one, 1, sizeof(Rec), &counter, 0, by_key);
    sort::quicksort(&one, 1, sizeof(Rec), &counter, 0, by_key);
    sort::merge_sort(nullptr, 0, sizeof(Rec), &counter, 0, by_key);
    // One record, or none with a null base, must need no comparison at all.
    EXPECT_EQ(counter.calls, 0);

    // [b1 a b2] gives [a b1 b2]
    std::vector<Rec> v = {{2, 1}, {1, 0}, {2, 2}};
    sort::merge_sort(v.data(), 3, sizeof(Rec), nullptr, 0, by_key);
    EXPECT_EQ(v[0].serial, 0u);
    EXPECT_EQ(v[1].serial, 1u);
    EXPECT_EQ(v[2].serial, 2u);

    // a strictly descending input is one run: n - 1 comparisons, no merge
    std::mt19937 rng(1);
    std::vector<Rec> down = make(1000, "reversed", rng);
    counter = {};
    sort::merge_sort(down.data(), down.size(), sizeof(Rec), &counter, 0, by_key);
    // 999 is n - 1 for n = 1000.
    EXPECT_EQ(counter.calls, 999);
    EXPECT_TRUE(std::is_sorted(down.begin(), down.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; }));
}

TEST(Sorting, QuicksortPresortedInputIsAboutOnePass) {
    std::mt19937 rng(3);
    for (const char* shape : {"sorted", "reversed"}) {
        std::vector<Rec> v = make(10000, shape, rng);
        Counter counter;
        sort::quicksort(v.data(), v.size(), sizeof(Rec), &counter, 0, by_key);
        // The bound allows 200 comparisons above the 10000 records.
        EXPECT_LT(counter.calls, 10200) << shape;
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; }));
    }
}

// Whenever the callback raises, every record is still there exactly once.
TEST(Sorting, RaisingCallbackLosesNoRecord) {
    std::mt19937 rng(11);
    for (int s = 0; s < 2; ++s) {
        for (const char* shape : {"random", "few", "nearly"}) {
            std::vector<Rec> in = make(500, shape, rng);
            Counter full;
            std::vector<Rec> probe = in;
            sorters[s](probe.data(), probe.size(), sizeof(Rec), &full, 0, by_key);
            // A first full sort counts the comparisons, then raises are tried at about 97 call
            // numbers spaced 1 + calls/97 apart; for 4850 calls the step is 51. Each chosen call
            // is below the full count, so on this input it is always reached.
            for (long at = 0; at < full.calls; at += 1 + full.calls / 97) {
                std::vector<Rec> v = in;
                Counter counter{0, at};
                bool raised = false;
                try {
                    sorters[s](v.data(), v.size(), sizeof(Rec), &counter, 0, by_key);
                } catch (const KivError&) {
                    raised = true;
                }
                EXPECT_TRUE(raised);
                ASSERT_TRUE(same_records(in, v)) << (s ? "quicksort " : "merge sort ") << shape << " at " << at;
            }
        }
    }
}

// The same algorithms with the order inlined: the same permutation as
// through the callback, equal keys included, also where long runs are
// merged (distinct keys) or would be but for equal pairs across runs (all
// of them, which a sample shows, or a single one that only the merge meets).
TEST(Sorting, InlinedOrderGivesTheCallbackPermutation) {
    // Two-argument comparator for the inlined forms, by_key with no counter and flags 0.
    struct ByKey {
        int operator()(const void* a, const void* b) const { return by_key(a, b, nullptr, 0); }
    };
    std::mt19937 rng(13);
    enum Ties { none, all, one };
    // Builds count ascending runs of key 4k + run. For n = 9 and count = 2, indexes 0 to 4 form
    // run 0 with keys 0, 4, 8, 12, 16 and indexes 5 to 8 run 1 with k = 1 to 4, keys 5, 9, 13, 17.
    // With all, keys are 4k alone, so runs tie at equal k.
    auto runs = [&](std::size_t n, std::size_t count, Ties ties) {
        std::vector<Rec> v(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t run = static_cast<std::uint32_t>(i * count / n);
            const std::uint32_t k = static_cast<std::uint32_t>(i - run * n / count);
            v[i] = Rec{ties == all ? 4 * k : 4 * k + run, static_cast<std::uint32_t>(i)};
        }
        if (ties == all) v[n / 2].key = 1;  // one more tie inside a run
        if (ties == one) v[n - 1].key = v[0].key;  // first and last, never sampled
        return v;
    };
    const char* shapes[] = {"random", "few", "sorted", "reversed", "nearly", "saw"};
    std::vector<std::vector<Rec>> inputs;
    for (std::size_t n : {2u, 9u, 64u, 300u, 5000u}) {
        for (const char* shape : shapes) inputs.push_back(make(n, shape, rng));
        for (std::size_t count : {2u, 7u, 40u})
            for (Ties ties : {none, all, one}) inputs.push_back(runs(n, count, ties));
    }
    for (const std::vector<Rec>& in : inputs) {
        // quicksort_by must give the callback quicksort's permutation whether consistent is false
        // or true.
        for (bool consistent : {false, true}) {
            std::vector<Rec> a = in, b = in;
            sort::quicksort(a.data(), a.size(), sizeof(Rec), nullptr, 0, by_key);
            sort::quicksort_by<sizeof(Rec)>(b.data(), b.size(), sizeof(Rec), ByKey{}, consistent);
            ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(),
                                   [](const Rec& x, const Rec& y) { return x.serial == y.serial; }))
                << "quicksort, " << in.size() << " records";
        }
        std::vector<Rec> a = in, b = in;
        sort::merge_sort(a.data(), a.size(), sizeof(Rec), nullptr, 0, by_key);
        // merge_sort_by reports success as a bool, asserted before comparing permutations.
        ASSERT_TRUE(sort::merge_sort_by<0>(b.data(), b.size(), sizeof(Rec), ByKey{}));
        ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(),
                               [](const Rec& x, const Rec& y) { return x.serial == y.serial; }))
            << "merge sort, " << in.size() << " records";
    }
}

// Plain numbers, whichever way they are sorted (merged runs, radix, small
// ranges), end as std::sort puts them.
template <class Key>
void check_sort_keys() {
    std::mt19937_64 rng(17);
    // top is the largest Key, all bits set.
    const Key top = static_cast<Key>(~Key{0});
    for (std::size_t n : {0u, 1u, 2u, 100u, 255u, 256u, 3000u, 100000u}) {
        for (int shape = 0; shape < 6; ++shape) {
            std::vector<Key> v(n);
            for (std::size_t i = 0; i < n; ++i) {
                switch (shape) {
                    case 0: v[i] = static_cast<Key>(rng()); break;
                    // Keys 0, top/2 and twice that: three values with heavy ties.
                    case 1: v[i] = static_cast<Key>(rng() % 3) * (top / 2); break;
                    case 2: v[i] = static_cast<Key>(i * 7 % (n / 7 + 1) + i / (n / 7 + 1)); break;
                    case 3: v[i] = static_cast<Key>(n - i); break;
                    case 4: v[i] = static_cast<Key>(top - (i * 7 % 1000003)); break;
                    // Only the top byte varies, so the lower bytes are all zero.
                    default: v[i] = static_cast<Key>(rng() % 256) << (8 * (sizeof(Key) - 1)); break;
                }
            }
            std::vector<Key> want = v;
            std::sort(want.begin(), want.end());
            // sort_keys reports success as a bool; the result must equal std::sort's, for sizes
            // from 0 to 100000.
            ASSERT_TRUE(sort::sort_keys(v.data(), n));
            ASSERT_EQ(v, want) << sizeof(Key) << "-byte keys, shape " << shape << ", " << n;
        }
    }
}

TEST(Sorting, SortKeysOrdersNumbers) {
    // Both 32-bit and 64-bit keys go through the same shapes.
    check_sort_keys<std::uint32_t>();
    check_sort_keys<std::uint64_t>();
}

}  // namespace kiv

namespace kiv {

namespace {

// An adversary that decides the order lazily so as to make a quicksort's
// pivots as bad as it can; the records are indexes into its values.
struct Adversary {
    // Each record's current value, indexed by the record number stored in the record.
    std::vector<std::uint32_t> value;
    // The value meaning not decided yet; set to n, above every value handed out.
    std::uint32_t gas;
    // The next decided value; it only grows, so each record fixed later ranks above earlier ones
    // and below undecided ones.
    std::uint32_t solid = 0;
    // The last undecided record seen in a comparison, -1 before any.
    long candidate = -1;
    long calls = 0;
};

int adversary_compare(const void* a, const void* b, void* context, std::uint32_t) {
    auto* adv = static_cast<Adversary*>(context);
    ++adv->calls;
    std::uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    // When both are undecided, the candidate is fixed if it is one of them, otherwise y is, so at
    // most one stays undecided.
    if (adv->value[x] == adv->gas && adv->value[y] == adv->gas)
        adv->value[x == adv->candidate ? x : y] = adv->solid++;
    if (adv->value[x] == adv->gas) adv->candidate = x;
    else if (adv->value[y] == adv->gas) adv->candidate = y;
    // Plain order on the current values; decided records rank below undecided ones.
    return adv->value[x] < adv->value[y] ? -1 : adv->value[x] > adv->value[y] ? 1 : 0;
}

}  // namespace

TEST(Sorting, QuicksortStaysNLogNAgainstAnAdversary) {
    const std::uint32_t n = 20000;
    // Every record starts at n, the undecided value.
    Adversary adv{std::vector<std::uint32_t>(n, n), n};
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
    // Records are four bytes, the record numbers themselves.
    sort::quicksort(v.data(), n, 4, &adv, 0, adversary_compare);
    // The bound is 20 n times 15, about 20 n log2 n for n = 20000, whose log2 is about 14.3.
    EXPECT_LT(adv.calls, 20L * n * 15);
    // The final values must strictly increase along the sorted records.
    for (std::uint32_t i = 1; i < n; ++i) ASSERT_LT(adv.value[v[i - 1]], adv.value[v[i]]);
}

// A callback without a consistent order may give any order, but never
// loses, repeats or reads outside a record.
TEST(Sorting, InconsistentCallbackKeepsRecords) {
    std::mt19937 rng(5);
    // The rng comes in as the context, and each call answers -1, 0 or 1 at random.
    auto coin = [](const void*, const void*, void* context, std::uint32_t) {
        return static_cast<int>((*static_cast<std::mt19937*>(context))() % 3) - 1;
    };
    for (int s = 0; s < 2; ++s) {
        std::vector<Rec> in = make(3000, "random", rng);
        std::vector<Rec> v = in;
        sorters[s](v.data(), v.size(), sizeof(Rec), &rng, 0, coin);
        EXPECT_TRUE(same_records(in, v));
    }
}

}  // namespace kiv

namespace kiv {

// Cells whose strings nothing else holds: while the merge sort's callback
// collects, the cells waiting in the work buffer must keep their strings.
TEST(Sorting, CellRecordsSurviveCollectionsInTheCallback) {
    // 400 binary cells each hold a private 8-byte string whose first four bytes are the key (i *
    // 7919) % 400; 7919 shares no factor with 400, so the keys are 0 to 399 in scrambled order.
    test::isolated([] {
        collector::set_active(true);
        const std::uint32_t n = 400;
        NodeId block = memory::alloc_cells(n);
        memory::SeriesBuffer* b = memory::buffer_of(block);
        for (std::uint32_t i = 0; i < n; ++i) {
            NodeId s = memory::alloc_bytes(8);
            memory::SeriesBuffer* sb = memory::buffer_of(s);
            std::uint32_t key = (i * 7919) % n;
            std::memcpy(sb->head(), &key, 4);
            // Only the four key bytes are marked as used.
            sb->set_tail(sb->head() + 4);
            b = memory::buffer_of(block);  // GC: the block may have moved
            Cell* c = b->cells() + i;
            *c = Cell{static_cast<std::uint32_t>(Type::binary), 0, s, 0};
            // The block's tail grows by one cell as each cell is written.
            b->set_tail(c + 1);
        }
        auto by_text = [](const void* x, const void* y, void* context, std::uint32_t) {
            long* calls = static_cast<long*>(context);
            // A collection runs every 50 comparisons, while the sort is still holding records.
            if (++*calls % 50 == 0) test::collect();
            std::uint32_t kx, ky;
            std::memcpy(&kx, memory::buffer_of(static_cast<const Cell*>(x)->data2)->head(), 4);
            std::memcpy(&ky, memory::buffer_of(static_cast<const Cell*>(y)->data2)->head(), 4);
            return kx < ky ? -1 : kx > ky ? 1 : 0;
        };
        long calls = 0;
        // GC: the block's buffer is pinned by the pointer the sort holds.
        sort::merge_sort(memory::buffer_of(block)->cells(), n, sizeof(Cell), &calls, 0, by_text, true);
        // One more collection after the sort, before the strings are read.
        test::collect();
        b = memory::buffer_of(block);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t key;
            std::memcpy(&key, memory::buffer_of(b->cells()[i].data2)->head(), 4);
            // After sorting, the string at position i must still hold key i.
            ASSERT_EQ(key, i);
        }
        test::expect_heap_sound();
    });
}

}  // namespace kiv
