// The lexer's value loaders and container maker. See lexer-loaders.h.
#include "runtime/evaluator/lexer/lexer-loaders.h"

#include <cstring>
#include <utility>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/lexer/lexer-date-money.h"
#include "runtime/evaluator/lexer/lexer-numbers.h"
#include "runtime/evaluator/lexer/lexer-scalars.h"
#include "runtime/evaluator/lexer/lexer-text.h"

namespace kiv::lexer {

namespace {

constexpr int type_id(Type t) { return static_cast<int>(t); }
// The all-ones 32-bit value, placed in the fourth field of the refinement and issue cells built
// below.
constexpr std::uint32_t no_index = static_cast<std::uint32_t>(-1);

bool registered(Type t) { return registry::entry(t).registered; }

std::uint32_t intern(const std::uint8_t* s, const std::uint8_t* e) {
    // The token length is narrowed to 32 bits for the symbol maker.
    return symbol::make_from_buffer(s, static_cast<std::int32_t>(e - s));
}

// A word of the family bound in the global context (the global word is
// made when new).
Cell word_value(const WordForm& form) {
    Cell w;
    word::make_at(intern(form.name, form.name_end), &w);
    // `word::make_at` makes a plain word, and its type is then replaced by the family member that
    // the reader found in the token.
    w.set_type(form.type);
    return w;
}

void put_word(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, const WordForm& form, bool load) {
    // The type is recorded before the `load` test, so a check-only scan still reports it.
    lx.type = type_id(form.type);
    if (!load) return;
    // A refinement cell is built directly from its symbol, with 0 in its second field, rather than
    // through `word::make_at`.
    if (form.type == Type::refinement) {
        const std::uint32_t sym = intern(form.name, form.name_end);
        put(lx, s, e, Cell{static_cast<std::uint32_t>(Type::refinement), 0, sym, no_index});
        return;
    }
    put(lx, s, e, word_value(form));
}

void put_number(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, double v, Type type, bool load) {
    lx.type = type_id(type);
    if (load) put(lx, s, e, float_::make_cell(v, type));
}

// Starts as the real map maker; `install_map_maker` swaps it, and `container` reads it on every
// map literal.
MapMaker map_maker = map::make_from_items;

}  // namespace

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

void put(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, const Cell& value) {
    // The error code is the value's own type id, so an unregistered datatype names itself in the
    // error.
    if (!registered(value.type())) throw_error(lx, s, e, static_cast<int>(value.type_id()));
    Cell* out = push(lx);
    const std::uint32_t line_flag = out->header & cell_flag::new_line;
    *out = value;
    // The value's own new-line bit is cleared first, so only the output cell's flag survives. A
    // value carrying the flag, put into a cell without it, ends up without it.
    out->header = (out->header & ~cell_flag::new_line) | line_flag;
}

namespace {

// The text of [text, text_end) as a new value of `type`, shaped as measured.
Cell text_value(const std::uint8_t* text, const std::uint8_t* text_end, std::uint32_t flags,
                const TextShape& shape, Type type) {
    Cell value;
    // Sized from the measurement: `shape.count` units of `shape.width` bytes each, so
    // `decode_text` can write at the head without growing the buffer.
    string::make_at_unit(&value, shape.count, static_cast<std::uint32_t>(shape.width));
    memory::SeriesBuffer* b = string::buffer(&value);
    decode_text(text, text_end, flags, shape, b->head());
    // The tail is set by hand after the raw write: for 5 units of width 2 it lies 10 bytes past
    // the offset.
    b->tail = b->offset + static_cast<std::uint32_t>(shape.count * shape.width);
    value.set_type(type);
    return value;
}

// Measures the text; an undecodable one raises the invalid error of `type`.
TextShape measure(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, const std::uint8_t* text,
                  const std::uint8_t* text_end, std::uint32_t flags, Type type) {
    TextShape shape;
    // A failed measure raises the error before `lx.type` is set.
    if (!measure_text(text, text_end, flags, shape)) throw_error(lx, s, e, type_id(type));
    lx.type = type_id(type);
    return shape;
}

}  // namespace

void load_text(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, const std::uint8_t* text,
               const std::uint8_t* text_end, std::uint32_t flags, bool load, Type type) {
    // Measuring happens even without `load`, so check-only scans also reject undecodable text; the
    // registration test that follows applies only when loading.
    const TextShape shape = measure(lx, s, e, text, text_end, flags, type);
    if (!load) return;
    if (!registered(type)) throw_error(lx, s, e, type_id(type));
    put(lx, s, e, text_value(text, text_end, flags, shape, type));
}

namespace load {

// ---------------------------------------------------------------------------
// Words
// ---------------------------------------------------------------------------

void word(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    WordForm form;
    // `read_word` returns a nonzero error code on failure, and that code is raised as it stands.
    if (int error = read_word(s, e, form)) throw_error(lx, s, e, error);
    put_word(lx, s, e, form, load);
}

// The first word of a path: [s, e) is its name, the prefix already gone.
void path_word(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    // No reader runs here: the whole [s, e) becomes the name of a plain word!.
    put_word(lx, s, e, WordForm{Type::word, s, e}, load);
}

void refinement(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    WordForm form;
    if (int error = read_refinement(s, e, form)) throw_error(lx, s, e, error);
    put_word(lx, s, e, form, load);
}

void issue(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    WordForm form;
    if (!read_issue(s, e, form)) throw_error(lx, s, e, type_id(Type::issue));
    lx.type = type_id(Type::issue);
    if (!load) return;
    const std::uint32_t sym = intern(form.name, form.name_end);
    // Unlike a refinement, an issue cell carries the global context in its second field.
    put(lx, s, e, Cell{static_cast<std::uint32_t>(Type::issue), context::global(), sym, no_index});
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// "..." and {...}: [s, e) are the delimiters. A loader reused for another
// text datatype names it in the forced type.
void string(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    // A positive `forced_type` replaces string! as the type. The text starts one byte after the
    // opening delimiter and ends at `e`.
    const Type type = lx.forced_type > 0 ? static_cast<Type>(lx.forced_type) : Type::string;
    load_text(lx, s, e, s + 1, e, flags, load, type);
}

void char_(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    // A negative code point means the reader rejected the char.
    const std::int32_t cp = read_char(s, e);
    if (cp < 0) throw_error(lx, s, e, type_id(Type::char_));
    lx.type = type_id(Type::char_);
    if (!load) return;
    Cell c;
    put(lx, s, e, *char_::make_at(&c, static_cast<std::uint32_t>(cp)));
}

namespace {

// A text value of `type` made from the bytes with "^" ordinary, then
// percent-decoded when a "%" is among them.
void load_encoded(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, const std::uint8_t* text,
                  const std::uint8_t* text_end, std::uint32_t flags, bool load, Type type) {
    // Clearing the caret flag makes "^" an ordinary byte in both measuring and decoding.
    flags &= ~flag::caret;
    const TextShape shape = measure(lx, s, e, text, text_end, flags, type);
    if (!load) return;
    if (!registered(type)) throw_error(lx, s, e, type_id(type));
    Cell value = text_value(text, text_end, flags, shape, type);
    // The test scans the raw token bytes, not the decoded value. Only a token holding "%" pays for
    // a second string, made with room for `shape.count` units.
    if (std::memchr(text, '%', static_cast<std::size_t>(text_end - text))) {
        Cell decoded;
        string::make_at(&decoded, shape.count);
        // The last argument is true only for url!, so file! text gets the other decoding mode.
        url::decode_text(&value, &decoded, type == Type::url);
        decoded.set_type(type);
        // The undecoded first cell is dropped in favour of the decoded one.
        value = decoded;
    }
    put(lx, s, e, value);
}

}  // namespace

// "%name" (percent-decoded, "^" ordinary) or '%"name"' (escapes decoded).
void file(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    const FileText f = file_text(s, e);
    if (f.quoted) {
        // A quoted file keeps the caller's flags, caret included, so its escapes are decoded as in
        // a string.
        load_text(lx, s, e, f.text, f.text_end, flags, load, Type::file);
        return;
    }
    load_encoded(lx, s, e, f.text, f.text_end, flags, load, Type::file);
}

// "scheme:rest": the whole token, percent-decoded when it holds a "%", but
// for the escapes of the characters that separate a url's parts.
void url(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    if (int error = check_url_token(s, e)) throw_error(lx, s, e, error);
    // The text is the whole token, scheme included, from `s` to `e`.
    load_encoded(lx, s, e, s, e, flags, load, Type::url);
}

void raw_string(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    const std::uint8_t* text;
    const std::uint8_t* text_end;
    raw_string_text(s, e, text, text_end);
    // The caret flag is cleared, so escapes stay literal, and the type is always string!, whatever
    // `forced_type` holds.
    load_text(lx, s, e, text, text_end, flags & ~flag::caret, load, Type::string);
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

void integer(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    const IntegerToken t = read_integer(s, e);
    // The reader's three outcomes are invalid (integer! error), floating (re-read as a float) and
    // an integer value.
    if (t.result == IntegerToken::invalid) throw_error(lx, s, e, type_id(Type::integer));
    if (t.result == IntegerToken::floating) {
        // Too long or too large for 32 bits: the float it spells.
        double v;
        // When the float re-read fails, the error is float!'s; on success the token's type becomes
        // float!, not integer!.
        if (!read_float(s, e, v)) throw_error(lx, s, e, type_id(Type::float_));
        put_number(lx, s, e, v, Type::float_, load);
        return;
    }
    lx.type = type_id(Type::integer);
    if (load) put(lx, s, e, integer::make_cell(t.value));
}

void hex(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    std::int32_t v = 0;
    // `read_hex` returns an error code, which is raised as it stands; the value fits in a signed
    // 32-bit integer.
    if (int error = read_hex(s, e, v)) throw_error(lx, s, e, error);
    lx.type = type_id(Type::integer);
    if (load) put(lx, s, e, integer::make_cell(v));
}

void float_(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    double v;
    if (!read_float(s, e, v)) throw_error(lx, s, e, type_id(Type::float_));
    put_number(lx, s, e, v, Type::float_, load);
}

void special_float(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    double v;
    if (!read_special_float(s, e, v)) throw_error(lx, s, e, type_id(Type::float_));
    put_number(lx, s, e, v, Type::float_, load);
}

// "5%": [s, e) is the number, `e` the "%".
void percent(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    double v;
    // A number that cannot be read raises float!'s invalid error, while a good one is made as
    // percent!.
    if (!read_percent(s, e, v)) throw_error(lx, s, e, type_id(Type::float_));
    put_number(lx, s, e, v, Type::percent, load);
}

void time(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    double v;
    if (!read_time(s, e, v)) throw_error(lx, s, e, type_id(Type::time));
    // A time is carried as a double and made through the same float cell maker, with type time!.
    put_number(lx, s, e, v, Type::time, load);
}

// ---------------------------------------------------------------------------
// Constructs and containers
// ---------------------------------------------------------------------------

// "#(none)", "#(integer!)": a datatype that is not registered is no
// datatype's name yet.
void construct(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    Construct c;
    // Both an unreadable construct and one naming an unregistered datatype raise the same
    // malconstruct code.
    if (!read_construct(s, e, c)) throw_error(lx, s, e, code::malconstruct);
    if (c.form == Construct::datatype && !registered(static_cast<Type>(c.named)))
        throw_error(lx, s, e, code::malconstruct);
    // The construct reader supplies the token's type, so it can differ for each form.
    lx.type = c.type;
    if (!load) return;
    Cell v;
    switch (c.form) {
        case Construct::logic_true: logic::make_at(&v, true); break;
        case Construct::logic_false: logic::make_at(&v, false); break;
        case Construct::none: none::make_at(&v); break;
        case Construct::unset: unset::make_at(&v); break;
        case Construct::datatype: registry::make_datatype(&v, static_cast<Type>(c.named)); break;
    }
    put(lx, s, e, v);
}

namespace {

// A new block of the items. GC: `items` lies in the output stack, which an
// allocation does not move.
Cell block_of(const Cell* items, int count) {
    Cell b;
    // The block is made with room for `count` cells; the items are copied in one `memcpy`, and the
    // tail is placed just after them.
    block::make_at(&b, count);
    memory::SeriesBuffer* buf = block::buffer(&b);
    if (count > 0) std::memcpy(buf->cells(), items, sizeof(Cell) * static_cast<std::size_t>(count));
    buf->set_tail(buf->cells() + count);
    return b;
}

}  // namespace

bool container(Lexer& lx, int type, Cell* items, int count, Cell* out) {
    // A paren that a comma marked as a point is closed only when a callback
    // has let the scan go on past its errors: its items stay a paren.
    const auto t = type == type_id(Type::point2d) ? Type::paren : static_cast<Type>(type);
    // `out->data3` holds the opening's offset into the input, so errors name the span from the
    // opening to the current position.
    const std::uint8_t* opening = lx.input_start + out->data3;
    if (t == Type::map) {
        // With no maker installed, or with map! unregistered, a map literal raises map!'s invalid
        // error.
        if (!map_maker || !registered(t)) throw_error(lx, opening, lx.position, type);
        Cell map;
        // A refusal from the maker returns false and leaves `out` as it was.
        if (!map_maker(items, count, &map)) return false;
        *out = map;
        return true;
    }
    // Blocks, parens and the path family share block storage; only the type set afterwards tells
    // them apart.
    if (!registered(t)) throw_error(lx, opening, lx.position, type);
    Cell b = block_of(items, count);
    b.set_type(t);
    *out = b;
    return true;
}

}  // namespace load

// ---------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------

namespace {

// The loaders themselves; the hooks' slots of the value kinds hold gates
// that refuse a kind whose datatype is not registered before calling them.
LoaderFn loaders[kind_count];

template <int K>
void gated(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    // `K` is a full kind index; adding `first_final_state` finds the final scan state of that
    // kind, whose datatype the gate checks.
    constexpr int type = state_types[K + first_final_state];
    // The check is made only when loading, so a check-only scan passes the token to the loader for
    // its error and type checks.
    if (load && !registered(static_cast<Type>(type))) throw_error(lx, s, e, type);
    // `loaders` holds the ungated loader for each kind, so a gate never calls another gate or
    // itself.
    loaders[K](lx, s, e, flags, load);
}

template <int... K>
void gate_value_kinds(Hooks& h, std::integer_sequence<int, K...>) {
    // Only kinds from `Kind::string` up to `kind_count` are gated; kinds before it keep their
    // loaders unwrapped.
    constexpr int first = static_cast<int>(Kind::string);
    ((h.loaders[first + K] = gated<first + K>), ...);
}

Hooks make_value_hooks() {
    // Starting from `scalar_hooks` keeps the compound scalars' loaders; each `set` below replaces
    // only its own slot.
    Hooks h = scalar_hooks();
    auto set = [&](Kind k, LoaderFn f) { h.loaders[static_cast<int>(k)] = f; };
    set(Kind::path_open, load::path_word);
    set(Kind::construct, load::construct);
    set(Kind::string, load::string);
    set(Kind::word, load::word);
    set(Kind::issue, load::issue);
    set(Kind::integer, load::integer);
    set(Kind::refinement, load::refinement);
    set(Kind::char_, load::char_);
    set(Kind::file, load::file);
    set(Kind::percent, load::percent);
    set(Kind::float_, load::float_);
    set(Kind::special_float, load::special_float);
    set(Kind::date, load::date);
    set(Kind::time, load::time);
    set(Kind::money, load::money);
    set(Kind::url, load::url);
    set(Kind::hex, load::hex);
    set(Kind::raw_string, load::raw_string);
    h.make_container = load::container;
    // The ungated loaders are copied out before gating; once gated, `h.loaders` holds the gates,
    // and each gate reads its target from this copy.
    for (int k = 0; k < kind_count; ++k) loaders[k] = h.loaders[k];
    // The number of gated kinds: with `Kind::string` at 5 and 30 kinds in all, 25 gates are
    // installed.
    constexpr int value_kinds = kind_count - static_cast<int>(Kind::string);
    gate_value_kinds(h, std::make_integer_sequence<int, value_kinds>{});
    return h;
}

Hooks& hooks() {
    // Built once on the first call; that call also fills `loaders`, which every gate depends on.
    static Hooks h = make_value_hooks();
    return h;
}

}  // namespace

const Hooks& value_hooks() { return hooks(); }

// `map_maker` is one namespace-scope pointer, so the change reaches every later map literal in any
// scan; null makes them raise.
void install_map_maker(MapMaker maker) { map_maker = maker; }

}  // namespace kiv::lexer
