/*
 * Exercises the series allocator directly: each test calls memory::init or runs inside
 * test::isolated, then allocates, grows, copies or fills buffers and reads back SeriesBuffer
 * fields such as size, flags, head and tail. Together the cases pin down how capacities round,
 * where the head sits, which flags survive a move, and how frames are sized and chosen. A node
 * names its buffer, so buffer_of(node) is read again after any call that may move the content,
 * since growth hands the node a new SeriesBuffer and abandons the old one. Refused sizes are
 * checked to leave the count of used nodes unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "heap-support.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"

namespace kiv {

using memory::SeriesBuffer;
namespace flag = memory::series_flag;

// Each row names a maker and the shape its fresh buffer must have: byte and codepoint requests of
// 0 still get 16 bytes and 17 bytes become 32, while zero cells get a capacity of 0; ten 16-byte
// cells at the middle offset put the head at 80, half of 160.
TEST(Memory, AllocationShapes) {
    memory::init();
    struct Case {
        const char* name;
        NodeId (*make)();
        std::uint32_t capacity;
        std::uint32_t unit;
        std::uint32_t head;  // bytes from the data start to the offset
        bool middle;
    } cases[] = {
        {"bytes 0", [] { return memory::alloc_bytes(0); }, 16, 1, 0, false},
        {"bytes 17", [] { return memory::alloc_bytes(17); }, 32, 1, 0, false},
        {"codepoints 0 x1", [] { return memory::alloc_codepoints(0, 1); }, 16, 1, 0, false},
        {"codepoints 0 x2", [] { return memory::alloc_codepoints(0, 2); }, 16, 2, 0, false},
        {"codepoints 0 x4", [] { return memory::alloc_codepoints(0, 4); }, 16, 4, 0, false},
        {"cells 0", [] { return memory::alloc_cells(0); }, 0, 16, 0, false},
        {"cells 10 middle", [] { return memory::alloc_series(10, 16, memory::middle_offset); },
         160, 16, 80, true},
        {"head offset 32", [] { return memory::alloc_series(4, 16, 32); }, 64, 16, 32, false},
    };
    for (const Case& c : cases) {
        SeriesBuffer* b = memory::buffer_of(c.make());
        EXPECT_EQ(b->size, c.capacity) << c.name;
        EXPECT_EQ(b->unit(), c.unit) << c.name;
        // head() minus data() is the room before the first unit; only the middle or an explicit
        // head offset makes it non-zero here.
        EXPECT_EQ(b->head() - b->data(), c.head) << c.name;
        // A fresh buffer holds nothing, so its offset and tail coincide.
        EXPECT_EQ(b->offset, b->tail) << c.name;
        EXPECT_EQ((b->flags & flag::middle) != 0, c.middle) << c.name;
        // Every allocation comes back marked in use, whatever its shape.
        EXPECT_TRUE(b->flags & flag::in_use) << c.name;
    }
}

TEST(Memory, FilledAndUnsetAllocationsCoverTheWholeCapacity) {
    memory::init();
    // Asking for 20 bytes gives a 32-byte capacity, and the fill value must reach all 32 bytes,
    // not only the 20 requested.
    SeriesBuffer* b = memory::buffer_of(memory::alloc_filled_bytes(20, 0xAB));
    ASSERT_EQ(b->size, 32u);
    for (std::uint8_t* p = b->data(); p < b->end(); ++p) ASSERT_EQ(*p, 0xAB);

    // Unset cells leave the length at 0 yet still write every cell of the capacity as unset with
    // zeroed data.
    b = memory::buffer_of(memory::alloc_unset_cells(3));
    EXPECT_EQ(b->length(), 0u);
    // The loop walks by Cell up to end(), so it checks the whole capacity rather than the length.
    for (auto* c = reinterpret_cast<Cell*>(b->data()); c < reinterpret_cast<Cell*>(b->end()); ++c)
        EXPECT_TRUE(c->is(Type::unset) && c->data1 == 0 && c->data2 == 0 && c->data3 == 0);
}

// The heap's pages come without huge-page advice: under a virtual machine
// that hands whole free 2 MB blocks back to its host, each huge page a
// program touches costs a fresh mapping of 2 MB on the host.
TEST(Memory, HeapPagesAskForNoHugePages) {
    memory::init();
    // Scans /proc/self/smaps: each range header sets whether the address lies in that mapping, and
    // the first VmFlags line met while inside is returned; "no mapping" then fails the prefix
    // check below.
    const auto vm_flags_at = [](const void* p) {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        bool inside = false;
        while (std::getline(smaps, line)) {
            unsigned long from = 0, to = 0;
            // A range header starts with two hex addresses; any other line leaves inside as it
            // was.
            if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
                inside = from <= at && at < to;
            } else if (inside && line.rfind("VmFlags:", 0) == 0) {
                return line;
            }
        }
        return std::string("no mapping");
    };
    const SeriesBuffer* small = memory::buffer_of(memory::alloc_bytes(100));
    // 8 << 20 is 8,388,608 bytes, past the 2 MB boundary of the next test, so the mappings of both
    // a small and a big buffer are examined.
    const SeriesBuffer* big = memory::buffer_of(memory::alloc_bytes(8 << 20));
    for (const SeriesBuffer* b : {small, big}) {
        const std::string flags = vm_flags_at(b);
        EXPECT_EQ(flags.rfind("VmFlags:", 0), 0u) << flags;
        // " hg" is the kernel's VmFlags mark for huge-page advice, and it must be absent from both
        // mappings.
        EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
    }
}

// A request whose slot reaches 2 MB (2,097,152 bytes) is big: it carries the big flag and no frame
// holds it, while a slot just below stays in a frame.
TEST(Memory, BigFrameBoundary) {
    memory::init();
    struct Case {
        std::int64_t bytes;
        bool big;
    } cases[] = {
        {2097136, true},   // slot 2,097,160: at least 2 MB
        {2097120, false},  // slot 2,097,144
        {2097128, true},   // rounds up to 2,097,136
    };
    for (const Case& c : cases) {
        // Called with unit 1 and no head offset, so the byte count alone decides the case.
        SeriesBuffer* b = memory::alloc_series_buffer(c.bytes, 1, 0);
        EXPECT_EQ((b->flags & flag::big) != 0, c.big) << c.bytes;
        EXPECT_EQ(test::frame_holding(b) == nullptr, c.big) << c.bytes;
    }
}

// Unit counts too large for a buffer (2^31 bytes, 2^27 cells of 16 bytes which is again 2^31
// bytes, 2^44 bytes) and a negative count must all raise internal_no_memory.
TEST(Memory, SizesBeyondWhatABufferHoldsFireNoMemory) {
    memory::init();
    struct Case {
        std::int64_t count;
        std::uint32_t unit;
    } cases[] = {
        {std::int64_t{1} << 31, 1},
        {std::int64_t{1} << 27, 16},
        {std::int64_t{1} << 40, 16},
        {-1, 1},
    };
    for (const Case& c : cases) {
        // Stats are taken before each attempt so the check after it can show that a refused size
        // took no node.
        memory::Stats before = memory::stats();
        try {
            memory::alloc_series(c.count, c.unit, 0);
            ADD_FAILURE() << c.count << " x " << c.unit << " did not fire";
        } catch (const KivError& e) {
            EXPECT_EQ(e.id, ErrorId::internal_no_memory);
        }
        EXPECT_EQ(memory::stats().nodes_used, before.nodes_used);
    }
    SeriesBuffer* b = memory::buffer_of(memory::alloc_bytes(8));
    // Reallocating to a negative size is refused with a KivError as well.
    EXPECT_THROW(memory::reallocate_series(b, -5), KivError);
}

TEST(Memory, ExpansionMovesContentAndAbandonsTheOldBuffer) {
    memory::init();
    NodeId n = memory::alloc_series(64, 1, 0);
    SeriesBuffer* old = memory::buffer_of(n);
    // alloc_tail_bytes reserves 40 bytes at the tail and returns where to write them.
    std::memcpy(memory::alloc_tail_bytes(old, 40), "abcdefghijklmnopqrstuvwxyz0123456789ABCD", 40);
    // A wanted size of 0 leaves the choice to expand_series, which doubles 64 to 128.
    SeriesBuffer* b = memory::expand_series(old, 0);
    EXPECT_EQ(b->size, 128u);
    // The node now resolves to the new buffer, and the new buffer points back at the node.
    EXPECT_EQ(memory::buffer_of(n), b);
    EXPECT_EQ(b->node, n);
    EXPECT_EQ(b->length(), 40u);
    EXPECT_EQ(std::memcmp(b->head(), "abcdefghijklmnopqrstuvwxyz0123456789ABCD", 40), 0);
    // The old buffer is let go: its node link is cleared and it loses in_use.
    EXPECT_EQ(old->node, 0u);
    EXPECT_FALSE(old->flags & flag::in_use);
}

TEST(Memory, ExpansionGivesUpHeadRoomAndKeepsFlags) {
    memory::init();
    // Four 16-byte cells with head room in the middle, plus the owned flag, before two cells are
    // appended holding 7 and 8.
    NodeId n = memory::alloc_series(4, 16, memory::middle_offset);
    memory::set_series_flags(n, flag::owned);
    SeriesBuffer* b = memory::buffer_of(n);
    for (int i = 0; i < 2; ++i) memory::alloc_tail_cell(b)->data1 = 7 + i;
    // Asking for 256 bytes moves the content to the very start of the new buffer.
    b = memory::expand_series(b, 256);
    EXPECT_EQ(b->head(), b->data());
    EXPECT_EQ(b->size, 256u);
    // unit_mask picks the unit size out of the flags: after the move the unit stays 16 and owned
    // survives, but middle is gone since the head now sits at data().
    EXPECT_EQ(b->flags & (flag::owned | flag::middle | flag::unit_mask), flag::owned | 16);
    // The second appended cell still holds 8 after the move.
    EXPECT_EQ(b->cells()[1].data1, 8u);
}

// Each row starts at a capacity, uses some bytes, then reserves more; in these rows growth doubles
// the size when that is enough and otherwise takes twice the request, e.g. 4 used plus 13 is 17,
// which 32 covers.
TEST(Memory, TailReservationGrowsAsNeeded) {
    memory::init();
    struct Case {
        std::int64_t capacity;
        std::int64_t used;
        std::int64_t reserve;
        std::uint32_t grown;  // capacity afterwards
    } cases[] = {
        {16, 0, 16, 16},    // exactly fills: no growth
        {16, 4, 13, 32},    // passes the end: twice the size
        {16, 0, 40, 80},    // more than the whole size: twice the request
        {64, 60, 8, 128},
    };
    for (const Case& c : cases) {
        NodeId n = memory::alloc_bytes(c.capacity);
        memory::alloc_tail_bytes(memory::buffer_of(n), c.used);
        // The reservation may move the buffer, so buffer_of(n) is read again before comparing.
        std::uint8_t* at = memory::alloc_tail_bytes(memory::buffer_of(n), c.reserve);
        SeriesBuffer* b = memory::buffer_of(n);
        EXPECT_EQ(b->size, c.grown) << c.capacity << "+" << c.reserve;
        // The reserved bytes follow the used ones in the grown buffer, at head plus used.
        EXPECT_EQ(at, b->head() + c.used);
        EXPECT_EQ(b->used_bytes(), c.used + c.reserve);
    }
}

TEST(Memory, AppendingToAFullBlockDoublesIt) {
    memory::init();
    for (std::int64_t count : {0, 1, 3}) {
        NodeId n = memory::alloc_cells(count);
        // A block cell built by hand with the series node in data2, through which append_slot
        // grows the series.
        Cell block{static_cast<std::uint32_t>(Type::block), 0, n, 0};
        for (std::int64_t i = 0; i < count; ++i) memory::append_slot(&block)->data1 = 1;
        std::uint32_t size = memory::buffer_of(n)->size;
        // Every requested cell has been filled, so this append must make room.
        Cell* c = memory::append_slot(&block);
        EXPECT_TRUE(c->is(Type::unset));
        // An empty block has capacity 0, as the first test shows, and doubling 0 is replaced by 16
        // bytes.
        EXPECT_EQ(memory::buffer_of(n)->size, size ? size * 2 : 16) << count;
        EXPECT_EQ(memory::buffer_of(n)->length(), count + 1);
    }
}

TEST(Memory, CopyTakesOnlyTheFlagsThatDescribeTheContent) {
    memory::init();
    NodeId n = memory::alloc_series(10, 2, memory::middle_offset);
    // complement and owned are set on a middle-offset buffer of 2-byte units, which then receives
    // three units.
    memory::set_series_flags(n, flag::complement | flag::owned);
    std::memcpy(memory::alloc_tail_bytes(memory::buffer_of(n), 6), "a\0b\0c\0", 6);
    NodeId copy = memory::copy_series(memory::buffer_of(n));
    SeriesBuffer* b = memory::buffer_of(copy);
    // Of the source's flags the copy keeps only complement and the unit size of 2; owned and
    // middle do not pass, and in_use is set fresh.
    EXPECT_EQ(b->flags, flag::in_use | flag::complement | 2);
    // The copy's capacity equals the source's.
    EXPECT_EQ(b->size, memory::buffer_of(n)->size);
    EXPECT_EQ(b->length(), 3u);
    EXPECT_EQ(std::memcmp(b->head(), "a\0b\0c\0", 6), 0);
}

TEST(Memory, FirstSeriesFrameIsOneMegabyteThenTwo) {
    // The body runs in isolation so the frame chain below shows only these four allocations.
    test::isolated([] {
        // Two of these fill a 2 MB frame; one fills the first frame.
        for (int i = 0; i < 4; ++i) memory::alloc_series_buffer(1048000, 1, 0);
        std::uint32_t sizes[4] = {};
        int count = 0;
        // Frames are walked from record.series_head through next, stopping after four.
        for (auto* f = memory::series_frame(memory::record.series_head); f && count < 4;
             f = memory::series_frame(f->next))
            sizes[count++] = f->size - 20;
        // One allocation fills the 1 MB first frame, two share the second, and the fourth opens a
        // third, so three frames in that order.
        EXPECT_EQ(count, 3);
        EXPECT_EQ(sizes[0], 1048576u);
        EXPECT_EQ(sizes[1], 2097152u);
        EXPECT_EQ(sizes[2], 2097152u);
    });
}

TEST(Memory, NodesComeFromFramesOfTenThousand) {
    test::isolated([] {
        // 10,001 nodes overflow one frame of 10,000 by one, so a second frame is opened holding a
        // single node.
        for (int i = 0; i < 10001; ++i) memory::alloc_node();
        memory::Stats s = memory::stats();
        EXPECT_EQ(s.node_frames, 2u);
        EXPECT_EQ(s.nodes_used, 10001u);
        EXPECT_EQ(memory::node_frame(memory::record.node_tail)->used, 1u);
    });
}

}  // namespace kiv
