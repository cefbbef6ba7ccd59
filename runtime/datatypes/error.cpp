// error!: the catalogue, making errors, their fields and call-stack capture,
// the text form, and the actions make, form, mold, compare and eval-path.
#include "runtime/datatypes/error.h"

#include <climits>
#include <cstring>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/error-exit.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/cycles.h"
#include "runtime/memory/memory.h"
#include "runtime/output/output-hooks.h"
#include "runtime/state.h"

namespace kiv::error {

namespace {

// GC: a collector root; the block holds the catalogue, the prototype and
// the state values, at these positions.
NodeId roots = 0;
// Positions in the root block. The stack-trace and source-files cells are used only when no
// attached state object has those fields (see state_field).
enum RootSlot : std::int32_t {
    catalog_slot,
    standard_slot,
    stack_trace_slot,
    source_files_slot,
    state_slot,
    root_count
};

// The class ids of the boot objects built here.
constexpr std::int32_t catalog_class_id = 184;
// Category index i gets class id 186 + 2 * i, so category 2 gets 190.
constexpr std::int32_t first_category_class_id = 186;
constexpr std::int32_t standard_class_id = 245;

// Set by init_catalog once the root block is filled, and cleared by forget.
bool is_ready = false;
// Installed by set_spec_evaluator. A set-word spec given to make while it is unset fires internal
// not-done.
SpecEvaluator spec_evaluator = nullptr;

// The prototype gets its words in this order, and field() reads a Field value as the same
// position: code is 0, near 6, files 9.
constexpr const char* field_names[field_count] = {"code", "type", "id",    "arg1",  "arg2",
                                                  "arg3", "near", "where", "stack", "files"};

struct CategoryRow {
    const char* name;
    const char* title;
};
// One row per category, in the order of the category list. A row's index is the category number
// that codes use as their hundreds.
constexpr CategoryRow category_rows[] = {
#define KIV_ERROR_CATEGORY_ROW(index, ident, name, title) {name, title},
    KIV_ERROR_CATEGORIES(KIV_ERROR_CATEGORY_ROW)
#undef KIV_ERROR_CATEGORY_ROW
};
constexpr std::int32_t syntax_index = static_cast<std::int32_t>(ErrorCategory::syntax);
constexpr std::int32_t internal_index = static_cast<std::int32_t>(ErrorCategory::internal);
// Where a template's arguments are cut, and where near is.
constexpr int argument_limit = 80;
constexpr int near_limit = 40;
// The budget of a text that asks for no limit.
constexpr int unlimited = INT_MAX / 2;

Cell* root_cell(RootSlot slot) { return memory::buffer_of(roots)->cells() + slot; }

// A block! at index 0 on the node.
Cell block_cell(NodeId node) { return Cell{static_cast<std::uint32_t>(Type::block), 0, node, 0}; }

// A word cell copied out of a words table, without its marks.
Cell plain_word(const Cell* w) {
    Cell c = *w;
    // Only the header is reset, to a bare word!; the symbol and binding words stay as they were.
    c.header = static_cast<std::uint32_t>(Type::word);
    return c;
}

// Relies on the word types, from word! to refinement!, lying next to each other in Type order.
bool is_word_kind(const Cell* c) {
    return c->type_id() >= static_cast<std::uint32_t>(Type::word) &&
           c->type_id() <= static_cast<std::uint32_t>(Type::refinement);
}

// Used as a mark before and after an append, to count what was written.
std::int32_t text_length(const Cell* buffer) { return string::ks_abs_length(buffer); }

void cut_text(Cell* buffer, std::int32_t length) {
    memory::SeriesBuffer* b = string::buffer(buffer);
    // The length is in characters, scaled by the buffer's unit width.
    b->tail = b->offset + static_cast<std::uint32_t>(length) * b->unit();
}

// A string's text as it is; any other value formed.
void append_text(Cell* buffer, const Cell* value) {
    // A copy, since the form action takes a non-const cell.
    Cell copy = *value;
    if (copy.is(Type::string)) string::append_string(buffer, &copy, -1);
    else form_limited(&copy, buffer, unlimited);
}

// ---------------------------------------------------------------------------
// The catalogue, read from the templates as written in the catalogue list.

class TemplateReader {
public:
    explicit TemplateReader(const char* text) : p_(text) {}

    // A template is either a bracketed block of items or a single item.
    Cell read() {
        skip_blanks();
        return *p_ == '[' ? read_block() : read_item();
    }

private:
    const char* p_;

    void skip_blanks() {
        while (*p_ == ' ') ++p_;
    }

    // An item is a quoted string, read to the next quote with no escapes, or a word, made a
    // get-word by a leading ":". A word ends at a blank, a "]" or the text's end.
    Cell read_item() {
        Cell out;
        if (*p_ == '"') {
            const char* start = ++p_;
            while (*p_ != '"') ++p_;
            // The string is made with room for exactly the quoted characters.
            string::make_at(&out, p_ - start);
            string::append_bytes(&out, start, p_ - start);
            ++p_;
            return out;
        }
        const bool get = *p_ == ':';
        if (get) ++p_;
        const char* start = p_;
        while (*p_ && *p_ != ' ' && *p_ != ']') ++p_;
        // The buffer is zeroed, so the copied name is followed by a terminator for word::load.
        char name[16] = {};
        std::memcpy(name, start, static_cast<std::size_t>(p_ - start));
        word::load(name, &out);
        if (get) out.set_type(Type::get_word);
        return out;
    }

    // Items are read until the closing "]". The block is then allocated with exactly n cells and
    // filled.
    Cell read_block() {
        ++p_;
        // GC: the items wait in this frame, where the stack scan sees them.
        Cell items[16];
        std::int32_t n = 0;
        for (skip_blanks(); *p_ != ']'; skip_blanks()) items[n++] = read_item();
        ++p_;
        const NodeId node = memory::alloc_cells(n);
        memory::SeriesBuffer* b = memory::buffer_of(node);
        for (std::int32_t i = 0; i < n; ++i) b->cells()[i] = items[i];
        // The cells were written directly, so the tail is set to cover all n of them.
        b->tail = b->offset + static_cast<std::uint32_t>(n) * sizeof(Cell);
        return block_cell(node);
    }
};

void add_field(NodeId ctx, const char* name, const Cell* value) {
    Cell w;
    word::load(name, &w);
    context::add_with_value(ctx, &w, value);
}

NodeId new_object_context(std::int32_t size) {
    return context::create(size, false, true, 0, context::Kind::object);
}

// Counts the category's ids first to size its context: code and type come first, then one field
// per id. An id at field i has code index * 100 + i - 2, so the third id of category 3 sits at
// field 4 with code 302.
Cell build_category(std::int32_t index) {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(ErrorId::count_); ++i)
        if (static_cast<std::int32_t>(error_info(static_cast<ErrorId>(i)).category) == index) ++count;
    const NodeId ctx = new_object_context(2 + count);
    // The category's own code field is its index times 100.
    const Cell code = integer::make_cell(index * 100);
    add_field(ctx, "code", &code);
    Cell title;
    string::make_at(&title, 16);
    string::append_literal(&title, category_rows[index].title);
    add_field(ctx, "type", &title);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(ErrorId::count_); ++i) {
        const ErrorIdInfo& info = error_info(static_cast<ErrorId>(i));
        if (static_cast<std::int32_t>(info.category) != index) continue;
        const Cell message = TemplateReader(info.message).read();
        add_field(ctx, info.name, &message);
    }
    Cell category;
    return *object::make_from_context(&category, ctx, first_category_class_id + 2 * index);
}

// Categories are added in index order, so a category's field index is its number; category_index
// and category() depend on this.
Cell build_catalog() {
    const NodeId ctx = new_object_context(error_category_count);
    for (std::int32_t i = 0; i < error_category_count; ++i) {
        const Cell category = build_category(i);
        add_field(ctx, category_rows[i].name, &category);
    }
    Cell catalog;
    return *object::make_from_context(&catalog, ctx, catalog_class_id);
}

Cell build_standard() {
    const NodeId ctx = new_object_context(field_count);
    // Every field of the prototype starts as none.
    for (const char* name : field_names) add_field(ctx, name, &none::value);
    Cell standard;
    return *object::make_from_context(&standard, ctx, standard_class_id);
}

// ---------------------------------------------------------------------------
// Catalogue lookups.

NodeId catalog_context() { return catalog()->data1; }
NodeId category_context(std::int32_t index) { return category(index)->data1; }

// The index of the category a word names, or -1.
std::int32_t category_index(const Cell* word) {
    if (!is_word_kind(word)) return -1;
    // The answered field index is the category number, because build_catalog adds the categories
    // in order.
    return context::find_word(catalog_context(), word->data2, true);
}

// The field index of the id a word names in a category, or -1 (code and
// type are no ids).
std::int32_t id_field(std::int32_t category, const Cell* word) {
    if (!is_word_kind(word)) return -1;
    const std::int32_t i = context::find_word(category_context(category), word->data2, true);
    // Fields 0 and 1 are the category's code and type, so an index below 2 is no id.
    return i >= 2 ? i : -1;
}

// A catalogue entry's index counts from the first id, so 2 is added to skip code and type.
std::int32_t id_field_of(ErrorId id) { return error_info(id).index + 2; }

// `type` and `id` as the catalogue's words for the two positions.
void set_type_and_id(Cell* error, std::int32_t category, std::int32_t id_index) {
    // The words come from the catalogue's tables, stripped of their marks by plain_word.
    const Cell type_word = plain_word(context::get_word_at(catalog_context(), category));
    const Cell id_word = plain_word(context::get_word_at(category_context(category), id_index));
    *field(error, Field::type) = type_word;
    *field(error, Field::id) = id_word;
}

void set_identity(Cell* error, std::int32_t category, std::int32_t id_index) {
    *field(error, Field::code) = integer::make_cell(category * 100 + id_index - 2);
    set_type_and_id(error, category, id_index);
}

// Turns the error into internal invalid-error naming the culprit.
void make_invalid(Cell* error, const Cell* culprit) {
    // The culprit is copied first because it may be one of this error's own fields. Only arg1,
    // type and id change; code keeps its old value.
    const Cell old = *culprit;
    *field(error, Field::arg1) = old;
    set_type_and_id(error, internal_index, id_field_of(ErrorId::internal_invalid_error));
}

// The error's own field named by a word, or null.
Cell* field_named(const Cell* error, const Cell* word) {
    // Looks the word up in the error's own context, not in the catalogue.
    const std::int32_t i = context::find_word(error->data1, word->data2, true);
    return i < 0 ? nullptr : object::field_value(error->data1, i);
}

// ---------------------------------------------------------------------------
// Making.

// The cells of a context's values.
Cell* values_of(NodeId ctx) { return memory::buffer_of(context::header(ctx)->data2)->cells(); }

// A copy of the prototype, typed error!, class id 1, no record. Its values
// are the prototype's, as many as it has words: every field of the error
// is a field of `values_of` from here on.
Cell* new_error(Cell* out) {
    // The new context has the prototype as its parent. Only as many values are copied as both
    // contexts hold: the smaller of the new word count and the prototype's value length.
    const NodeId proto = standard()->data1;
    const NodeId ctx = context::create(field_count, false, true, proto, context::Kind::object);
    const std::int32_t count = context::word_count(ctx);
    const std::int32_t have = static_cast<std::int32_t>(memory::buffer_of(context::header(proto)->data2)->length());
    std::memcpy(values_of(ctx), values_of(proto), sizeof(Cell) * static_cast<std::size_t>(count < have ? count : have));
    return object::make_from_context(out, ctx, class_id, Type::error);
}

// A near cell whose type id is 0 counts as no near, so the field becomes none.
Cell near_value() { return state.near.type_id() ? state.near : none::value; }

void set_near(Cell* error) { values_of(error->data1)[static_cast<std::int32_t>(Field::near)] = near_value(); }

[[noreturn]] void fire_spec_field(words::W which) {
    Cell w;
    words::word(which, &w);
    fire(ErrorId::script_invalid_spec_field, &w);
}

void make_from_code(Cell* error, const Cell* spec) {
    // The code is split into category and id: 302 gives category 3 and id_index 4. Negative codes,
    // codes of a category past the last one, and ids past the category's words fire out-of-range.
    const auto code = static_cast<std::int32_t>(spec->data2);
    if (code < 0 || code / 100 >= error_category_count) fire(ErrorId::script_out_of_range, spec);
    const std::int32_t category = code / 100;
    const std::int32_t id_index = code % 100 + 2;
    if (id_index >= context::word_count(category_context(category)))
        fire(ErrorId::script_out_of_range, spec);
    set_identity(error, category, id_index);
}

void make_from_words(Cell* error, const Cell* first, const Cell* end) {
    // The spec [type id] needs a known category word and then a word! naming one of that
    // category's ids. The two words are stored as written, not the catalogue's own cells.
    const std::int32_t category = category_index(first);
    if (category < 0) fire_spec_field(words::W::type);
    if (first + 1 >= end) fire_spec_field(words::W::id);
    const Cell type_word = first[0];
    const Cell id_word = first[1];
    if (!id_word.is(Type::word)) fire(ErrorId::script_invalid_arg, &id_word);
    const std::int32_t id_index = id_field(category, &id_word);
    if (id_index < 0) fire_spec_field(words::W::id);
    *field(error, Field::code) = integer::make_cell(category * 100 + id_index - 2);
    *field(error, Field::type) = type_word;
    *field(error, Field::id) = id_word;
}

// Answers false when a throw left the spec (its code stays pending).
bool make_from_set_words(Cell* error, Cell* spec) {
    // The spec is bound to the error's context, so its set-words write the error's fields when it
    // is evaluated.
    context::bind(spec, error->data1, false);
    if (!spec_evaluator) fire(ErrorId::internal_not_done);
    if (spec_evaluator(spec) != Status::ok) return false;
    // After evaluation, type and id must be words that name a catalogue entry; code is then
    // computed from them.
    const std::int32_t category =
        field(error, Field::type)->is(Type::word) ? category_index(field(error, Field::type)) : -1;
    if (category < 0) fire_spec_field(words::W::type);
    const std::int32_t id_index =
        field(error, Field::id)->is(Type::word) ? id_field(category, field(error, Field::id)) : -1;
    if (id_index < 0) fire_spec_field(words::W::id);
    *field(error, Field::code) = integer::make_cell(category * 100 + id_index - 2);
    return true;
}

// Reads from the block's index. A block that is empty there, or that starts with anything other
// than a word or a set-word, fires internal invalid-error.
bool make_from_block(Cell* error, Cell* spec) {
    memory::SeriesBuffer* b = memory::buffer_of(spec->data2);
    const Cell* first = b->cells() + spec->data1;
    const Cell* end = b->cells_tail();
    if (first < end && first->is(Type::word)) {
        make_from_words(error, first, end);
        return true;
    }
    if (first < end && first->is(Type::set_word)) return make_from_set_words(error, spec);
    fire(ErrorId::internal_invalid_error);
}

Cell* make(Cell* proto, Cell* spec, Type) {
    // A string makes a user message error. create pushes the error on the argument stack, so it is
    // copied out and the pushed cell dropped.
    if (spec->is(Type::string)) {
        const Cell text = *spec;
        *proto = *create(ErrorId::user_message, &text, nullptr, nullptr);
        stack::drop(1);
        return proto;
    }
    Cell error;
    new_error(&error);
    switch (spec->type()) {
        case Type::integer: make_from_code(&error, spec); break;
        case Type::block:
            // After a throw in the spec, proto goes back unchanged and the throw stays pending.
            if (!make_from_block(&error, spec)) return proto;
            break;
        default: fire_bad_make_arg(spec, Type::error);
    }
    // near is taken from the runtime state once the fields are set.
    set_near(&error);
    *proto = error;
    return proto;
}

// ---------------------------------------------------------------------------
// The text form.

// The template of the error's id, as the catalogue holds it, with a word
// template read from the error's own fields. Rewrites an error whose id is
// not in its category into internal invalid-error.
Cell message_of(Cell* error, std::int32_t* category) {
    // Only a word-kind id is looked up, in the category the caller gives. A miss rewrites the
    // error and switches *category to internal, which the caller sees.
    std::int32_t index = -1;
    if (is_word_kind(field(error, Field::id)))
        index = context::find_word(category_context(*category), field(error, Field::id)->data2, true);
    if (index < 0) {
        make_invalid(error, field(error, Field::id));
        *category = internal_index;
        index = id_field_of(ErrorId::internal_invalid_error);
    }
    Cell message = *object::field_value(category_context(*category), index);
    // A template that is a single word names one of the error's own fields, whose value is the
    // message; it is none when there is no such field.
    if (message.is(Type::word)) {
        const Cell* value = field_named(error, &message);
        message = value ? *value : none::value;
    }
    return message;
}

// One element of a block template: a string as it is, an argument formed
// (syntax errors) or molded flat, within its limit.
void append_element(Cell* error, std::int32_t category, const Cell* element, Cell* buffer) {
    // Strings go in as they are, and words and get-words as the value of the error field they
    // name. A word naming no field, and any other kind of element, adds nothing.
    if (element->is(Type::string)) {
        append_text(buffer, element);
    } else if (element->is(Type::word) || element->is(Type::get_word)) {
        const Cell* value = field_named(error, element);
        if (!value) return;
        Cell copy = *value;
        // Syntax errors form their arguments; other categories mold them flat. Both are cut at 80
        // characters.
        if (category == syntax_index) {
            // A formed argument may hold the error itself: while it is
            // formed, the error is on the cycle stack (see form).
            cycles::Guard guard;
            cycles::push(error->data1);
            form_limited(&copy, buffer, argument_limit);
        } else {
            mold_limited(&copy, buffer, false, argument_limit);
        }
    }
}

void append_message(Cell* error, std::int32_t category, Cell* message, Cell* buffer) {
    if (message->is(Type::string)) {
        append_text(buffer, message);
        return;
    }
    // A message that is neither string nor block rewrites the error to invalid-error naming its
    // type, and nothing is appended.
    if (!message->is(Type::block)) {
        make_invalid(error, field(error, Field::type));
        return;
    }
    const NodeId node = message->data2;
    const std::uint32_t count = memory::buffer_of(node)->length();
    // Walks from the template's index to its tail, with one space between elements and none after
    // the last.
    for (std::uint32_t i = message->data1; i < count; ++i) {
        // GC: the element is copied out; the template block does not move
        // while it is referred to from this frame.
        const Cell element = memory::buffer_of(node)->cells()[i];
        append_element(error, category, &element, buffer);
        if (i + 1 < count) string::append_literal(buffer, " ");
    }
}

void append_where(Cell* error, Cell* buffer) {
    string::append_literal(buffer, "\n*** Where: ");
    const Cell* where = field(error, Field::where);
    if (where->is(Type::word) || where->is(Type::string)) append_text(buffer, where);
    else string::append_literal(buffer, "???");
}

// The words of the listed frames below call-stack position `end`, outermost
// first, of which only the innermost `level` are kept: the trace is that
// many frames deep, so a runaway recursion does not list thousands.
Cell recent_frames(std::int32_t level, std::int32_t end) {
    // GC: `words` is on this frame while the block grows.
    Cell words = block_cell(memory::alloc_cells(20));
    stack::collect_words(level, &words, end);
    memory::SeriesBuffer* b = memory::buffer_of(words.data2);
    const auto count = static_cast<std::int32_t>(b->length());
    // The words run outermost first, so the innermost level are at the end. With 50 words and
    // level 10, the offset moves past the first 40.
    if (count > level) b->set_offset(b->cells() + (count - level));
    return words;
}

void append_stack(Cell* error, Cell* buffer, int budget) {
    const Cell* level = stack_trace();
    // There is no stack line unless stack-trace is a positive integer.
    if (!level->is(Type::integer) || static_cast<std::int32_t>(level->data2) <= 0) return;
    // With no frame to list there is no line.
    Cell trace = *field(error, Field::stack);
    // An integer stack field is a call-stack position not yet captured, so the frames are read
    // now. A block is an already captured trace and is formed as it is.
    if (trace.is(Type::integer)) {
        Cell words = recent_frames(static_cast<std::int32_t>(level->data2),
                                   static_cast<std::int32_t>(trace.data2));
        const std::uint32_t count = memory::buffer_of(words.data2)->length();
        if (count == 0) return;
        string::append_literal(buffer, "\n*** Stack: ");
        // Each word is formed within what is left of the budget, and each space after it costs one
        // more. Listing stops when the budget runs out.
        for (std::uint32_t i = 0; i < count && budget > 0; ++i) {
            Cell word = memory::buffer_of(words.data2)->cells()[i];
            budget = form_limited(&word, buffer, budget);
            if (budget > 0) {
                string::append_literal(buffer, " ");
                --budget;
            }
        }
    } else if (trace.is(Type::block) && memory::buffer_of(trace.data2)->length() > trace.data1) {
        string::append_literal(buffer, "\n*** Stack: ");
        form_limited(&trace, buffer, budget);
    }
}

int form(Cell* error, Cell* buffer, Cell* part_arg, int part) {
    // Met again inside one of its own formed arguments: the marker.
    if (const char* marker = cycles::detect(error, false, &part)) {
        string::append_literal(buffer, marker);
        return part;
    }
    const std::int32_t start = text_length(buffer);
    string::append_literal(buffer, "*** ");
    // A type that names no category first rewrites the error to internal invalid-error; message_of
    // may rewrite it again for its id.
    std::int32_t category = category_index(field(error, Field::type));
    if (category < 0) {
        make_invalid(error, field(error, Field::type));
        category = internal_index;
    }
    Cell message = message_of(error, &category);
    // Field 1 of a category is its title string.
    append_text(buffer, object::field_value(category_context(category), 1));
    string::append_literal(buffer, ": ");
    append_message(error, category, &message, buffer);
    append_where(error, buffer);
    string::append_literal(buffer, "\n*** Near : ");
    Cell near_value = *field(error, Field::near);
    mold_limited(&near_value, buffer, true, near_limit);
    // With a part argument, the stack line gets the part minus what this error has written so far;
    // without one it is unlimited.
    append_stack(error, buffer, part_arg ? part - (text_length(buffer) - start) : unlimited);
    Cell files_value = *field(error, Field::files);
    if (files_value.is(Type::block)) {
        string::append_literal(buffer, "\n*** Files: ");
        mold_limited(&files_value, buffer, true, near_limit);
    }
    // Answers the part budget left after everything this call wrote.
    return part - (text_length(buffer) - start);
}

// ---------------------------------------------------------------------------
// The other actions.

int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part_arg, int part,
         int indent) {
    // Molds through object!'s molding with its own opening text.
    return object::mold_with(value, buffer, "make error! [", only, all, flat, part_arg, part, indent);
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    // Errors compare only with errors, as objects: copies are retyped to object! and compared
    // there.
    if (!value2->is(Type::error)) return not_comparable;
    Cell a = *value1, b = *value2;
    a.set_type(Type::object);
    b.set_type(Type::object);
    return object::compare(&a, &b, op);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* grand_parent,
                Cell* previous, int index, bool case_, bool get, bool last, bool report) {
    // A path through the word stack fires invalid-path-set; every other element goes to object!'s
    // handling.
    if (is_word_kind(element) && words::is(element, words::Sym::stack))
        fire(ErrorId::script_invalid_path_set, path);
    return object::eval_path(parent, element, value, path, grand_parent, previous, index, case_, get,
                             last, report);
}

// The value a bound word holds, or null when its context has no values.
const Cell* bound_value(const Cell* word) {
    // data1 is the word's context and data3 its index. Null answers when the word is unbound, the
    // index is negative or the context has no value block.
    const auto index = static_cast<std::int32_t>(word->data3);
    if (!word->data1 || index < 0 || !context::header(word->data1)->data2) return nullptr;
    return context::slot(word->data1, index);
}

bool is_callable(const Cell* c) {
    switch (c->type()) {
        case Type::function: case Type::action: case Type::native: case Type::op: case Type::routine:
            return true;
        default: return false;
    }
}

bool is_argument_word(const Cell* c) {
    switch (c->type()) {
        case Type::word: case Type::lit_word: case Type::get_word: case Type::refinement:
            return true;
        default: return false;
    }
}

// Counts only word, lit-word, get-word and refinement cells, from 0: in [a "doc" /b c], n = 2
// finds c.
bool nth_spec_word(NodeId spec, std::int32_t n, Cell* out) {
    memory::SeriesBuffer* b = memory::buffer_of(spec);
    for (Cell* c = b->cells(); c < b->cells_tail(); ++c) {
        if (!is_argument_word(c)) continue;
        if (n-- == 0) {
            *out = *c;
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up.

namespace {

// The error fire and raise make: none before the stacks exist.
Cell* made_for_raising(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // fire and raise then get no error cell.
    return stack::ready() ? create(id, arg1, arg2, arg3) : nullptr;
}

}  // namespace

void init() {
    constexpr ActionRow actions{
        .make = make,
        .form = form,
        .mold = mold,
        .eval_path = eval_path,
        .compare = compare,
        .put = unsupported,
        .modify = unsupported,
    };
    // error! is registered as a child of object!.
    registry::register_type(Type::error, Type::object, "error!", actions);
}

void init_catalog() {
    // roots is zeroed before registering, so the collector sees no node while the pieces are
    // built.
    roots = 0;
    collector::register_root(&roots);
    // GC: the pieces wait in this frame until the root block holds them.
    const Cell built_catalog = build_catalog();
    const Cell built_standard = build_standard();
    const Cell files = block_cell(memory::alloc_cells(4));
    const NodeId node = memory::alloc_cells(root_count);
    memory::SeriesBuffer* b = memory::buffer_of(node);
    b->cells()[catalog_slot] = built_catalog;
    b->cells()[standard_slot] = built_standard;
    // Until a state object is attached, the stack trace is 1 frame deep.
    b->cells()[stack_trace_slot] = integer::make_cell(1);
    b->cells()[source_files_slot] = files;
    b->cells()[state_slot] = none::value;
    b->tail = b->offset + root_count * sizeof(Cell);
    // The root is set only once the block is filled, so the collector never scans a half-filled
    // block.
    roots = node;
    is_ready = true;
    // Raising is installed last, once the catalogue and prototype exist for create to use.
    install_error_raising(ErrorRaising{made_for_raising, stack::raise, stack::raise_error, set_where});
}

bool catalog_ready() { return is_ready; }

void forget() {
    // Raising is reset as well, so later fires make no error from the catalogue being dropped
    // here.
    is_ready = false;
    roots = 0;
    install_error_raising(ErrorRaising{});
}

Cell* catalog() { return root_cell(catalog_slot); }
// A category is a field of the catalogue, at its category number.
Cell* category(std::int32_t index) { return object::field_value(catalog_context(), index); }
Cell* standard() { return root_cell(standard_slot); }
// A field of the attached system/state object, else the runtime's own cell.
Cell* state_field(const char* name, RootSlot own) {
    // Uses the attached state object's field of that name when there is one; a non-object state or
    // a missing field falls back to the runtime's own cell.
    const Cell state = *root_cell(state_slot);
    if (state.is(Type::object)) {
        Cell word;
        word::load(name, &word);
        const std::int32_t index = object::find_field(&state, &word);
        if (index >= 0) return object::field_value(object::context_of(&state), index);
    }
    return root_cell(own);
}

Cell* stack_trace() { return state_field("stack-trace", stack_trace_slot); }
Cell* source_files() { return state_field("source-files", source_files_slot); }

void attach_state(const Cell* state) { *root_cell(state_slot) = *state; }

// ---------------------------------------------------------------------------
// Making and raising.

namespace {

// The error of the catalogue entry at field `id_index` of category
// `category`, named by the two words, pushed on the argument stack.
Cell* create_at(std::int32_t category, std::int32_t id_index, const Cell* category_word, const Cell* id_word,
                const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // GC: the words and the arguments are copied before anything allocates.
    const Cell named[2] = {*category_word, *id_word};
    const Cell args[3] = {arg1 ? *arg1 : none::value, arg2 ? *arg2 : none::value,
                          arg3 ? *arg3 : none::value};
    Cell error;
    new_error(&error);
    Cell* f = values_of(error.data1);
    f[static_cast<std::int32_t>(Field::code)] = integer::make_cell(category * 100 + id_index - 2);
    f[static_cast<std::int32_t>(Field::type)] = named[0];
    f[static_cast<std::int32_t>(Field::id)] = named[1];
    for (std::int32_t i = 0; i < 3; ++i) f[static_cast<std::int32_t>(Field::arg1) + i] = args[i];
    f[static_cast<std::int32_t>(Field::near)] = near_value();
    // The error is pushed as a copy, and the answer points at that stack cell.
    return stack::push_copy(&error);
}

}  // namespace

Cell* create(const Cell* category_word, const Cell* id_word, const Cell* arg1, const Cell* arg2,
             const Cell* arg3) {
    const std::int32_t category = category_index(category_word);
    // A category word or id word that names no entry fires invalid-spec-field for type or id.
    if (category < 0) fire_spec_field(words::W::type);
    const std::int32_t id_index = id_field(category, id_word);
    if (id_index < 0) fire_spec_field(words::W::id);
    return create_at(category, id_index, category_word, id_word, arg1, arg2, arg3);
}

Cell* create(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // Both words are taken from the catalogue by the id's position.
    const auto category = static_cast<std::int32_t>(error_info(id).category);
    const std::int32_t id_index = id_field_of(id);
    const Cell category_word = plain_word(context::get_word_at(catalog_context(), category));
    const Cell id_word = plain_word(context::get_word_at(category_context(category), id_index));
    return create_at(category, id_index, &category_word, &id_word, arg1, arg2, arg3);
}

void report(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // A native frame is pushed so that the error has a frame to be made in. It is formed from the
    // frame's argument cell and printed, then that cell is reset to unset before the frame closes.
    stack::push_named_frame(words::symbol(words::W::body_frame), stack::header::native);
    Cell* error = create(id, arg1, arg2, arg3);
    stack::set_last(error);
    Cell text;
    form_text(state.stack_arguments, &text);
    output::call_print_hooks(&text, true);
    *state.stack_arguments = unset::value;
    stack::close();
}

Cell* field(const Cell* error, Field which) {
    return object::field_value(error->data1, static_cast<std::int32_t>(which));
}

void set_where(Cell* error, const Cell* value) {
    const Cell copy = *value;
    // Only the first where set sticks: a where that is no longer none is kept.
    if (field(error, Field::where)->is(Type::none)) *field(error, Field::where) = copy;
}

void mark_stack(Cell* error, std::int32_t position) {
    // An already captured block is kept; otherwise the field records the call-stack position for
    // capture_stack.
    if (!field(error, Field::stack)->is(Type::block)) *field(error, Field::stack) = integer::make_cell(position);
}

std::uint32_t get_type(const Cell* error) {
    const Cell* w = field(error, Field::type);
    // Answers the word's symbol, or 0 when type is not a word kind.
    return is_word_kind(w) ? w->data2 : 0;
}

std::uint32_t get_id(const Cell* error) {
    const Cell* w = field(error, Field::id);
    return is_word_kind(w) ? w->data2 : 0;
}

ErrorId id_of(const Cell* error) {
    const std::int32_t category = category_index(field(error, Field::type));
    if (category < 0) return ErrorId::count_;
    const std::int32_t id_index = id_field(category, field(error, Field::id));
    if (id_index < 0) return ErrorId::count_;
    // Rebuilds the code from type and id and maps it back; count_ means they name no entry.
    return error_of_code(category * 100 + id_index - 2);
}

KivError exception_for(const Cell* error) {
    KivError e{id_of(error), 0, {}, true};
    for (std::int32_t i = 0; i < 3; ++i) {
        // arg_count is one past the last argument that is not none: with args none, x, none it is
        // 2.
        e.args[i] = *field(error, static_cast<Field>(static_cast<std::int32_t>(Field::arg1) + i));
        if (!e.args[i].is(Type::none)) e.arg_count = i + 1;
    }
    return e;
}

Cell* caught() { return stack::top_value(); }

Cell* get_arg_word(std::int32_t n, Cell* out) {
    Cell function_word;
    stack::current_function_word(&function_word);
    const Cell* value = bound_value(&function_word);
    // Names the nth argument word of the running function's spec. When the word is not bound to a
    // callable, or the spec has fewer words, the answer is the anon word.
    if (value && is_callable(value) && nth_spec_word(value->data2, n, out)) return out;
    return words::word(words::W::anon, out);
}

void capture_stack(Cell* error) {
    const Cell position = *field(error, Field::stack);
    // Only an uncaptured position is turned into a trace, so capturing twice has no effect.
    if (!position.is(Type::integer)) return;
    const Cell* trace = stack_trace();
    // A stack-trace that is not a positive integer still captures 1 frame.
    const auto level = trace->is(Type::integer) && static_cast<std::int32_t>(trace->data2) > 0
                           ? static_cast<std::int32_t>(trace->data2)
                           : 1;
    const Cell block = recent_frames(level, static_cast<std::int32_t>(position.data2));
    *field(error, Field::stack) = block;
    const Cell files = *source_files();
    if (files.is(Type::block) && memory::buffer_of(files.data2)->length() > files.data1) {
        // The source files are copied, so later changes to that list do not reach this error.
        const NodeId copy = memory::copy_series(memory::buffer_of(files.data2));
        *field(error, Field::files) = Cell{files.header, files.data1, copy, 0};
    }
}

// ---------------------------------------------------------------------------
// Text.

Cell* form_text(Cell* error, Cell* out) {
    // 256 is only a starting capacity; the string grows as the error is formed.
    string::make_at(out, 256);
    // GC: `out` is this caller's cell; the string grows through its node.
    form(error, out, nullptr, unlimited);
    return out;
}

// The limit also goes as a part argument, so that a huge value stops
// being formed or molded at the limit instead of being cut after.
int form_limited(Cell* value, Cell* buffer, int limit) {
    const std::int32_t start = text_length(buffer);
    Cell part = integer::make_cell(limit);
    // The part argument is passed only for a real limit.
    registry::find<Action::form>(value)(value, buffer, limit < unlimited ? &part : nullptr, limit);
    const std::int32_t written = text_length(buffer) - start;
    // Anything past the limit is cut, and the answer is what remains: with limit 80, 95 written
    // cuts to 80 and answers 0, and 30 written answers 50.
    if (written > limit) cut_text(buffer, start + limit);
    return written > limit ? 0 : limit - written;
}

int mold_limited(Cell* value, Cell* buffer, bool only, int limit) {
    const std::int32_t start = text_length(buffer);
    Cell part = integer::make_cell(limit);
    // Molds flat, with all off, within the same limit.
    registry::find<Action::mold>(value)(value, buffer, only, false, true, limit < unlimited ? &part : nullptr, limit, 0);
    const std::int32_t written = text_length(buffer) - start;
    if (written > limit) cut_text(buffer, start + limit);
    return written > limit ? 0 : limit - written;
}

void report_uncaught(Cell* error) {
    // An error while printing an error has nothing left to print it.
    static bool reporting = false;
    // Set before printing and never cleared, so any second entry exits at once.
    if (reporting) runtime::exit_process(-2);
    reporting = true;
    // The error is recorded as the last one only once the stacks exist.
    if (stack::ready()) stack::set_last(error);
    Cell text;
    form_text(error, &text);
    output::call_print_hooks(&text, true);
    runtime::exit_process(-2);
}

void fire_bad_make_arg(const Cell* value, Type type) {
    Cell datatype;
    registry::make_datatype(&datatype, type);
    // The datatype is the first argument and the offending value the second.
    fire(ErrorId::script_bad_make_arg, &datatype, value);
}

// A null evaluator makes set-word specs fire internal not-done again.
void set_spec_evaluator(SpecEvaluator evaluator) { spec_evaluator = evaluator; }

}  // namespace kiv::error
