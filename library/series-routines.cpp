// The series helpers' routines. See series-routines.h.
#include "library/series-routines.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "library/routines.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/fire.h"
#include "runtime/memory/raw-array.h"
#include "runtime/tracked-alloc.h"
#include "runtime/text/unicode.h"

namespace kiv::series_routines {

namespace {

using library_routines::Definition;
using library_routines::FieldRoutine;
using memory::SeriesBuffer;
using routine::Raw;

Cell* answer(const Raw* args, int arity) { return args[arity].cell; }

// The value at another position of the same series.
Cell at_position(const Cell* series, std::int64_t position) {
    Cell at = *series;
    at.data1 = static_cast<std::uint32_t>(position);
    return at;
}

// The positions of a text's matches, in tracked memory for as long as the
// routine runs.
struct Matches {
    raw::RawArray<std::uint32_t> at;
    std::int64_t size = 0;  // the code points each match takes
    Matches() = default;
    Matches(const Matches&) = delete;
    Matches& operator=(const Matches&) = delete;
    ~Matches() { memory::free(at.items); }
};

// Every match of the needle in the text from `from` on, one after the
// other, as find finds them (folded unless case-sensitive); none for an
// empty needle. Allocates nothing in the heap.
void find_all(const Cell* text, std::int64_t from, const Cell* needle, bool fold, Matches* m) {
    std::int64_t size = 0;
    for (std::int64_t at = string::find_plain_at(text, from, needle, fold, &size); at >= 0 && size > 0;
         at = string::find_plain_at(text, at + size, needle, fold, &size)) {
        m->at.push(static_cast<std::uint32_t>(at));
        m->size = size;
    }
}

// Appends to `out` the code points of `text` in [from, to) (positions of
// its buffer). PERF: a copy in place when both have one unit and there is
// room, where append_string's own checks cost more than the copy of the
// few code points between two matches.
void append_range(Cell* out, const Cell* text, std::int64_t from, std::int64_t to) {
    if (to <= from) return;
    SeriesBuffer* d = string::buffer(out);
    SeriesBuffer* s = string::buffer(text);
    const std::uint32_t shift = string::shift_of(s->unit());
    const std::uint64_t bytes = static_cast<std::uint64_t>(to - from) << shift;
    if (s->unit() == d->unit() && bytes <= d->room()) {
        std::memcpy(d->tail_ptr(), s->head() + (static_cast<std::uint64_t>(from) << shift), bytes);
        d->tail += static_cast<std::uint32_t>(bytes);
        return;
    }
    Cell part = at_position(text, from);
    string::append_string(out, &part, to - from);
}

// Copies n bytes; PERF: the short copies between matches without a call.
void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::uint64_t n) {
    if (n == 0) return;
    if (n <= 16) string::copy_short(to, from, n);
    else std::memcpy(to, from, n);
}

// gather_text's filling of `out`, made for the whole result, when it, the
// text and the piece have one unit: straight copies, nothing allocated.
void fill_alike(Cell* out, const Cell* text, const Cell* piece, std::int64_t from,
                std::int64_t total, std::int64_t piece_from, std::int64_t piece_length,
                const Matches& m) {
    SeriesBuffer* d = string::buffer(out);
    const std::uint32_t shift = string::shift_of(d->unit());
    const std::uint8_t* t = string::buffer(text)->head();
    const std::uint8_t* p = string::buffer(piece)->head() + (piece_from << shift);
    const std::uint64_t piece_bytes = static_cast<std::uint64_t>(piece_length) << shift;
    std::uint8_t* w = d->tail_ptr();
    std::int64_t next = from;
    for (std::uint32_t i = 0; i < m.at.count; ++i) {
        const std::uint64_t between = static_cast<std::uint64_t>(m.at.items[i] - next) << shift;
        copy_bytes(w, t + (next << shift), between);
        w += between;
        copy_bytes(w, p, piece_bytes);
        w += piece_bytes;
        next = m.at.items[i] + m.size;
    }
    const std::uint64_t rest = static_cast<std::uint64_t>(total - next) << shift;
    copy_bytes(w, t + (next << shift), rest);
    d->set_tail(w + rest);
}

// replace/all in a text, the part between the matches: the text (from its
// index) with every match of the pattern changed into the piece, or none
// when the pattern is nowhere. The piece is what one change puts in. The
// three are read as they are: nothing runs between the matches, so no one
// changes them meanwhile. The matches are found first, so that the new
// text is made once at its size.
// GC: making the new text allocates; only positions are kept across it.
std::int32_t gather_text(const Raw* args) {
    const Cell text = *args[0].cell;
    const Cell pattern = *args[1].cell;
    const Cell piece = *args[2].cell;
    const bool fold = args[3].number == 0;
    Cell* out = answer(args, 4);
    const std::int64_t total = string::buffer(&text)->length();
    const std::int64_t from = std::min<std::int64_t>(static_cast<std::int32_t>(text.data1), total);
    Matches m;
    find_all(&text, from, &pattern, fold, &m);
    if (m.at.empty()) {
        none::make_at(out);
        return 0;
    }
    const std::int64_t piece_from = std::min<std::int64_t>(static_cast<std::int32_t>(piece.data1),
                                                           string::buffer(&piece)->length());
    const std::int64_t piece_length = string::buffer(&piece)->length() - piece_from;
    const std::int64_t count = m.at.count;
    const std::uint32_t unit = std::max(string::buffer(&text)->unit(), string::buffer(&piece)->unit());
    string::make_at_unit(out, total - from + count * (piece_length - m.size), unit);
    if (string::buffer(&text)->unit() == unit && string::buffer(&piece)->unit() == unit) {
        fill_alike(out, &text, &piece, from, total, piece_from, piece_length, m);
        return 0;
    }
    std::int64_t next = from;
    for (const std::uint32_t at : m.at) {
        append_range(out, &text, next, at);
        append_range(out, &piece, piece_from, piece_from + piece_length);
        next = at + m.size;
    }
    append_range(out, &text, next, total);
    return 0;
}

// Writes `count` code points of `unit_from` at `from` as units of
// `unit_to` (at least as wide) at `to`.
void put_units(std::uint8_t* to, std::uint32_t unit_to, const std::uint8_t* from,
               std::uint32_t unit_from, std::int64_t count) {
    if (unit_to == unit_from) {
        copy_bytes(to, from, static_cast<std::uint64_t>(count) * unit_to);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i)
        unicode::store_unit(to + i * unit_to, static_cast<int>(unit_to),
                            string::get_char(from + i * unit_from, unit_from));
}

// replace/all in a text in place: every match of the pattern in the text
// (from its index) changed into the piece, which the text does not hold.
// The matches are found first; then a text that grows is rewritten from
// its end back, one that does not from the first match on, so each part
// moves once and only where it goes. Answers false, changing nothing,
// when the text's owner must hear of the change (the caller changes it
// then, with the text gather-text makes).
// GC: widening and growing may allocate and give the text a new buffer;
// only positions are kept across them.
std::int32_t replace_text(const Raw* args) {
    const Cell text = *args[0].cell;
    const Cell pattern = *args[1].cell;
    const Cell piece = *args[2].cell;
    const bool fold = args[3].number == 0;
    if (string::buffer(&text)->flags & memory::series_flag::owned) return 0;
    const std::int64_t total = string::buffer(&text)->length();
    const std::int64_t from = std::min<std::int64_t>(static_cast<std::int32_t>(text.data1), total);
    Matches m;
    find_all(&text, from, &pattern, fold, &m);
    if (m.at.empty()) return 1;
    const std::int64_t piece_from = std::min<std::int64_t>(static_cast<std::int32_t>(piece.data1),
                                                           string::buffer(&piece)->length());
    const std::int64_t piece_length = string::buffer(&piece)->length() - piece_from;
    const std::int64_t count = m.at.count;
    const std::int64_t grown = total + count * (piece_length - m.size);
    SeriesBuffer* b = string::buffer(&text);
    if (string::buffer(&piece)->unit() > b->unit())
        b = string::widen_buffer(b, b->unit(), string::buffer(&piece)->unit());
    const std::uint32_t unit = b->unit();
    const std::uint32_t shift = string::shift_of(unit);
    const std::uint64_t need = static_cast<std::uint64_t>(grown) << shift;
    if (need > 0x7FFFFFFF) fire(ErrorId::internal_no_memory);
    if (need > cage::offset_of(b->end()) - b->offset)
        b = memory::expand_series(b, static_cast<std::int64_t>(need));
    std::uint8_t* head = b->head();
    SeriesBuffer* pb = string::buffer(&piece);
    const std::uint8_t* p = pb->head() + (piece_from << string::shift_of(pb->unit()));
    const std::uint32_t punit = pb->unit();
    const auto move = [&](std::int64_t to, std::int64_t at, std::int64_t n) {
        if (n > 0) std::memmove(head + (to << shift), head + (at << shift), static_cast<std::size_t>(n) << shift);
    };
    if (grown > total) {
        std::int64_t end = total;
        std::int64_t w = grown;
        for (std::int64_t i = count - 1; i >= 0; --i) {
            const std::int64_t after = m.at.items[i] + m.size;
            w -= end - after;
            move(w, after, end - after);
            w -= piece_length;
            put_units(head + (w << shift), unit, p, punit, piece_length);
            end = m.at.items[i];
        }
    } else {
        std::int64_t w = m.at.items[0];
        for (std::int64_t i = 0; i < count; ++i) {
            put_units(head + (w << shift), unit, p, punit, piece_length);
            w += piece_length;
            const std::int64_t after = m.at.items[i] + m.size;
            const std::int64_t next = i + 1 < count ? m.at.items[i + 1] : total;
            move(w, after, next - after);
            w += next - after;
        }
    }
    b->tail = b->offset + static_cast<std::uint32_t>(need);
    return 1;
}

// split: the pieces of the text (from its index) between the matches of
// the delimiter (a char!, a text or a bitset!, found as find finds it),
// each a copy of the text's datatype, in a new block made for exactly
// them; an empty text delimiter splits nothing.
// GC: each copy allocates; positions are kept as numbers, and the block
// sits in the answer cell, where the collector sees it.
std::int32_t split_text(const Raw* args) {
    const Cell text = *args[0].cell;
    const Cell delimiter = *args[1].cell;
    Cell* out = answer(args, 2);
    const std::int64_t start = std::min<std::int64_t>(static_cast<std::int32_t>(text.data1),
                                                      string::buffer(&text)->length());
    Matches m;
    find_all(&text, start, &delimiter, true, &m);
    block::make_at(out, std::int64_t{m.at.count} + 1);
    std::int64_t from = start;
    for (std::uint32_t i = 0; i <= m.at.count; ++i) {
        const std::int64_t to = i < m.at.count ? m.at[i] : string::buffer(&text)->length();
        Cell source = at_position(&text, from);
        Cell length{static_cast<std::uint32_t>(Type::integer), 0, static_cast<std::uint32_t>(to - from), 0};
        Cell piece;
        series::copy(&source, &piece, &length, false, nullptr);
        block::ks_append(out, &piece);
        from = to + m.size;
    }
    return 0;
}

// A running collect call, innermost first: its pair's context, and the
// call it runs in.
struct RunningCollect {
    NodeId pair;
    const RunningCollect* outer;
};
const RunningCollect* running_collects = nullptr;

bool runs_collect(NodeId pair) {
    for (const RunningCollect* r = running_collects; r; r = r->outer)
        if (r->pair == pair) return true;
    return false;
}

// While a collect call runs its body: the call is among the running ones,
// and once it ends, however it ends, a body that a running call had bound
// before it is bound back to that call's pair, so that the call (running
// the same body, around a recursive one) keeps its own keep.
class CollectRun {
public:
    CollectRun(NodeId pair, Cell* body, std::span<const std::uint32_t> symbols, NodeId before)
        : running_{pair, running_collects}, body_(body), symbols_(symbols), before_(before) {
        running_collects = &running_;
    }
    ~CollectRun() {
        running_collects = running_.outer;
        if (before_ && runs_collect(before_)) context::bind_only(body_, before_, symbols_);
    }
    CollectRun(const CollectRun&) = delete;
    CollectRun& operator=(const CollectRun&) = delete;

private:
    RunningCollect running_;
    Cell* body_;
    std::span<const std::uint32_t> symbols_;
    NodeId before_;
};

// Makes `keep` the keep of a collect call: a function that shares the
// keeper's context and spec, its body a one-level copy of the keeper's in
// which the word collected is bound to the call's pair, and its calls
// prepared as the keeper's are.
void make_keep(const Cell* keeper, NodeId pair, std::uint32_t collected_symbol, Cell* keep) {
    Cell body;
    block::clone(function::more_cell(keeper, function::more::body), false, false, &body);
    const symbol::Resolver resolve;
    const std::uint32_t collected = resolve(collected_symbol);
    // GC: the copy's buffer is read after the last allocation above.
    SeriesBuffer* b = block::buffer(&body);
    for (Cell* c = b->cells(); c < b->cells_tail(); ++c) {
        if (word::is_any_word(c) && resolve(c->data2) == collected) {
            c->data1 = pair;
            c->data3 = 1;
        }
    }
    function::make_sharing(keep, keeper, &body);
    interpreter::share_calls(keeper, keep);
}

// collect's run: the call's pair, a copy of the pair prototype (its fields
// keep, then collected) holding the call's own keep and its series (a new
// block, or the /into series), with the body's words keep and collected
// bound to it at any depth (its other words keep their meaning); then the
// body, run. The keep appends to its own call's series wherever and
// whenever it runs. Answers the pair's series: at its head unless it came
// with /into.
// PERF: a call costs the pair (two cells and two values), the keep's body
// copy, more block and argument cache, and one walk of the body; the keep
// shares the keeper's context and spec.
std::int32_t run_collect(const Raw* args) {
    // The body's last value lands in the first argument's cell: every
    // argument is read before it runs.
    Cell body = *args[0].cell;
    const bool into = !args[1].cell->is(Type::none);
    Cell collected = *args[1].cell;
    const Cell prototype = *args[2].cell;
    const Cell keeper = *args[3].cell;
    Cell* answered = answer(args, 4);
    const NodeId model = object::context_of(&prototype);
    if (context::word_count(model) != 2) fire(ErrorId::internal_not_done);
    const std::uint32_t symbols[2] = {context::get_word_at(model, 0)->data2,
                                      context::get_word_at(model, 1)->data2};
    if (!into) block::make_at(&collected, 16);
    const NodeId own = context::create_copy(2, model);
    Cell pair;
    object::make_from_context(&pair, own, object::class_id(&prototype));
    Cell keep;
    make_keep(&keeper, own, symbols[1], &keep);
    *context::slot(own, 0) = keep;
    *context::slot(own, 1) = collected;
    const NodeId before = context::bind_only(&body, own, symbols);
    {
        const CollectRun run(own, &body, symbols, before);
        if (interpreter::eval_block(&body, true) != Status::ok) return 0;
    }
    *answered = *context::slot(own, 1);
    if (!into && series::is_series(answered->type())) series::set_head(answered, 0);
    return 0;
}

constexpr FieldRoutine fields[] = {
    {"replace-ctx/replace-text",
     {"replace-text",
      R"("Changes each match of the pattern in the text into the piece, unless the text has an owner"
         text [string!] pattern [string!] piece [string!] case? [logic!] return: [logic!])",
      replace_text}},
    {"replace-ctx/gather-text",
     {"gather-text",
      R"("The text with each match of the pattern changed into the piece, or none"
         text [string!] pattern [string!] piece [string!] case? [logic!])",
      gather_text}},
    {"collect-ctx/run",
     {"run",
      R"("Runs a collect call's body with its own keep and collected"
         body [block!] collected [series! none!] pair [object!] keeper [function!])",
      run_collect}},
};

constexpr Definition split_definition = {
    "split-text",
    R"("The pieces of the text between the delimiters" text [any-string!] dlm [string! char! bitset!])",
    split_text};

}  // namespace

void bind() {
    library_routines::set_field_routines(fields, std::size(fields));
    library_routines::replace_in_body("split", split_definition);
}

}  // namespace kiv::series_routines
