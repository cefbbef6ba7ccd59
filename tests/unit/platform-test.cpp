/*
 * Tests the platform layer. It covers packing a UTC offset into a zone field, the packed local and
 * UTC date, time of day, rounding of wait times, environment variables, the current directory, and
 * mapping the runtime stack so that its addresses have a chosen low 32-bit half. ZoneScope swaps
 * TZ for one scope so that localtime_r and get_date follow a given POSIX zone. packed builds the
 * expected date word from a broken-down time, and get_date's answer is compared against it.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/memory/cage.h"
#include "runtime/tracked-alloc.h"
#include "runtime/platform/platform.h"
#include "runtime/throw.h"

namespace kiv {

namespace {

// Sets TZ for one scope and puts the old value back.
class ZoneScope {
public:
    // The old TZ text is copied because setenv may invalidate getenv's pointer. tzset makes the C
    // library reread TZ before the next localtime_r.
    explicit ZoneScope(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // TZ is put back, or removed if it was unset, and reread so later tests see the old zone.
    ~ZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// The year sits from bit 17 up, the month at bits 12–16, the day at bits 7–11, and the zone field
// in the low 7 bits.
std::uint32_t packed(const std::tm& t, std::uint32_t zone) {
    return static_cast<std::uint32_t>(t.tm_year + 1900) << 17 |
           static_cast<std::uint32_t>(t.tm_mon + 1) << 12 |
           static_cast<std::uint32_t>(t.tm_mday) << 7 | zone;
}

}  // namespace

// bias is minutes east of UTC. The field counts quarter hours, with 0x40 marking a negative bias:
// 120 is 8 quarters, 0x08; -210 is 14 quarters with the sign, 0x40 | 0x0E = 0x4E; 765 is 51, 0x33.
TEST(Platform, ZoneFieldKeepsSignHoursAndQuarters) {
    struct Case { int bias; std::uint32_t field; };
    const Case cases[] = {
        {0, 0x00},    {120, 0x08},  {-210, 0x4E}, {-195, 0x4D}, {-345, 0x57},
        {330, 0x16},  {345, 0x17},  {-30, 0x42},  {765, 0x33},  {-600, 0x68},
        {840, 0x38},  {-720, 0x70},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::zone_field(c.bias), c.field) << c.bias;
}

TEST(Platform, LocalDateCarriesTheZone) {
    struct Case { const char* tz; std::uint32_t field; };
    // POSIX TZ offsets count west of UTC.
    const Case cases[] = {{"UTC0", 0}, {"XXX3:30", 0x4E}, {"XXX-2", 0x08}, {"XXX-5:45", 0x17}};
    // XXX3:30 lies 3.5 hours west, bias -210, so the field is 0x4E. XXX-5:45 lies 5:45 east, 23
    // quarters, so 0x17.
    for (const Case& c : cases) {
        ZoneScope zone(c.tz);
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        EXPECT_EQ(platform::get_date(false), packed(local, c.field)) << c.tz;
    }
    ZoneScope zone("XXX3:30");
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The UTC date carries zone 0 even while TZ names a non-UTC zone.
    EXPECT_EQ(platform::get_date(true), packed(utc, 0));
}

TEST(Platform, TimeOfDayIsWithinTheDay) {
    // Both readings are seconds since midnight, inside [0, 86400), and the coarse one has no
    // fraction.
    double coarse = platform::get_time(false);
    double precise = platform::get_time(true);
    EXPECT_GE(coarse, 0.0);
    EXPECT_LT(precise, 86400.0);
    EXPECT_EQ(coarse, std::floor(coarse));
}

TEST(Platform, WaitSleepsAtLeastOneMillisecond) {
    // Seconds become milliseconds, truncated, with a floor of 1: zero, negatives, NaN and anything
    // under 2 ms give 1. 2.5 gives 2500, and 1e20 is capped at 9000000000000000.
    struct Case { double seconds; std::uint64_t ms; };
    const Case cases[] = {{0, 1},       {0.0004, 1}, {0.0015, 1},   {2.5, 2500},
                          {-3, 1},      {NAN, 1},    {0.001, 1},    {1e20, 9000000000000000}};
    for (const Case& c : cases) EXPECT_EQ(platform::wait_milliseconds(c.seconds), c.ms) << c.seconds;
    auto start = std::chrono::steady_clock::now();
    // Even a zero wait sleeps at least one millisecond.
    platform::wait(0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
}

TEST(Platform, EnvironmentVariables) {
    ASSERT_TRUE(platform::set_env("KIV_PLATFORM_TEST", "value"));
    char buffer[16];
    // When the value fits, the answer is its length without the NUL.
    EXPECT_EQ(platform::get_env("KIV_PLATFORM_TEST", buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "value");
    // Too small: the size needed, NUL included.
    EXPECT_EQ(platform::get_env("KIV_PLATFORM_TEST", buffer, 5), 6u);
    // Passing nullptr removes the variable, after which get_env answers 0.
    ASSERT_TRUE(platform::set_env("KIV_PLATFORM_TEST", nullptr));
    EXPECT_EQ(platform::get_env("KIV_PLATFORM_TEST", buffer, sizeof buffer), 0u);
}

TEST(Platform, CurrentDirectory) {
    std::size_t length = 0;
    // get_current_dir answers an allocated string and sets length. Each such string is freed with
    // memory::free at the end.
    char* before = platform::get_current_dir(length);
    ASSERT_NE(before, nullptr);
    char scratch[] = "/tmp/kiv-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    ASSERT_TRUE(platform::set_current_dir(scratch));
    char* inside = platform::get_current_dir(length);
    // realpath resolves any symlink in /tmp, matching the directory the process actually sits in.
    char* real = realpath(scratch, nullptr);
    EXPECT_STREQ(inside, real);
    EXPECT_EQ(length, std::strlen(real));
    EXPECT_FALSE(platform::set_current_dir("/no/such/kiv/folder"));
    ASSERT_TRUE(platform::set_current_dir("/"));
    char* root = platform::get_current_dir(length);
    EXPECT_STREQ(root, "/");
    EXPECT_EQ(length, 1u);
    // The first directory is restored so that later tests run where they began.
    ASSERT_TRUE(platform::set_current_dir(before));
    rmdir(scratch);
    free(real);
    for (char* p : {before, inside, root}) memory::free(p);
}

// The runtime thread's stack: every address of it, guard included, has its
// low half in the window where the stack scan takes no stale local address
// for a reference, and a thread runs on it.
TEST(Platform, StackMapsAtTheAskedLowHalf) {
    // A 64 MiB stack sits above a 1 MiB guard.
    constexpr std::size_t size = std::size_t{64} << 20, guard = std::size_t{1} << 20;
    auto* stack = static_cast<char*>(platform::map_stack_at_low_half(size, guard, cage::stack_low_half));
    ASSERT_NE(stack, nullptr);
    // The returned pointer is the stack's base above the guard, so the whole mapping starts one
    // guard lower.
    const auto low = reinterpret_cast<std::uintptr_t>(stack) - guard;
    // The mapping's first address has exactly the asked low half, and its last address stays below
    // stack_low_half_end.
    EXPECT_EQ(static_cast<std::uint32_t>(low), cage::stack_low_half);
    EXPECT_LE(static_cast<std::uint32_t>(low + size + guard - 1), cage::stack_low_half_end - 1);
    // The guard is mapped without access; the stack is writable.
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    ASSERT_NE(maps, nullptr);
    char line[512];
    std::string guard_access;
    // The /proc/self/maps line whose range holds the guard gives its permissions, and ---p means
    // no access, private.
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0;
        char access[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, access) == 3 && from <= low && low < to)
            guard_access = access;
    }
    std::fclose(maps);
    EXPECT_EQ(guard_access, "---p");
    // Writing the first and last byte shows the whole stack is writable.
    stack[0] = 1;
    stack[size - 1] = 1;

    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack, size), 0);
    std::uintptr_t local_at = 0;
    pthread_t thread;
    // A thread started on this stack stores the address of one of its locals, which must fall
    // inside the mapping.
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* out) -> void* {
                      int local = 0;
                      *static_cast<std::uintptr_t*>(out) = reinterpret_cast<std::uintptr_t>(&local);
                      return nullptr;
                  },
                  &local_at),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_GE(local_at, reinterpret_cast<std::uintptr_t>(stack));
    EXPECT_LT(local_at, reinterpret_cast<std::uintptr_t>(stack) + size);
    // The guard and stack were mapped as one region from low, so both are unmapped together.
    munmap(reinterpret_cast<void*>(low), size + guard);

    // A stack that cannot fit below the next 4 GiB from that low half.
    EXPECT_EQ(platform::map_stack_at_low_half(std::size_t{2} << 30, guard, cage::stack_low_half), nullptr);
}

}  // namespace kiv
