// The cycle guard's stack.
#include "runtime/memory/cycles.h"

#include <cstring>

#include "runtime/fire.h"
#include "runtime/memory/collector.h"

namespace kiv::cycles {

using detail::entries;
using detail::top;

// The stack is emptied before the error fires, so the frames that form the error can push again
// without meeting a full stack at once.
void detail::too_deep() {
    top = 0;
    fire(ErrorId::internal_too_deep);
}

// Popping more than the depth empties the stack instead of wrapping the unsigned counter: with top
// 3, pop_n(5) leaves 0.
void pop_n(std::uint32_t n) { top = n > top ? 0 : top - n; }
void reset() { top = 0; }

// Only the live entries [0, top) are re-pointed; words above top are stale.
void relocate() { collector::relocate_range(entries, entries + top); }

NodeId node_of(const Cell* value) {
    // object!, error! and port! share the object cell: the context comes first.
    const bool object_cell = value->is(Type::object) || value->is(Type::error) || value->is(Type::port);
    return object_cell ? value->data1 : value->data2;
}

// `find` searches the whole stack, but the Storing check looks only at entries from the guard's
// depth up. A value met again only below that depth answers its marker.
const char* detect(const Cell* value, bool mold, std::int32_t* remaining) {
    const NodeId node = node_of(value);
    if (!find(node)) return nullptr;
    if (detail::storing_from >= 0) {
        for (auto i = static_cast<std::uint32_t>(detail::storing_from); i < top; ++i)
            if (entries[i] == node) fire(ErrorId::internal_no_cycle);
    }
    const char* marker = "...";
    if (mold) {
        switch (value->type()) {
        case Type::block:
        case Type::hash: marker = "[...]"; break;
        case Type::paren: marker = "(...)"; break;
        case Type::map: marker = "#[...]"; break;
        case Type::object: marker = "make object! [...]"; break;
        default: break;
        }
    }
    // A marker such as "[...]" lowers the budget by 5, which may take it below zero.
    if (remaining) *remaining -= static_cast<std::int32_t>(std::strlen(marker));
    return marker;
}

}  // namespace kiv::cycles
