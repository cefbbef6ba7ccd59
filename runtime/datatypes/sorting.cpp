// Sorting: see sorting.h.
//
// Exception safety: between two callback calls the range always holds every
// record once, except inside a merge, where the records of the shorter run
// wait in the work buffer and the range has a gap of exactly their number.
// The merge's guard copies the waiting records into the gap on every exit,
// normal or not, so a raising callback leaves a permutation of the input.
#include "runtime/datatypes/sorting.h"

#include "runtime/fire.h"
#include "runtime/memory/memory.h"

namespace kiv::sort {

namespace {

// The order of the callback entry points.
struct Callback {
    void* context;
    std::uint32_t flags;
    Compare compare;
    int operator()(const void* a, const void* b) const { return compare(a, b, context, flags); }
};

using CallbackRange = detail::Range<Callback, 0>;

// The merge sort's work buffer. Cell records wait in a cell series, which
// the collector scans while a pointer into it sits on this stack, so a
// collection run by the callback keeps what they refer to; other records
// wait in plain tracked memory, released on every way out.
class WorkBuffer {
public:
    WorkBuffer(std::size_t bytes, bool cells) {
        if (cells) {
            memory::SeriesBuffer* b = memory::buffer_of(
                memory::alloc_unset_cells(static_cast<std::int64_t>(bytes / sizeof(Cell))));
            b->set_tail(b->head() + bytes);
            series_ = b;
            data_ = b->head();
        } else {
            data_ = static_cast<std::uint8_t*>(memory::allocate(bytes ? bytes : 1));
        }
    }
    ~WorkBuffer() {
        if (series_) {
            series_->tail = series_->offset;  // the collector reclaims it
        } else {
            memory::free(data_);
        }
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    std::uint8_t* data() const { return data_; }

private:
    memory::SeriesBuffer* series_ = nullptr;
    std::uint8_t* data_;
};

// ---------------------------------------------------------------- numbers

// Below this many numbers, radix sorting costs more than it saves.
constexpr std::size_t radix_least = 256;

template <class Key>
struct Ascending {
    int operator()(const void* a, const void* b) const {
        Key x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return (x > y) - (x < y);
    }
};

// Least significant byte first, one stable counting pass per byte; a byte
// that all numbers share costs no pass. `spare` holds n numbers.
template <class Key>
void radix_sort(Key* keys, Key* spare, std::size_t n) {
    constexpr int bytes = sizeof(Key);
    std::size_t counts[bytes][256] = {};
    for (std::size_t i = 0; i < n; ++i)
        for (int d = 0; d < bytes; ++d) ++counts[d][(keys[i] >> (8 * d)) & 0xFF];
    Key* from = keys;
    Key* to = spare;
    for (int d = 0; d < bytes; ++d) {
        std::size_t* count = counts[d];
        if (count[(from[0] >> (8 * d)) & 0xFF] == n) continue;
        std::size_t sum = 0;
        for (int v = 0; v < 256; ++v) sum += std::exchange(count[v], sum);
        for (std::size_t i = 0; i < n; ++i) to[count[(from[i] >> (8 * d)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::memcpy(keys, from, n * sizeof(Key));
}

template <class Key>
bool sort_numbers(Key* keys, std::size_t n) {
    if (n < 2) return true;
    const Ascending<Key> order;
    const detail::Range<Ascending<Key>, sizeof(Key)> r{reinterpret_cast<std::uint8_t*>(keys),
                                                       sizeof(Key), &order};
    if (n < radix_least) {
        detail::quicksort_records(r, n);
        return true;
    }
    // Few long runs: merged in about one pass each.
    if (detail::count_runs(r, n, n / detail::merged_run, false) != 0)
        return merge_sort_by<sizeof(Key)>(keys, n, sizeof(Key), order);
    detail::WorkMemory spare(n * sizeof(Key));
    if (!spare.memory) return false;
    radix_sort(keys, reinterpret_cast<Key*>(spare.data()), n);
    return true;
}

}  // namespace

namespace detail {

int boundary_power(std::size_t s1, std::size_t e1, std::size_t e2, std::size_t n) {
    std::uint64_t a = s1 + e1;
    std::uint64_t b = e1 + e2;
    int power = 0;
    for (;;) {
        bool a_high = a >= n;
        if (a_high != (b >= n)) break;
        ++power;
        if (a_high) {
            a -= n;
            b -= n;
        }
        a *= 2;
        b *= 2;
    }
    return power + 1;
}

}  // namespace detail

void swap_records(void* a, void* b, std::size_t size, bool bytewise) {
    auto* pa = static_cast<std::uint8_t*>(a);
    auto* pb = static_cast<std::uint8_t*>(b);
    if (bytewise) {
        for (std::size_t i = 0; i < size; ++i) std::swap(pa[i], pb[i]);
        return;
    }
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t x, y;
        std::memcpy(&x, pa + i, 4);
        std::memcpy(&y, pb + i, 4);
        std::memcpy(pa + i, &y, 4);
        std::memcpy(pb + i, &x, 4);
    }
}

void merge_sort(void* base, std::size_t n, std::size_t size, void* context,
                std::uint32_t flags, Compare compare, bool cells) {
    if (n < 2) return;
    if ((n / 2) * size > 0xFFFFFFFFu) fire(ErrorId::script_too_long);
    const Callback order{context, flags, compare};
    WorkBuffer buffer((n / 2) * size, cells);
    detail::merge_runs(CallbackRange{static_cast<std::uint8_t*>(base), size, &order}, n, buffer.data());
}

void quicksort(void* base, std::size_t n, std::size_t size, void* context, std::uint32_t flags,
               Compare compare) {
    if (n < 2) return;
    const Callback order{context, flags, compare};
    detail::quicksort_records(CallbackRange{static_cast<std::uint8_t*>(base), size, &order}, n);
}

bool sort_keys(std::uint32_t* keys, std::size_t n) { return sort_numbers(keys, n); }
bool sort_keys(std::uint64_t* keys, std::size_t n) { return sort_numbers(keys, n); }

}  // namespace kiv::sort
