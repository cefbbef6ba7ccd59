// The code area of machine code: the pages of code no one keeps come back
// and are taken again, so that a program that keeps making and dropping
// functions holds a level amount of code; a code another one calls by its
// address keeps its pages while the caller is kept.
#include <gtest/gtest.h>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/machine-code/machine-code.h"
#include "tests/unit/eval-support.h"

#ifndef KIV_WITHOUT_MACHINE_CODE

namespace kiv {
namespace {

// The rounds are many, so collections run as usual even when every
// allocation would collect: that adds time and nothing else here.
class MachineCode : public test::EvalTest {
protected:
    void SetUp() override {
        test::EvalTest::SetUp();
        stress_ = memory::stress_interval();
        memory::set_stress_interval(0);
    }
    void TearDown() override {
        memory::set_stress_interval(stress_);
        test::EvalTest::TearDown();
    }

private:
    std::uint32_t stress_ = 0;
};

// Each round makes a new function whose code is made at its second call;
// the functions of the rounds before are dropped.
constexpr const char* new_functions = R"(
    repeat i ROUNDS [f: func [n] [either n > 0 [n + 1] [0]]  f i  f i  if i // 50 = 0 [recycle]]  ()
)";

std::string rounds(int n) {
    std::string text = new_functions;
    text.replace(text.find("ROUNDS"), 6, std::to_string(n));
    return text;
}

TEST_F(MachineCode, TheCodeOfDroppedFunctionsGivesItsPagesBack) {
    ASSERT_EQ(test::eval(rounds(200)), "unset");
    const std::uint32_t settled = machine_code::code_pages_touched();
    ASSERT_GT(settled, 0u) << "no code was made";
    // A page a function, were the pages of dropped code never taken again.
    ASSERT_EQ(test::eval(rounds(1000)), "unset");
    EXPECT_LE(machine_code::code_pages_touched(), settled + 60) << settled;
}

TEST_F(MachineCode, ACodeCalledByAddressOutlivesItsEntry) {
    // `twice`'s code calls `double`'s by its address. The functions made
    // next, all kept, take the entries' slots, `double`'s among them, and
    // the pages that dropped code gives back; `twice` must still find
    // `double`'s code whole.
    const std::string text = R"(
        double: func [n] [either n > 0 [n * 2] [0]]  double 1  double 2
        twice: func [n] [either n > 0 [double n] [0]]  twice 1  twice 2
        bad: copy []  kept: copy []
        repeat i 1500 [
            f: func [n] [either n > 0 [n - 1] [0]]  f i  f i  append kept :f
            if 42 <> twice 21 [append bad i]
            if i // 100 = 0 [recycle]
        ]
        bad
    )";
    EXPECT_EQ(test::eval(text), "[]");
}

// The value of a global word.
const Cell* global(const char* name) {
    Cell w;
    word::load(name, &w);
    return word::get(&w);
}

TEST_F(MachineCode, ACopyOfAMethodTheCodeRefusesSparesTheOthersTheirTries) {
    // `make` remakes `step` for each object: the copies share its spec.
    // Called in turn, more of them than the tables hold, none of them
    // counts two calls of its own; the family's count has one tried, and
    // the reader refuses the field `v` for every copy alike.
    ASSERT_EQ(test::eval(R"(
        proto: make object! [v: 1 step: func [d] [v: v + d]]
        os: copy []  repeat i 600 [append os make proto [v: i]]
        loop 2 [foreach o os [o/step 1]]
        s1: get in os/1 'step  s2: get in os/600 'step  os/600/v
    )"), "602");
    EXPECT_FALSE(machine_code::worth_running(global("s1")));
    EXPECT_FALSE(machine_code::worth_running(global("s2")));
    // A family whose member got code keeps its others' tries.
    ASSERT_EQ(test::eval(R"(
        mk: func [n] [func [a] compose [a + (n)]]
        fs: copy []  repeat i 600 [append fs mk i]
        t: 0  loop 2 [foreach f fs [t: t + f 1]]
        f1: first fs  t
    )"), "361800");
    EXPECT_TRUE(machine_code::worth_running(global("f1")));
}

TEST_F(MachineCode, ALoopTestingAPathsDatatypeGetsCode) {
    // `none? s/job` reads the path as the interpreter's frameless call of
    // the predicate does: the loop's rounds take machine code, the
    // `return` handed to the interpreter.
    ASSERT_EQ(test::eval(R"(
        proto: make object! [id: 0 job: none]
        servers: copy []  repeat i 16 [append servers make proto [id: i job: either i < 12 [i] [none]]]
        rounds: [if none? s/job [return s/id]]
        free: func [] [foreach s servers rounds none]
        t: 0  loop 40 [t: t + free]  t
    )"), "480");
    EXPECT_EQ(machine_code::first_machine_round(global("rounds")), 1u);
}

// The positions in `values` (a global block) of two values whose keys
// share a slot of the code tables, or none; there are more values than
// slots, so two always do.
std::pair<int, int> sharing_a_slot(const char* values, NodeId (*key)(const Cell*)) {
    const Cell* b = global(values);
    const Cell* cells = block::buffer(b)->cells();
    const auto n = static_cast<int>(block::buffer(b)->cells_tail() - cells);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if ((key(cells + i) >> 2) % machine_code::table_size == (key(cells + j) >> 2) % machine_code::table_size)
                return {i + 1, j + 1};
    return {0, 0};
}

TEST_F(MachineCode, TwoFunctionsOrLoopsSharingATableSlotKeepTheirCode) {
    // Called in turn, each took the other's slot: its code was dropped and
    // made again at its next calls, over and over (a program ten times
    // slower, or not, by where its functions' nodes fell).
    ASSERT_EQ(test::eval(R"(
        fs: copy []  repeat i 300 [append fs func [n] compose [either n > 0 [n + (i)] [0]]]
        bs: copy []  repeat i 300 [append/only bs compose [t: t + (i)]]  ()
    )"), "unset");
    const auto [f, g] = sharing_a_slot("fs", [](const Cell* c) { return function::more_of(c); });
    const auto [b, c] = sharing_a_slot("bs", [](const Cell* c) { return series::node_of(c); });
    ASSERT_GT(f, 0);
    ASSERT_GT(b, 0);
    const std::string picks = "f: pick fs " + std::to_string(f) + "  g: pick fs " + std::to_string(g) +
                              "  b: pick bs " + std::to_string(b) + "  c: pick bs " + std::to_string(c) + "  ()";
    ASSERT_EQ(test::eval(picks), "unset");
    const std::uint64_t made = machine_code::codes_made();
    ASSERT_EQ(test::eval("t: 0  loop 100 [t: t + (f 1) + (f 1) + (g 1) + (g 1)]  t > 0"), "true");
    EXPECT_LE(machine_code::codes_made() - made, 4u);
    const std::uint64_t made_loops = machine_code::codes_made();
    ASSERT_EQ(test::eval("t: 0  loop 100 [loop 20 b  loop 20 c]  t > 0"), "true");
    EXPECT_LE(machine_code::codes_made() - made_loops, 4u);
}

}  // namespace
}  // namespace kiv

#endif
