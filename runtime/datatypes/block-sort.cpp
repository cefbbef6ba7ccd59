// block!: sort and the set operations.
//
// Sorting works on records of `size` cells handed to the sorters with one of
// two callbacks: the datatypes' own comparison, or a call of the /compare
// function. The flags word the callbacks receive: bit 0 reverse; bit 1
// compare every field of a record; bits 2 and up the record size (with bit
// 1) or the 0-based field to compare.
//
// The set operations build their result as a hash! while they run, so that
// membership in the result is one lookup; the other argument is looked up
// through its own index (a hash!) or a temporary one. Block-like values,
// which those indexes know only by identity, have indexes of their own by
// a hash of their contents. The operations allocate (the result, the
// indexes) and keep node compaction off while they run.
#include <algorithm>
#include <cstring>

#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/fire.h"
#include "runtime/fixed-words.h"
#include "runtime/hashtable.h"
#include "runtime/sorting.h"
#include "runtime/state.h"
#include "runtime/tracked-alloc.h"

namespace kiv::block {

namespace {

using series::head;
using series::int_of;

constexpr std::uint32_t flag_reverse = 1;
constexpr std::uint32_t flag_all = 2;

std::int32_t units(const Cell* value) { return static_cast<std::int32_t>(buffer(value)->length()); }

// What the callbacks need besides the two records. Lives on the sorting
// frame, where the collector sees its cells.
struct SortState {
    CompareOp op;
    Cell function;
    // The sorted series as it was when sorting began: a comparison function
    // that changes it stops the sort.
    NodeId node;
    SeriesBuffer* buffer;
    std::uint32_t offset;
    std::uint32_t tail;
    std::uint32_t unit;
    // The two blocks that carry whole records to a comparison function.
    Cell record_a;
    Cell record_b;
    std::int32_t size;
};

int compare_records(const void* a, const void* b, void* context, std::uint32_t flags) {
    const auto* st = static_cast<const SortState*>(context);
    const Cell* x = static_cast<const Cell*>(a);
    const Cell* y = static_cast<const Cell*>(b);
    if (flags & flag_reverse) std::swap(x, y);
    const std::uint32_t n = flags >> 2;
    const std::uint32_t fields = (flags & flag_all) ? n : 1;
    const std::uint32_t first = (flags & flag_all) ? 0 : n;
    for (std::uint32_t i = first; i < first + fields; ++i) {
        Cell p = x[i];
        Cell q = y[i];
        // PERF: two integers order as their values, whatever the op.
        if (p.is(Type::integer) && q.is(Type::integer)) {
            const int r = integer::order(integer::get(&p), integer::get(&q));
            if (r != 0) return r;
            continue;
        }
        auto compare = registry::lookup<Action::compare>(p.type());
        int r = compare ? compare(&p, &q, st->op) : not_comparable;
        if (r == not_comparable) r = static_cast<int>(p.type_id()) - static_cast<int>(q.type_id());
        if (r != 0) return r;
    }
    return 0;
}

// Copies a record of `size` cells into a carrier block, remaking it when
// the comparison function left it too small.
void load_record(Cell* carrier, const Cell* record, std::int32_t size) {
    SeriesBuffer* b = buffer(carrier);
    if ((cage::offset_of(b->end()) - b->offset) / sizeof(Cell) < static_cast<std::uint32_t>(size)) {
        make_at(carrier, size);
        b = buffer(carrier);
    }
    std::memcpy(b->cells(), record, std::size_t(size) * sizeof(Cell));
    b->tail = b->offset + static_cast<std::uint32_t>(size) * sizeof(Cell);
    series::set_head(carrier, 0);
}

// The answer of a comparison function as an order: true or a positive
// number puts its first argument first.
int order_of(const Cell* result) {
    switch (result->type()) {
        case Type::logic: return logic::get(result) ? 1 : -1;
        case Type::integer: return int_of(result) > 0 ? 1 : int_of(result) < 0 ? -1 : 0;
        case Type::float_: {
            double d;
            const std::uint64_t bits =
                std::uint64_t{result->data2} | (std::uint64_t{result->data3} << 32);
            std::memcpy(&d, &bits, sizeof d);
            return d > 0.0 ? 1 : d < 0.0 ? -1 : 0;
        }
        case Type::none: return -1;
        default: return 1;
    }
}

int compare_call(const void* a, const void* b, void* context, std::uint32_t flags) {
    auto* st = static_cast<SortState*>(context);
    // Once the function has thrown (break, return, throw...), it is not
    // called again: the rest of the sort sees ties.
    if (state.thrown_code) return 0;
    Cell x;
    Cell y;
    if ((flags & flag_all) && st->size >= 1) {
        load_record(&st->record_a, static_cast<const Cell*>(a), st->size);
        load_record(&st->record_b, static_cast<const Cell*>(b), st->size);
        x = st->record_a;
        y = st->record_b;
    } else {
        x = *static_cast<const Cell*>(a);
        y = *static_cast<const Cell*>(b);
    }
    if (!call_comparator_hook) fire(ErrorId::internal_not_done);
    Cell result{};
    // A function that answers whether its first argument comes first sorts
    // ascending: without reverse it receives (b, a).
    if (flags & flag_reverse) call_comparator_hook(&st->function, &x, &y, &result);
    else call_comparator_hook(&st->function, &y, &x, &result);
    // The function may have changed the series under the sorter: stop before
    // anything more is written into it.
    const SeriesBuffer* now = memory::buffer_of(st->node);
    if (now != st->buffer || now->offset != st->offset || now->tail != st->tail ||
        now->unit() != st->unit)
        fire(ErrorId::script_protected_);
    return order_of(&result);
}

[[noreturn]] void fire_bad_refines() { fire(ErrorId::script_bad_refines); }

// The record size of a /skip argument over `len` cells.
std::int32_t record_size(const Cell* skip, std::int32_t len) {
    if (!skip) return 1;
    if (!skip->is(Type::integer)) series::fire_refine_arg(words::Ref::skip, skip);
    const std::int32_t size = int_of(skip);
    if (size < 1 || len < size || len % size != 0) series::fire_refine_arg(words::Ref::skip, skip);
    return size;
}

// The cells to sort from the head after /part; moves the head back for a
// negative length. Answers 0 when nothing is to be sorted.
std::int32_t sort_length(Cell* series, const Cell* part) {
    std::int32_t len = series::ks_length(series);
    if (len <= 0 || !part) return len;
    const std::int32_t l = series::part_length(series, part);
    if (l >= 0) return std::min(l, len);
    const std::int64_t start = std::int64_t{head(series)} + l;
    series::set_head(series, std::max<std::int64_t>(start, 0));
    return start < 0 ? 0 : -l;
}

}  // namespace

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all,
           bool reverse, bool stable) {
    const std::int32_t len = sort_length(series, part);
    if (len <= 0) return series;
    const std::int32_t size = record_size(skip, len);
    if (!skip && all) fire_bad_refines();
    SortState st{};
    st.op = case_ ? CompareOp::sort_case : CompareOp::sort;
    st.size = size;
    std::uint32_t flags = reverse ? flag_reverse : 0;
    sort::Compare callback = compare_records;
    if (comparator && comparator->is(Type::function)) {
        callback = compare_call;
        st.function = *comparator;
        if (all) {
            flags |= flag_all | static_cast<std::uint32_t>(size) << 2;
            make_at(&st.record_a, size);
            make_at(&st.record_b, size);
        }
    } else if (comparator && comparator->is(Type::integer)) {
        if (all || !skip) fire_bad_refines();
        const std::int32_t n = int_of(comparator);
        if (n < 1 || n > size) series::fire_out_of_range(comparator);
        flags |= static_cast<std::uint32_t>(n - 1) << 2;
    } else if (comparator) {
        series::fire_refine_arg(words::Ref::compare, comparator);
    } else if (all) {
        flags |= flag_all | static_cast<std::uint32_t>(size) << 2;
    }
    const std::int32_t h = head(series);
    const bool owned = series::check_owner(series, series::Change::sort, nullptr, h, 0);
    // A throw from the function clears the frame's cells: the hash index is
    // brought up to date through this copy.
    Cell held = *series;
    // The owner's handler may have shortened the series.
    std::int32_t count = std::min(len, units(series) - h) / size;
    if (count > 1) {
        SeriesBuffer* b = buffer(series);
        st.node = series->data2;
        st.buffer = b;
        st.offset = b->offset;
        st.tail = b->tail;
        st.unit = b->unit();
        Cell* base = b->cells() + h;
        const std::size_t bytes = std::size_t(size) * sizeof(Cell);
        if (stable) sort::merge_sort(base, std::size_t(count), bytes, &st, flags, callback, true);
        else sort::quicksort(base, std::size_t(count), bytes, &st, flags, callback);
        series::hash_changed(&held, h, count * size, count * size);
    }
    if (state.thrown_code) return series;
    series::report_owner(owned, series, series::Change::sort, h, 0);
    return series;
}

// ---------------------------------------------------------------------------
// Set operations.
//
// A value that is not block-like is looked up through hash indexes (the
// result's, and the other set's own or a temporary one). A block-like value
// is compared with a set's values as find/only compares it: the same
// datatype, then value by value. Those values are hashed too (`ListHasher`),
// so that each lookup compares only the values of equal hash.

namespace {

// An open-addressing map from 64-bit keys (never 0) to 64-bit values in
// tracked memory, freed with its scope. Keys are never removed.
class WordMap {
public:
    WordMap() = default;
    WordMap(const WordMap&) = delete;
    WordMap& operator=(const WordMap&) = delete;
    ~WordMap() { memory::free(slots_); }

    // Room for about `count` keys before the map grows.
    void expect(std::uint64_t count) {
        std::uint64_t size = 64;
        while (size < 2 * count) size *= 2;
        if (size > mask_ + 1) resize(size);
    }

    // The value of the key, or nullptr.
    std::uint64_t* get(std::uint64_t key) const {
        if (!slots_) return nullptr;
        for (std::uint64_t i = mix_hash(key) & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    void put(std::uint64_t key, std::uint64_t value) {
        if (2 * (count_ + 1) > mask_ + 1) resize(slots_ ? 2 * (mask_ + 1) : 64);
        std::uint64_t i = mix_hash(key) & mask_;
        while (slots_[i].key && slots_[i].key != key) i = (i + 1) & mask_;
        if (!slots_[i].key) ++count_;
        slots_[i] = Entry{key, value};
    }

private:
    struct Entry {
        std::uint64_t key;  // 0: empty
        std::uint64_t value;
    };
    void resize(std::uint64_t size) {
        Entry* old = slots_;
        const std::uint64_t old_size = slots_ ? mask_ + 1 : 0;
        slots_ = static_cast<Entry*>(memory::allocate_zeroed(size * sizeof(Entry)));
        mask_ = size - 1;
        count_ = 0;
        for (std::uint64_t i = 0; i < old_size; ++i)
            if (old[i].key) put(old[i].key, old[i].value);
        memory::free(old);
    }
    Entry* slots_ = nullptr;
    std::uint64_t mask_ = 0;
    std::uint64_t count_ = 0;
};

// Hashes block-like values so that two values find/only takes as equal
// (under find, or strict-equal for /case) hash alike: their datatype, then
// value by value the equality hash of block.h, nested block-likes by this
// same hash.
//
// The comparison takes a block it meets while already inside it, on either
// side, for an answer of its own, which no hash follows. It never meets one
// while no block appears at two depths among the values compared. So the
// hasher notes the depth of each block it meets, and the first value that
// puts a block at a second depth (a block inside itself, or one block at two
// depths of the values hashed) ends it: `broken`, and the operation compares
// as find/only does from then on. So does a value the equality hash is
// unsure of, and so does a set operation run inside another walk.
//
// GC: the maps hold node ids, so node compaction waits while a hasher lives;
// nothing here allocates from the heap.
class ListHasher {
public:
    // `values`: about how many values the operation holds.
    ListHasher(bool case_, std::uint64_t values) : scalar_{case_}, broken_(cycles::depth() != 0) {
        depths_.expect(values);
    }

    bool broken() const { return broken_; }

    // The hash of a block-like value; meaningless once broken.
    std::uint64_t hash(const Cell* value) { return combine_hash(value->type_id(), contents(value, 0)); }

private:
    static constexpr std::int32_t deepest = 500;

    std::uint64_t contents(const Cell* value, std::int32_t depth) {
        const NodeId node = value->data2;
        if (std::uint64_t* seen = depths_.get(node)) {
            if (*seen != static_cast<std::uint64_t>(depth)) broken_ = true;
        } else {
            depths_.put(node, static_cast<std::uint64_t>(depth));
        }
        if (broken_ || depth > deepest) {
            broken_ = true;
            return 0;
        }
        const SeriesBuffer* b = memory::buffer_of(node);
        const std::int32_t length = static_cast<std::int32_t>(b->length());
        const std::int32_t from = std::clamp(head(value), 0, length);
        // A block shared by several values is hashed once for each head
        // it is met at: a block of blocks that each hold it twice, and so
        // on, would take exponential time otherwise.
        const std::uint64_t key = std::uint64_t{node} << 32 | static_cast<std::uint32_t>(from);
        if (std::uint64_t* known = memo_.get(key)) return *known;
        std::uint64_t h = mix_hash(static_cast<std::uint64_t>(length - from));
        bool nested = false;
        for (std::int32_t i = from; i < length && !broken_; ++i) {
            const Cell item = memory::buffer_of(node)->cells()[i];
            nested = nested || series::is_block_like(item.type());
            h = combine_hash(h, element(&item, depth + 1));
        }
        // A block of other values costs no more to hash again.
        if (nested && !broken_) memo_.put(key, h);
        return h;
    }

    std::uint64_t element(const Cell* c, std::int32_t depth) {
        if (series::is_block_like(c->type())) return combine_hash(c->type_id(), contents(c, depth));
        const std::uint64_t h = scalar_(c);
        broken_ = broken_ || scalar_.unsure;
        return h;
    }

    EqualityHash scalar_;
    bool broken_;
    WordMap depths_;  // node -> the depth it was met at
    WordMap memo_;    // node and head -> the hash of the contents from there
};

// The positions of a block's block-like values on the grid of a set's
// records, by hash.
class ListIndex {
public:
    ListIndex() = default;
    ListIndex(const ListIndex&) = delete;
    ListIndex& operator=(const ListIndex&) = delete;
    ~ListIndex() { memory::free(slots_); }

    void add(std::uint64_t hash, std::int32_t position) {
        if (2 * (count_ + 1) > size_) grow();
        std::uint64_t i = hash & (size_ - 1);
        while (slots_[i].position >= 0) i = (i + 1) & (size_ - 1);
        slots_[i] = Entry{hash, position};
        ++count_;
    }

    // Whether a value of this hash in `block` equals `value` under op.
    bool has(const Cell* block, std::uint64_t hash, const Cell* value, CompareOp op) const {
        if (!slots_) return false;
        for (std::uint64_t i = hash & (size_ - 1); slots_[i].position >= 0; i = (i + 1) & (size_ - 1)) {
            if (slots_[i].hash != hash) continue;
            const Cell cell = buffer(block)->cells()[slots_[i].position];
            if (compare_holds(&cell, value, op)) return true;
        }
        return false;
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::int32_t position;  // -1: empty
    };
    void grow() {
        Entry* old = slots_;
        const std::uint64_t old_size = size_;
        size_ = size_ ? size_ * 2 : 64;
        slots_ = static_cast<Entry*>(memory::allocate(size_ * sizeof(Entry)));
        for (std::uint64_t i = 0; i < size_; ++i) slots_[i].position = -1;
        count_ = 0;
        for (std::uint64_t i = 0; i < old_size; ++i)
            if (old[i].position >= 0) add(old[i].hash, old[i].position);
        memory::free(old);
    }
    Entry* slots_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t count_ = 0;
};

struct SetPass {
    CompareOp op;
    bool case_;
    std::int32_t step;
    bool hashed_result;
    ListHasher* hasher;
};

// Whether a cell of a block-like type is found in `set` (records of `step`
// cells from its head) by find/only.
bool find_only(Cell* set, const Cell* value, const SetPass& pass) {
    Cell at = *set;
    Cell key = *value;
    Cell skip;
    series::make_integer(&skip, pass.step);
    find(&at, &key, nullptr, true, pass.case_, false, false, nullptr,
         pass.step > 1 ? &skip : nullptr, false, false, false, false);
    return !at.is(Type::none);
}

// A set as the other argument or the result: its hash index for values
// that are not block-like, and the block-like values on its grid by hash.
struct Indexed {
    Cell* set;
    NodeId index;
    ListIndex lists;
};

// Enters the cell at `position` of the set in its list index when it is a
// block-like value on the grid.
void index_list(Indexed* s, std::int32_t position, const SetPass& pass) {
    if ((position - head(s->set)) % pass.step != 0) return;
    const Cell cell = buffer(s->set)->cells()[position];
    if (!series::is_block_like(cell.type())) return;
    const std::uint64_t h = pass.hasher->hash(&cell);
    if (!pass.hasher->broken()) s->lists.add(h, position);
}

bool in_set(Indexed* s, const Cell* value, const SetPass& pass) {
    if (!series::is_block_like(value->type()))
        return hashtable::find(s->index, value, head(s->set), pass.step, pass.op, false, false) != nullptr;
    if (!pass.hasher->broken()) {
        const std::uint64_t h = pass.hasher->hash(value);
        if (!pass.hasher->broken()) return s->lists.has(s->set, h, value, pass.op);
    }
    return find_only(s->set, value, pass);
}

// Appends the record at `at` of `from` to the result unless its first cell
// is there already.
void add_record(Indexed* result, const Cell* from, std::int32_t at, const SetPass& pass) {
    const Cell first = buffer(from)->cells()[at];
    if (in_set(result, &first, pass)) return;
    const std::int64_t record_end = std::int64_t{at} + pass.step;
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(record_end, units(from)));
    for (std::int32_t i = at; i < end; ++i) {
        const Cell cell = buffer(from)->cells()[i];
        Cell* added = ks_append(result->set, &cell);
        if (i == at || pass.hashed_result) hashtable::put(result->set->data3, added, nullptr);
        index_list(result, units(result->set) - 1, pass);
    }
}

// One pass: the records of `set` that pass the membership test against
// `other` (absent for unique and union's tests) join the result.
void run_pass(Indexed* result, Cell* set, Cell* other, bool check, bool invert, const SetPass& pass) {
    // GC: a temporary index lives as long as this frame names its node.
    Indexed against{other, 0, {}};
    if (check) {
        against.index =
            other->is(Type::hash) && other->data3
                ? other->data3
                : hashtable::init(std::max(units(other), 1), other, hashtable::Kind::hash);
        for (std::int64_t at = head(other); at < units(other) && !pass.hasher->broken(); at += pass.step)
            index_list(&against, static_cast<std::int32_t>(at), pass);
    }
    // A step up to the integer maximum: the position counts in 64 bits.
    for (std::int64_t at = head(set); at < units(set); at += pass.step) {
        bool include = true;
        if (check) {
            const Cell first = buffer(set)->cells()[at];
            include = in_set(&against, &first, pass);
            if (invert) include = !include;
        }
        if (include) add_record(result, set, static_cast<std::int32_t>(at), pass);
    }
}

}  // namespace

Cell* set_operation(Cell* first, Cell* second, bool case_, Cell* skip, SetOp op, Cell* result) {
    SetPass pass{case_ ? CompareOp::strict_equal : CompareOp::equal, case_, 1, false, nullptr};
    if (skip) {
        if (!skip->is(Type::integer) || int_of(skip) < 1)
            series::fire_refine_arg(words::Ref::skip, skip);
        pass.step = int_of(skip);
    }
    const bool unique = op == SetOp::unique;
    const bool two_pass = op == SetOp::union_ || op == SetOp::difference;
    const bool check = op == SetOp::intersect || op == SetOp::exclude || op == SetOp::difference;
    const bool invert = op == SetOp::exclude || op == SetOp::difference;
    Cell a = *first;
    Cell b = unique ? Cell{} : *second;
    series::ks_length(&a);
    if (!unique) series::ks_length(&b);
    std::int64_t capacity = series::ks_length(&a);
    if (op == SetOp::union_) capacity += series::ks_length(&b);
    collector::CompactionPause pause;
    ListHasher hasher(case_, static_cast<std::uint64_t>(series::ks_length(&a)) +
                                 (unique ? 0 : static_cast<std::uint64_t>(series::ks_length(&b))));
    pass.hasher = &hasher;
    pass.hashed_result = a.is(Type::hash) || (!unique && b.is(Type::hash));
    // GC: `out` sits on this frame while it is built; it is a hash! over its
    // own index from the start.
    Cell out;
    make_at(&out, std::max<std::int64_t>(capacity, 1));
    out.data3 = hashtable::init(static_cast<std::int32_t>(std::max<std::int64_t>(capacity, 1)),
                                &out, hashtable::Kind::hash);
    out.set_type(Type::hash);
    Indexed built{&out, out.data3, {}};
    run_pass(&built, &a, &b, check, invert, pass);
    if (two_pass) run_pass(&built, &b, &a, check, invert, pass);
    if (!pass.hashed_result) {
        out.data3 = 0;
        out.header = a.type_id();
    }
    series::set_head(&out, 0);
    *result = out;
    return result;
}

}  // namespace kiv::block
