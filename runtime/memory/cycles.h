// The cycle guard: the series and contexts that a recursive walk over values
// (mold, form, ownership binding) is inside, so that a value containing
// itself is met once and then replaced by a short marker.
//
// Entries are node ids: a series' node, or an object's context node. The
// stack is not a root (the walkers hold their values), but node compaction
// re-points its entries.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::cycles {

constexpr std::uint32_t capacity = 1000;

// PERF: the stack is inline, as binding, copying and gathering locals push
// and search it for every block they enter.
namespace detail {
inline NodeId entries[capacity];
inline std::uint32_t top = 0;
// While a Storing guard lives: the depth it found, above which a value met
// again fires instead of answering its marker; else -1 (none).
inline std::int64_t storing_from = -1;
[[noreturn]] void too_deep();
}  // namespace detail

// Pushes a node; at the capacity the stack is emptied and internal
// `too-deep` fires (emptied first, so the error can be formed).
inline void push(NodeId node) {
    detail::entries[detail::top++] = node;
    if (detail::top == capacity) [[unlikely]] detail::too_deep();
}
inline void pop() {
    if (detail::top) --detail::top;
}
void pop_n(std::uint32_t n);
void reset();
inline bool find(NodeId node) {
    for (std::uint32_t i = 0; i < detail::top; ++i)
        if (detail::entries[i] == node) return true;
    return false;
}
inline std::uint32_t depth() { return detail::top; }
// Drops the entries above `depth` (nothing when the stack is lower).
inline void cut_to(std::uint32_t depth) {
    if (detail::top > depth) detail::top = depth;
}
// Re-points entries whose nodes node compaction moved (the collector's use).
void relocate();

// When the value is already being walked, answers its marker (mold or form
// spelling) and lowers `*remaining` by the marker's length; else null.
// The caller appends the marker to its output. Under a Storing guard a
// value that the walk since the guard is inside fires internal no-cycle.
const char* detect(const Cell* value, bool mold, std::int32_t* remaining);

// The node a walk pushes for a value: an object's context, else its series.
NodeId node_of(const Cell* value);

// Restores the depth found on entry when a walk is left, by error included.
class Guard {
public:
    Guard() : depth_(depth()) {}
    ~Guard() { cut_to(depth_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::uint32_t depth_;
};

// Text made while a Storing guard lives is stored, to be loaded back: a
// value that holds itself fires internal no-cycle where the walk meets it
// again, since the marker's text would load as other values. (The marker
// is for showing a value, not for storing it.)
class Storing {
public:
    Storing() : outer_(detail::storing_from) { detail::storing_from = depth(); }
    ~Storing() { detail::storing_from = outer_; }
    Storing(const Storing&) = delete;
    Storing& operator=(const Storing&) = delete;

private:
    std::int64_t outer_;
};

}  // namespace kiv::cycles
