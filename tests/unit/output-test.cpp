/*
 * Tests console output by sending it into an in-memory sink whose callbacks record the bytes and
 * report a fixed screen size and cursor. Each ConsoleOutput test installs the sink through use(),
 * choosing whether it counts as a terminal, and then writes text through output::write in code
 * units of one, two or four bytes. Redirected output copies escape sequences as they are and
 * encodes text as UTF-8. Terminal output rewrites escape sequences into its own dialect and keeps
 * attribute state. TearDown calls output::init after each test, and the hook test runs in a child
 * process because hook lists are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "heap-support.h"
#include "runtime/output/output.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"
#include "runtime/output/output-hooks.h"

namespace kiv {

namespace {

// An in-memory terminal (or file): collects the bytes and answers size and
// cursor questions from its fields.
struct MemorySink {
    // Every byte handed to write() accumulates here, and writes counts the calls so a test can see
    // how the output was split into blocks.
    std::string out;
    int writes = 0;
    // Reported by size(), which always succeeds; the screen-report test changes them to 100x30.
    int columns = 80, rows = 24;
    // Zero-based: with column 5 and row 3, the 1J case restores the cursor with "\x1b[4;6H", so
    // the emitted sequence adds one to each.
    int column = 0, row = 0;
    bool answers = true;  // does the "terminal" report its cursor

    // The context pointer c is the MemorySink that use() passes to set_sink; the n bytes are
    // appended unchanged.
    static void write(void* c, const std::uint8_t* bytes, std::size_t n) {
        auto* s = static_cast<MemorySink*>(c);
        s->out.append(reinterpret_cast<const char*>(bytes), n);
        ++s->writes;
    }
    static bool size(void* c, int* columns, int* rows) {
        auto* s = static_cast<MemorySink*>(c);
        *columns = s->columns;
        *rows = s->rows;
        return true;
    }
    // Returns answers instead of true, so a test can act as a terminal that gives no cursor
    // report.
    static bool cursor(void* c, int* column, int* row) {
        auto* s = static_cast<MemorySink*>(c);
        *column = s->column;
        *row = s->row;
        return s->answers;
    }
};

// Each test gets a fresh MemorySink, and output goes to it only after use() or written() installs
// it.
struct ConsoleOutput : ::testing::Test {
    MemorySink sink;
    // Called again before every write in written(), so each case saves the default attributes
    // anew; the last field of the sink tells output whether it is a terminal.
    void use(bool terminal) {
        output::save_default_attributes();
        output::set_sink({MemorySink::write, MemorySink::size, MemorySink::cursor, &sink, terminal});
    }
    // Restores the normal output so the process no longer writes into this fixture's sink once the
    // fixture is gone.
    void TearDown() override { output::init(); }

    // Widens each byte of text into unit bytes, low byte first and zeros after, so "ab" at unit 2
    // becomes 61 00 62 00. Only the output of this one call is returned, because the sink is
    // cleared first.
    std::string written(const std::string& text, bool terminal, int unit = 1) {
        sink.out.clear();
        use(terminal);
        std::vector<std::uint8_t> units;
        for (unsigned char ch : text)
            for (int i = 0; i < unit; ++i) units.push_back(i == 0 ? ch : 0);
        // The false last argument asks for no trailing newline; the wide case in the first test
        // passes true and gets "\n" after its text.
        output::write(units.data(), units.size(), unit, false);
        return sink.out;
    }
};

}  // namespace

// The byte 0xE9 taken as a one-byte unit comes out as its two-byte UTF-8 form, and escape
// sequences pass through unchanged even in four-byte units.
TEST_F(ConsoleOutput, RedirectedPassesEscapesAndWritesUtf8) {
    EXPECT_EQ(written("ab\x1b[31mc", false), "ab\x1b[31mc");
    EXPECT_EQ(written("\xE9", false), "\xC3\xA9");
    EXPECT_EQ(written("\x1b[5;10H\x1bx", false, 4), "\x1b[5;10H\x1bx");
    // The sink from the previous written() call is still installed, so only its buffer needs
    // clearing before output::write is called directly.
    sink.out.clear();
    const std::uint32_t wide[] = {0x10000, '\n', 0x20AC};
    // sizeof wide is 12 bytes, which at unit 4 gives three code points; 0x10000 becomes four UTF-8
    // bytes, and true appends the final newline.
    output::write(wide, sizeof wide, 4, true);
    EXPECT_EQ(sink.out, "\xF0\x90\x80\x80\n\xE2\x82\xAC\n");
}

TEST_F(ConsoleOutput, LongTextGoesOutInBufferedBlocks) {
    std::string text(3000, 'x');
    EXPECT_EQ(written(text, false), text);
    // Between three and four sink calls for 3000 bytes shows the text goes out in a few blocks,
    // neither in a single call nor one call per character.
    EXPECT_GE(sink.writes, 3);
    EXPECT_LE(sink.writes, 4);
    std::string accents(700, '\xE9');  // two bytes each once encoded
    std::string expected;
    for (int i = 0; i < 700; ++i) expected += "\xC3\xA9";
    // The 700 accents become 1400 bytes on a terminal and must arrive whole, with no two-byte
    // sequence split between blocks.
    EXPECT_EQ(written(accents, true), expected);
}

// 0x110000 is one past the last Unicode code point, so write raises script_invalid_char. By then
// "ok" has reached the sink, and the 'x' after the bad point never does.
TEST_F(ConsoleOutput, CodePointBeyondUnicodeFiresAfterWritingWhatCameBefore) {
    use(false);
    const std::uint32_t text[] = {'o', 'k', 0x110000, 'x'};
    try {
        output::write(text, sizeof text, 4, true);
        // Reached only if write returns without throwing.
        FAIL();
    } catch (const KivError& e) {
        EXPECT_EQ(e.id, ErrorId::script_invalid_char);
    }
    EXPECT_EQ(sink.out, "ok");
}

// The cursor sits at column 5, row 3 for every case. Each colour change comes out as one full
// sequence that resets first, then sets the foreground and background. An incomplete or unknown
// sequence produces nothing.
TEST_F(ConsoleOutput, EscapeDialectOnATerminal) {
    sink.column = 5;
    sink.row = 3;
    struct Case { const char* text; const char* out; };
    const Case cases[] = {
        {"ab\x1b[31mc", "ab\x1b[0;31;49mc"},
        {"\x1b[1;33;44m", "\x1b[0;93;104m"},          // one change: intensities, yellow on blue
        {"\x1b[m", ""},                                // no number: no effect
        {"\x1b[31m\x1b[0m", "\x1b[0;31;49m\x1b[0;39;49m"},
        {"\x1b[27m", "\x1b[0;39;49m"},                  // set again, unchanged
        {"\x1b[4;7m", "\x1b[0;30;47m"},  // swapping the colours drops the underscore
        {"\x1b[32;42m", "\x1b[0;32;42m"},
        {"\x1b[39m", "\x1b[0;97;49m"},
        {"\x1b[1;31;m", ""},                            // m in the first state ends it
        {"\x1b[5;10H", "\x1b[11;6H"},                   // column 5, row 10
        {"\x1b[H", "\x1b[H"},
        {"\x1b[;f", "\x1b[H"},
        {"\x1b[80;0H", ""},                             // off the screen: stays
        {"\x1b[3A\x1b[200C\x1b[2B\x1b[1D", "\x1b[3A\x1b[200C\x1b[2B\x1b[1D"},
        {"\x1b[0A", ""},
        {"\x1b[65536A", "\x1b[1A"},                     // numbers wrap at 65,535
        {"\x1b[2J", "\x1b[2J\x1b[H"},
        {"\x1b[K", "\x1b[K"},
        {"\x1b[J", "\x1b[2K\x1b[J"},
        {"\x1b[2K", "\x1b[2K\r"},
        {"\x1b[1K", "\r\x1b[5X"},
        {"\x1b[1J", "\x1b[3;80H\x1b[1J\x1b[4;6H"},
        {"\x1b[3J\x1b[0K\x1b[7K", ""},
        {"\x1b[s\x1b[u", "\x1b" "7\x1b" "8\x1b[0;39;49m"},
        {"\x1bx", "\xE2\x90\x9Bx"},                     // ESC x prints as two characters
        {"a\x1b", "a\xE2\x90\x9B"},
        {"a\x1b[12", "a"},                              // cut by the end: no effect
        {"\x1b[12;", ""},
        {"\x1b[5Zq", "q"},                              // unknown final: no effect
        {"\x1b[44m\x1b[K", "\x1b[0;39;44m\x1b[0;39;49m\x1b[K\x1b[0;39;44m"},
    };
    // Every case must give the same output at unit sizes 1, 2 and 4. c.text + 1 leaves the first
    // character out of the failure message, and for most cases that character is the ESC byte.
    for (const Case& c : cases) {
        EXPECT_EQ(written(c.text, true), c.out) << "unit 1: " << c.text + 1;
        EXPECT_EQ(written(c.text, true, 2), c.out) << "unit 2: " << c.text + 1;
        EXPECT_EQ(written(c.text, true, 4), c.out) << "unit 4: " << c.text + 1;
    }
}

// Each case writes one SGR sequence and then reads the attribute word back. 4;31 yields the same
// word as 31 alone, so a later parameter can cancel the effect of an earlier one in the same
// sequence.
TEST_F(ConsoleOutput, AttributesFollowTheSgrTable) {
    struct Case { const char* text; std::uint32_t attributes; };
    const Case cases[] = {
        {"\x1b[31m", 0x04},  {"\x1b[1m", 0x8F},  {"\x1b[1;31m", 0x8C},  {"\x1b[1;33;44m", 0x9E},
        {"\x1b[4m", 0x8007}, {"\x1b[4;31m", 0x04}, {"\x1b[7m", 0x70},   {"\x1b[49m", 0x87},
        {"\x1b[47;30m", 0x70}, {"\x1b[0m", 0x07},
    };
    for (const Case& c : cases) {
        // The written bytes are not checked here; only the attribute state that follows matters.
        written(c.text, true);
        EXPECT_EQ(output::current_attributes(), c.attributes) << c.text + 1;
    }
}

TEST_F(ConsoleOutput, EraseWithoutACursorReportAndTheScreenReport) {
    // Without a cursor report, 1K falls back to the plain erase followed by a carriage return,
    // where a known cursor gives "\r\x1b[5X".
    sink.answers = false;
    EXPECT_EQ(written("\x1b[1K", true), "\x1b[1K\r");
    sink.answers = true;
    sink.row = 0;
    EXPECT_EQ(written("\x1b[1J", true), "");  // nothing above the top row
    sink.columns = 100;
    sink.rows = 30;
    sink.column = 7;
    sink.row = 2;
    // The report prints the cursor as the sink gives it (7x2, zero-based) and the window as 0..99
    // by 0..29 for a 100x30 screen.
    EXPECT_EQ(written("\x1b[?", true),
              "Screen buffer info:\n"
              "   size______ 100x30\n"
              "   cursor____ 7x2\n"
              "   attribute_ 00000007 00000007\n"
              "   left______ 0 top: 0\n"
              "   right_____ 99 bottom: 29\n"
              "   max_______ 100x30\n");
}

TEST_F(ConsoleOutput, NumberPrintersAndLineHooks) {
    use(false);
    output::print_hex(255);
    output::print_hex_byte(10);
    output::print_integer(-42);
    output::print_float(0.1);
    output::print_float32(1.0f / 3.0f);
    output::print_c_string("\x1b[1m!");
    // print_hex pads to eight upper-case digits and print_hex_byte to two. Nothing separates the
    // values, and print_c_string passes the escape through on a redirected sink.
    EXPECT_EQ(sink.out, "000000FF0A-420.10.3333333\x1b[1m!");
}

// Hooks are process-wide lists, so these run in a child process.
namespace {
// Globals, because hooks are plain functions that receive no context pointer.
std::vector<int> order;
std::string line_texts;
// Each N gives a separate function, so order shows the sequence in which the registered hooks ran.
template <int N>
void record_hook(const Cell*, bool) { order.push_back(N); }
void record_line(const char* text, std::size_t n, int) { line_texts.append(text, n); }

// Builds a string cell whose code points take unit bytes each, low byte first. index becomes the
// cell's head offset, and set_tail marks cps.size() units as the content.
Cell string_value(const std::vector<std::uint32_t>& cps, int unit, std::uint32_t index) {
    NodeId node = memory::alloc_codepoints(static_cast<std::int64_t>(cps.size()), static_cast<std::uint32_t>(unit));
    memory::SeriesBuffer* b = memory::buffer_of(node);
    std::uint8_t* p = b->head();
    for (std::uint32_t cp : cps)
        for (int i = 0; i < unit; ++i) *p++ = static_cast<std::uint8_t>(cp >> (8 * i));
    b->set_tail(p);
    return Cell{static_cast<std::uint32_t>(Type::string), index, node, 0};
}
}  // namespace

// Six print hooks are registered, and only the first also has a line hook. call_print_hooks runs
// them in registration order and prints the value from its head. from_third starts at index 2, so
// only "c" is printed, and its false flag adds no newline. Later printing goes to record_line,
// giving "low7".
TEST_F(ConsoleOutput, PrintHooksRunInOrderAndPrintFromTheHead) {
    test::isolated([this] {
        use(true);
        output::init_hooks();
        output::add_hooks(record_hook<1>, record_line);
        output::add_hooks(record_hook<2>, nullptr);
        output::add_hooks(record_hook<3>, nullptr);
        output::add_hooks(record_hook<4>, nullptr);
        output::add_hooks(record_hook<5>, nullptr);
        output::add_hooks(record_hook<6>, nullptr);  // the list grows past 5
        Cell abc = string_value({'a', 'b', 'c'}, 1, 0);
        output::call_print_hooks(&abc, true);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
        Cell from_third = string_value({'a', 'b', 'c'}, 2, 2);
        output::call_print_hooks(&from_third, false);
        Cell astral = string_value({0x10000}, 4, 0);
        output::call_print_hooks(&astral, true);
        EXPECT_EQ(sink.out, "abc\nc\xF0\x90\x80\x80\n");
        output::print_c_string("low");
        output::print_integer(7);
        EXPECT_EQ(line_texts, "low7");
    });
}

}  // namespace kiv
