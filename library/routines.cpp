// The library routines: their C++ functions, their specs and their binding.
#include "library/routines.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "library/json-reader.h"
#include "library/json-writer.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/error-exit.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/cycles.h"
#include "runtime/platform/os-identity.h"
#include "runtime/platform/platform.h"
#include "runtime/services/clipboard.h"
#include "runtime/services/file-io.h"
#include "runtime/state.h"
#include "runtime/text/number-text.h"
#include "runtime/text/unicode.h"

namespace kiv::library_routines {

namespace {

using routine::Raw;

constexpr std::uint32_t header_of(Type t) { return static_cast<std::uint32_t>(t); }

Cell integer_cell(std::int32_t n) {
    return Cell{header_of(Type::integer), 0, static_cast<std::uint32_t>(n), 0};
}

// The cell a routine without a result type answers through.
Cell* answer(const Raw* args, int arity) { return args[arity].cell; }

// script expect-arg naming the routine, the datatype of the refused value
// and the argument's word.
[[noreturn]] void fire_expect_arg(const char* routine_name, const Cell* value, const char* argument) {
    Cell name;
    Cell type;
    Cell word;
    word::load(routine_name, &name);
    registry::make_datatype(&type, value->type());
    word::load(argument, &word);
    fire(ErrorId::script_expect_arg, &name, &type, &word);
}

// --- ending the process and quiet setting ---

// A process status is one byte: any other number would reach the shell as
// another status (256 as 0, a success).
std::int32_t quit_return(const Raw* args) {
    const std::int32_t status = args[0].number;
    if (status < 0 || status > 255) {
        const Cell value = integer::make_cell(status);
        fire(ErrorId::script_out_of_range, &value);
    }
    runtime::exit_process(status);
}

bool any_word_q(Type t) {
    return t == Type::word || t == Type::set_word || t == Type::get_word || t == Type::lit_word;
}

std::int32_t set_quiet(const Raw* args) {
    Cell* word = args[0].cell;
    const Cell value = *args[1].cell;
    if (!any_word_q(word->type())) fire_expect_arg("set-quiet", word, "word");
    Cell target = *word;
    context::set_in(&target, &value, target.data1, false);
    *answer(args, 2) = value;
    return 0;
}

bool slot_series_q(Type t) {
    return t == Type::block || t == Type::paren || t == Type::path || t == Type::lit_path ||
           t == Type::set_path || t == Type::get_path;
}

std::int32_t set_slot_quiet(const Raw* args) {
    Cell* series = args[0].cell;
    if (!slot_series_q(series->type())) fire_expect_arg("set-slot-quiet", series, "series");
    if (!block::ks_tail_q(series)) *block::ks_head(series) = *args[1].cell;
    return 0;
}

// --- bit shifts: a negative count counts as 0 ---

std::int32_t bit_count(std::int32_t bits) { return bits < 0 ? 0 : bits; }

std::int32_t shift_right(const Raw* args) {
    const std::int32_t data = args[0].number;
    const std::int32_t bits = bit_count(args[1].number);
    *answer(args, 2) = integer_cell(bits > 31 ? (data < 0 ? -1 : 0) : data >> bits);
    return 0;
}

std::int32_t shift_left(const Raw* args) {
    const auto data = static_cast<std::uint32_t>(args[0].number);
    const std::int32_t bits = bit_count(args[1].number);
    *answer(args, 2) = integer_cell(bits > 31 ? 0 : static_cast<std::int32_t>(data << bits));
    return 0;
}

std::int32_t shift_logical(const Raw* args) {
    const auto data = static_cast<std::uint32_t>(args[0].number);
    const std::int32_t bits = bit_count(args[1].number);
    *answer(args, 2) = integer_cell(bits > 31 ? 0 : static_cast<std::int32_t>(data >> bits));
    return 0;
}

std::int32_t last_lf_q(const Raw* args) {
    logic::make_at(answer(args, 0), natives::last_lf);
    return 0;
}

// --- directories and files ---

std::int32_t get_current_dir(const Raw* args) {
    file::get_current_dir(answer(args, 0));
    return 0;
}

std::int32_t set_current_dir(const Raw* args) {
    Cell* path = args[0].cell;
    const char* os_path = file_io::os_path(path);
    if (!os_path || !platform::set_current_dir(os_path)) fire(ErrorId::access_cannot_open, path);
    return 0;
}

std::int32_t create_dir(const Raw* args) {
    Cell* path = args[0].cell;
    if (!file_io::make_dir(file_io::os_path(path))) fire(ErrorId::access_no_create, path);
    return 0;
}

std::int32_t exists_q(const Raw* args) {
    return file_io::file_exists_q(file_io::os_path(args[0].cell)) ? 1 : 0;
}

// --- system information ---

void add_field(Cell* object, const char* name, const Cell* value) {
    Cell word;
    word::load(name, &word);
    context::add_with_value(object::context_of(object), &word, value);
}

// The system's identification as an object of name, arch, version and
// build, in that order.
std::int32_t os_info(const Raw* args) {
    const platform::OsIdentity id = platform::os_identity();
    Cell* out = answer(args, 0);
    object::make_at(out, 8);
    Cell value;
    string::make_at(&value, static_cast<std::int64_t>(id.name.size()));
    string::append_utf8(&value, id.name);
    add_field(out, "name", &value);
    word::load(id.arch, &value);
    add_field(out, "arch", &value);
    value = Cell{};
    tuple::from_integers(&value, 3, id.version);
    add_field(out, "version", &value);
    value = integer_cell(id.build);
    add_field(out, "build", &value);
    return 0;
}

// --- tuples ---

// A tuple of n components, each reduced modulo 256; the first negative
// one fires script invalid-arg.
void make_tuple(const Raw* args, int n) {
    std::int32_t values[4];
    for (int i = 0; i < n; ++i) {
        values[i] = args[i].number;
        if (values[i] < 0) {
            const Cell bad = integer_cell(values[i]);
            fire(ErrorId::script_invalid_arg, &bad);
        }
    }
    Cell* out = answer(args, n);
    *out = Cell{};
    tuple::from_integers(out, n, values);
}

std::int32_t as_color(const Raw* args) {
    make_tuple(args, 3);
    return 0;
}

std::int32_t as_ipv4(const Raw* args) {
    make_tuple(args, 4);
    return 0;
}

// --- UTF-8 counting and the stacks ---

std::int32_t count_chars(const Raw* args) {
    Cell* start = args[0].cell;
    memory::SeriesBuffer* b = binary::buffer(start);
    const std::uint32_t size = b->used_bytes();
    const std::uint32_t from = start->data1 < size ? start->data1 : size;
    const std::uint32_t to = args[1].cell->data1 < size ? args[1].cell->data1 : size;
    const std::uint8_t* p = b->head() + from;
    const std::uint8_t* end = b->head() + to;
    std::int32_t count = 0;
    while (p < end) {
        std::int32_t cp;
        p = unicode::fast_decode_utf8_char(p, end, &cp);
        ++count;
    }
    return count;
}

std::int32_t stack_size_q(const Raw*) {
    return static_cast<std::int32_t>(state.stack_top - state.stack_bottom);
}

std::int32_t frame_index_q(const Raw*) {
    return static_cast<std::int32_t>(state.stack_arguments - state.stack_bottom);
}

std::int32_t pick_stack(const Raw* args) {
    const std::int32_t index = args[0].number;
    Cell* out = answer(args, 1);
    if (index > 0 && index < stack_size_q(args)) *out = state.stack_bottom[index - 1];
    else none::make_at(out);
    return 0;
}

std::int32_t collect_calls(const Raw* args) {
    stack::collect_calls(args[0].cell);
    return 0;
}

std::int32_t tracing_q(const Raw* args) {
    logic::make_at(answer(args, 0), state.tracing);
    return 0;
}

// --- the system object's readers ---

std::int32_t interpreted_q(const Raw* args) {
    logic::make_at(answer(args, 0), stack::eval_q(nullptr, false));
    return 0;
}

std::int32_t collector_active_q(const Raw* args) {
    logic::make_at(answer(args, 0), collector::active());
    return 0;
}

std::int32_t series_cycles(const Raw* args) {
    *answer(args, 0) = integer_cell(static_cast<std::int32_t>(collector::cycle_count()));
    return 0;
}

std::int32_t nodes_cycles(const Raw* args) {
    *answer(args, 0) = integer_cell(static_cast<std::int32_t>(collector::node_compaction_count()));
    return 0;
}

// --- clipboard and standard output ---

std::int32_t read_clipboard(const Raw* args) {
    clipboard::read(answer(args, 0));
    return 0;
}

std::int32_t write_clipboard(const Raw* args) {
    return clipboard::write(args[0].cell) ? 1 : 0;
}

std::int32_t write_stdout(const Raw* args) {
    file_io::write(nullptr, args[0].cell, nullptr, nullptr, false, false, false);
    return 0;
}

// --- JSON string escapes ---

// The value of four hexadecimal digits (either case) at `i`, or -1.
std::int32_t hex4_at(memory::SeriesBuffer* b, std::int64_t i, std::int64_t tail) {
    if (i + 4 > tail) return -1;
    std::int32_t n = 0;
    for (std::int64_t k = i; k < i + 4; ++k) {
        const std::uint32_t c = string::get_char(b->head() + (k << string::shift_of(b->unit())), b->unit());
        const std::int32_t digit = c >= '0' && c <= '9'   ? std::int32_t(c - '0')
                                   : c >= 'a' && c <= 'f' ? std::int32_t(c - 'a' + 10)
                                   : c >= 'A' && c <= 'F' ? std::int32_t(c - 'A' + 10)
                                                          : -1;
        if (digit < 0) return -1;
        n = n * 16 + digit;
    }
    return n;
}

// The character that the text from `i` stands for and the index after it:
// a character as it is, or one escape. False for a broken escape.
bool json_char_at(memory::SeriesBuffer* b, std::int64_t i, std::int64_t tail, std::uint32_t* cp,
                  std::int64_t* next) {
    const std::uint32_t shift = string::shift_of(b->unit());
    const auto at = [b, shift](std::int64_t k) { return string::get_char(b->head() + (k << shift), b->unit()); };
    const std::uint32_t c = at(i);
    *next = i + 1;
    if (c != '\\') {
        *cp = c;
        return true;
    }
    if (i + 1 >= tail) return false;
    *next = i + 2;
    if (const std::uint32_t e = at(i + 1); e != 'u') {
        const std::int32_t c = json_reader::letter_escape(e);
        *cp = static_cast<std::uint32_t>(c);
        return c >= 0;
    }
    const std::int32_t high = hex4_at(b, i + 2, tail);
    *next = i + 6;
    // A low half alone stands for no character; a high half needs its low
    // half as a second escape.
    if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return false;
    if (high < 0xD800 || high > 0xDBFF) {
        *cp = static_cast<std::uint32_t>(high);
        return true;
    }
    if (i + 12 > tail || at(i + 6) != '\\' || at(i + 7) != 'u') return false;
    const std::int32_t low = hex4_at(b, i + 8, tail);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    *cp = 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
    *next = i + 12;
    return true;
}

// Undoes the JSON escapes of a string from its index, in place. The text is
// checked whole before anything is written: a broken escape answers false
// with the string as it was given.
std::int32_t json_undo_escapes(const Raw* args) {
    Cell* str = args[0].cell;
    memory::SeriesBuffer* b = string::buffer(str);
    const std::int64_t tail = b->length();
    const std::int64_t from = std::min<std::int64_t>(str->data1, tail);
    std::uint32_t cp = 0;
    std::int64_t next = 0;
    bool escaped = false;
    for (std::int64_t i = from; i < tail; i = next) {
        if (!json_char_at(b, i, tail, &cp, &next)) return 0;
        escaped = escaped || next != i + 1;
    }
    if (escaped) {
        // GC: overwrite_char may widen the buffer into a new one; the write
        // index never passes the read index, so the text still to read is
        // intact, re-read through the returned buffer.
        std::int64_t write = from;
        for (std::int64_t i = from; i < tail; i = next, ++write) {
            json_char_at(b, i, tail, &cp, &next);
            b = string::overwrite_char(b, write, cp);
        }
        string::truncate_buffer(b, write);
    }
    return 1;
}

// The number that the text of a JSON number (from the string's index, as
// the codec's grammar matched it) reads as: what loading it as source gives,
// an integer! or a float!, but a float of any length of text, where the
// lexer takes at most max_float_text bytes of one.
std::int32_t json_number(const Raw* args) {
    const Cell* str = args[0].cell;
    memory::SeriesBuffer* b = string::buffer(str);
    const std::int64_t tail = b->length();
    std::string text;
    for (std::int64_t i = std::min<std::int64_t>(str->data1, tail); i < tail; ++i) {
        const std::uint32_t c = string::get_char(b->head() + (i << string::shift_of(b->unit())), b->unit());
        if (c > 127) fire(ErrorId::script_invalid_data, str);
        text += static_cast<char>(c);
    }
    const auto* start = reinterpret_cast<const std::uint8_t*>(text.data());
    const number_text::IntegerToken n = number_text::read_integer(start, start + text.size());
    if (n.result == number_text::IntegerToken::integer) {
        *answer(args, 1) = integer_cell(n.value);
        return 0;
    }
    double value = 0;
    if (!number_text::text_to_float(text.data(), text.size(), 0, value)) fire(ErrorId::script_invalid_data, str);
    float_::make_at(answer(args, 1), value);
    return 0;
}

// --- the float printing switch ---

// Setting system/options/float/pretty? switches pretty float forming;
// setting full? switches the full digits of percents' plain mold.
std::int32_t float_switch(const Raw* args) {
    Cell pretty;
    Cell full;
    word::load("pretty?", &pretty);
    word::load("full?", &full);
    const std::uint32_t field = symbol::resolve(args[0].cell->data2);
    if (field == symbol::resolve(pretty.data2))
        float_::pretty_print = logic::truthy(args[1].cell, false, nullptr);
    else if (field == symbol::resolve(full.data2))
        float_::full_digits = logic::truthy(args[1].cell, false, nullptr);
    return 0;
}

// Not a global word: bind_float_switch puts it in the handler's body.
constexpr Definition float_switch_definition = {
    "float-switch", R"("Switches a float printing flag" word [word!] value [any-type!])", float_switch};

// The text that save stores for a value: mold's (with /all and /only as
// asked), but a value that holds itself fires internal no-cycle instead of
// writing the cycle guard's marker, whose text would load as other values.
std::int32_t mold_stored(const Raw* args) {
    Cell text;
    string::make_at(&text, 64);
    {
        cycles::Storing storing;
        actions::mold_into(args[0].cell, &text, args[2].number != 0, args[1].number != 0, false);
    }
    *answer(args, 3) = text;
    return 0;
}

// Not a global word: bind_save puts it in save's body.
constexpr Definition mold_stored_definition = {
    "mold-stored",
    R"("The text of a value to store: mold's, refusing a value that holds itself" value [any-type!] all [logic!] only [logic!])",
    mold_stored};

// ORDER ROUTINES: the binding order of the global words.
constexpr Definition definitions[] = {
    {"quit-return",
     R"("Stops evaluation and exits the program with a given status"
        status [integer!] "Process termination value to return")",
     quit_return},
    {"set-quiet",
     R"("Set an object's field to a value without triggering eventual object's events"
        word [any-type!] value [any-type!] return: [any-type!])",
     set_quiet},
    {"set-slot-quiet",
     R"("Set a value in series without triggering eventual owner's events"
        series [any-type!] value [any-type!])",
     set_slot_quiet},
    {"shift-right", R"("Shift bits to the right" data [integer!] bits [integer!])", shift_right},
    {"shift-left", R"("Shift bits to the left" data [integer!] bits [integer!])", shift_left},
    {"shift-logical", R"~("Shift bits to the right (unsigned)" data [integer!] bits [integer!])~",
     shift_logical},
    {"last-lf?", R"("Internal Use Only")", last_lf_q},
    {"get-current-dir", R"("Returns the platform's current directory for the process")", get_current_dir},
    {"set-current-dir", R"("Sets the platform's current process directory" path [file!])", set_current_dir},
    {"create-dir", R"("Create the given directory" path [file!])", create_dir},
    {"exists?", R"("Returns TRUE if the file exists" path [file!] return: [logic!])", exists_q},
    {"os-info", R"("Returns detailed operating system version information")", os_info},
    {"as-color", R"("Combine R, G and B values into a tuple" r [integer!] g [integer!] b [integer!])",
     as_color},
    {"as-ipv4",
     R"("Combine a, b, c and d values into a tuple" a [integer!] b [integer!] c [integer!] d [integer!])",
     as_ipv4},
    {"as-rgba",
     R"("Combine R, G, B and A color components into a tuple"
        r [integer!] g [integer!] b [integer!] a [integer!])",
     as_ipv4},
    {"count-chars",
     R"("Count UTF-8 encoded characters between two positions in a binary series"
        start [binary!] pos [binary!] return: [integer!])",
     count_chars},
    {"stack-size?", R"(return: [integer!])", stack_size_q},
    {"pick-stack", R"(idx [integer!])", pick_stack},
    {"frame-index?", R"(return: [integer!])", frame_index_q},
    {"collect-calls", R"(blk [block!])", collect_calls},
    {"tracing?", "", tracing_q},
    {"read-clipboard",
     R"("Return the contents of the system clipboard"
        return: [any-type!]
            "false on failure, none if empty, otherwise: string!, block! of files!, or an image!")",
     read_clipboard},
    {"write-clipboard",
     R"("Write content to the system clipboard"
        data [any-type!] "string!, block! of files!, an image! or none!"
        return: [logic!] "indicates success")",
     write_clipboard},
    {"write-stdout", R"("Write data to STDOUT" data [any-type!])", write_stdout},
};

bool same_symbol(const Cell* word, std::uint32_t symbol) {
    return symbol::resolve(word->data2) == symbol::resolve(symbol);
}

}  // namespace

void set_codec_routine(const char* key, const char* field, const Definition& definition) {
    Cell* codecs = object::resolve_path("system/codecs");
    if (!codecs || !codecs->is(Type::map)) fire(ErrorId::internal_not_done);
    Cell word;
    word::load(key, &word);
    const Cell* found = map::get(codecs, &word, false);
    if (!found || !found->is(Type::object)) fire(ErrorId::internal_not_done);
    const Cell codec = *found;
    Cell routine;
    routine::make(definition, &routine);
    word::load(field, &word);
    const std::int32_t index = object::find_field(&codec, &word);
    if (index < 0) fire(ErrorId::internal_not_done);
    *object::field_value(object::context_of(&codec), index) = routine;
}

void set_field_routines(const FieldRoutine* fields, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        Cell routine;
        routine::make(fields[i].definition, &routine);
        Cell* slot = object::resolve_path(fields[i].path);
        if (!slot) fire(ErrorId::internal_not_done);
        *slot = routine;
    }
}

namespace {

// Puts the routine in place of each word of the symbol in the block and the
// blocks and parens it holds. The library's bodies are trees.
void replace_word(const Cell* block, std::uint32_t symbol, const Cell* routine) {
    const std::int32_t length = block::ks_length(block);
    for (std::int32_t i = 0; i < length; ++i) {
        Cell* c = block::ks_abs_at(block, static_cast<std::int32_t>(block->data1) + i);
        if (c->is(Type::word) && same_symbol(c, symbol)) {
            *c = *routine;
        } else if (c->is(Type::block) || c->is(Type::paren)) {
            const Cell inner = *c;
            replace_word(&inner, symbol, routine);
        }
    }
}

}  // namespace

void replace_in_body(const char* function_path, const Definition& definition) {
    Cell* function = object::resolve_path(function_path);
    if (!function || !function->is(Type::function)) fire(ErrorId::internal_not_done);
    const Cell body = *function::more_cell(function, function::more::body);
    Cell word;
    word::load(definition.name, &word);
    Cell routine;
    routine::make(definition, &routine);
    replace_word(&body, word.data2, &routine);
}

void bind_float_switch() { replace_in_body("system/options/float/on-change*", float_switch_definition); }

void bind_save() { replace_in_body("save", mold_stored_definition); }

namespace {

// Money shows as many decimals as system/options/money-digits holds, read
// at each forming so that a plain set of the field takes effect at once.
bool money_digits(std::int32_t* digits) {
    const Cell* field = object::resolve_path("system/options/money-digits");
    if (!field || !field->is(Type::integer)) return false;
    *digits = integer::get(field);
    return true;
}

}  // namespace

void bind_money_digits() { money::set_digits_source(money_digits); }

namespace {

// A part of a url's molded text, decoded as reading the url decodes it, so
// that the part put back in a url means what it meant.
std::int32_t url_decode_part(const Raw* args) {
    Cell text = *args[0].cell;
    Cell out;
    string::make_at(&out, string::ks_length(&text));
    url::decode_text(&text, &out, true);
    *answer(args, 1) = out;
    return 0;
}

}  // namespace

void bind_url_fields() {
    static constexpr FieldRoutine fields[] = {
        {"url-parser/decode-part",
         {"decode-part",
          R"("Percent-decodes a part of a URL as reading the URL does" text [string!] return: [string!])",
          url_decode_part}},
    };
    set_field_routines(fields, std::size(fields));
}

void bind_json_fields() {
    static constexpr FieldRoutine fields[] = {
        {"load-json-ctx/undo-escapes",
         {"undo-escapes",
          R"("Undoes the escapes of a JSON string's raw text, in place" str [string!] return: [logic!])",
          json_undo_escapes}},
        {"load-json-ctx/read-number",
         {"read-number", R"("The number that a JSON number's text reads as" text [string!])", json_number}},
        {"load-json-ctx/read-document",
         {"read-document", R"("A block holding the value of a JSON text, or none" text [string!])",
          json_reader::read_document}},
        {"to-json-ctx/write-document",
         {"write-document",
          R"("The compact JSON text of a value, or none" value [any-type!] ascii [logic! none!])",
          json_writer::write_document}},
    };
    set_field_routines(fields, std::size(fields));
}

namespace {

// Routines that are fields of the system object rather than global words.
constexpr FieldRoutine system_fields[] = {
    {"system/state/interpreted?",
     {"interpreted?", R"("Return TRUE if called from the interpreter")", interpreted_q}},
    {"system/state/GC/active?", {"active?", "", collector_active_q}},
    {"system/state/GC/series-cycles", {"series-cycles", "", series_cycles}},
    {"system/state/GC/nodes-cycles", {"nodes-cycles", "", nodes_cycles}},
};

// Dates form their months and money finds its currencies through
// system/locale, read at each use: a field set again takes effect at once.
// Without a locale object the built-in English names and codes serve.
const Cell* locale_months() {
    const Cell* field = object::resolve_path("system/locale/months");
    if (!field) return nullptr;
    if (!field->is(Type::block)) fire(ErrorId::script_invalid_months);
    return field;
}

const Cell* locale_currencies() {
    const Cell* field = object::resolve_path("system/locale/currencies/list");
    return field && field->is(Type::block) ? field : nullptr;
}

}  // namespace

void bind_system_fields() {
    set_field_routines(system_fields, std::size(system_fields));
    date::set_months_source(locale_months);
    money::set_currency_source(locale_currencies);
}

void bind() {
    for (const Definition& d : definitions) {
        Cell routine;
        routine::define(d, &routine);
    }
}

}  // namespace kiv::library_routines
