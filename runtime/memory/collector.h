// The collector: a stop-the-world mark, sweep and compact collector for the
// nodes and series buffers of the memory manager.
//
// Roots: every unit that keeps values outside the heap registers them here at
// its init, either as root slots (a static NodeId, marked deeply and updated
// when node compaction moves the node) or as a marking hook that calls the
// mark functions below on its own state. The C++ stack is scanned
// conservatively: a 32-bit word that names an in-use node marks it and keeps
// its node frame from evacuation this cycle; a 64-bit word that points into a
// series buffer (header to end of capacity) marks and pins that buffer, so it
// neither dies nor moves this cycle (its cells are marked too, even when
// expansion abandoned it); a 64-bit word that points into a node frame keeps
// that frame from evacuation.
//
// One cycle: scan the stack, evacuate sparse stable node frames, mark (roots,
// hooks, stack finds), run the after-mark hooks (weak tables), sweep the
// external handles, compact the series frames, sweep the big frames, return
// dead nodes to their frames, release empty node frames, clear the marks of
// fixed series.
//
// GC: node ids held in C++ statics or heap memory are invisible to the scan
// and are not updated by node compaction: register them as root slots.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/cell.h"

namespace kiv::collector {

using Hook = void (*)();

// Sets counters and records the calling thread's stack base (its highest
// address) as the end of the stack scan. Called by `memory::init`.
void init();
// The scan runs from the collecting frame up to this address on the calling
// thread's stack (by default the top of the stack of the thread that ran
// `init`). A cycle that runs on another thread scans that thread's whole
// stack instead.
void set_stack_base(void* base);

// The switch that lets allocation collect (off until start-up switches it on).
void set_active(bool on);
bool active();
// A full cycle when the switch is on.
void run_if_enabled();
// One full cycle, whatever the switch holds. Does nothing when called during
// a cycle.
void do_cycle();
bool collecting();

// Node compaction is on by default; a hash table that keys on node ids turns
// it off while it grows.
void set_node_compaction(bool on);
bool node_compaction();

// Keeps node compaction off while it lives (node ids stay put), whatever
// way its scope is left.
class CompactionPause {
public:
    CompactionPause() : was_(node_compaction()) { set_node_compaction(false); }
    ~CompactionPause() { set_node_compaction(was_); }
    CompactionPause(const CompactionPause&) = delete;
    CompactionPause& operator=(const CompactionPause&) = delete;

private:
    bool was_;
};

// The cycles run since start-up (or the last reset). PERF: inline, read
// at each object field's lookup through its recent-index cache.
extern std::uint32_t cycles_done;
inline std::uint32_t cycle_count() { return cycles_done; }
// Counts the cycles that moved nodes; tables that hash node ids rebuild when
// it changed since they were built.
std::uint32_t node_compaction_count();

// ---------------------------------------------------------------------------
// Roots.

constexpr int max_hooks = 100;
// Hooks run during marking, in registration order.
void register_hook(Hook hook);
// A static slot holding a node (or 0): marked deeply each cycle, re-pointed
// when node compaction moves the node.
void register_root(NodeId* slot);
// A static cell: its references are marked each cycle.
void register_root_cell(Cell* cell);
// Hooks that run after marking and before anything is freed: a weak table
// drops its entries whose nodes are unmarked here. Node ids it keeps must go
// through `relocated` first (node compaction may have moved them).
// Hooks and markers run inside the cycle: they must not allocate series.
void register_after_mark_hook(Hook hook);

// ---------------------------------------------------------------------------
// Marking, for hooks and markers. A slot is the address of a word that holds
// a node id; marking through a slot first re-points it when node compaction
// moved the node. All return true when the node was newly marked.

bool mark_node(NodeId* slot);
// Marks the node and, when newly marked and its unit is 16, its cells
// (deeply, through a work list).
bool mark_block(NodeId* slot);
void mark_context(NodeId* slot);
// Marks each cell of [first, end) by its datatype.
void mark_values(Cell* first, Cell* end);
// Marks the references of one cell by its datatype.
void mark_cell(Cell* cell);
// Whether the node's buffer carries the mark (for after-mark hooks).
bool is_marked(NodeId node);

// The node's new id when node compaction moved it this cycle, else the node.
NodeId relocated(NodeId node);
// Re-points every word of [first, end) that names a moved node.
void relocate_range(std::uint32_t* first, std::uint32_t* end);

// Nodes of big frames that died wait here until the end of the cycle.
void queue_node_free(NodeId node);
void flush_node_frees();

// ---------------------------------------------------------------------------
// The dead stack.

// Words that a returned call left below the stack pointer stay there until
// later frames overwrite them, and a slot that a later frame never writes
// shows an old node id or pointer to every scan while that frame lives, which
// keeps what it names (a dropped big series, say) alive. Clears the stack
// below the caller down to a little below where the cycles since the last
// call scanned from; nothing when no cycle ran since. The evaluator calls it
// as the first frame after a cycle opens, when what the cycle's callers left
// is dead and before new frames take the place, and after a statement that
// made a big buffer (see `note_big_buffer`).
void clear_dead_stack();
// A big buffer was just made: the code that fills and hands it on leaves
// copies of its address below the caller, which a frame pushed over them
// later (the next statement's, often) may never write, keeping the buffer
// once dropped. Marks the stack below here to clear once the statement that
// made the buffer ends.
void note_big_buffer();
extern bool stack_to_clear;

// ---------------------------------------------------------------------------
// Checks for tests.

// Walks the whole heap: every in-use buffer's node points back at it, every
// in-use node's buffer names the node, frame counters agree with their
// nodes, no mark or pin is left, and every cell of every in-use cell buffer
// refers only to in-use nodes. Answers true, or false with a description.
bool verify_heap(std::string* problem);
// When on (or KIV_GC_VERIFY=1), every cycle ends with `verify_heap` and
// aborts on a problem.
void set_verify(bool on);
// Drops every registered root, hook and marker (the heap reset's use).
void forget_roots();

}  // namespace kiv::collector
