#include "runtime/state.h"

#include <cstdlib>

namespace kiv {

// Zero-initialised: no throw in flight, an empty tracked list, no terminal
// to restore, no fault being reported.
State state;

void release_tracked_blocks() {
    memory::TrackedBlock* block = state.tracked.first;
    while (block) {
        memory::TrackedBlock* next = block->next;
        std::free(block);
        block = next;
    }
    state.tracked = {nullptr, nullptr};
}

}  // namespace kiv
