/*
 * Checks that a hash! value keeps its index, the hashtable node in data3, in step with its block.
 * make and to build that index over a copy of the spec, and append, insert, remove, copy, sort and
 * trim must each leave every value findable at its own position. The fixture starts the runtime
 * and initialises the datatypes these tests use before each test, and switches the collector off
 * after it. The tests call the actions straight from the registry rather than through evaluation.
 * The indexed helper checks the outcome by looking up each position and also a word that is
 * absent.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/datatypes/hash.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/integer.h"
#include "tests/unit/block-support.h"
#include "tests/unit/text-values.h"

namespace kiv {

namespace {

using test::load;

class HashTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::start_runtime();
        series::init();
        block::init();
        string::init();
        integer::init();
        paren::init();
        issue::init();
        hash::init();
    }
    void TearDown() override { collector::set_active(false); }
};

// Calls the hash! make or to action from the registry with an empty prototype cell. An integer
// spec therefore gives an empty hash through make, whatever its sign, but a hash holding that
// integer through to, as the cases below expect.
Cell make_hash(Cell spec, bool to = false) {
    Cell proto;
    auto fn = to ? registry::lookup_unchecked<Action::to>(Type::hash) : registry::lookup_unchecked<Action::make>(Type::hash);
    return *fn(&proto, &spec, Type::hash);
}

// Whether the index finds every value of the block at its own position.
::testing::AssertionResult indexed(const Cell& h) {
    // A cell that is not a hash!, or whose data3 holds no index node, fails at once.
    if (!h.is(Type::hash) || !h.data3) return ::testing::AssertionFailure() << "no index";
    const std::int32_t n = series::ks_abs_length(&h);
    for (std::int32_t p = 0; p < n; ++p) {
        const Cell* cells = block::buffer(&h)->cells();
        // Strict-equal search from position p for one match. With equal values such as a ... a,
        // the chain is followed in block order, so the answer must be the cell at p itself, never
        // an earlier equal value.
        const Cell* found = hashtable::find(h.data3, cells + p, p, 1, CompareOp::strict_equal, false, false);
        if (found != block::buffer(&h)->cells() + p) {
            return ::testing::AssertionFailure() << "position " << p << " of " << test::mold(h);
        }
    }
    // No spec used here holds this word, so finding it would show that the index answers for
    // values it never held.
    const Cell missing = test::word_of("not-there");
    if (hashtable::find(h.data3, &missing, 0, 1, CompareOp::equal, false, false)) {
        return ::testing::AssertionFailure() << "found a value that is not there";
    }
    return ::testing::AssertionSuccess();
}

// Runs select with every refinement off and no optional arguments, answering the value after the
// first match of key, as b gives 2 below.
Cell select(Cell h, Cell key) {
    return *registry::find_unchecked<Action::select>(&h)(&h, &key, nullptr, false, false, false, false, nullptr, nullptr,
                                               false, false);
}

}  // namespace

TEST_F(HashTest, MakeAndMold) {
    struct Case { Cell spec; bool to; const char* text; };
    const Case cases[] = {
        {test::integer(0), false, "make hash! []"},
        {test::integer(-5), false, "make hash! []"},
        {load("1 2"), false, "make hash! [1 2]"},
        {load("a [b c] \"d\""), false, "make hash! [a [b c] \"d\"]"},
        {test::integer(5), true, "make hash! [5]"},
    };
    for (const Case& c : cases) {
        const Cell h = make_hash(c.spec, c.to);
        EXPECT_EQ(test::mold(h), c.text);
        EXPECT_TRUE(indexed(h));
    }
    // With the second flag set, mold gives only the values, without the make hash! wrapper.
    EXPECT_EQ(test::mold_with(make_hash(load("1 2")), true, false), "1 2");
    // make and to both index a copy, which no block! shares.
    const Cell spec = load("a 1");
    // The result's data2 node differs from the loaded spec's, so changes to the hash cannot reach
    // that block.
    EXPECT_NE(make_hash(spec).data2, spec.data2);
    EXPECT_NE(make_hash(spec, true).data2, spec.data2);
    // A hash! spec gives a copy with its own index.
    const Cell h = make_hash(load("x 1"));
    // Making from a hash! gives new nodes for both the block (data2) and the index (data3).
    const Cell again = make_hash(h);
    EXPECT_NE(again.data2, h.data2);
    EXPECT_NE(again.data3, h.data3);
    EXPECT_TRUE(indexed(again));
}

TEST_F(HashTest, ChangesKeepTheIndex) {
    Cell h = make_hash(load("a 1 b 2"));
    EXPECT_EQ(test::mold(select(h, test::word_of("b"))), "2");
    Cell more = load("c 3");
    // Appending c 3 must put both new values into the index, or select could not find c right
    // after.
    registry::find_unchecked<Action::append>(&h)(&h, &more, -1, false, 1, true);
    EXPECT_EQ(test::mold(select(h, test::word_of("c"))), "3");
    EXPECT_TRUE(indexed(h));
    Cell two = test::integer(2);
    // Removing at the head with a count of 2 drops a 1, so the index must then not find a at all.
    registry::find_unchecked<Action::remove>(&h)(&h, &two, nullptr);
    EXPECT_EQ(test::mold(h), "make hash! [b 2 c 3]");
    EXPECT_TRUE(indexed(h));
    const Cell a = test::word_of("a");
    EXPECT_EQ(hashtable::find(h.data3, &a, 0, 1, CompareOp::equal, false, false), nullptr);
}

TEST_F(HashTest, ChangesInTheMiddleOfALargeHashKeepItsBuckets) {
    // A change costs the values it adds or removes: the buckets are neither
    // rebuilt nor rewritten, through more changes than one slot map holds.
    std::string text;
    // 40000 distinct integers make a table large enough that the later 701 changes are a small
    // share of it.
    for (int i = 0; i < 40000; ++i) text += std::to_string(i) + " ";
    Cell h = make_hash(load(text.c_str()));
    // The bucket array's node is kept: the same node at the end shows that no change rebuilt or
    // grew the table.
    const NodeId keys = hashtable::record(h.data3)->keys;
    // Index is 1-based, as test::at is used throughout. Each removal shifts down the stored
    // positions of every value after it.
    auto remove_at = [&](std::int32_t index, std::int32_t count) {
        Cell at = test::at(h, index);
        Cell n = test::integer(count);
        registry::find_unchecked<Action::remove>(&at)(&at, &n, nullptr);
    };
    remove_at(1, 1);
    // 400 removals of 2 values each, 37 apart from index 1000, spread through the middle of the
    // block.
    for (int i = 0; i < 400; ++i) remove_at(1000 + 37 * i, 2);
    Cell x = test::word_of("x");
    // 300 single-word insertions, 11 apart from index 5000. Each one moves up the positions of the
    // values after it.
    for (int i = 0; i < 300; ++i) {
        Cell at = test::at(h, 5000 + 11 * i);
        registry::find_unchecked<Action::insert>(&at)(&at, &x, -1, false, 1, false);
    }
    EXPECT_EQ(hashtable::record(h.data3)->keys, keys);
    // 40000 - 1 - 800 + 300 = 39499 values remain.
    EXPECT_EQ(series::ks_abs_length(&h), 40000 - 1 - 800 + 300);
    EXPECT_TRUE(indexed(h));
}

TEST_F(HashTest, RemovalsFromLongRunsOfEqualValuesKeepTheIndex) {
    std::string text;
    // Values cycle a, A, 1, so a and A, equal when case is ignored, form one long run of 400
    // besides 200 ones.
    for (int i = 0; i < 600; ++i) text += i % 3 == 0 ? "a " : i % 3 == 1 ? "A " : "1 ";
    Cell h = make_hash(load(text.c_str()));
    // From the head, the tail and the middle in turn.
    for (int i = 0; i < 300; ++i) {
        const std::int32_t length = series::ks_abs_length(&h);
        // Traced: length 600 picks index 1, then length 599 picks 599 (the tail), then length 598
        // picks 299 (the middle).
        Cell at = test::at(h, i % 3 == 0 ? 1 : i % 3 == 1 ? length : length / 2);
        // With no count argument, one value goes each round, so 300 rounds leave 600 - 300 = 300.
        registry::find_unchecked<Action::remove>(&at)(&at, nullptr, nullptr);
    }
    EXPECT_EQ(series::ks_abs_length(&h), 300);
    EXPECT_TRUE(indexed(h));
}

TEST_F(HashTest, CopyDuplicatesOrRebuilds) {
    const Cell h = make_hash(load("a 1 b 2 a 3"));
    Cell whole, rest;
    Cell source = h;
    // Copying from the head gives the whole hash. Copying from index 2 gives only the values from
    // there on, whose positions start again at 0 in the new index.
    registry::find_unchecked<Action::copy>(&source)(&source, &whole, nullptr, false, nullptr);
    Cell next = test::at(h, 2);
    registry::find_unchecked<Action::copy>(&next)(&next, &rest, nullptr, false, nullptr);
    EXPECT_EQ(test::mold(whole), "make hash! [a 1 b 2 a 3]");
    EXPECT_EQ(test::mold(rest), "make hash! [1 b 2 a 3]");
    EXPECT_TRUE(indexed(whole));
    EXPECT_TRUE(indexed(rest));
    // The full copy has an index node of its own, not the source's.
    EXPECT_NE(whole.data3, h.data3);
    Cell deep;
    source = h;
    registry::find_unchecked<Action::copy>(&source)(&source, &deep, nullptr, true, nullptr);
    EXPECT_TRUE(indexed(deep));
}

TEST_F(HashTest, SortAndTrimKeepTheIndex) {
    Cell h = make_hash(load("5 3 9 1 3 7"));
    // Sorting moves values within the block, so each stored position must follow its value.
    registry::find_unchecked<Action::sort>(&h)(&h, false, nullptr, nullptr, nullptr, false, false, false);
    EXPECT_EQ(test::mold(h), "make hash! [1 3 3 5 7 9]");
    EXPECT_TRUE(indexed(h));
    Cell from_third = test::at(h, 3);
    // From index 3 with the seventh flag set, the tail 3 5 7 9 becomes 9 7 5 3, and the head 1 3
    // stays as it was.
    registry::find_unchecked<Action::sort>(&from_third)(&from_third, false, nullptr, nullptr, nullptr, false, true, false);
    EXPECT_EQ(test::mold(h), "make hash! [1 3 9 7 5 3]");
    EXPECT_TRUE(indexed(h));
    Cell with_none = make_hash(load("a _ b _ c"));
    // Trim with every refinement off drops the none values (_) and closes the gaps, so b and c
    // move down to positions 1 and 2.
    registry::find_unchecked<Action::trim>(&with_none)(&with_none, false, false, false, false, false, nullptr);
    EXPECT_EQ(test::mold(with_none), "make hash! [a b c]");
    EXPECT_TRUE(indexed(with_none));
}

}  // namespace kiv
