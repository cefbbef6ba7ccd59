// series!: navigation, element access and the modifying actions that every
// series shares, on blocks and strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "runtime/datatypes/random.h"
#include "tests/unit/block-support.h"

namespace kiv {
namespace {

using test::at;
using test::error_of;
using test::integer;
using test::load;
using test::mold;
using test::value;

// Series adds nothing to test::BlockTest; every test here runs under that fixture's setup and
// builds its own series with value, load or string_of.
class Series : public test::BlockTest {};

// The count is wrapped in an integer cell because the skip action takes its argument as a cell.
// Dereferencing copies the result out of the returned pointer while the local s still exists.
Cell skip(Cell s, std::int32_t n) {
    Cell i = integer(n);
    return *registry::find_unchecked<Action::skip>(&s)(&s, &i);
}
// One-argument actions (next, back, head, tail, clear, index?, head?, tail?) share this wrapper
// and differ only in the template argument.
template <Action A>
Cell nav(Cell s) {
    return *registry::find_unchecked<A>(&s)(&s);
}
// n counts from the current position, 1 being the value there and -1 the one before it. The test
// expects out-of-range picks to give none.
Cell pick(Cell s, int n) { return *registry::find_unchecked<Action::pick>(&s)(&s, n, nullptr); }
Cell poke(Cell s, int n, Cell v) { return *registry::find_unchecked<Action::poke>(&s)(&s, n, &v, nullptr); }
// A null part or key means that refinement is absent.
Cell remove(Cell s, Cell* part = nullptr, Cell* key = nullptr) {
    return *registry::find_unchecked<Action::remove>(&s)(&s, part, key);
}
Cell reverse(Cell s, Cell* part = nullptr, Cell* skip = nullptr) {
    return *registry::find_unchecked<Action::reverse>(&s)(&s, part, skip);
}
// The third argument is always false here; last chooses the tail end instead of the current
// position.
Cell take(Cell s, Cell* part = nullptr, bool last = false) {
    return *registry::find_unchecked<Action::take>(&s)(&s, part, false, last);
}
// The result lands in out, a local, and is copied back through the returned pointer.
Cell copy(Cell s, Cell* part = nullptr) {
    Cell out;
    return *registry::find_unchecked<Action::copy>(&s)(&s, &out, part, false, nullptr);
}
// The action is looked up on the origin's type, so target may be any cell; the test checks what a
// non-series target or a string target for a block origin raises.
Cell move(Cell origin, Cell target, Cell* part = nullptr) {
    return *registry::find_unchecked<Action::move>(&origin)(&origin, &target, part);
}
// Builds a pair cell by hand with x and y in the last two fields; negative coordinates pass
// through as their unsigned bit pattern.
Cell pair(std::int32_t x, std::int32_t y) {
    return Cell{static_cast<std::uint32_t>(Type::pair), 0, static_cast<std::uint32_t>(x),
                static_cast<std::uint32_t>(y)};
}
// index? is 1-based: the head is 1 and the tail of a three-value block is 4.
std::int32_t index_of(Cell s) {
    const Cell i = nav<Action::index_q>(s);
    return series::int_of(&i);
}
bool truth(const Cell& c) { return logic::get(&c); }

// Each case applies one step to a fresh [a b c] and checks both the mold, which shows the values
// from the landed position on, and index?, which shows where it landed. Steps clamp rather than
// fail: at 10 stops at the tail (index 4), at -5 from index 2 would reach -3 and stops at 1, and
// skip -1 from the head stays at 1.
TEST_F(Series, NavigationClampsAtBothEnds) {
    struct Case {
        const char* name;
        std::function<Cell(Cell)> step;
        const char* expected;
        std::int32_t index;
    } cases[] = {
        {"at 0", [](Cell s) { return at(s, 0); }, "[a b c]", 1},
        {"at 1", [](Cell s) { return at(s, 1); }, "[a b c]", 1},
        {"at 3", [](Cell s) { return at(s, 3); }, "[c]", 3},
        {"at 10", [](Cell s) { return at(s, 10); }, "[]", 4},
        {"at -5 from next", [](Cell s) { return at(at(s, 2), -5); }, "[a b c]", 1},
        {"at -1 from tail", [](Cell s) { return at(at(s, 4), -1); }, "[c]", 3},
        {"skip 0", [](Cell s) { return skip(s, 0); }, "[a b c]", 1},
        {"skip -1", [](Cell s) { return skip(s, -1); }, "[a b c]", 1},
        {"skip 2", [](Cell s) { return skip(s, 2); }, "[c]", 3},
        {"back of head", [](Cell s) { return nav<Action::back>(s); }, "[a b c]", 1},
        {"next of tail", [](Cell s) { return nav<Action::next>(nav<Action::tail>(s)); }, "[]", 4},
        {"back of tail", [](Cell s) { return nav<Action::back>(nav<Action::tail>(s)); }, "[c]", 3},
        {"head", [](Cell s) { return nav<Action::head>(at(s, 3)); }, "[a b c]", 1},
    };
    // Each case gets its own block, so no step sees another's changes.
    for (const Case& c : cases) {
        Cell r = c.step(value("[a b c]"));
        EXPECT_EQ(mold(r), c.expected) << c.name;
        EXPECT_EQ(index_of(r), c.index) << c.name;
    }
    // The at helper only takes a number, so the action is called directly to pass a word, which
    // must raise script_invalid_arg.
    Cell word = test::word_of("x");
    EXPECT_EQ(error_of([&] {
                  Cell s = value("[a]");
                  registry::find_unchecked<Action::at>(&s)(&s, &word);
              }),
              ErrorId::script_invalid_arg);
}

// late keeps index 4 while clearing from index 2 shortens the block to [a], leaving late past the
// new tail.
TEST_F(Series, HeadPastTheShrunkTail) {
    Cell block = value("[a b c d]");
    Cell late = at(block, 4);
    // Clearing from index 2 removes b, c and d in place; block and late share that series.
    nav<Action::clear>(at(block, 2));
    EXPECT_EQ(index_of(late), 4);
    // head? is false because late's index is not the head, even though nothing lies between.
    EXPECT_FALSE(truth(nav<Action::head_q>(late)));
    EXPECT_TRUE(truth(nav<Action::tail_q>(late)));
    EXPECT_EQ(registry::find_unchecked<Action::length_q>(&late)(&late), 0);
    EXPECT_EQ(series::head(&late), 1) << "length? moves the head back to the tail";
    // With nothing left after the position, pick and copy give none and an empty block rather than
    // an error.
    EXPECT_EQ(pick(late, 1).type(), Type::none);
    EXPECT_EQ(mold(copy(late)), "[]");
}

// Picks out of range yield none, while the same pokes raise; from index 2, pick -1 reaches a and
// pick 2 reaches c.
TEST_F(Series, PickAndPoke) {
    Cell abc = value("[a b c]");
    EXPECT_TRUE(pick(abc, 0).is(Type::none));
    EXPECT_TRUE(pick(abc, -1).is(Type::none));
    EXPECT_TRUE(pick(abc, 4).is(Type::none));
    EXPECT_EQ(test::form(pick(at(abc, 2), -1)), "a");
    EXPECT_EQ(test::form(pick(at(abc, 2), 2)), "c");
    Cell text = test::string_of("abc");
    Cell b = pick(text, 2);
    EXPECT_TRUE(b.is(Type::char_));
    // For a char cell the code point is read from data2.
    EXPECT_EQ(b.data2, 'b');

    poke(abc, 2, test::word_of("x"));
    EXPECT_EQ(mold(abc), "[a x c]");
    Cell wide;
    // 0x3B1 is above 0x7F, so it checks that poking a code point needing more than one UTF-8 byte
    // still round-trips through to_utf8.
    series::make_char(&wide, 0x3B1);
    poke(text, 1, wide);
    EXPECT_EQ(string::to_utf8(&text), "\xCE\xB1" "bc");

    // Each entry copies the abc or text cell, but the copy still refers to the same series, so the
    // check after the loop shows that no failing poke changed abc.
    struct Error {
        const char* name;
        Cell series;
        int index;
        Cell value;
        ErrorId id;
    } errors[] = {
        {"past the tail", abc, 4, integer(1), ErrorId::script_out_of_range},
        {"index 0", abc, 0, integer(1), ErrorId::script_out_of_range},
        {"before the head", abc, -1, integer(1), ErrorId::script_out_of_range},
        {"not a char", text, 1, integer(5), ErrorId::script_invalid_arg},
    };
    for (Error& e : errors)
        EXPECT_EQ(error_of([&] { poke(e.series, e.index, e.value); }), e.id) << e.name;
    EXPECT_EQ(mold(abc), "[a x c]");
}

// result is the series returned at the start position, whole the block afterwards. From index 2
// with part 2 on [a b c], b and c go, leaving [a] and returning its tail []. A part of 5 exceeds
// the length and removes all; a key removes the matching word and the value after it, returning
// where it stood, so [a 1 b 2 c 3] becomes [a 1 c 3] with [c 3] returned.
TEST_F(Series, Remove) {
    Cell five = integer(5);
    Cell zero = integer(0);
    Cell two = integer(2);
    struct Case {
        const char* source;
        int start;
        Cell* part;
        const char* key;
        const char* result;
        const char* whole;
    } cases[] = {
        {"[a b c]", 1, nullptr, nullptr, "[b c]", "[b c]"},
        {"[a b c]", 2, nullptr, nullptr, "[c]", "[a c]"},
        {"[a b c]", 1, &five, nullptr, "[]", "[]"},
        {"[a b c]", 1, &zero, nullptr, "[a b c]", "[a b c]"},
        {"[a b c]", 2, &two, nullptr, "[]", "[a]"},
        {"[a b c]", 4, nullptr, nullptr, "[]", "[a b c]"},
        {"[a 1 b 2]", 1, nullptr, "b", "[]", "[a 1]"},
        {"[a 1 b 2 c 3]", 1, nullptr, "b", "[c 3]", "[a 1 c 3]"},
    };
    for (const Case& c : cases) {
        Cell block = value(c.source);
        // An empty cell fills the slot when there is no key; only a set key has its address
        // passed.
        Cell key = c.key ? test::word_of(c.key) : Cell{};
        Cell r = remove(at(block, c.start), c.part, c.key ? &key : nullptr);
        EXPECT_EQ(mold(r), c.result) << c.source << " " << c.start;
        EXPECT_EQ(mold(block), c.whole) << c.source << " " << c.start;
    }
    Cell block = value("[a b c d]");
    // A part given as a position of the same series removes from the head up to, not including,
    // index 3: a and b.
    Cell until = at(block, 3);
    remove(block, &until);
    EXPECT_EQ(mold(block), "[c d]") << "a /part position of the same series";
    Cell missing = test::word_of("z");
    // A key that is not in the block returns none and leaves it unchanged.
    EXPECT_TRUE(remove(value("[a 1]"), nullptr, &missing).is(Type::none));
    Cell other = value("[x]");
    // A part position in another series is refused with script_invalid_refine_arg.
    EXPECT_EQ(error_of([&] { remove(block, &other); }), ErrorId::script_invalid_refine_arg);
}

// With skip 2, values move as records of two: [1 2 3 4 5 6] becomes [5 6 3 4 1 2]. A skip of 4
// over four values is a single record and changes nothing; part 2 reverses only the first two.
TEST_F(Series, Reverse) {
    Cell two = integer(2);
    Cell three = integer(3);
    Cell four = integer(4);
    struct Case {
        const char* source;
        Cell* part;
        Cell* skip;
        const char* expected;
    } cases[] = {
        {"[1 2 3 4]", nullptr, nullptr, "[4 3 2 1]"},
        {"[1 2 3 4 5]", nullptr, nullptr, "[5 4 3 2 1]"},
        {"[1 2 3 4]", nullptr, &two, "[3 4 1 2]"},
        {"[1 2 3 4 5 6]", nullptr, &two, "[5 6 3 4 1 2]"},
        {"[1 2 3]", &two, nullptr, "[2 1 3]"},
        {"[1 2 3 4]", nullptr, &four, "[1 2 3 4]"},
        {"[]", nullptr, nullptr, "[]"},
    };
    for (const Case& c : cases) {
        Cell block = value(c.source);
        reverse(block, c.part, c.skip);
        EXPECT_EQ(mold(block), c.expected) << c.source;
    }
    Cell text = test::string_of("abcd");
    reverse(text);
    EXPECT_EQ(string::to_utf8(&text), "dcba");

    Cell zero = integer(0);
    Cell word = test::word_of("x");
    Cell block = value("[1 2 3 4]");
    // Skip 3 over four values, a zero skip, a word skip and a word part all raise, and the final
    // mold shows none of them changed the block.
    EXPECT_EQ(error_of([&] { reverse(block, nullptr, &three); }),
              ErrorId::script_invalid_refine_arg);
    EXPECT_EQ(error_of([&] { reverse(block, nullptr, &zero); }), ErrorId::script_out_of_range);
    EXPECT_EQ(error_of([&] { reverse(block, nullptr, &word); }),
              ErrorId::script_invalid_refine_arg);
    EXPECT_EQ(error_of([&] { reverse(block, &word); }), ErrorId::script_invalid_refine_arg);
    EXPECT_EQ(mold(block), "[1 2 3 4]");
}

// An integer part counts from the start position, backwards when negative: from index 4, -2 copies
// [b c], and from index 3, -9 stops at the head and copies [a b]. A part of 100 from index 2 stops
// at the tail.
TEST_F(Series, CopyPart) {
    Cell three = integer(3);
    Cell back2 = integer(-2);
    Cell back9 = integer(-9);
    Cell range = pair(2, 4);
    Cell low = pair(-1, 2);
    Cell huge = integer(100);
    struct Case {
        const char* source;
        int start;
        Cell* part;
        const char* expected;
    } cases[] = {
        {"[a b c d e f]", 1, &three, "[a b c]"},
        {"[a b c d e f]", 4, &back2, "[b c]"},
        {"[a b c d e f]", 3, &back9, "[a b]"},
        {"[a b c d e]", 1, &range, "[b c]"},
        {"[a b c d e]", 3, &low, "[b c d]"},
        {"[a b c]", 2, &huge, "[b c]"},
        {"[a b c]", 4, nullptr, "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mold(copy(at(value(c.source), c.start), c.part)), c.expected) << c.source;

    Cell text = test::string_of("abcdef");
    // A position part copies from the string's head up to, not including, index 4, giving abc.
    Cell part = at(text, 4);
    Cell piece = copy(text, &part);
    EXPECT_EQ(string::to_utf8(&piece), "abc");
    // The copy refers to a different series from the source.
    EXPECT_NE(piece.data2, text.data2);

    Cell marked = value("[x]");
    marked.header |= cell_flag::new_line;
    // The new_line flag in the cell header carries over to the copy.
    EXPECT_TRUE(copy(marked).header & cell_flag::new_line);
}

// taken is the molded result, left the block afterwards. Without part a single value is taken,
// with part a block; from index 2, part -1 takes the value before it, [1]. With last and -1
// nothing is taken. An empty block or a tail position gives none.
TEST_F(Series, Take) {
    Cell two = integer(2);
    Cell zero = integer(0);
    Cell back1 = integer(-1);
    struct Case {
        const char* source;
        int start;
        Cell* part;
        bool last;
        const char* taken;
        const char* left;
    } cases[] = {
        {"[1 2 3]", 1, nullptr, false, "1", "[2 3]"},
        {"[1 2 3]", 1, nullptr, true, "3", "[1 2]"},
        {"[a b c]", 2, nullptr, true, "c", "[a b]"},
        {"[1 2 3]", 1, &two, false, "[1 2]", "[3]"},
        {"[1 2 3]", 1, &two, true, "[2 3]", "[1]"},
        {"[1 2 3]", 2, &back1, false, "[1]", "[2 3]"},
        {"[1 2 3]", 2, &back1, true, "[]", "[1 2 3]"},
        {"[1 2 3]", 2, &zero, false, "[]", "[1 2 3]"},
        {"[]", 1, nullptr, false, "none", "[]"},
        {"[x]", 2, nullptr, false, "none", "[x]"},
    };
    for (const Case& c : cases) {
        Cell block = value(c.source);
        EXPECT_EQ(mold(take(at(block, c.start), c.part, c.last)), c.taken) << c.source << c.start;
        EXPECT_EQ(mold(block), c.left) << c.source << c.start;
    }
    Cell block = value("[a b c d]");
    Cell until = at(block, 3);
    // A position part takes from the head up to index 3, so the block keeps [c d].
    EXPECT_EQ(mold(take(block, &until)), "[a b]");
    Cell text = test::string_of("xyz");
    Cell t = take(text, nullptr, true);
    EXPECT_TRUE(t.is(Type::char_));
    // Taking the last of a string yields a char cell, not a string.
    EXPECT_EQ(t.data2, 'z');
    Cell word = test::word_of("w");
    EXPECT_EQ(error_of([&] { take(block, &word); }), ErrorId::script_invalid_refine_arg);
}

// Worked case: [a b c d] from 1 with count 2 to index 3 puts a b after the c at the target, giving
// [c a b d]. Moves onto the value itself or into its own run leave the block as it was.
TEST_F(Series, Move) {
    struct Case {
        const char* name;
        const char* source;
        int from;
        int count;  // 0: no /part
        int to;     // position in the same block
        const char* expected;
    } cases[] = {
        {"to the tail", "[a b c]", 1, 0, 4, "[b c a]"},
        {"after the unit at the target", "[a b c d]", 1, 0, 3, "[b c a d]"},
        {"two forwards", "[a b c d]", 1, 2, 3, "[c a b d]"},
        {"two to the tail", "[a b c d]", 1, 2, 5, "[c d a b]"},
        {"backwards", "[a b c d]", 3, 0, 1, "[c a b d]"},
        {"onto itself", "[a b c d]", 2, 0, 2, "[a b c d]"},
        {"into its own run", "[a b c d]", 1, 3, 2, "[a b c d]"},
        {"last to the tail", "[a b c d]", 4, 0, 5, "[a b c d]"},
    };
    for (const Case& c : cases) {
        Cell block = value(c.source);
        Cell n = integer(c.count);
        // Both positions are taken from the same block cell before the move.
        move(at(block, c.from), at(block, c.to), c.count ? &n : nullptr);
        EXPECT_EQ(mold(block), c.expected) << c.name;
    }
    Cell origin = value("[a b c]");
    Cell target = value("[x y]");
    Cell two = integer(2);
    // Moving two values into another block's index 2 leaves [c] in origin, and the result is the
    // target at the inserted values, [a b y].
    Cell r = move(origin, at(target, 2), &two);
    EXPECT_EQ(mold(origin), "[c]");
    EXPECT_EQ(mold(target), "[x a b y]");
    EXPECT_EQ(mold(r), "[a b y]");

    Cell text = test::string_of("abc");
    // An integer target raises script_expect_arg, a string target for a block origin
    // script_move_bad; a string may move into another string.
    EXPECT_EQ(error_of([&] { move(origin, integer(1)); }), ErrorId::script_expect_arg);
    EXPECT_EQ(error_of([&] { move(origin, text); }), ErrorId::script_move_bad);
    Cell other = test::string_of("xy");
    move(text, nav<Action::tail>(other));
    EXPECT_EQ(string::to_utf8(&other), "xya");
    EXPECT_EQ(string::to_utf8(&text), "bc");
}

TEST_F(Series, RandomShufflesAPermutationAndSeedsReproducibly) {
    Cell block = load("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20");
    const std::string before = mold(block);
    // b is a copy of the block cell sharing its series, so shuffling b reorders block, whose mold
    // is returned. The first flag seeds and returns unset.
    auto shuffled = [&](bool seed_first) {
        Cell b = block;
        if (seed_first) {
            Cell s = b;
            EXPECT_TRUE(
                registry::find_unchecked<Action::random>(&s)(&s, true, false, false)->is(Type::unset));
        }
        registry::find_unchecked<Action::random>(&b)(&b, false, false, false);
        return mold(block);
    };
    const std::string once = shuffled(false);
    std::vector<std::int32_t> seen;
    for (std::int32_t i = 0; i < 20; ++i)
        seen.push_back(series::int_of(block::ks_abs_at(&block, i)));
    std::sort(seen.begin(), seen.end());
    for (std::int32_t i = 0; i < 20; ++i) EXPECT_EQ(seen[i], i + 1);
    EXPECT_NE(once, before);

    // Seeding hashes the content, so the same content reseeds the same way.
    Cell copy_of = copy(block);
    const std::string a = shuffled(true);
    Cell again = copy_of;
    Cell s = again;
    registry::find_unchecked<Action::random>(&s)(&s, true, false, false);
    registry::find_unchecked<Action::random>(&again)(&again, false, false, false);
    EXPECT_EQ(mold(again), a);

    Cell empty = value("[]");
    // The fourth flag picks one value: none from an empty block, the sole value from a block of
    // one.
    EXPECT_TRUE(registry::find_unchecked<Action::random>(&empty)(&empty, false, false, true)->is(Type::none));
    Cell one = value("[x]");
    EXPECT_EQ(mold(*registry::find_unchecked<Action::random>(&one)(&one, false, false, true)), "x");
}

TEST_F(Series, ReflectOwned) {
    Cell block = value("[a]");
    Cell field = test::word_of("owned");
    Cell r = block;
    // An unbound block reports none for owned.
    EXPECT_TRUE(registry::find<Action::reflect>(&r)(&r, &field)->is(Type::none));
    // Any object-typed cell serves as the owner; its context is never read.
    Cell owner{static_cast<std::uint32_t>(Type::object), block.data2, 0, 0};
    Cell word = test::word_of("f");
    ownership::bind(&block, &owner, &word);
    r = block;
    Cell* found = registry::find<Action::reflect>(&r)(&r, &field);
    EXPECT_TRUE(found->is(Type::object) && found->data1 == block.data2);
    Cell other = test::word_of("size");
    r = block;
    // Any reflect field other than owned raises internal_not_done.
    EXPECT_EQ(error_of([&] { registry::find<Action::reflect>(&r)(&r, &other); }),
              ErrorId::internal_not_done);
}

}  // namespace
}  // namespace kiv
