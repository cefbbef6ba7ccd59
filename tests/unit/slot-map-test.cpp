// Slot maps against a plain list of slots in block order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/memory/slot-map.h"

namespace kiv {

namespace {

class SlotMap : public ::testing::Test {
protected:
    void SetUp() override {
        memory::reset();
        collector::set_active(false);
    }
};

// Whether the map and the list agree both ways: the slot at each position,
// and the position of each slot (-1 for one removed).
::testing::AssertionResult agree(NodeId map, const std::vector<std::uint32_t>& slots,
                                 std::uint32_t handed_out) {
    if (slot_map::length(map) != static_cast<std::int32_t>(slots.size()))
        return ::testing::AssertionFailure() << "length " << slot_map::length(map);
    std::vector<std::int32_t> where(handed_out, -1);
    for (std::size_t p = 0; p < slots.size(); ++p) {
        where[slots[p]] = static_cast<std::int32_t>(p);
        if (slot_map::slot_at(map, static_cast<std::int32_t>(p)) != slots[p])
            return ::testing::AssertionFailure() << "slot at " << p;
    }
    for (std::uint32_t s = 0; s < handed_out; ++s)
        if (slot_map::position_of(map, s) != where[s])
            return ::testing::AssertionFailure() << "position of slot " << s;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(SlotMap, FollowsRemovalsAndInsertionsAnywhere) {
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint32_t> slots;
        const std::int32_t start = static_cast<std::int32_t>(random() % 60);
        for (std::int32_t i = 0; i < start; ++i) slots.push_back(static_cast<std::uint32_t>(i));
        std::uint32_t handed_out = static_cast<std::uint32_t>(start);
        const NodeId map = slot_map::make(start, 40);
        for (;;) {
            const auto n = static_cast<std::int32_t>(slots.size());
            const std::int32_t at = static_cast<std::int32_t>(random() % (n + 1));
            const std::int32_t removed = std::min<std::int32_t>(static_cast<std::int32_t>(random() % 4), n - at);
            const std::int32_t added = static_cast<std::int32_t>(random() % 4);
            if (!slot_map::splice(map, at, removed, added, handed_out)) break;
            slots.erase(slots.begin() + at, slots.begin() + at + removed);
            for (std::int32_t i = 0; i < added; ++i)
                slots.insert(slots.begin() + at + i, handed_out + static_cast<std::uint32_t>(i));
            handed_out += static_cast<std::uint32_t>(added);
            ASSERT_TRUE(agree(map, slots, handed_out)) << "round " << round;
        }
        // A full map refused the change and kept what it had.
        EXPECT_TRUE(agree(map, slots, handed_out));
    }
}

TEST_F(SlotMap, RemovalsAtTheEndsAndAdditionsAtTheTailTakeNoRoom) {
    // A queue: values leave at the head and come in at the tail, and the
    // map stays one piece however long it runs.
    const NodeId map = slot_map::make(10, 8);
    std::uint32_t handed_out = 10;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(slot_map::splice(map, 0, 1, 0, 0));
        ASSERT_TRUE(slot_map::splice(map, 9, 0, 1, handed_out++));
    }
    EXPECT_EQ(slot_map::slot_at(map, 0), 1000u);
    EXPECT_EQ(slot_map::position_of(map, handed_out - 1), 9);
    EXPECT_EQ(slot_map::position_of(map, 999), -1);
}

}  // namespace kiv
