// The unit tests' entry. kiv runs the runtime on a thread with a stack of
// 16 MB at least; the tests run on the main thread, whose usual 8 MB limit a
// 10,000-level nesting (the decoder's bound) overflows in an unoptimised,
// instrumented build. The main stack grows up to the limit in force when it
// grows, so raising the limit here gives the tests the same room.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

int main(int argc, char** argv) {
    constexpr rlim_t least = rlim_t{16} << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < least) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? least : std::min(least, limit.rlim_max);
        setrlimit(RLIMIT_STACK, &limit);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
