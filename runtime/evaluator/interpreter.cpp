// The interpreter: the unit's start-up, its shared state (the frame names,
// the lookup caches) and the entry points it installs for the units below.
// The evaluator itself is divided by concern: the argument cache
// (argument-cache.cpp), plain expressions (interpreter-simple.*), argument
// fetching (interpreter-arguments.*), calls (interpreter-calls.*), the
// block loop (interpreter-blocks.*), loops (interpreter-loops.cpp), infix
// operators (interpreter-infix.cpp), expressions
// (interpreter-expressions.*), paths (interpreter-paths.cpp) and trace
// events (interpreter-trace.cpp); interpreter-unit.cpp compiles the first
// of them as one.
#include "runtime/evaluator/interpreter.h"

#include <cstdlib>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/none.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/interpreter-machine-code.h"
#include "runtime/evaluator/machine-code/machine-code.h"
#include "runtime/fire.h"
#include "runtime/interface/eval-api.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/collector.h"
#include "runtime/state.h"

namespace kiv::interpreter::internal {

std::uint32_t body_symbol = 0;
std::uint32_t anon_symbol = 0;

[[noreturn, gnu::cold, gnu::noinline]] void fire_with_word(ErrorId id, const Cell* word) {
    Cell w = *word;
    fire(id, &w);
}

[[gnu::cold, gnu::noinline]] Status raise_with_word(ErrorId id, const Cell* word) {
    Cell w = *word;
    return raise(id, &w);
}

Cell* word_slot_slow(const Cell* word) { return context::get(word); }

Cell* marked_field_slot(const Cell* word) {
    Cell* slot = context::direct_field(word);
    if (slot) {
        const NodeId ctx = word::context_of(word);
        context::mark_written_at(memory::buffer_of(ctx)->cells(), ctx, word::index_of(word));
    }
    return slot;
}

GlobalValues global_values = {no_context, nullptr};

const stack::CallFrame* plain_frames_end = nullptr;
const stack::CallFrame* path_frames_end = nullptr;
std::uintptr_t plain_native_low = 0;
bool in_place = true;
const stack::CallFrame* in_place_frames_end = nullptr;

namespace {

void forget_global_values() {
    global_values = GlobalValues{no_context, nullptr};
    memory::move_watch = memory::MoveWatch{0, nullptr};
}

}  // namespace

void cache_global_values(NodeId context) {
    const Cell* h = memory::buffer_of(context)->cells();
    if (!context::values_of(h) || (h->header & context::flag::values_on_stack)) return;
    global_values = GlobalValues{context, memory::buffer_of(context::values_of(h))->cells()};
    memory::move_watch = memory::MoveWatch{context::values_of(h), forget_global_values};
}

LocalContext local_context = {no_context, nullptr};

void forget_lookup_caches() {
    forget_global_values();
    local_context = LocalContext{no_context, nullptr};
    for (CallEntry& e : call_entries) e = CallEntry{};
    conditional_entries[0] = conditional_entries[1] = return_entry = pick_entry = reduce_entry = CallEntry{};
    for (CallEntry& e : own_entries) e = CallEntry{};
    forget_plain_body_misses();
}

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

using namespace internal;

// ---------------------------------------------------------------------------
// Hooks for the units below the interpreter.

namespace {

// The units below see errors only as exceptions (see eval-api.h).
Status api_block_value(Cell* block, Cell* result) {
    if (eval_block(block, false) == Status::thrown) [[unlikely]] {
        stack::rethrow_pending_error();
        return Status::thrown;
    }
    *result = *(state.stack_top - 1);
    stack::drop(1);
    return Status::ok;
}

// The caller has opened the function's frame and pushed its cells: the body
// runs in that frame, which the caller closes.
Status api_call(Cell* function, const Cell* name, const Cell* args, std::int32_t count,
                Cell* result) {
    Status s;
    if (!function->is(Type::function) || args != state.stack_arguments) {
        s = call_with_arguments(function, name, args, count, result);
    } else {
        const Cell fn = *function;
        s = run_body(&fn, name);
        if (s == Status::ok) *result = *state.stack_arguments;
    }
    if (s == Status::thrown) [[unlikely]]
        stack::rethrow_pending_error();
    return s;
}

Status eval_error_spec(Cell* block) {
    Cell unused;
    return api_block_value(block, &unused);
}

Status call_comparator(Cell* function, Cell* a, Cell* b, Cell* result) {
    const Cell args[2] = {*a, *b};
    Cell name;
    words::word(words::W::compare_callback, &name);
    return api_call(function, &name, args, 2, result);
}

}  // namespace

void init() {
    body_symbol = words::symbol(words::W::body_frame);
    anon_symbol = words::symbol(words::W::anon);
    none::make_at(&state.near);
    state.tracing = false;
    state.trace_run = false;
    state.trace_mask = 0;
    state.trace_extra = 0;
    none::make_at(&state.trace_callback);
    collector::register_root_cell(&state.trace_callback);
    forget_lookup_caches();
    collector::register_hook(forget_lookup_caches);
    machine_code::init();
    const char* paths = std::getenv("KIV_PLAIN_PATHS");
    const bool plain_paths = !(paths && paths[0] == '0');
    path_frames_end = state.frames_bottom + (stack::frame_limit() - plain_path_frames);
    plain_frames_end = plain_paths ? path_frames_end : nullptr;
    // The maps' quick lookups go with the paths' ways that reach them.
    hashtable::set_quick_keys(plain_paths);
    plain_native_low =
        reinterpret_cast<std::uintptr_t>(state.stack_low) + stack::cpp_stack_reserve + plain_path_cpp_stack_bytes;
    const char* ways = std::getenv("KIV_IN_PLACE");
    in_place = !(ways && ways[0] == '0');
    in_place_frames_end = in_place ? state.frames_bottom + (stack::max_frames - plain_path_frames) : nullptr;
    forget_plain_body_misses();
    eval::install(eval::Entries{api_block_value, api_call});
    error::set_spec_evaluator(eval_error_spec);
    block::call_comparator_hook = call_comparator;
    init_tracing();
}

}  // namespace kiv::interpreter
