#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "runtime/datatypes/random.h"

namespace kiv::random {

TEST(Random, MatchesTheReferenceGenerator) {
    random::seed(5489);
    for (std::uint32_t expected : {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u})
        EXPECT_EQ(next_word(), expected);
    random::seed(5489);
    for (int i = 1; i < 10000; ++i) next_word();
    EXPECT_EQ(next_word(), 4123659995u);

    // Several regenerations for seeds at the edges of the 32-bit range.
    for (std::int32_t s : {0, 1, -1, static_cast<std::int32_t>(startup_seed), -2147483647 - 1}) {
        std::mt19937 reference(static_cast<std::uint32_t>(s));
        random::seed(s);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(next_word(), reference()) << s << " draw " << i;
        EXPECT_EQ(next(), static_cast<std::int32_t>(reference() & 0x7FFFFFFF));
    }
}

TEST(Random, InitReturnsToTheStartupSequence) {
    std::mt19937 reference(startup_seed);
    random::seed(42);
    next_word();
    init();
    for (int i = 0; i < 700; ++i) ASSERT_EQ(next_word(), reference());
}

// Fresh processes draw the same values before any seeding.
TEST(RandomDeathTest, AFreshProcessStartsFromTheStartupSeed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        std::mt19937 reference(startup_seed);
        std::exit(next_word() == reference() && next_word() == reference() ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(Random, UniformDraws) {
    // After seed 5489 the 31-bit draws are 1351727964, 581869302, ...
    struct Case { std::int32_t n; std::int32_t result; };
    const Case cases[] = {
        {0, 0},                    // draws nothing: the next case sees the first draw
        {10, 1351727964 % 10 + 1},
        {1073741825, 581869303},   // the first draw is past the limit and rejected
        {-1073741825, -581869303},
        {-2147483647 - 1, -1351727965},
        {2147483647, 1351727965},
    };
    for (const Case& c : cases) {
        random::seed(5489);
        if (c.n != 0) EXPECT_EQ(uniform(false, c.n), c.result) << c.n;
        else {
            EXPECT_EQ(uniform(false, 0), 0);
            EXPECT_EQ(next(), 1351727964);
        }
    }

    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(uniform(false, 1), 1);
        EXPECT_EQ(uniform(true, 1), 1);
        const std::int32_t neg = uniform(i % 2 == 0, -3);
        EXPECT_TRUE(neg >= -3 && neg <= -1) << neg;
        const std::int32_t big = uniform(true, 2147483647);
        EXPECT_TRUE(big >= 1) << big;
    }
}

TEST(Random, SecureSource) {
    // Requests above 256 bytes may be answered in parts.
    std::vector<std::uint8_t> a(4096), b(4096);
    secure_bytes(a);
    secure_bytes(b);
    EXPECT_NE(a, b);
    EXPECT_LT(std::count(a.begin(), a.end(), 0), 64);
    for (int i = 0; i < 100; ++i) EXPECT_GE(secure_next(), 0);
}

}  // namespace kiv::random
