/*
 * Exercises the tracked allocator, whose blocks carry a header of memory::tracked_header_size
 * bytes in front of the pointer handed out and are linked both ways in the list held in
 * state.tracked. The fixture installs an empty list before each test. Afterwards it frees what the
 * test left and restores the saved list, so every test sees only its own blocks. The tests check
 * the links after free and resize, that null and stray pointers leave the list as it was,
 * DataBuffer growth and failure, and align_up rounding.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/memory/data-buffer.h"
#include "runtime/tracked-alloc.h"
#include "runtime/state.h"

namespace kiv {

namespace {

// Each test works on a list of its own; blocks other tests keep stay put.
class TrackedAlloc : public ::testing::Test {
protected:
    void SetUp() override {
        // Saving the list keeps blocks allocated outside the test alive, and clearing it means
        // first and last can only point at blocks this test makes.
        saved_ = state.tracked;
        state.tracked = {nullptr, nullptr};
    }
    void TearDown() override {
        // release_tracked_blocks empties state.tracked, as ZeroedAndFreeAll checks, so it has to
        // run while this test's list is installed and before the saved one comes back.
        release_tracked_blocks();
        state.tracked = saved_;
    }
    // Maps a payload pointer back to its header by stepping back tracked_header_size bytes, so it
    // can be compared with the list's first, last, next and previous links.
    static memory::TrackedBlock* block(void* p) {
        return reinterpret_cast<memory::TrackedBlock*>(static_cast<char*>(p) -
                                                       memory::tracked_header_size);
    }

private:
    memory::TrackedList saved_{};
};

}  // namespace

TEST_F(TrackedAlloc, FreeingTheMiddleLinksItsNeighbours) {
    void* a = memory::allocate(8);
    void* b = memory::allocate(16);
    void* c = memory::allocate(24);
    memory::free(b);
    EXPECT_EQ(state.tracked.first, block(a));
    EXPECT_EQ(state.tracked.last, block(c));
    EXPECT_EQ(block(a)->next, block(c));
    EXPECT_EQ(block(c)->previous, block(a));
    // tracked_bytes counts the payload plus the header of each live block: after b's 16 bytes go,
    // 8 + 24 bytes and two headers remain.
    EXPECT_EQ(memory::tracked_bytes(), 8 + 24 + 2 * memory::tracked_header_size);
}

TEST_F(TrackedAlloc, FreeingTheOnlyBlockEmptiesTheList) {
    memory::free(memory::allocate(1));
    EXPECT_EQ(state.tracked.first, nullptr);
    EXPECT_EQ(state.tracked.last, nullptr);
}

TEST_F(TrackedAlloc, ResizeKeepsThePlaceAndTheContents) {
    auto* first = static_cast<char*>(memory::allocate(4));
    void* middle = memory::allocate(4);
    auto* last = static_cast<char*>(memory::allocate(4));
    std::memcpy(first, "abc", 4);
    std::memcpy(last, "xyz", 4);
    // Growing to 1 << 20 bytes may move a block, so the pointers are replaced by resize's result;
    // the checks below show that a moved block keeps its place between its neighbours and keeps
    // its bytes.
    first = static_cast<char*>(memory::resize(first, 1 << 20));
    last = static_cast<char*>(memory::resize(last, 1 << 20));
    EXPECT_STREQ(first, "abc");
    EXPECT_STREQ(last, "xyz");
    EXPECT_EQ(state.tracked.first, block(first));
    EXPECT_EQ(state.tracked.last, block(last));
    EXPECT_EQ(block(first)->next, block(middle));
    EXPECT_EQ(block(middle)->next, block(last));
    EXPECT_EQ(block(last)->previous, block(middle));
    EXPECT_EQ(block(middle)->previous, block(first));
    // The header's size records the payload size that was asked for, not the header.
    EXPECT_EQ(block(last)->size, std::size_t{1} << 20);
}

TEST_F(TrackedAlloc, ResizeOfNullAllocatesAndToZeroFrees) {
    // A null pointer makes resize allocate, and a size of zero makes it free the block and answer
    // null, which unlinks it.
    void* p = memory::resize(nullptr, 32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(state.tracked.first, block(p));
    EXPECT_EQ(memory::resize(p, 0), nullptr);
    EXPECT_EQ(state.tracked.first, nullptr);
}

TEST_F(TrackedAlloc, StrayPointersAreIgnored) {
    void* p = memory::allocate(16);
    alignas(16) static char outside[64];
    // A pointer tracked_header_size bytes past the start of a static array looks like a payload
    // but was never allocated; freeing it, or null, leaves the one real block as both first and
    // last.
    memory::free(outside + memory::tracked_header_size);
    memory::free(nullptr);
    EXPECT_EQ(state.tracked.first, block(p));
    EXPECT_EQ(state.tracked.last, block(p));
}

TEST_F(TrackedAlloc, ZeroedAndFreeAll) {
    auto* z = static_cast<unsigned char*>(memory::allocate_zeroed(100));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(z[i], 0);
    // Leaves a second, unfreed block so that release_tracked_blocks has more than one block to
    // free.
    memory::allocate(5);
    release_tracked_blocks();
    EXPECT_EQ(state.tracked.first, nullptr);
    EXPECT_EQ(state.tracked.last, nullptr);
    EXPECT_EQ(memory::tracked_bytes(), 0u);
}

// A buffer for outside data grows by doubling within its limit, and a want
// of memory answers false with the bytes and the list as they were.
TEST_F(TrackedAlloc, DataBufferGrowsAndSurvivesAWantOfMemory) {
    memory::DataBuffer b;
    ASSERT_TRUE(b.append("abc", 3, 100000));
    // Even 3 bytes get 65536 bytes of capacity on the first append.
    EXPECT_EQ(b.capacity(), 65536u);
    // With 3 bytes held, 65534 more makes 65537, which is over 65536; doubling to 131072 passes
    // the limit of 100000, so capacity stops at the limit.
    ASSERT_TRUE(b.make_room(65534, 100000));
    EXPECT_EQ(b.capacity(), 100000u);
    EXPECT_EQ(std::memcmp(b.data(), "abc", 3), 0);
#if defined(KIV_SANITIZE)
    GTEST_SKIP() << "the sanitizer's allocator ends the process on such a request";
#else
    // The buffer's storage is the only tracked block, so a failed request must neither add a block
    // nor replace this one.
    const memory::TrackedBlock* only = state.tracked.first;
    // Neither 1 << 62 bytes nor a limit of SIZE_MAX can be met; both calls answer false, and the
    // size, capacity, bytes and list stay as they were.
    EXPECT_FALSE(b.reserve(std::size_t{1} << 62));
    EXPECT_FALSE(b.make_room(std::size_t{1} << 62, SIZE_MAX));
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b.capacity(), 100000u);
    EXPECT_EQ(std::memcmp(b.data(), "abc", 3), 0);
    EXPECT_EQ(state.tracked.first, only);
    EXPECT_EQ(state.tracked.last, only);
#endif
}

TEST(AlignUp, RoundsToTheNextMultiple) {
    struct Case { std::uint64_t value, alignment, expected; };
    const Case cases[] = {{0, 16, 0}, {1, 16, 16}, {16, 16, 16}, {17, 16, 32}, {4095, 4096, 4096},
                          {0xFFFFFFFF, 8, 0x100000000}};
    // The last case goes past 32 bits: 0xFFFFFFFF rounded up to a multiple of 8 is 0x100000000.
    // Zero and exact multiples stay as they are.
    for (const Case& c : cases) EXPECT_EQ(memory::align_up(c.value, c.alignment), c.expected) << c.value;
}

}  // namespace kiv
