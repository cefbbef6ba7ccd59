// Scan modes, one-value scans, events and the shared output stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/evaluator/lexer/lexer.h"
#include "tests/unit/lexer-harness.h"

namespace kiv::lexer {

namespace {

// Views the string's bytes as the unsigned bytes the lexer reads; the pointer stays valid only
// while the string lives unchanged, so each test keeps its source string alive for the whole scan.
const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

// Each case goes through test::scan, which names the datatype of the scan's result; the pair of
// "1''0" cases shows scan mode rejecting a malformed integer that prescan lets through, and
// "12345678901", with 11 digits, types as a float rather than an integer.
TEST(LexerScan, ModesReportTheTypeOfTheLastToken) {
    // `one` asks for a single value; `type` is the expected datatype name, with "none" standing
    // for a result of 0.
    struct Case { const char* source; Mode mode; bool one; const char* type; };
    const Case cases[] = {
        {"12x", Mode::scan, true, "error!"},
        {"1x2", Mode::scan, true, "pair!"},
        {"", Mode::prescan, true, "none"},
        {"", Mode::scan, false, "none"},
        {"a ;c", Mode::scan, true, "word!"},
        // prescan checks structure and strings, not the value tokens
        {"1''0", Mode::prescan, true, "integer!"},
        {"1''0", Mode::scan, true, "error!"},
        {"\"a^(zz)\"", Mode::prescan, true, "error!"},
        {"[a 1''0", Mode::prescan, false, "error!"},
        {"[a b] c", Mode::scan, true, "block!"},
        {"a/b c", Mode::prescan, true, "path!"},
        {"a/b: c", Mode::scan, true, "set-path!"},
        {"{a{b}c} d", Mode::scan, true, "string!"},
        {"#(true) x", Mode::scan, true, "logic!"},
        {"12345678901", Mode::scan, true, "float!"},
        {"a: 1", Mode::scan, true, "set-word!"},
        {"a:b", Mode::scan, true, "url!"},
    };
    for (const Case& c : cases) EXPECT_EQ(test::scan(c.source, c.mode, c.one), c.type) << c.source;
}

TEST(LexerScan, OneValueStopsAfterTheFirstValue) {
    struct Case { const char* source; int values; std::size_t consumed; };
    // consumed counts the blanks and comments before the value but not the blank after it: "  [a
    // [b]] c" consumes 2 + 7 = 9 bytes and "; x\n a/b/c d" consumes 4 + 1 + 5 = 10, while empty
    // input makes no value and consumes nothing.
    const Case cases[] = {
        {"a b", 1, 1},
        {"  [a [b]] c", 1, 9},
        {"; x\n a/b/c d", 1, 10},
        {"{a} b", 1, 3},
        {"(1, 2) x", 1, 6},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        std::string source = c.source;
        // The last argument makes this a one-value scan in load mode; `source` outlives the scan,
        // which reads its bytes in place.
        Scan scan(test::describing_hooks(), bytes(source), source.size(), Mode::load, true);
        scan.run();
        EXPECT_EQ(scan.value_count(), c.values) << c.source;
        EXPECT_EQ(scan.consumed(), c.consumed) << c.source;
    }
}

TEST(LexerScan, ANulByteEndsTheInput) {
    // The length argument keeps the NUL inside the string, where the plain literal constructor
    // would stop at it.
    std::string source("a [b]\0c", 7);
    Scan scan(test::describing_hooks(), bytes(source), source.size(), Mode::load, false);
    scan.run();
    // Only "a" and "[b]" before the NUL load, and consumed stops at its offset, 5, so the "c"
    // after it is never read.
    EXPECT_EQ(scan.value_count(), 2);
    EXPECT_EQ(scan.consumed(), 5u);
}

TEST(LexerScan, EventsInOrder) {
    using V = std::vector<std::string>;
    // Positions are 1-based bytes: '[' is byte 1 and "a" byte 2; the path "c/d" opens at its first
    // element, and only "d" gets scan and load events of its own.
    EXPECT_EQ(test::events("[a {b}] c/d"),
              (V{"open block! 1-2", "scan word! 2-3", "load word! a", "open string! 4-5", "close string! 6-7",
                 "scan string! 4-6", "load string! \"b\"", "close block! 7-8", "open path! 9-10",
                 "scan word! 11-12", "load word! d", "close path! 12-13", "=> [a \"b\"] c/d"}));
    // Scan mode reports no load events and ends with the type of the last token instead of loaded
    // values; the comment gets a scan event of its own.
    EXPECT_EQ(test::events("a ;c\n(1, 2)", Mode::scan),
              (V{"scan word! 1-2", "scan comment 3-5", "scan point2D! 6-11", "=> point2D!"}));
    EXPECT_EQ(test::events("[a (1, 2) %{r}%", Mode::prescan),
              (V{"open block! 1-2", "prescan block! 1-2", "prescan word! 2-3", "prescan point2D! 4-10",
                 "open string! 11-12", "close string! 15-16", "prescan string! 11-16", "=> error!"}));
    // An error the hook does not refuse ends the list with "raised" and the message, with no "=>"
    // line.
    EXPECT_EQ(test::events("x: 1''0"),
              (V{"scan set-word! 1-3", "load set-word! x:", "error integer! 4-8",
                 "raised (line 1) invalid integer! at 1''0"}));
    // In scan mode the unterminated string comes as an error event and is answered as error!
    // instead of being raised.
    EXPECT_EQ(test::events("\"abc", Mode::scan), (V{"error error! 1-5", "=> error!"}));
}

TEST(LexerScan, EventMaskSelectsEvents) {
    using V = std::vector<std::string>;
    // what a console needs to follow open delimiters
    EXPECT_EQ(test::events("[a (b", Mode::load, ev_open | ev_close | ev_error),
              (V{"open block! 1-2", "open paren! 4-5", "error paren! 4-6", "raised (line 1) missing ) at (b"}));
    // The path closes at the blank that ends it, byte 4, before the braced string opens; that
    // string, left unclosed, is the one that gets the error.
    EXPECT_EQ(test::events("a/b {x", Mode::load, ev_open | ev_close | ev_error),
              (V{"open path! 1-2", "close path! 4-5", "open string! 5-6", "error string! 5-7",
                 "raised (line 1) invalid string! at {x"}));
    // With open events masked out, the path's close still arrives before the error, which covers
    // the whole path from byte 1.
    EXPECT_EQ(test::events("a/b:/c", Mode::load, ev_close | ev_error),
              (V{"close path! 4-5", "error path! 1-4", "raised (line 1) invalid path! at a/b:/c"}));
}

TEST(LexerScan, RefusedEventsDropValuesOrSkipTokens) {
    using V = std::vector<std::string>;
    // a refused load drops the value
    EXPECT_EQ(test::events("a b", Mode::load, ev_load, ev_load), (V{"load word! a", "load word! b", "=> "}));
    // a refused scan skips loading
    EXPECT_EQ(test::events("a [b]", Mode::load, ev_scan, ev_scan), (V{"scan word! 1-2", "scan word! 4-5", "=> []"}));
    // a refused error skips the bad token and goes on
    EXPECT_EQ(test::events("a 1''0 b", Mode::load, ev_error, ev_error), (V{"error integer! 3-7", "=> a b"}));
    // Refusing the missing-] error keeps the block open to the end of the input, so its contents
    // still load as [a b].
    EXPECT_EQ(test::events("[a b", Mode::load, ev_error, ev_error), (V{"error block! 1-5", "=> [a b]"}));
    // A stray "}" makes an error token of width zero at byte 3, and refusing it lets the words
    // around it load.
    EXPECT_EQ(test::events("a } b", Mode::load, ev_error, ev_error), (V{"error error! 3-3", "=> a b"}));
    // a refused open leaves its closer without a match
    EXPECT_EQ(test::events("[a] b", Mode::load, ev_open, ev_open),
              (V{"open block! 1-2", "raised (line 1) missing [ at [a] b"}));
}

namespace {

// A hook that starts a second scan in the middle of the first one, big
// enough to move the shared output stack.
int nested_count = 0;

// Accepts every event but acts only on close events: each runs a complete inner load of 3000 words
// (6000 bytes) with the same describing hooks and keeps the inner value count in nested_count.
bool nest(Lexer&, const EventInfo& info) {
    if (info.event != ev_close) return true;
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "x ";
    Scan inner(test::describing_hooks(), bytes(many), many.size(), Mode::load, false);
    inner.run();
    nested_count = inner.value_count();
    return true;
}

}  // namespace

TEST(LexerScan, ScansNestOnTheSharedOutputStack) {
    // "a [b [c] d] e" has two closers, so the hook nests two inner scans; the outer description
    // must still read back intact and innermost_scan() must point at the outer scan's state again,
    // so each inner scan removes itself when it finishes.
    std::string source = "a [b [c] d] e";
    Hooks hooks = test::describing_hooks();
    hooks.event = nest;
    hooks.event_mask = ev_close;
    // Clears the side table before the outer scan; the inner scans add their descriptions to the
    // same table.
    test::forget_descriptions();
    Scan outer(hooks, bytes(source), source.size(), Mode::load, false);
    outer.run();
    EXPECT_EQ(nested_count, 3000);
    EXPECT_EQ(test::describe(outer), "a [b [c] d] e");
    EXPECT_EQ(innermost_scan(), &outer.state());
}

TEST(LexerScan, OutputStackGrowsAndDeepNestingHolds) {
    std::string many;
    // 5000 copies of "[a] " make 20000 bytes and 5000 top-level blocks, enough values to make the
    // output stack grow.
    for (int i = 0; i < 5000; ++i) many += "[a] ";
    Scan scan(test::describing_hooks(), bytes(many), many.size(), Mode::load, false);
    scan.run();
    EXPECT_EQ(scan.value_count(), 5000);

    // 20000 nested blocks scanned without loading still type as one block!, and the small load
    // after it checks that later loads still work.
    std::string deep = std::string(20000, '[') + std::string(20000, ']');
    EXPECT_EQ(test::scan(deep, Mode::scan, false), "block!");
    EXPECT_EQ(test::load(std::string(3, '[') + "a" + std::string(3, ']')), "[[[a]]]");
}

}  // namespace kiv::lexer

namespace kiv::lexer {

// The built-in checking loaders type every token without making values, and
// refuse to load what they cannot make.
TEST(LexerScan, CheckingHooksTypeTokensAndRefuseToLoad) {
    struct Case { const char* source; const char* type; };
    const Case cases[] = {
        {"a:", "set-word!"},     {"/a", "refinement!"}, {"'/", "lit-word!"},  {"#a", "issue!"},
        {"12345678901", "float!"}, {"FFh", "integer!"}, {"1.#NaN", "float!"}, {"5%", "percent!"},
        {"(1, 2, 3)", "point3D!"}, {"1x2", "pair!"},    {"1.2.3", "tuple!"},  {"1:30", "time!"},
        {"1-Jan-2000", "date!"}, {"$1", "money!"},      {"<a>", "tag!"},      {"a:b", "url!"},
        {"a@b", "email!"},       {"@a", "ref!"},        {"%{a}%", "string!"}, {"%a", "file!"},
        {"64#{QQ==}", "binary!"}, {"#\"a\"", "char!"},  {"#(none)", "none!"}, {"{a}", "string!"},
        {"1''0", "error!"},      {"$1.123456", "error!"}, {"#(int)", "error!"}, {"2#{1}", "error!"},
    };
    // Each source is scanned in scan mode for one value with the built-in checking hooks, and the
    // type id that run answers is named by type_name.
    for (const Case& c : cases) {
        std::string source = c.source;
        Scan scan(checking_hooks, reinterpret_cast<const std::uint8_t*>(source.data()), source.size(), Mode::scan,
                  true);
        EXPECT_STREQ(test::type_name(scan.run()), c.type) << c.source;
    }
    // In load mode the checking hooks refuse even a plain word or an empty block, so run throws
    // SyntaxError.
    for (const char* source : {"a", "[]", "1", "\"s\""}) {
        std::string text = source;
        Scan scan(checking_hooks, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), Mode::load,
                  false);
        EXPECT_THROW(scan.run(), SyntaxError) << source;
    }
}

}  // namespace kiv::lexer

namespace kiv::lexer {

namespace {

// Refuses only error events and leaves the input where the lexer left it, unlike the harness hook,
// which moves one byte past the bad token.
bool refuse_errors(Lexer&, const EventInfo& info) { return info.event != ev_error; }

}  // namespace

// A callback that refuses errors without moving the input still lets the
// scan go on past each bad token and end.
TEST(LexerScan, RefusedErrorsAlwaysMoveOn) {
    Hooks hooks = test::describing_hooks();
    hooks.event = refuse_errors;
    hooks.event_mask = ev_error;
    // The sources mix stray closers, malformed integers, bad bytes and unclosed containers, "a }
    // 1''0 b" holding two bad tokens; consumed must reach the full length, so after each refused
    // error the scan went on to the end.
    for (const char* source : {"a } 1''0 b", "{a\xFF b", "a/b} c", "\xC2\xA0\xC2 x", "[a (b"}) {
        std::string text = source;
        Scan scan(hooks, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), Mode::load, false);
        scan.run();
        EXPECT_EQ(scan.consumed(), text.size()) << source;
    }
}

}  // namespace kiv::lexer
