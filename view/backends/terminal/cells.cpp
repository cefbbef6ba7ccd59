/*
 * Supplies the terminal view's helpers over runtime values. Strings are read through TextSpan, a
 * pointer, unit size and length taken from the string's current index, and are measured by display
 * width. Gui words are interned into a table that a sentinel symbol ties to the runtime that made
 * it, and face, para, font and flag words are read through that table. Colours arrive as packed
 * red, green, blue and alpha bytes and are mapped to the nearest xterm 256-colour entry before
 * cell runs are painted. Runs are allocated, zeroed and styled over clamped ranges.
 */
#include "view/backends/terminal/cells.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/tracked-alloc.h"
#include "runtime/text/case-folding.h"
#include "runtime/text/unicode.h"

namespace kiv::gui {

// data1 is the string's index, clamped at 0. From index 2 of a five-character string, the span
// starts 2 units past the head and holds 3. An index at or past the end gives a null, empty span
// that still carries the unit.
TextSpan TextSpan::of(const Cell* string) {
    memory::SeriesBuffer* b = string::buffer(string);
    const std::uint32_t unit = b->unit();
    const std::int32_t total = string::ks_abs_length(string);
    const std::int32_t index = std::max(static_cast<std::int32_t>(string->data1), 0);
    if (index >= total) return TextSpan{nullptr, unit, 0};
    return TextSpan{b->head() + (static_cast<std::size_t>(index) * unit), unit, total - index};
}

// --- words ---

namespace {

// One spelling per Word, in the order KIV_GUI_WORDS lists them; the static_assert below keeps the
// array and Word::count_ the same length.
constexpr const char* word_spellings[] = {
#define KIV_GUI_WORD_TEXT(ident, spelling) spelling,
    KIV_GUI_WORDS(KIV_GUI_WORD_TEXT)
#undef KIV_GUI_WORD_TEXT
};
constexpr int word_count = static_cast<int>(Word::count_);
static_assert(std::size(word_spellings) == word_count);

// Symbol ids never change once interned, so a static table is safe. A
// runtime started afresh (tests) has a new symbol table. To notice that,
// the table is made together with a sentinel symbol whose spelling no
// source can hold (it has a space): only make_words interns it, so it
// reads back under its id only in the runtime that made the table.
constexpr const char* sentinel_spelling = "gui words";
// Indexed by Word and holding resolved symbols, filled by make_words.
std::uint32_t word_symbols[word_count] = {};
std::uint32_t sentinel = 0;
bool words_made = false;

void make_words() {
    sentinel = symbol::make(sentinel_spelling);
    // Each spelling is stored resolved, so it compares directly with symbol::resolve of a value's
    // data2.
    for (int i = 0; i < word_count; ++i) word_symbols[i] = symbol::resolve(symbol::make(word_spellings[i]));
    words_made = true;
}

bool words_current() {
    // The id bound is tested before symbol::text, so text is only asked for an id not above
    // symbol::count.
    return words_made && sentinel <= symbol::count() && symbol::text(sentinel) == sentinel_spelling;
}


}  // namespace

std::uint32_t symbol_of(Word word) {
    // The first call, and the first after the symbol table is replaced, rebuilds the table; later
    // calls just index it.
    if (!words_current()) [[unlikely]]
        make_words();
    return word_symbols[static_cast<int>(word)];
}

bool is_word(const Cell* value, Word word) {
    // Any word kind counts; data2 is resolved before comparing.
    return kiv::word::is_any_word(value) && symbol::resolve(value->data2) == symbol_of(word);
}

// Returns v itself, null included, unless v is a word! with a nonzero context and a non-negative
// index, whose context header has a nonzero data2 and whose value is set.
const Cell* value_of_word(const Cell* v) {
    if (!v || !v->is(Type::word) || v->data1 == 0 || static_cast<std::int32_t>(v->data3) < 0) return v;
    if (!context::header(v->data1)->data2) return v;
    const Cell* got = context::get(v);
    return got->is(Type::unset) ? v : got;
}

// --- colours ---

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// The six channel levels of the 6x6x6 colour cube.
constexpr std::uint8_t cube_levels[6] = {0, 95, 135, 175, 215, 255};

// The palette's colour of an index (16 basic, 216 cube, 24 grey).
constexpr Rgb palette_rgb(std::uint32_t index) {
    constexpr Rgb basic[16] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},
                               {0, 0, 128},   {128, 0, 128}, {0, 128, 128},   {192, 192, 192},
                               {128, 128, 128}, {255, 0, 0}, {0, 255, 0},     {255, 255, 0},
                               {0, 0, 255},   {255, 0, 255}, {0, 255, 255},   {255, 255, 255}};
    if (index < 16) return basic[index];
    // Example: index 196 gives i = 180, so levels 180/36 = 5, (180/6)%6 = 0 and 180%6 = 0, giving
    // (255, 0, 0).
    if (index < 232) {
        const std::uint32_t i = index - 16;
        return Rgb{cube_levels[i / 36], cube_levels[(i / 6) % 6], cube_levels[i % 6]};
    }
    // The greys run from 8 at index 232 to 238 at index 255, in steps of 10.
    const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return Rgb{v, v, v};
}

// A squared distance is enough, since results are only compared.
int distance2(Rgb p, int r, int g, int b) {
    const int dr = p.r - r, dg = p.g - g, db = p.b - b;
    return dr * dr + dg * dg + db * db;
}

}  // namespace

// Maps a channel byte to cube level 0-5: below 48 gives 0, below 115 gives 1, then (c - 35) / 40,
// so 115 gives 2 and 255 gives 5. 200 gives 165 / 40 = 4, level 215.
std::uint32_t color_level(std::uint32_t c) {
    if (c < 48) return 0;
    if (c < 115) return 1;
    return (c - 35) / 40;
}

CellColor rgb_to_xterm(std::uint32_t color) {
    // An alpha byte of 255 gives 0 with no palette lookup.
    if ((color >> 24) == 255) return 0;
    // Red is the low byte and blue bits 16-23, the layout tuple_to_color builds.
    const int r = static_cast<int>(color & 0xFF);
    const int g = static_cast<int>((color >> 8) & 0xFF);
    const int b = static_cast<int>((color >> 16) & 0xFF);
    const std::uint32_t cube = 16 + 36 * color_level(r) + 6 * color_level(g) + color_level(b);
    const int average = (r + g + b) / 3;
    // The grey step comes from the channel average: 128 gives (128 - 3) / 10 = 12, index 244,
    // value 128. Averages above 238 take the last step, 23, and 0-12 all give step 0.
    const int step = average > 238 ? 23 : (average - 3) / 10;  // truncates toward zero
    const std::uint32_t grey = static_cast<std::uint32_t>(232 + step);
    // Mid grey (128, 128, 128) has cube entry 102 at (135, 135, 135), squared distance 147,
    // against grey 244 at distance 0, so grey wins; ties also go to grey.
    const bool cube_nearer = distance2(palette_rgb(cube), r, g, b) < distance2(palette_rgb(grey), r, g, b);
    return make_color(color_kind::xterm, cube_nearer ? cube : grey);
}

std::uint32_t tuple_to_color(const Cell* value) {
    const std::uint8_t* b = tuple::bytes(value);
    // A three-byte tuple leaves alpha 0; a fourth byte supplies it.
    const std::uint32_t alpha = tuple::length(value) > 3 ? b[3] : 0;
    return b[0] | (static_cast<std::uint32_t>(b[1]) << 8) | (static_cast<std::uint32_t>(b[2]) << 16) |
           (alpha << 24);
}

// --- measuring ---

int char_width(std::uint32_t cp) { return unicode::display_width(cp); }

int text_extent(const TextSpan& text, int limit, int* count, int* lines) {
    // Walks characters while the current line is narrower than limit; a newline closes the line,
    // counts toward count and starts a new one.
    int n_lines = 1, current = 0, widest = 0, n = 0, last = 0;
    for (std::int32_t i = 0; i < text.length; ++i) {
        // With a limit of 0 or less, or empty text, nothing is read and the result, count and
        // lines are 0, 0 and 1.
        if (current >= limit) break;
        const std::uint32_t cp = text.at(i);
        if (cp == '\n') {
            ++n_lines;
            widest = std::max(widest, current);
            current = 0;
            last = 0;
        } else {
            last = char_width(cp);
            current += last;
        }
        ++n;
    }
    widest = std::max(widest, current);
    // Only the last character, and only on the current line, is undone: widths 2, 2, 2 with limit
    // 5 reach 6, so widest drops to 4 and count to 2.
    if (widest > limit) {  // the last character crossed the limit: it does not count
        widest -= last;
        --n;
    }
    if (count) *count = n;
    if (lines) *lines = n_lines;
    return widest;
}

int text_extent(const Cell* string, int limit, int* count, int* lines) {
    return text_extent(TextSpan::of(string), limit, count, lines);
}

// --- runs of cells ---

CellRun* make_run() { return static_cast<CellRun*>(memory::allocate_zeroed(sizeof(CellRun))); }

void free_run(CellRun* run) {
    if (!run) return;
    // The items go before the run that points to them; a null run is ignored.
    memory::resize(run->items, 0);
    memory::resize(run, 0);
}

void reset_run(CellRun* run, std::uint32_t count) {
    // count is set only after reserve, and every cell, old or new, is zeroed.
    run->reserve(count);
    run->count = count;
    if (count) std::memset(run->items, 0, sizeof(CanvasCell) * count);
}

namespace {

template <class F>
void over_cells(CellRun* run, int start, int count, F f) {
    // A null run, a negative start or a count of zero or less does nothing. start + count is
    // summed in 64 bits and cut at the run's count, so a range past the end paints only the cells
    // that exist.
    if (!run || start < 0 || count <= 0) return;
    const int end = std::min<std::int64_t>(static_cast<std::int64_t>(start) + count, run->count);
    for (int i = start; i < end; ++i) f((*run)[static_cast<std::uint32_t>(i)]);
}

}  // namespace

void set_fore(CellRun* run, int start, int count, std::uint32_t color) {
    // The colour is mapped to the palette once, outside the per-cell loop.
    const CellColor c = rgb_to_xterm(color);
    over_cells(run, start, count, [c](CanvasCell& cell) { cell.fore = c; });
}
void set_back(CellRun* run, int start, int count, std::uint32_t color) {
    const CellColor c = rgb_to_xterm(color);
    over_cells(run, start, count, [c](CanvasCell& cell) { cell.back = c; });
}
void set_bold(CellRun* run, int start, int count) {
    // Styles are ORed in, so setting bold keeps italic and any other style already on a cell.
    over_cells(run, start, count, [](CanvasCell& cell) { cell.style |= cell_style::bold; });
}
void set_italic(CellRun* run, int start, int count) {
    over_cells(run, start, count, [](CanvasCell& cell) { cell.style |= cell_style::italic; });
}
void set_underline(CellRun* run, int start, int count) {
    over_cells(run, start, count, [](CanvasCell& cell) { cell.style |= cell_style::underline; });
}
void set_strike(CellRun* run, int start, int count) {
    over_cells(run, start, count, [](CanvasCell& cell) { cell.style |= cell_style::strike; });
}

// --- faces, paras and fonts ---

const Cell* face_value(const Cell* face, int index) {
    // A non-object face, or an index at or past its field count, yields the none value instead of
    // a field.
    if (!face->is(Type::object) || index >= object::field_count(face)) return &none::value;
    return object::field_value(object::context_of(face), index);
}

Cell* face_value_mut(Cell* face, int index) {
    // Same checks as face_value, but a miss gives nullptr.
    if (!face->is(Type::object) || index >= object::field_count(face)) return nullptr;
    return object::field_value(object::context_of(face), index);
}

const Cell* field_named(const Cell* object, Word name) {
    if (!object->is(Type::object)) return &none::value;
    // The field is found by its resolved gui symbol; a miss, returned as a negative index, yields
    // the none value.
    const std::int32_t i = context::find_word(object::context_of(object), symbol_of(name), true);
    return i < 0 ? &none::value : object::field_value(object::context_of(object), i);
}

namespace {

std::uint32_t flag_of_word(const Cell* word) {
    struct Row {
        Word word;
        std::uint32_t bit;
    };
    // Word-to-bit table for the face flags; lookup compares resolved symbols, and a word not in it
    // fires script_invalid_arg.
    static constexpr Row table[] = {
        {Word::all_over, face_flag::all_over},     {Word::focusable, face_flag::focusable},
        {Word::tri_state, face_flag::tri_state},   {Word::scrollable, face_flag::scrollable},
        {Word::password, face_flag::password},     {Word::no_sync, face_flag::no_sync},
        {Word::fullscreen, face_flag::fullscreen}, {Word::popup, face_flag::popup},
        {Word::modal, face_flag::modal},           {Word::resize, face_flag::resize},
        {Word::no_buttons, face_flag::no_buttons}, {Word::no_max, face_flag::no_max},
        {Word::no_min, face_flag::no_min},         {Word::no_title, face_flag::no_title},
        {Word::no_border, face_flag::no_border},
    };
    const std::uint32_t s = symbol::resolve(word->data2);
    for (const Row& row : table)
        if (symbol_of(row.word) == s) return row.bit;
    fire(ErrorId::script_invalid_arg, word);
}

}  // namespace

std::uint32_t get_flags(const Cell* value) {
    // A single word gives its one flag. A block ORs the flags of each item from its current index
    // on, firing on any item that is not a word. Any other value gives 0.
    if (word::is_any_word(value)) return flag_of_word(value);
    if (!value->is(Type::block)) return 0;
    std::uint32_t bits = 0;
    const std::int32_t n = block::ks_length(value);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell* item = block::ks_abs_at(value, static_cast<std::int32_t>(value->data1) + i);
        if (!word::is_any_word(item)) fire(ErrorId::script_invalid_arg, item);
        bits |= flag_of_word(item);
    }
    return bits;
}

std::uint32_t para_flags(const Cell* face) {
    const Cell* para = face_value(face, face_field::para);
    if (!para->is(Type::object)) return 0;
    std::uint32_t flags = 0;
    const Cell* wrap = field_named(para, Word::wrap_q);
    // wrap? counts only as a logic! value with nonzero data1. align reads center or right, and
    // v-align reads middle or bottom; any other word leaves those bits clear.
    if (wrap->is(Type::logic) && wrap->data1 != 0) flags |= para_flag::wrap;
    const Cell* align = field_named(para, Word::align);
    if (word::is_any_word(align)) {
        const std::uint32_t s = symbol::resolve(align->data2);
        if (s == symbol_of(Word::center)) flags |= para_flag::center;
        else if (s == symbol_of(Word::right)) flags |= para_flag::right;
    }
    const Cell* v_align = field_named(para, Word::v_align);
    if (word::is_any_word(v_align)) {
        const std::uint32_t s = symbol::resolve(v_align->data2);
        if (s == symbol_of(Word::middle)) flags |= para_flag::middle;
        else if (s == symbol_of(Word::bottom)) flags |= para_flag::bottom;
    }
    return flags;
}

void update_para(Cell* face, std::uint32_t) {
    // Acts only on a face whose type field is a word and whose state is a block with at least two
    // items from its index.
    if (!word::is_any_word(face_value(face, face_field::type))) return;
    const Cell* state = face_value(face, face_field::state);
    if (!state->is(Type::block) || block::ks_length(state) < 2) return;
    Cell* bits = block::ks_abs_at(state, static_cast<std::int32_t>(state->data1) + 1);
    // The para change rides in the second payload word: the integer's
    // value (the engine's change bits) is left as it is.
    if (bits->is(Type::integer)) bits->data3 |= 0x40000;
}

std::uint32_t font_color(const Cell* font) {
    const Cell* color = field_named(font, Word::color);
    // A colour that is not a tuple gives 0.
    return color->is(Type::tuple) ? tuple_to_color(color) : 0;
}

void free_font(Cell* font) {
    if (!font->is(Type::object)) return;
    // Sets the font's state field to none, if the font has one.
    const std::int32_t i = context::find_word(object::context_of(font), symbol_of(Word::state), true);
    if (i >= 0) none::make_at(object::field_value(object::context_of(font), i));
}

Cell* OS_request_font(Cell* font, const Cell*, bool) { return font; }

void pair_to_point(Cell* cell) {
    // Pair coordinates are read as signed 32-bit integers, then the cell is rebuilt in place as a
    // point2d of doubles; other types are left alone.
    if (!cell->is(Type::pair)) return;
    const double x = static_cast<std::int32_t>(cell->data2);
    const double y = static_cast<std::int32_t>(cell->data3);
    point2d::make_at(cell, x, y);
}

// --- the loop's clock ---

// LINUX: the monotonic clock in nanoseconds stands in for the performance
// counter; differences are taken in 64 bits, so no wrap-around.
void get_ticks(std::int64_t* count) {
    timespec ts{};
    // Seconds scaled to nanoseconds, plus the nanosecond part, give one 64-bit count.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *count = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double elapsed_ms(std::int64_t saved) {
    std::int64_t now = 0;
    get_ticks(&now);
    // The difference in nanoseconds divided by 1e6 gives milliseconds with a fraction: 2,500,000
    // ns is 2.5.
    return static_cast<double>(now - saved) / 1e6;
}

}  // namespace kiv::gui
