// Sole bodies: which blocks of a source the rule lets a function maker take
// as they are, the check of the paths against the values at start-up, and
// the makers' taking of a flagged body once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/datatypes/binary.h"
#include "start/sole-bodies.h"
#include "tests/unit/callables-support.h"

namespace kiv {

namespace {

using test::read;

class SoleBodies : public test::CallableTest {
protected:
    void SetUp() override {
        test::CallableTest::SetUp();
        binary::init();
    }

    // The flagged blocks of a source, molded, in the order they stand.
    static std::vector<std::string> flagged(const Cell& block) {
        std::vector<std::string> out;
        collect(block, out);
        return out;
    }
    static void collect(const Cell& block, std::vector<std::string>& out) {
        memory::SeriesBuffer* b = memory::buffer_of(block.data2);
        if (b->flags & memory::series_flag::sole_body) out.push_back(test::mold(block));
        for (std::uint32_t i = 0; i < b->length(); ++i) {
            const Cell c = memory::buffer_of(block.data2)->cells()[i];
            if (c.is(Type::block)) collect(c, out);
        }
    }

    static int mark(Cell source, Cell paths) { return sole_bodies::mark(&source, &paths, sole_bodies::Words()); }
    static Cell paths_of(Cell source) {
        Cell paths;
        sole_bodies::find(&source, &paths);
        return paths;
    }
};

TEST_F(SoleBodies, OnlyBodiesTheSourceEvaluatesOnceAreFound) {
    using Found = std::vector<std::string>;
    const struct {
        const char* source;
        Found found;
    } cases[] = {
        {"f: func [a] [a + 1] g: function [] [x: 1] h: does [2] k: has [v] [v]",
         {"[a + 1]", "[x: 1]", "[2]", "[v]"}},
        // Object bodies at such places run once, nested or not.
        {"o: make object! [m: func [] [3] n: context [p: does [4]] q: object [r: does [5]]]",
         {"[3]", "[4]", "[5]"}},
        // A body run by each call of its function, a branch, a block held by
        // a word, an object made from a prototype: each may run its makers
        // more than once, or the body is reached otherwise.
        {"f: func [] [g: func [] [6]]", {"[g: func [] [6]]"}},
        {"if x [f: func [] [7]] b: [8] f: func [] b", {}},
        {"o: make proto [f: func [] [9]] p: make object! compose [f: does [10]]", {}},
        // An object that sets one of the rule's words gives it a meaning of
        // its own; so does a source that sets it.
        {"o: context [func: 1 f: func [] [11]] g: does [12]", {"[12]"}},
        {"does: 1 g: does [13]", {}},
        // Only the block right after the spec; a body with a head is not whole.
        {"f: func [a] [14] [15] g: func [] next [16]", {"[14]"}},
    };
    for (const auto& c : cases) {
        const Cell source = read(c.source);
        EXPECT_EQ(mark(source, paths_of(source)), static_cast<int>(c.found.size())) << c.source;
        EXPECT_EQ(flagged(source), c.found) << c.source;
    }
}

// Paths written for other values mark nothing from the first one that the
// values do not bear out: out of range, at a block the rule does not allow,
// cut short.
TEST_F(SoleBodies, PathsThatTheValuesDoNotBearOutStopTheMarking) {
    const Cell written = read("f: func [] [1] o: context [g: does [2]] h: does [3]");
    const Cell paths = paths_of(written);
    const struct {
        const char* values;
        int marked;
    } cases[] = {
        {"f: func [] [1] o: context [g: does [2]] h: does [3] i: 4", 3},
        {"f: func [] [1] o: context [g: does [2]]", 2},
        {"f: func [] [1] o: reduce [g: does [2]] h: does [3]", 1},
        {"f: func [] [1] o: context [g: [2] 2] h: does [3]", 1},
        {"f: reduce [] [1] o: context [g: does [2]] h: does [3]", 0},
    };
    for (const auto& c : cases) {
        const Cell values = read(c.values);
        EXPECT_EQ(mark(values, paths), c.marked) << c.values;
    }
    memory::SeriesBuffer* b = memory::buffer_of(paths.data2);
    Cell cut;
    binary::load_at(&cut, b->head(), b->used_bytes() - 1);
    EXPECT_EQ(mark(written, cut), 2);
}

// A maker takes a flagged body once; the next maker of the same block, and
// any maker of an unflagged one, copies it.
TEST_F(SoleBodies, AFlaggedBodyIsTakenOnce) {
    const Cell source = read("f: func [a] [a + [1]]");
    ASSERT_EQ(mark(source, paths_of(source)), 1);
    Cell spec = memory::buffer_of(source.data2)->cells()[2];
    Cell body = memory::buffer_of(source.data2)->cells()[3];
    Cell made[2];
    for (Cell& f : made) function::func(&f, &spec, &body);
    const Cell first = *function::more_cell(&made[0], function::more::body);
    const Cell second = *function::more_cell(&made[1], function::more::body);
    EXPECT_EQ(first.data2, body.data2);
    EXPECT_NE(second.data2, body.data2);
    EXPECT_EQ(test::mold(second), "[a + [1]]");
    EXPECT_TRUE(flagged(source).empty());
    // Each function's words are its own.
    const Cell* a1 = memory::buffer_of(first.data2)->cells();
    const Cell* a2 = memory::buffer_of(second.data2)->cells();
    EXPECT_EQ(a1->data1, made[0].data1);
    EXPECT_EQ(a2->data1, made[1].data1);
}

}  // namespace

}  // namespace kiv
