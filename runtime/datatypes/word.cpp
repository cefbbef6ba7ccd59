// word!: making, reading and setting words, and the actions the word family
// shares.
#include "runtime/datatypes/word.h"

#include <cstring>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"

namespace kiv::word {

namespace {

TextLoader text_loader = nullptr;

// Loads text into `out` as one value; false when it is not one value.
bool load_text(Cell* text, Cell* out) {
    // Until set_text_loader installs a loader, text_loader is null and this answers false, so
    // every make or to of a word from text fails the same way as text that is not one value.
    return text_loader && text_loader(text, out);
}

// Steps of make and to that go through the lexer.
Cell* make_from_text(Cell* proto, Cell* spec, Type type) {
    // An issue or refinement gives its spelling as text, and that text must load as one of the
    // four word kinds; the loaded word is bound in the global context before it is copied into
    // proto.
    if (spec->is(Type::issue) || spec->is(Type::refinement)) {
        Cell text;
        name_string(spec, &text);
        Cell loaded;
        if (!load_text(&text, &loaded) || !is_any_word(&loaded)) registry::fire_bad_to(type, spec);
        context::bind_word(context::global(), &loaded);
        *proto = loaded;
        return proto;
    }
    Cell text = *spec;
    // A char! becomes a fresh one-character string, so a char is loaded like a one-letter string.
    if (spec->is(Type::char_)) {
        string::make_at(&text, 4);
        string::append_char(string::buffer(&text), spec->data2);
    }
    Cell loaded;
    // Text may load as any member of the family here, a refinement for instance, because make then
    // retypes the result and rejects it when loads_back fails.
    if (!load_text(&text, &loaded) || !is_word_family(&loaded)) fire(ErrorId::script_invalid_chars);
    *proto = loaded;
    return proto;
}

}  // namespace

// Molds a copy into a new string, loads that text again, and requires the same datatype and strict
// equality, which for words means the same type and the same exact symbol.
bool loads_back(const Cell* value) {
    Cell copy = *value;
    Cell text;
    string::make_at(&text, 16);
    registry::find<Action::mold>(&copy)(&copy, &text, false, false, false, nullptr, 0, 0);
    Cell loaded;
    if (!load_text(&text, &loaded) || loaded.type() != copy.type()) return false;
    return registry::find<Action::compare>(&copy)(&copy, &loaded, CompareOp::strict_equal) == 0;
}

bool spelled_by(Cell* text, Cell* out) {
    Cell loaded;
    // Text such as "foo:" loads as a set-word! and is refused; a spelling that differs from the
    // text under strict comparison is refused as well.
    if (!load_text(text, &loaded) || !loaded.is(Type::word)) return false;
    Cell spelling;
    name_string(&loaded, &spelling);
    if (string::compare_strings(&spelling, text, CompareOp::strict_equal, false) != 0) return false;
    *out = loaded;
    return true;
}

Cell* load(const char* text, Cell* out) {
    return context::add_global(symbol::make(text), true, true, out);
}

Cell* make_at(std::uint32_t symbol, Cell* cell) {
    // The cell holds a valid unset! value while the global word is fetched, since that lookup may
    // allocate.
    cell->header = static_cast<std::uint32_t>(Type::unset);
    Cell word;
    context::get_global_word(symbol, &word);
    *cell = Cell{static_cast<std::uint32_t>(Type::word), word.data1, symbol, word.data3};
    return cell;
}

Cell* lookup_in(NodeId ctx, std::uint32_t symbol, Cell* out) {
    const std::int32_t index = context::find_word(ctx, symbol, false);
    // When the context has no word of that spelling, the global word is answered instead.
    if (index < 0) return context::get_global_word(symbol, out);
    *out = *context::get_word_at(ctx, index);
    out->data1 = ctx;  // the words table may be another object's
    return out;
}

Cell* get_local_word(NodeId ctx, std::int32_t index) { return context::get_word_at(ctx, index); }

Cell* get_in(NodeId ctx, std::int32_t index) {
    // Reads straight from the context's values buffer with no bounds check or stack-frame lookup.
    return memory::buffer_of(context::header(ctx)->data2)->cells() + index;
}

Cell* get_local(NodeId ctx, std::int32_t index) {
    // A context whose values buffer is 0 has no values to read.
    if (!context::header(ctx)->data2) fire(ErrorId::script_not_defined, context::get_word_at(ctx, index));
    return context::slot(ctx, index);
}

Cell* set_local(NodeId ctx, std::int32_t index, const Cell* value) {
    // Only contexts of the object kind record the written mark, and it is set before the copy.
    if (context::kind_of(ctx) == context::Kind::object) context::mark_written(ctx, index);
    return cell::copy(value, get_in(ctx, index));
}

Cell* set_local_keep_old(NodeId ctx, std::int32_t index, const Cell* value, Cell* old_value) {
    *old_value = *get_in(ctx, index);
    return set_local(ctx, index, value);
}

Cell* get(const Cell* word) {
    Cell* value = context::get(word);
    // get_any answers the same cell without this check.
    if (value->is(Type::unset)) fire(ErrorId::script_no_value, word);
    return value;
}

Cell* get_any(const Cell* word) { return context::get(word); }

Cell* set(Cell* word, const Cell* value) {
    if (value->is(Type::unset)) fire(ErrorId::script_need_value, word);
    return context::set(word, value);
}

Cell* name_string(const Cell* word, Cell* out) {
    // The symbol's data2 is the node of its spelling string, so the string! value starts at index
    // 0 of that node.
    const NodeId string = symbol::get(word->data2)->data2;
    *out = Cell{static_cast<std::uint32_t>(Type::string), 0, string, 0};
    return out;
}

// ---------------------------------------------------------------------------
// The family's actions.

Cell* make(Cell* proto, Cell* spec, Type type) {
    switch (spec->type()) {
        case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
            *proto = *spec;
            break;
        case Type::issue: case Type::refinement: case Type::string: case Type::char_: {
            // A text that loads as a word whose kind cannot be written with
            // it ("=" as a set-word would mold as "=:") is refused.
            const Cell given = *spec;
            make_from_text(proto, spec, type);
            proto->header = static_cast<std::uint32_t>(type);
            if (!loads_back(proto)) return registry::refuse_to(type, &given);
            return proto;
        }
        case Type::datatype: {
            const std::uint32_t name = registry::entry(spec->data1).symbol;
            // A datatype with no registered symbol (0) cannot name a word.
            if (!name) registry::fire_bad_to(type, spec);
            make_at(name, proto);
            break;
        }
        case Type::logic:
            make_at(words::symbol(logic::get(spec) ? words::Sym::true_ : words::Sym::false_), proto);
            break;
        default: registry::fire_bad_to(type, spec);
    }
    proto->header = static_cast<std::uint32_t>(type);
    return proto;
}

// Answers the remaining budget: with part 10 and spelling "abc", 3 is appended and 7 is returned.
int form(Cell* value, Cell* buffer, Cell*, int part) {
    Cell text;
    name_string(value, &text);
    const std::int32_t length = string::ks_length(&text);
    string::append_string(buffer, &text, -1);
    return part - length;
}

int mold_with(Cell* value, Cell* buffer, const char* prefix, const char* suffix, int part) {
    if (*prefix) string::append_literal(buffer, prefix);
    part = form(value, buffer, nullptr, part);
    if (*suffix) string::append_literal(buffer, suffix);
    // With prefix "'", no suffix, spelling "abc" and part 10, form returns 7 and this returns 6.
    return part - static_cast<int>(std::strlen(prefix) + std::strlen(suffix));
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!is_word_family(value2)) return not_comparable;
    // An issue on the right compares only with an issue on the left, but an issue on the left may
    // still meet any family member on the right.
    if (value2->is(Type::issue) && !value1->is(Type::issue)) return not_comparable;
    // PERF: each op reads only what it needs, the canonical symbols only
    // when the spellings differ (adventure's `switch` over words).
    const bool same_symbol = value1->data2 == value2->data2;
    // Computed lazily, and symbol::resolve runs only when the symbols differ.
    const auto same_canonical = [&] {
        return same_symbol || symbol::resolve(value1->data2) == symbol::resolve(value2->data2);
    };
    const bool same_type = value1->type() == value2->type();
    // A word and a lit-word count as the same kind for strict_word and equal_word.
    const auto word_pair = [&] {
        return (value1->is(Type::word) && value2->is(Type::lit_word)) ||
               (value1->is(Type::lit_word) && value2->is(Type::word));
    };
    bool equal;
    switch (op) {
        case CompareOp::equal: case CompareOp::not_equal: case CompareOp::find:
            equal = same_canonical();
            break;
        case CompareOp::strict_equal: equal = same_type && same_symbol; break;
        // same also requires the same bound context.
        case CompareOp::same: equal = same_symbol && same_type && value1->data1 == value2->data1; break;
        case CompareOp::strict_word: equal = same_symbol && (same_type || word_pair()); break;
        case CompareOp::equal_word: equal = same_canonical() && (same_type || word_pair()); break;
        // The ordering ops compare the symbols' spelling strings.
        default: {
            // GC: each symbol's string is built before its copy is taken.
            symbol::cache_string(value1->data2);
            symbol::cache_string(value2->data2);
            Cell text1 = *symbol::get(value1->data2);
            Cell text2 = *symbol::get(value2->data2);
            return string::compare_strings(&text1, &text2, op, false);
        }
    }
    // Equality ops answer 0 for a match and 1 otherwise, not_equal included, so the caller turns 0
    // into the answer for its op.
    return equal ? 0 : 1;
}

namespace {

// word! molds with no prefix or suffix, exactly as it forms.
int mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int part, int) {
    return form(value, buffer, nullptr, part);
}

Cell* index_q(Cell* series) {
    const auto index = static_cast<std::int32_t>(series->data3);
    // An index of -1 marks an unresolved word, which answers none; otherwise the answer is
    // 1-based, so slot 0 answers 1.
    if (index < 0) return none::make_at(series);
    *series = Cell{static_cast<std::uint32_t>(Type::integer), 0, static_cast<std::uint32_t>(index + 1), 0};
    return series;
}

// to shares make, so both take the same path through make_from_text and loads_back.
constexpr ActionRow actions{
    .make = make,
    .to = make,
    .form = form,
    .mold = mold,
    .compare = compare,
    .index_q = index_q,
};

}  // namespace

// word! is registered with symbol! as its parent.
void init() { registry::register_type(Type::word, Type::symbol, "word!", actions); }

void set_text_loader(TextLoader loader) { text_loader = loader; }

}  // namespace kiv::word
