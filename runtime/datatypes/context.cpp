// Contexts: creation, word lookup and addition, value slots, setting with
// the object written mark and change handler, and deep binding.
#include "runtime/datatypes/context.h"

#include <algorithm>
#include <iterator>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/cycles.h"
#include "runtime/state.h"

namespace kiv::context {

using memory::SeriesBuffer;

namespace {

constexpr std::uint32_t context_header = static_cast<std::uint32_t>(Type::context);
constexpr std::uint32_t unset_header = static_cast<std::uint32_t>(Type::unset);

ChangeHandler change_handler = nullptr;

NodeId table_of(NodeId context) { return header(context)->data1; }

bool is_any_word(const Cell* c) {
    switch (c->type()) {
        case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
        case Type::refinement:
            return true;
        default: return false;
    }
}

// Appends one unset value to a heap context's values.
void append_unset_value(NodeId context) {
    if (header(context)->header & flag::values_on_stack) return;
    memory::alloc_tail_cell(memory::buffer_of(header(context)->data2));
}

// Points every word of the words block at the context, each at its own
// position.
void rebind_words(NodeId context) {
    SeriesBuffer* words = get_words(context);
    std::uint32_t i = 0;
    for (Cell* w = words->cells(); w < words->cells_tail(); ++w, ++i) {
        w->data1 = context;
        w->data3 = i;
    }
}

bool shares_words(NodeId context) { return header(context)->header & flag::shared_words; }

// PERF: an object made from a prototype shares the prototype's words table
// (its hash record, buckets, keys and words: about two thirds of a small
// object's bytes) until one of them adds a word. The first sharing moves
// the prototype's written marks into its header cell's bits.
bool share_words(NodeId context, NodeId prototype) {
    if (kind_of(context) != Kind::object || kind_of(prototype) != Kind::object ||
        word_count(prototype) > max_shared_words)
        return false;
    Cell* p = header(prototype);
    if (!(p->header & flag::shared_words)) {
        std::uint32_t marks = 0;
        SeriesBuffer* words = get_words(prototype);
        std::uint32_t i = 0;
        for (Cell* w = words->cells(); w < words->cells_tail(); ++w, ++i) {
            if (w->header & cell_flag::written) marks |= 1u << i;
            w->header &= ~cell_flag::written;
        }
        p->header |= flag::shared_words;
        p->data3 = marks;
    }
    Cell* h = header(context);
    h->data1 = p->data1;
    h->data3 = p->data3;
    h->header |= flag::shared_words;
    return true;
}

// Gives a context that shares its words table a copy of its own, with its
// written marks back on the word cells.
void own_words(NodeId context) {
    const NodeId table = hashtable::copy_buffers(table_of(context));
    Cell* h = header(context);
    const std::uint32_t marks = h->data3;
    h->data1 = table;
    h->data3 = 0;
    h->header &= ~flag::shared_words;
    rebind_words(context);
    SeriesBuffer* words = get_words(context);
    std::uint32_t i = 0;
    for (Cell* w = words->cells(); w < words->cells_tail(); ++w, ++i)
        if (i < 32 && (marks >> i & 1)) w->header |= cell_flag::written;
}

}  // namespace

void init() {
    // context! supports no action.
    registry::register_type(Type::context, registry::no_parent, "context!", ActionRow{});
}

void init_global(std::int32_t size) {
    state.global_context = create(size, false, false, 0, Kind::global);
    collector::register_root(&state.global_context);
}

NodeId global() { return state.global_context; }

Cell* header(NodeId context) { return memory::buffer_of(context)->cells(); }
Cell* owner(NodeId context) { return memory::buffer_of(context)->cells() + 1; }
Kind kind_of(NodeId context) {
    return static_cast<Kind>((header(context)->header & flag::kind_mask) >> flag::kind_shift);
}

namespace {

NodeId create_context(std::int32_t size, bool on_stack, bool self, NodeId prototype, Kind kind,
                      bool may_share, bool copy_values = false, std::uint64_t* kinds = nullptr) {
    if (size < 1) size = 1;
    const NodeId context = memory::alloc_cells(2);
    SeriesBuffer* b = memory::buffer_of(context);
    b->tail = b->offset + 2 * sizeof(Cell);
    std::uint32_t head = context_header | (static_cast<std::uint32_t>(kind) << flag::kind_shift);
    if (on_stack) head |= flag::values_on_stack;
    if (self) head |= flag::has_self;
    b->cells()[0] = Cell{head, 0, 0, 0};
    b->cells()[1] = Cell{unset_header, 0, 0, 0};
    if (!prototype || !may_share || !share_words(context, prototype)) {
        const NodeId table = prototype ? hashtable::copy_buffers(table_of(prototype), size, context)
                                       : hashtable::init(size, nullptr, hashtable::Kind::context);
        header(context)->data1 = table;
    }
    if (!on_stack && copy_values) {
        const std::int32_t words = word_count(context);
        const std::int32_t capacity = words > size ? words : size;
        const NodeId values = memory::alloc_cells(capacity);
        SeriesBuffer* vb = memory::buffer_of(values);
        SeriesBuffer* from = memory::buffer_of(header(prototype)->data2);
        const auto filled = std::min<std::int32_t>(words, static_cast<std::int32_t>(from->length()));
        // PERF: the kinds are noted while the values are copied, in one
        // pass, so that the maker can skip a walk over values that need
        // nothing more.
        const Cell* source = from->cells();
        Cell* copied = vb->cells();
        std::uint64_t seen = 0;
        for (std::int32_t i = 0; i < filled; ++i) {
            copied[i] = source[i];
            seen |= std::uint64_t{1} << (source[i].header & 63);
        }
        if (kinds) *kinds = seen;
        std::fill(vb->cells() + filled, vb->cells() + capacity, Cell{unset_header, 0, 0, 0});
        vb->tail = vb->offset + static_cast<std::uint32_t>(words) * sizeof(Cell);
        header(context)->data2 = values;
    } else if (!on_stack) {
        const std::int32_t words = word_count(context);
        const NodeId values = memory::alloc_unset_cells(words > size ? words : size);
        SeriesBuffer* vb = memory::buffer_of(values);
        vb->tail = vb->offset + static_cast<std::uint32_t>(words) * sizeof(Cell);
        header(context)->data2 = values;
    }
    return context;
}

}  // namespace

NodeId create(std::int32_t size, bool on_stack, bool self, NodeId prototype, Kind kind) {
    return create_context(size, on_stack, self, prototype, kind, true);
}

NodeId create_copy(std::int32_t size, NodeId prototype, std::uint64_t* kinds) {
    return create_context(size, false, true, prototype, Kind::object, true, true, kinds);
}

NodeId make(const Cell* spec, bool on_stack, bool self, Kind kind) {
    SeriesBuffer* sb = memory::buffer_of(spec->data2);
    const NodeId spec_node = spec->data2;
    const NodeId context = create(static_cast<std::int32_t>(sb->length()), on_stack, self, 0, kind);
    for (std::uint32_t i = 0; i < memory::buffer_of(spec_node)->length(); ++i) {
        const Cell* c = memory::buffer_of(spec_node)->cells() + i;
        if (!is_any_word(c) || c->is(Type::set_word)) continue;
        std::int32_t index;
        find_or_add(context, c->data2, true, &index);
    }
    if (!on_stack) {
        SeriesBuffer* vb = memory::buffer_of(header(context)->data2);
        vb->tail = vb->offset + static_cast<std::uint32_t>(word_count(context)) * sizeof(Cell);
    }
    return context;
}

NodeId clone_words(Cell* value, Kind kind) {
    const NodeId from = value->data1;
    const std::uint32_t flags = header(from)->header;
    const NodeId context = create_context(word_count(from), (flags & flag::values_on_stack) != 0,
                                          (flags & flag::has_self) != 0, from, kind, false);
    value->data1 = context;
    return context;
}

std::int32_t find_word(NodeId context, std::uint32_t symbol, bool by_canonical) {
    return hashtable::find_context_word(table_of(context), symbol, by_canonical, 0, nullptr);
}

std::int32_t find_or_add(NodeId context, std::uint32_t symbol, bool by_canonical,
                         std::int32_t* index) {
    if (shares_words(context)) {
        const std::int32_t found = find_word(context, symbol, by_canonical);
        if (found >= 0) {
            *index = found;
            return found;
        }
        own_words(context);
    }
    return hashtable::find_context_word(table_of(context), symbol, by_canonical, context, index);
}

std::int32_t add_word(NodeId context, const Cell* word) {
    std::int32_t index;
    if (find_or_add(context, word->data2, true, &index) < 0) append_unset_value(context);
    return index;
}

Cell* add_with_value(NodeId context, const Cell* word, const Cell* value) {
    std::int32_t index;
    if (find_or_add(context, word->data2, true, &index) >= 0) return nullptr;
    // GC: `value` may lie in a block that the appending below leaves alone;
    // keep a copy anyway, as the values block itself may move.
    const Cell copy = *value;
    append_unset_value(context);
    Cell* slot_cell = slot(context, index);
    *slot_cell = copy;
    return slot_cell;
}

void add_or_set(NodeId context, const Cell* word, const Cell* value) {
    const Cell copy = *value;
    const std::int32_t index = add_word(context, word);
    *slot(context, index) = copy;
}

bool collect_set_words(NodeId context, Cell* block) {
    SeriesBuffer* b = memory::buffer_of(block->data2);
    if (block->data1 > b->length()) block->data1 = b->length();
    const NodeId node = block->data2;
    const std::int32_t before = word_count(context);
    if (!shares_words(context)) {
        std::int32_t more = 0;
        for (std::uint32_t i = block->data1; i < b->length(); ++i) more += b->cells()[i].is(Type::set_word);
        hashtable::reserve_context_words(table_of(context), more);
    }
    for (std::uint32_t i = block->data1; i < memory::buffer_of(node)->length(); ++i) {
        const Cell word = memory::buffer_of(node)->cells()[i];
        if (word.is(Type::set_word)) add_word(context, &word);
    }
    return word_count(context) > before;
}

Cell* add_global(std::uint32_t symbol, bool by_canonical, bool keep_spelling, Cell* out) {
    const std::int32_t found = find_word(state.global_context, symbol, by_canonical);
    if (found >= 0) {
        // `found` is the index of the value, the canonical spelling's word
        // for a case variant: give the word the spelling asked for when it
        // matched exactly or must keep it.
        *out = *get_word_at(state.global_context, found);
        if (!by_canonical || keep_spelling) out->data2 = symbol;
        return out;
    }
    // A case variant gets a word of its own that shares the value of the
    // spelling already there.
    const std::int32_t shared = by_canonical ? -1 : find_word(state.global_context, symbol, true);
    std::int32_t index;
    find_or_add(state.global_context, symbol, by_canonical, &index);
    Cell* added = get_words(state.global_context)->cells() + index;
    if (shared >= 0) added->data3 = static_cast<std::uint32_t>(shared);
    *out = *added;
    append_unset_value(state.global_context);
    return out;
}

Cell* get_global_word(std::uint32_t symbol, Cell* out) { return add_global(symbol, false, true, out); }

Cell* add_new_global(std::uint32_t symbol, Cell* out) {
    std::int32_t index;
    find_or_add(state.global_context, symbol, false, &index);
    *out = *get_word_at(state.global_context, index);
    append_unset_value(state.global_context);
    return out;
}

Cell* get_word_at(NodeId context, std::int32_t index) { return get_words(context)->cells() + index; }

Cell word_at(NodeId context, std::int32_t index) {
    Cell word = *get_word_at(context, index);
    word.header &= ~cell_flag::written;
    word.data1 = context;
    return word;
}

bool is_written(NodeId context, std::int32_t index) {
    if (shares_words(context)) return index < 32 && (header(context)->data3 >> index & 1);
    return get_word_at(context, index)->header & cell_flag::written;
}

// A shared words table holds at most 32 words and gains none while shared,
// so the bit is always there: marking never allocates.
void mark_written(NodeId context, std::int32_t index) { mark_written_at(header(context), context, index); }
void mark_written_unshared(NodeId context, std::int32_t index) { get_word_at(context, index)->header |= cell_flag::written; }

void clear_written(NodeId context) {
    if (shares_words(context)) {
        header(context)->data3 = 0;
        return;
    }
    SeriesBuffer* words = get_words(context);
    for (Cell* c = words->cells(); c < words->cells_tail(); ++c) c->header &= ~cell_flag::written;
}
SeriesBuffer* get_words(NodeId context) {
    return memory::buffer_of(hashtable::record(table_of(context))->values);
}
std::int32_t word_count(NodeId context) { return static_cast<std::int32_t>(get_words(context)->length()); }

Cell* slot(NodeId context, std::int32_t index) {
    const Cell* h = header(context);
    if (h->header & flag::values_on_stack) return cage::at<Cell>(h->data2) + index;
    return memory::buffer_of(h->data2)->cells() + index;
}

Cell* value_cell_in(const Cell* word, NodeId context) {
    const auto index = static_cast<std::int32_t>(word->data3);
    if (index < 0) {
        if (symbol::resolve(word->data2) == symbol::resolve(words::symbol(words::Sym::self)))
            return owner(context);
        fire(ErrorId::script_no_value, word);
    }
    if (!header(context)->data2) fire(ErrorId::script_not_in_context, word);
    return slot(context, index);
}

Cell* get(const Cell* word) { return value_cell_in(word, word->data1); }

Cell* set_in(Cell* word, const Cell* value, NodeId context, bool on_change) {
    const Cell copy = *value;
    if (static_cast<std::int32_t>(word->data3) < 0) {
        std::int32_t index = find_word(context, word->data2, false);
        if (index < 0) index = add_word(context, word);
        word->data3 = static_cast<std::uint32_t>(index);
    }
    const auto index = static_cast<std::int32_t>(word->data3);
    // PERF: the header and owner cells are read once here, where a method
    // sets its object's fields at every call.
    Cell* h = header(context);
    if (!h->data2) fire(ErrorId::script_not_defined, word);
    if (h->header & flag::values_on_stack) return cell::copy(&copy, cage::at<Cell>(h->data2) + index);
    if ((h->header & flag::kind_mask) == static_cast<std::uint32_t>(Kind::object) << flag::kind_shift) {
        mark_written_at(h, context, index);
        if (on_change && h[1].data3 && change_handler) {
            // GC: the old value and the owner stay on this frame during the
            // handler, which may run any code.
            Cell old_value = *slot(context, index);
            *slot(context, index) = copy;
            Cell owner_value = *owner(context);
            Cell new_value = copy;
            change_handler(&owner_value, word, &old_value, &new_value);
            return slot(context, index);
        }
    }
    return cell::copy(&copy, memory::buffer_of(h->data2)->cells() + index);
}

std::int32_t find_word_as_bound(NodeId context, const Cell* word) {
    const NodeId table = table_of(context);
    const NodeId bound = word->data1;
    const auto index = static_cast<std::int32_t>(word->data3);
    if (bound && index >= 0 && table_of(bound) == table && index < word_count(context)) return index;
    const std::uint32_t cycle = collector::cycle_count();
    const std::int32_t recent = recent_index(table, word->data2, cycle);
    if (recent >= 0) return recent;
    const std::int32_t found = find_word(context, word->data2, true);
    if (found >= 0) recent_answer(table, word->data2) = {table, word->data2, found, cycle};
    return found;
}

RecentAnswer recent_answers[64];

Cell* set(Cell* word, const Cell* value) { return set_in(word, value, word->data1, true); }

Cell* direct_field_at(NodeId context, std::int32_t index) {
    const Cell* h = header(context);
    if (!direct_fields(h)) return nullptr;
    memory::SeriesBuffer* values = memory::buffer_of(h->data2);
    if (static_cast<std::uint32_t>(index) >= values->length()) return nullptr;
    return values->cells() + index;
}

bool is_bindable_block(const Cell* c) {
    switch (c->type()) {
        case Type::block: case Type::paren: case Type::path: case Type::lit_path:
        case Type::set_path: case Type::get_path: case Type::hash:
            return true;
        default: return false;
    }
}

std::int32_t bind_word(NodeId context, Cell* word) {
    const std::int32_t index = find_word(context, word->data2, true);
    if (index >= 0) {
        word->data1 = context;
        word->data3 = static_cast<std::uint32_t>(index);
    }
    return index;
}

namespace {

// The words of a small context by canonical symbol, so that binding a
// block finds a word in a small open-addressing table instead of probing
// the context's hash table with symbol lookups on both sides. Not usable
// (`usable` false) for a larger context, or one where two words share a
// canonical spelling (the global context's case variants): there the
// table's probe order decides which one a word gets.
// PERF: binding the bodies of the library's functions and objects was a
// sixth of an empty script's instructions.
class SmallWords {
public:
    SmallWords(NodeId context, const symbol::Resolver& resolve) {
        SeriesBuffer* words = get_words(context);
        const std::uint32_t n = words->length();
        if (n > most) return;
        while (mask_ + 1 < 2 * n) mask_ = 2 * mask_ + 1;
        for (std::uint32_t i = 0; i <= mask_; ++i) key_[i] = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const Cell& w = words->cells()[i];
            const std::uint32_t c = resolve(w.data2);
            std::uint32_t at = slot(c);
            for (; key_[at]; at = (at + 1) & mask_)
                if (key_[at] == c) return;
            key_[at] = c;
            index_[at] = w.data3;
            filter_ |= std::uint64_t{1} << (c & 63);
        }
        usable_ = true;
    }
    bool usable() const { return usable_; }
    // As find_word by canonical symbol, given the canonical symbol (never
    // 0): the word's index, or -1.
    std::int32_t find(std::uint32_t c) const {
        // PERF: most words of a body are not the context's; one bit of the
        // filter turns most of them away without a probe.
        if (!(filter_ >> (c & 63) & 1)) return -1;
        for (std::uint32_t at = slot(c); key_[at]; at = (at + 1) & mask_)
            if (key_[at] == c) return static_cast<std::int32_t>(index_[at]);
        return -1;
    }

private:
    static constexpr std::uint32_t most = 256;
    std::uint32_t slot(std::uint32_t c) const { return (c * 0x9E3779B1u >> 16) & mask_; }
    bool usable_ = false;
    std::uint64_t filter_ = 0;  // bit c % 64 set for each word's canonical symbol c
    std::uint32_t mask_ = 7;  // slots - 1: a power of two, at least twice the words
    std::uint32_t key_[2 * most];  // canonical symbol, 0 for an empty slot
    std::uint32_t index_[2 * most];
};

struct Binding {
    NodeId context;
    bool self;
    std::uint32_t self_symbol;
    const SmallWords* small;  // null: probe the context's table
    symbol::Resolver resolve;
    // When set, only words of the four word kinds (no refinement) with one
    // of these canonical symbols are bound.
    std::span<const std::uint32_t> only = {};
    // When set, the binding of the first word bound goes here (once it
    // reads 0).
    NodeId* first_before = nullptr;
    bool passes(const Cell* c, std::uint32_t canonical) const {
        if (only.empty()) return true;
        if (c->is(Type::refinement)) return false;
        return std::find(only.begin(), only.end(), canonical) != only.end();
    }
};

void bind_deep(Cell* block, const Binding& with) {
    const NodeId node = block->data2;
    if (cycles::find(node)) return;
    cycles::Guard guard;
    cycles::push(node);
    // GC: binding allocates nothing, so the buffer stays where it is.
    SeriesBuffer* b = memory::buffer_of(node);
    for (Cell* c = b->cells() + block->data1; c < b->cells_tail(); ++c) {
        if (is_any_word(c)) {
            const std::uint32_t canonical = with.resolve(c->data2);
            if (!with.passes(c, canonical)) continue;
            if (with.first_before && !*with.first_before) *with.first_before = c->data1;
            if (with.self && c->is(Type::word) && canonical == with.self_symbol) {
                c->data1 = with.context;
                c->data3 = static_cast<std::uint32_t>(-1);
            } else if (!with.small) {
                bind_word(with.context, c);
            } else if (const std::int32_t index = with.small->find(canonical); index >= 0) {
                c->data1 = with.context;
                c->data3 = static_cast<std::uint32_t>(index);
            }
        } else if (is_bindable_block(c)) {
            bind_deep(c, with);
        }
    }
}

}  // namespace

Cell* bind(Cell* block, NodeId context, bool self) {
    // GC: binding allocates nothing, so the symbol block stays put.
    const symbol::Resolver resolve;
    const SmallWords small(context, resolve);
    const Binding with{context, self, resolve(words::symbol(words::Sym::self)),
                       small.usable() ? &small : nullptr, resolve};
    bind_deep(block, with);
    return block;
}

NodeId bind_only(Cell* block, NodeId context, std::span<const std::uint32_t> symbols) {
    const symbol::Resolver resolve;
    std::uint32_t canonical[8];
    if (symbols.size() > std::size(canonical)) fire(ErrorId::internal_not_done);
    for (std::size_t i = 0; i < symbols.size(); ++i) canonical[i] = resolve(symbols[i]);
    Binding with{context, false, 0, nullptr, resolve};
    with.only = {canonical, symbols.size()};
    NodeId before = 0;
    with.first_before = &before;
    bind_deep(block, with);
    return before;
}

void set_change_handler(ChangeHandler handler) { change_handler = handler; }

}  // namespace kiv::context
